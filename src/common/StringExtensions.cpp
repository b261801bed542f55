/*
 * Implements the text helpers on top of fmt and the platform's encoding functions. The base64 text
 * functions chain the byte functions: text to UTF-8 bytes to base64, and the reverse. Sanitising
 * goes through UTF-16, because its replacement is defined per code unit.
 */
#include "common/StringExtensions.h"

#include <array>

#include "platform/io/Base64.h"

namespace kilnworks::common::extensions {

std::string StringExtensions::ToShortString(const vela::Vector3& in_param) {
    return fmt::format("({0}, {1}, {2})", in_param.x, in_param.y, in_param.z);
}

std::string StringExtensions::ToShortString(const vela::Quaternion& in_param) {
    return fmt::format("({0}, {1}, {2}, {3})", in_param.x, in_param.y, in_param.z, in_param.w);
}

std::string StringExtensions::ToShortString(const vela::Color& in_param) {
    return fmt::format("({0}, {1}, {2}, {3})", in_param.r, in_param.g, in_param.b, in_param.a);
}

std::string StringExtensions::RemoveQuotes(std::string_view in_str) {
    // A lone quote character is its own front and back, and size() - 2 would wrap around for it,
    // so shorter texts are returned whole. Two matching quotes alone give an empty text, and
    // mismatched ones stay.
    if (in_str.size() >= 2) {
        const char first = in_str.front(), last = in_str.back();
        if ((first == '\'' && last == '\'') || (first == '"' && last == '"'))
            return std::string(in_str.substr(1, in_str.size() - 2));
    }
    return std::string(in_str);
}

std::optional<std::string> StringExtensions::RemoveQuotes(const std::optional<std::string>& in_str) {
    // Absent stays absent, so the caller can still tell it from a text that was only a pair of
    // quotes.
    if (!in_str) return std::nullopt;
    return RemoveQuotes(std::string_view(*in_str));
}

std::vector<std::uint8_t> StringExtensions::EncodeToBytes(std::string_view in_str) {
    return vela::EncodeText(in_str, vela::TextEncoding::Utf8);
}

std::vector<std::uint8_t> StringExtensions::EncodeToBytes(std::string_view in_str,
                                                          vela::TextEncoding in_encoding) {
    return vela::EncodeText(in_str, in_encoding);
}

std::string StringExtensions::DecodeToString(std::span<const std::uint8_t> in_data) {
    return vela::DecodeText(in_data, vela::TextEncoding::Utf8);
}

std::string StringExtensions::DecodeToString(std::span<const std::uint8_t> in_data,
                                             vela::TextEncoding in_encoding) {
    return vela::DecodeText(in_data, in_encoding);
}

std::string StringExtensions::EncodeToBase64String(std::span<const std::uint8_t> in_data) {
    return vela::Base64Encode(in_data);
}

std::vector<std::uint8_t> StringExtensions::DecodeBase64StringToBytes(std::string_view in_str) {
    std::string error;
    auto bytes = vela::Base64Decode(in_str, &error);
    // Turns the decoder's empty result into an exception that carries its error text;
    // DecodeBase64StringToText lets it through to its own caller.
    if (!bytes) throw Base64FormatError("Malformed base64 text: " + error);
    return std::move(*bytes);
}

std::string StringExtensions::EncodeTextToBase64String(std::string_view in_str) {
    return vela::Base64Encode(EncodeToBytes(in_str));
}

std::string StringExtensions::DecodeBase64StringToText(std::string_view in_str) {
    // Only malformed base64 throws here. Valid base64 whose bytes are not UTF-8 still gives a
    // text, with U+FFFD in place of the bad sequences.
    return DecodeToString(DecodeBase64StringToBytes(in_str));
}

std::string StringExtensions::SanitiseStringForFileName(std::string_view in_string) {
    return SanitiseString(in_string, FileNameValidChars, u'_');
}

std::string StringExtensions::SanitiseString(std::string_view in_string,
                                             std::string_view in_validChars,
                                             char16_t in_replaceWith) {
    const std::u16string valid = vela::Utf8ToUtf16(in_validChars);
    // The valid set is usually ASCII: a table answers those units without a search.
    std::array<bool, 128> ascii{};
    // Valid units from 128 up, searched one by one for each such unit of the input.
    std::u16string others;
    for (char16_t unit : valid) {
        if (unit < 128)
            ascii[unit] = true;
        else
            others.push_back(unit);
    }
    std::u16string units = vela::Utf8ToUtf16(in_string);
    for (char16_t& unit : units) {
        // The test against 128 also keeps the index inside the table. Units are judged singly, so
        // with the file-name set "a/b" becomes "a_b", and a character beyond U+FFFF, being a
        // surrogate pair, becomes "__".
        const bool keep = unit < 128 ? ascii[unit] : others.find(unit) != std::u16string::npos;
        if (!keep) unit = in_replaceWith;
    }
    return vela::Utf16ToUtf8(units);
}

}  // namespace kilnworks::common::extensions
