#include "platform/io/TextCase.h"

#include <cstdint>

#include <locale.h>
#include <wctype.h>

namespace vela {

// ---- ASCII ----

std::string ToLowerAscii(std::string_view in_text) {
    std::string out(in_text);
    for (char& c : out) c = FoldAscii(c);
    return out;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    return true;
}

std::size_t FindIgnoringAsciiCase(std::string_view in_text, std::string_view in_needle) {
    if (in_needle.size() > in_text.size()) return std::string_view::npos;
    for (std::size_t i = 0; i + in_needle.size() <= in_text.size(); ++i)
        if (EqualsIgnoringAsciiCase(in_text.substr(i, in_needle.size()), in_needle)) return i;
    return std::string_view::npos;
}

// ---- Unicode ----

namespace {

// Decodes one UTF-8 character at in_text[inout_pos]; an ill-formed byte is returned as
// 0x110000 + byte so that it only equals the same byte.
char32_t NextChar(std::string_view in_text, std::size_t& inout_pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(in_text[i]); };
    const unsigned char c = byte(inout_pos);
    auto raw = [&] {
        ++inout_pos;
        return static_cast<char32_t>(0x110000u + c);
    };
    if (c < 0x80) {
        ++inout_pos;
        return c;
    }
    int extra = 0;
    char32_t cp = 0;
    if ((c & 0xE0) == 0xC0) {
        extra = 1;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        extra = 2;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3;
        cp = c & 0x07;
    } else {
        return raw();
    }
    if (inout_pos + static_cast<std::size_t>(extra) >= in_text.size()) return raw();
    for (int i = 1; i <= extra; ++i) {
        const unsigned char n = byte(inout_pos + i);
        if ((n & 0xC0) != 0x80) return raw();
        cp = (cp << 6) | (n & 0x3F);
    }
    inout_pos += static_cast<std::size_t>(extra) + 1;
    return cp;
}

// The C library's Unicode case tables through a UTF-8 locale object (no global locale is
// touched); none when the system has no such locale.
locale_t FoldingLocale() {
    static const locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        if (!l) l = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(0));
        return l;
    }();
    return loc;
}

}  // namespace

char32_t FoldCase(char32_t in_char) {
    if (in_char < 0x80) return static_cast<char32_t>(FoldAscii(static_cast<char>(in_char)));
    if (in_char >= 0x110000) return in_char;
    const locale_t loc = FoldingLocale();
    if (!loc) return in_char;
    return static_cast<char32_t>(towlower_l(static_cast<wint_t>(in_char), loc));
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (FoldCase(NextChar(a, i)) != FoldCase(NextChar(b, j))) return false;
    }
    return i == a.size() && j == b.size();
}

bool StartsWithIgnoringCase(std::string_view in_text, std::string_view in_prefix) {
    return in_text.size() >= in_prefix.size() && EqualsIgnoringCase(in_text.substr(0, in_prefix.size()), in_prefix);
}

std::string IgnoringCaseKey(std::string_view in_text) {
    // Each folded character in UTF-8 (a prefix-free code, so the key is one-to-one); a byte
    // that is not UTF-8 as 0xFF and itself (0xFF never occurs in UTF-8). ASCII texts give
    // short keys that need no allocation.
    std::string key;
    key.reserve(in_text.size());
    for (std::size_t i = 0; i < in_text.size();) {
        const auto lead = static_cast<unsigned char>(in_text[i]);
        if (lead < 0x80) {
            key.push_back(FoldAscii(in_text[i++]));
            continue;
        }
        const char32_t c = NextChar(in_text, i);
        if (c >= 0x110000) {
            key.push_back(static_cast<char>(0xFF));
            key.push_back(static_cast<char>(c - 0x110000));
            continue;
        }
        const auto f = static_cast<std::uint32_t>(FoldCase(c));
        if (f < 0x80) {
            key.push_back(static_cast<char>(f));
        } else if (f < 0x800) {
            key.push_back(static_cast<char>(0xC0 | (f >> 6)));
            key.push_back(static_cast<char>(0x80 | (f & 0x3F)));
        } else if (f < 0x10000) {
            key.push_back(static_cast<char>(0xE0 | (f >> 12)));
            key.push_back(static_cast<char>(0x80 | ((f >> 6) & 0x3F)));
            key.push_back(static_cast<char>(0x80 | (f & 0x3F)));
        } else {
            key.push_back(static_cast<char>(0xF0 | (f >> 18)));
            key.push_back(static_cast<char>(0x80 | ((f >> 12) & 0x3F)));
            key.push_back(static_cast<char>(0x80 | ((f >> 6) & 0x3F)));
            key.push_back(static_cast<char>(0x80 | (f & 0x3F)));
        }
    }
    return key;
}

}  // namespace vela
