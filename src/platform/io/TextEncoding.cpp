/*
 * Converts text between UTF-8, UTF-16 and single-byte encodings by passing it through code points.
 * Two decoding loops, one over UTF-8 bytes and one over UTF-16 units, hand each code point to a
 * callback, which appends it in the target form. Malformed input becomes U+FFFD inside the
 * decoders, so the appending helpers receive only code points that can be encoded. No state is
 * kept between calls.
 */
#include "platform/io/TextEncoding.h"

namespace vela {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at in_text[inout_pos] and advances past it. An ill-formed sequence
// yields U+FFFD and advances past its maximal subpart: the longest prefix that could still
// have begun a well-formed sequence (at least one byte).
char32_t NextCodePoint(std::string_view in_text, std::size_t& inout_pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(in_text[i]); };
    const unsigned char lead = byte(inout_pos);
    if (lead < 0x80) {
        ++inout_pos;
        return lead;
    }
    int length;
    // Only the second byte can have a narrower range, which rejects overlong forms, surrogates and
    // values above U+10FFFF early. For E0 80 80 the second byte is below A0, so E0 alone becomes
    // one U+FFFD and each 80 then yields another.
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    char32_t cp;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0F;
        if (lead == 0xE0) lo = 0xA0;  // overlong
        if (lead == 0xED) hi = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07;
        if (lead == 0xF0) lo = 0x90;  // overlong
        if (lead == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        ++inout_pos;  // a continuation byte, C0, C1 or F5..FF: never valid
        return kReplacement;
    }
    std::size_t i = inout_pos + 1;
    for (int k = 1; k < length; ++k, ++i) {
        // Text that ends in the middle of a sequence gives one U+FFFD for all the bytes left, as
        // with E2 82 at the end.
        if (i >= in_text.size()) {
            inout_pos = i;
            return kReplacement;
        }
        const unsigned char b = byte(i);
        const unsigned char min = k == 1 ? lo : 0x80;
        const unsigned char max = k == 1 ? hi : 0xBF;
        if (b < min || b > max) {
            // The offending byte is not consumed, because it may start a character of its own: E2
            // 82 41 decodes to U+FFFD followed by 'A'.
            inout_pos = i;
            return kReplacement;
        }
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    inout_pos = i;
    return cp;
}

// Does not check for surrogates or values above U+10FFFF, so callers must pass code points that
// came out of a decoder or are known to be valid.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void AppendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        // The 20 bits left after the subtraction are split into two halves of ten: U+1F600 leaves
        // 0xF600, giving D83D and DE00.
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

bool IsHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Code points of UTF-16 units; a lone surrogate yields U+FFFD.
template <class Fn>
void ForEachUtf16CodePoint(std::u16string_view in_units, Fn&& in_fn) {
    for (std::size_t i = 0; i < in_units.size(); ++i) {
        const char32_t u = in_units[i];
        // The bound is tested before the next unit is read, so a high surrogate at the very end
        // falls through to the lone case. Only a full pair skips a second unit; D83D 0041
        // therefore gives U+FFFD and still keeps the 'A'.
        if (IsHighSurrogate(u) && i + 1 < in_units.size() && IsLowSurrogate(in_units[i + 1])) {
            in_fn(0x10000 + ((u - 0xD800) << 10) + (in_units[i + 1] - 0xDC00));
            ++i;
        } else if (IsHighSurrogate(u) || IsLowSurrogate(u)) {
            in_fn(kReplacement);
        } else {
            in_fn(u);
        }
    }
}

template <class Fn>
void ForEachUtf8CodePoint(std::string_view in_text, Fn&& in_fn) {
    // The loop ends because the decoder moves pos forward by at least one byte on every call, even
    // on bad input.
    std::size_t pos = 0;
    while (pos < in_text.size()) in_fn(NextCodePoint(in_text, pos));
}

// Builds the bytes by shifting, so the result does not depend on the host's byte order: 20AC is
// written AC 20 in little-endian and 20 AC in big-endian.
void AppendUtf16Bytes(std::vector<std::uint8_t>& out, char16_t unit, bool bigEndian) {
    const auto high = static_cast<std::uint8_t>(unit >> 8);
    const auto low = static_cast<std::uint8_t>(unit & 0xFF);
    if (bigEndian) {
        out.push_back(high);
        out.push_back(low);
    } else {
        out.push_back(low);
        out.push_back(high);
    }
}

}  // namespace

bool IsValidUtf8(std::string_view in_bytes) {
    std::size_t pos = 0;
    while (pos < in_bytes.size()) {
        // ASCII bytes are passed over without calling the decoder; empty input is valid.
        if (static_cast<unsigned char>(in_bytes[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const std::size_t start = pos;
        // The decoder reports errors only as U+FFFD, so the start position is needed to tell a
        // real EF BF BD from a replacement. A failed sequence led by EF covers at most two bytes.
        const char32_t cp = NextCodePoint(in_bytes, pos);
        // A genuine U+FFFD in the text is three bytes long; a replacement is shorter or
        // stops at a byte that does not belong to the sequence.
        if (cp == kReplacement &&
            !(pos - start == 3 && static_cast<unsigned char>(in_bytes[start]) == 0xEF))
            return false;
    }
    return true;
}

std::u16string Utf8ToUtf16(std::string_view in_utf8) {
    std::u16string out;
    // An upper bound: no sequence yields more units than it has bytes, and four bytes give just
    // two.
    out.reserve(in_utf8.size());
    ForEachUtf8CodePoint(in_utf8, [&](char32_t cp) { AppendUtf16(out, cp); });
    return out;
}

std::string Utf16ToUtf8(std::u16string_view in_utf16) {
    std::string out;
    // Only a starting size, since one unit can become up to three bytes.
    out.reserve(in_utf16.size());
    ForEachUtf16CodePoint(in_utf16, [&](char32_t cp) { AppendUtf8(out, cp); });
    return out;
}

std::string SanitizeUtf8(std::string_view in_bytes) {
    // Well-formed text is copied as it is, and only damaged text pays for the second, decoding
    // pass.
    if (IsValidUtf8(in_bytes)) return std::string(in_bytes);
    std::string out;
    // A single bad byte grows to the three bytes of U+FFFD, so the output can be longer than the
    // input; the string grows further if the spare room runs out.
    out.reserve(in_bytes.size() + 8);
    ForEachUtf8CodePoint(in_bytes, [&](char32_t cp) { AppendUtf8(out, cp); });
    return out;
}

std::vector<std::uint8_t> EncodeText(std::string_view in_utf8, TextEncoding in_encoding) {
    std::vector<std::uint8_t> out;
    switch (in_encoding) {
        case TextEncoding::Utf8: {
            const std::string clean = SanitizeUtf8(in_utf8);
            out.assign(clean.begin(), clean.end());
            break;
        }
        case TextEncoding::Utf16LE:
        case TextEncoding::Utf16BE: {
            const bool bigEndian = in_encoding == TextEncoding::Utf16BE;
            // UTF-16 needs at most two output bytes for each UTF-8 byte, so this is enough for any
            // input.
            out.reserve(in_utf8.size() * 2);
            for (char16_t unit : Utf8ToUtf16(in_utf8)) AppendUtf16Bytes(out, unit, bigEndian);
            break;
        }
        case TextEncoding::Ascii:
        case TextEncoding::Latin1: {
            const char32_t limit = in_encoding == TextEncoding::Ascii ? 0x7F : 0xFF;
            out.reserve(in_utf8.size());
            ForEachUtf8CodePoint(in_utf8, [&](char32_t cp) {
                // One '?' stands for a whole code point, not for each of its bytes: C3 A9 (U+00E9)
                // gives a single '?' in ASCII and the byte E9 in Latin-1. Ill-formed input also
                // ends as '?', because U+FFFD is above both limits.
                out.push_back(cp <= limit ? static_cast<std::uint8_t>(cp) : '?');
            });
            break;
        }
    }
    return out;
}

std::string DecodeText(std::span<const std::uint8_t> in_bytes, TextEncoding in_encoding) {
    std::string out;
    switch (in_encoding) {
        case TextEncoding::Utf8:
            return SanitizeUtf8(
                std::string_view(reinterpret_cast<const char*>(in_bytes.data()), in_bytes.size()));
        case TextEncoding::Utf16LE:
        case TextEncoding::Utf16BE: {
            const bool bigEndian = in_encoding == TextEncoding::Utf16BE;
            std::u16string units;
            units.reserve(in_bytes.size() / 2);
            // Takes whole pairs only; an odd last byte is left for the check after the loop. A
            // leading FEFF gets no special treatment and stays in the text as a character.
            for (std::size_t i = 0; i + 1 < in_bytes.size(); i += 2) {
                const unsigned first = in_bytes[i], second = in_bytes[i + 1];
                units.push_back(static_cast<char16_t>(bigEndian ? (first << 8) | second
                                                                : (second << 8) | first));
            }
            out = Utf16ToUtf8(units);
            // Added after the conversion so that the mark for the incomplete unit comes last: 41
            // 00 42 in little-endian gives 'A' and U+FFFD.
            if (in_bytes.size() % 2 != 0) AppendUtf8(out, kReplacement);  // a dangling byte
            return out;
        }
        case TextEncoding::Ascii:
            out.reserve(in_bytes.size());
            for (std::uint8_t b : in_bytes) AppendUtf8(out, b < 0x80 ? b : kReplacement);
            return out;
        case TextEncoding::Latin1:
            out.reserve(in_bytes.size());
            // Latin-1 byte values equal their code points, so no byte is invalid; E9 becomes C3
            // A9.
            for (std::uint8_t b : in_bytes) AppendUtf8(out, b);
            return out;
    }
    return out;
}

}  // namespace vela
