#pragma once
// Compressor: text <-> compressed text. Layout of the bytes behind the base64 text:
//   offset 0, 4 bytes: length in bytes of the UTF-8 text, int32 little-endian
//   offset 4, rest:    the UTF-8 bytes as one gzip member
// The whole byte string is standard base64 ("=" padding, no line breaks).
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kilnworks::recipe::datatypes {

// Malformed compressed text: bad base64, no room for the length prefix, a negative or
// too large length, a missing or corrupt gzip member.
class CompressedDataError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Compressor {
public:
    // Largest length prefix accepted (1 GiB): a bigger one is refused before anything is
    // allocated, since the prefix sizes the output buffer.
    static constexpr std::int64_t MaxDecompressedLength = std::int64_t{1} << 30;

    // gzip at the compressor's optimal level.
    static std::string CompressString(std::string_view text);

    // Inflates into exactly the announced length: inflation stops when that is full or the
    // gzip member ends, and bytes not produced stay NUL. Throws CompressedDataError.
    static std::string DecompressString(std::string_view compressedText);
};

}  // namespace kilnworks::recipe::datatypes
