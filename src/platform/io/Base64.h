#pragma once
// Standard base64 (RFC 4648 alphabet with "+" and "/", "=" padding, no line breaks).
// Decoding is strict: white space anywhere is skipped, but a character outside the alphabet,
// a missing or misplaced "=", or pad bits that are not zero fail the decode.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vela {

// Raised by Base64DecodeOrThrow; the message names the fault and, where it has one, its
// offset in the text.
class Base64Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string Base64Encode(std::span<const std::uint8_t> in_data);
std::string Base64Encode(std::string_view in_bytes);

// The decoded bytes, or nullopt on malformed text (then *out_error, when given, says why).
std::optional<std::vector<std::uint8_t>> Base64Decode(std::string_view in_text,
                                                      std::string* out_error = nullptr);
// The same, throwing Base64Error on malformed text.
std::vector<std::uint8_t> Base64DecodeOrThrow(std::string_view in_text);

// Upper bound of the decoded size of a text of that many characters.
constexpr std::size_t Base64MaxDecodedSize(std::size_t in_textLength) {
    return in_textLength / 4 * 3 + 3;
}

}  // namespace vela
