/*
 * Converts GUIDs between text and sixteen bytes kept in written order. TryParse trims the text and
 * picks a parser by length and brackets. The fixed-width forms end in ReadHexBytes, while ParseX
 * eats its text from the front of a string_view through ReadHexField and Expect. A parser that
 * fails may leave the Guid partly filled, so TryParse hands it out only on success.
 */
#include "platform/core/Guid.h"

#include <cctype>

namespace vela {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Unlike std::isspace, this does not depend on the locale and is defined for negative char values.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
    return s;
}

// Reads exactly 2*n hex digits into out bytes.
bool ReadHexBytes(std::string_view s, std::uint8_t* out, std::size_t n) {
    // The exact length also keeps the indexes 2*i and 2*i+1 below in range.
    if (s.size() != n * 2) return false;
    for (std::size_t i = 0; i < n; ++i) {
        int hi = HexValue(s[2 * i]), lo = HexValue(s[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return true;
}

bool ParseD(std::string_view s, Guid& g) {
    // 8-4-4-4-12
    if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return false;
    // The offsets 9, 14, 19 and 24 step over the hyphens, and 4+2+2+2+6 fills the sixteen bytes.
    return ReadHexBytes(s.substr(0, 8), &g.bytes[0], 4) && ReadHexBytes(s.substr(9, 4), &g.bytes[4], 2) &&
           ReadHexBytes(s.substr(14, 4), &g.bytes[6], 2) && ReadHexBytes(s.substr(19, 4), &g.bytes[8], 2) &&
           ReadHexBytes(s.substr(24, 12), &g.bytes[10], 6);
}

// One "0x" hex field of up to max digits, right-aligned into n bytes.
bool ReadHexField(std::string_view& s, std::uint8_t* out, std::size_t n) {
    s = Trim(s);
    if (s.size() < 3 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) return false;
    s.remove_prefix(2);
    std::size_t digits = 0;
    std::uint64_t v = 0;
    while (digits < s.size() && HexValue(s[digits]) >= 0) {
        // A very long field shifts its high digits out of v, which does no harm because the digit
        // count rejects it afterwards.
        v = (v << 4) | static_cast<std::uint64_t>(HexValue(s[digits]));
        ++digits;
    }
    // Leading zeros count as digits: "0x00001" is refused for a two-byte field although its value
    // would fit.
    if (digits == 0 || digits > n * 2) return false;
    s.remove_prefix(digits);
    // Lowest byte last: "0x1f" read into two bytes gives 00 1f.
    for (std::size_t i = 0; i < n; ++i) out[n - 1 - i] = static_cast<std::uint8_t>(v >> (8 * i));
    s = Trim(s);
    return true;
}

bool Expect(std::string_view& s, char c) {
    s = Trim(s);
    if (s.empty() || s.front() != c) return false;
    s.remove_prefix(1);
    return true;
}

bool ParseX(std::string_view s, Guid& g) {
    if (!Expect(s, '{')) return false;
    if (!ReadHexField(s, &g.bytes[0], 4) || !Expect(s, ',')) return false;
    if (!ReadHexField(s, &g.bytes[4], 2) || !Expect(s, ',')) return false;
    if (!ReadHexField(s, &g.bytes[6], 2) || !Expect(s, ',')) return false;
    if (!Expect(s, '{')) return false;
    for (int i = 0; i < 8; ++i) {
        if (!ReadHexField(s, &g.bytes[8 + i], 1)) return false;
        if (i < 7 && !Expect(s, ',')) return false;
    }
    if (!Expect(s, '}') || !Expect(s, '}')) return false;
    return Trim(s).empty();
}

}  // namespace

bool Guid::IsEmpty() const {
    for (auto b : bytes)
        if (b) return false;
    return true;
}

std::optional<Guid> Guid::TryParse(std::string_view in_text) {
    std::string_view s = Trim(in_text);
    Guid g;
    if (s.size() == 32) {
        if (ReadHexBytes(s, g.bytes.data(), 16)) return g;
        return std::nullopt;
    }
    if (s.size() == 36) {
        if (ParseD(s, g)) return g;
        return std::nullopt;
    }
    if (s.size() == 38 && ((s.front() == '{' && s.back() == '}') || (s.front() == '(' && s.back() == ')'))) {
        if (ParseD(s.substr(1, 36), g)) return g;
        return std::nullopt;
    }
    // The shortest text ParseX accepts has 47 characters (eleven fields of three, ten commas, four
    // braces), so the lengths 32, 36 and 38 tested above cannot claim one.
    if (!s.empty() && s.front() == '{' && ParseX(s, g)) return g;
    return std::nullopt;
}

std::string Guid::ToString() const {
    static const char* kHex = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        // Hyphens go before bytes 4, 6, 8 and 10, which is after 8, 12, 16 and 20 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(kHex[bytes[i] >> 4]);
        out.push_back(kHex[bytes[i] & 15]);
    }
    return out;
}

}  // namespace vela
