/*
 * Packs text into a base64 string and back. Compressing runs gzip, puts the text's byte length in
 * front and encodes the whole; decompressing undoes these steps in reverse, checking the length
 * before using it to size the output. Failures found on the way, including those of the gzip
 * layer, reach the caller as CompressedDataError.
 */
#include "recipe/Compressor.h"

#include <fmt/format.h>

#include <cstring>
#include <limits>
#include <span>
#include <vector>

#include "platform/io/Base64.h"
#include "platform/io/Gzip.h"
#include "platform/io/TextEncoding.h"

namespace kilnworks::recipe::datatypes {

namespace {
constexpr std::size_t kPrefix = 4;
}

std::string Compressor::CompressString(std::string_view text) {
    // Our texts are UTF-8 already: the bytes are the text.
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw CompressedDataError("Compressor: text too long for the length prefix");
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::vector<std::uint8_t> gz = vela::GzipCompress(std::span<const std::uint8_t>(bytes, text.size()));
    std::vector<std::uint8_t> data(kPrefix + gz.size());
    const auto length = static_cast<std::uint32_t>(text.size());
    // Lowest byte first, whatever the machine's byte order: a length of 300 is stored as 44, 1, 0,
    // 0.
    for (std::size_t i = 0; i < kPrefix; ++i) data[i] = static_cast<std::uint8_t>(length >> (8 * i));
    std::memcpy(data.data() + kPrefix, gz.data(), gz.size());
    return vela::Base64Encode(std::span<const std::uint8_t>(data));
}

std::string Compressor::DecompressString(std::string_view compressedText) {
    std::string error;
    auto data = vela::Base64Decode(compressedText, &error);
    if (!data) throw CompressedDataError("Compressor: malformed base64 (" + error + ")");
    if (data->size() < kPrefix) throw CompressedDataError("Compressor: data too short for the length prefix");
    // Each byte is widened to 32 unsigned bits before its shift, so a high top byte cannot
    // overflow a signed int.
    const std::uint32_t u = std::uint32_t{(*data)[0]} | (std::uint32_t{(*data)[1]} << 8) |
                            (std::uint32_t{(*data)[2]} << 16) | (std::uint32_t{(*data)[3]} << 24);
    // Read as signed, a prefix with its top bit set turns negative: four bytes of 255 give -1 and
    // are refused below.
    const auto length = static_cast<std::int32_t>(u);
    if (length < 0) throw CompressedDataError(fmt::format("Compressor: negative length prefix {}", length));
    if (length > MaxDecompressedLength)
        throw CompressedDataError(fmt::format("Compressor: length prefix {} is above the limit of {} bytes", length,
                                              MaxDecompressedLength));
    std::string out(static_cast<std::size_t>(length), '\0');
    try {
        // Inflates straight into the string's own storage, so its size is the hard limit on what
        // is written.
        vela::GzipInflate(std::span<const std::uint8_t>(*data).subspan(kPrefix),
                          std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(out.data()), out.size()));
    } catch (const vela::GzipError& e) {
        throw CompressedDataError(fmt::format("Compressor: {}", e.what()));
    }
    // Callers get valid UTF-8 even when the inflated bytes are not; such bytes are repaired and do
    // not cause an error.
    if (!vela::IsValidUtf8(out)) return vela::SanitizeUtf8(out);
    return out;
}

}  // namespace kilnworks::recipe::datatypes
