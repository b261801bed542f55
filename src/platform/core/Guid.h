#pragma once
// A 128-bit GUID value. Stored as the 16 bytes in the order their hex digits are written in
// the canonical text, so equality, ordering and text round trips need no byte swapping.
#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vela {

struct Guid {
    std::array<std::uint8_t, 16> bytes{};

    static Guid Empty() { return {}; }
    bool IsEmpty() const;

    // Accepts 32 hex digits plain ("N"), grouped 8-4-4-4-12 ("D"), "D" in braces ("B") or
    // parentheses ("P"), and the hex-field form "{0x...,0x...,0x...,{0x..,...}}" ("X"); any
    // letter case; white space around the text is ignored.
    static std::optional<Guid> TryParse(std::string_view in_text);

    // Canonical form: 32 lower-case hex digits grouped 8-4-4-4-12 with hyphens.
    std::string ToString() const;

    friend bool operator==(const Guid&, const Guid&) = default;
    friend auto operator<=>(const Guid&, const Guid&) = default;
};

}  // namespace vela

template <>
struct std::hash<vela::Guid> {
    std::size_t operator()(const vela::Guid& g) const noexcept {
        std::uint64_t a = 0, b = 0;
        for (int i = 0; i < 8; ++i) a = (a << 8) | g.bytes[i];
        for (int i = 8; i < 16; ++i) b = (b << 8) | g.bytes[i];
        return std::hash<std::uint64_t>{}(a ^ (b * 0x9E3779B97F4A7C15ull));
    }
};

template <>
struct fmt::formatter<vela::Guid> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const vela::Guid& g, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(g.ToString(), ctx);
    }
};
