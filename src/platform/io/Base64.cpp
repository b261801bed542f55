/*
 * Encodes and decodes base64 through modp_b64, adding tolerance for white space, a check of the
 * pad bits and readable errors. Base64Decode strips white space, lets the library decode, and only
 * on failure scans the text again with Diagnose to find the reason. Base64DecodeOrThrow turns that
 * reason into an exception.
 */
#include "platform/io/Base64.h"

#include <fmt/format.h>
#include <modp_b64.h>

#include <array>

namespace vela {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of an alphabet character, -1 for anything else.
constexpr std::array<std::int8_t, 256> MakeValues() {
    std::array<std::int8_t, 256> v{};
    // Every entry starts at -1 because 0 is a real value, that of 'A'.
    for (auto& x : v) x = -1;
    for (std::size_t i = 0; i < kAlphabet.size(); ++i)
        v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return v;
}
constexpr auto kValues = MakeValues();

constexpr bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Why modp_b64 refused the text. Only run on failure, so it may be slow and thorough.
std::string Diagnose(std::string_view in_text) {
    std::size_t significant = 0;
    std::size_t firstPad = std::string_view::npos;
    std::size_t firstPadOffset = 0;
    for (std::size_t i = 0; i < in_text.size(); ++i) {
        const char c = in_text[i];
        if (IsSpace(c)) continue;
        if (c == '=') {
            if (firstPad == std::string_view::npos) {
                // A position among the significant characters, while firstPadOffset counts white
                // space too, so that messages point into the caller's text.
                firstPad = significant;
                firstPadOffset = i;
            }
        } else if (kValues[static_cast<unsigned char>(c)] < 0) {
            return fmt::format("invalid character 0x{:02x} at offset {}",
                               static_cast<unsigned char>(c), i);
        } else if (firstPad != std::string_view::npos) {
            return fmt::format("padding '=' at offset {} is followed by data",
                               firstPadOffset);
        }
        ++significant;
    }
    if (significant % 4 != 0)
        return fmt::format(
            "{} characters (white space excluded) is not a multiple of 4: the padding is "
            "missing or the text is truncated",
            significant);
    // "A===" has 4 significant characters and its first pad at position 1: 4 - 1 = 3 pads, one
    // more than a group may have.
    if (firstPad != std::string_view::npos && significant - firstPad > 2)
        return fmt::format("too much padding at offset {}", firstPadOffset);
    return fmt::format("misplaced padding at offset {}", firstPadOffset);
}

// modp_b64 accepts pad bits that are not zero ("Zh==" decodes like "Zg=="); a strict
// decoder refuses them, so that every byte string has exactly one accepted text.
bool PadBitsAreZero(std::string_view in_compact) {
    const std::size_t n = in_compact.size();
    if (n < 4) return true;
    if (in_compact[n - 1] != '=') return true;
    // With two pads, the last character gives only its top 2 bits to the data, so its low 4 must
    // be zero: 'g' is 32 and passes, 'h' is 33 and leaves 1. With one pad the low 2 bits must be
    // zero: "Zm8=" passes ('8' is 60), "Zm9=" does not (61).
    if (in_compact[n - 2] == '=')
        return (kValues[static_cast<unsigned char>(in_compact[n - 3])] & 0x0f) == 0;
    return (kValues[static_cast<unsigned char>(in_compact[n - 2])] & 0x03) == 0;
}

}  // namespace

std::string Base64Encode(std::span<const std::uint8_t> in_data) {
    std::string out(modp_b64_encode_len(in_data.size()), '\0');
    const std::size_t n = modp_b64_encode(out.data(), reinterpret_cast<const char*>(in_data.data()),
                                          in_data.size());
    // The length estimate includes room for the terminating NUL that the library writes; this cuts
    // it off.
    out.resize(n);
    return out;
}

std::string Base64Encode(std::string_view in_bytes) {
    return Base64Encode(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(in_bytes.data()), in_bytes.size()));
}

std::optional<std::vector<std::uint8_t>> Base64Decode(std::string_view in_text,
                                                      std::string* out_error) {
    // modp_b64 fails on white space, so decode a compacted copy when there is any.
    std::string compacted;
    std::string_view text = in_text;
    std::size_t firstSpace = 0;
    while (firstSpace < in_text.size() && !IsSpace(in_text[firstSpace])) ++firstSpace;
    // Text without white space is decoded in place, without a copy.
    if (firstSpace < in_text.size()) {
        compacted.reserve(in_text.size());
        compacted.append(in_text.substr(0, firstSpace));
        for (std::size_t i = firstSpace; i < in_text.size(); ++i)
            if (!IsSpace(in_text[i])) compacted.push_back(in_text[i]);
        text = compacted;
    }

    std::vector<std::uint8_t> out(modp_b64_decode_len(text.size()));
    const std::size_t n =
        text.empty() ? 0 : modp_b64_decode(reinterpret_cast<char*>(out.data()), text.data(), text.size());
    // The library reports failure as -1 converted to size_t, so this must be tested before n is
    // used as a size.
    if (n == static_cast<std::size_t>(-1)) {
        // Given the original text, not the compacted one, so that the offsets match what the
        // caller passed.
        if (out_error) *out_error = Diagnose(in_text);
        return std::nullopt;
    }
    if (!PadBitsAreZero(text)) {
        if (out_error) *out_error = "non-zero bits before the padding";
        return std::nullopt;
    }
    // The buffer was sized by an upper bound; "Zg==" leaves just 1 byte of it.
    out.resize(n);
    return out;
}

std::vector<std::uint8_t> Base64DecodeOrThrow(std::string_view in_text) {
    std::string error;
    auto bytes = Base64Decode(in_text, &error);
    if (!bytes) throw Base64Error("Malformed base64 text: " + error);
    return std::move(*bytes);
}

}  // namespace vela
