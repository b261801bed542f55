#pragma once
// Conversions between UTF-8, UTF-16 and a few byte encodings. Decoding never fails: each
// ill-formed sequence (every maximal invalid subpart, as Unicode recommends) becomes one
// U+FFFD REPLACEMENT CHARACTER; a lone surrogate in UTF-16 input becomes U+FFFD as well.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vela {

enum class TextEncoding {
    Utf8,     // no byte-order mark is written or expected
    Utf16LE,
    Utf16BE,
    Ascii,    // characters above U+007F encode as '?'
    Latin1,   // ISO-8859-1; characters above U+00FF encode as '?'
};

// UTF-8 text (possibly ill-formed) to UTF-16 code units.
std::u16string Utf8ToUtf16(std::string_view in_utf8);
// UTF-16 code units (possibly with lone surrogates) to well-formed UTF-8.
std::string Utf16ToUtf8(std::u16string_view in_utf16);
// The same text with every ill-formed sequence replaced: always well-formed UTF-8.
std::string SanitizeUtf8(std::string_view in_bytes);
// True when the bytes are well-formed UTF-8.
bool IsValidUtf8(std::string_view in_bytes);

// Text (UTF-8) to the bytes of the encoding, and back to UTF-8.
std::vector<std::uint8_t> EncodeText(std::string_view in_utf8, TextEncoding in_encoding);
std::string DecodeText(std::span<const std::uint8_t> in_bytes, TextEncoding in_encoding);

}  // namespace vela
