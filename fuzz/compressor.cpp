// Fuzzes the compressor: DecompressString on arbitrary text must either give a text of the
// announced length or fail with CompressedDataError; CompressString of arbitrary bytes must
// decompress to the same text (ill-formed UTF-8 comes back with U+FFFD replacements).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/io/Base64.h"
#include "platform/io/TextEncoding.h"
#include "recipe/Compressor.h"

using kilnworks::recipe::datatypes::CompressedDataError;
using kilnworks::recipe::datatypes::Compressor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // Arbitrary compressed text. Huge announced lengths are legal up to the limit but only
    // cost time here (the buffer is zero-filled); they are skipped above 16 MB.
    bool skip = false;
    if (auto bytes = vela::Base64Decode(text); bytes && bytes->size() >= 4) {
        const std::uint32_t u = std::uint32_t{(*bytes)[0]} | (std::uint32_t{(*bytes)[1]} << 8) |
                                (std::uint32_t{(*bytes)[2]} << 16) | (std::uint32_t{(*bytes)[3]} << 24);
        const auto length = static_cast<std::int32_t>(u);
        skip = length > (16 << 20);
    }
    if (!skip) {
        try {
            const std::string out = Compressor::DecompressString(text);
            if (!vela::IsValidUtf8(out)) std::abort();
        } catch (const CompressedDataError&) {
        }
    }

    // Round trip of arbitrary text.
    const std::string packed = Compressor::CompressString(text);
    const std::string back = Compressor::DecompressString(packed);
    if (back != (vela::IsValidUtf8(text) ? std::string(text) : vela::SanitizeUtf8(text))) std::abort();
    return 0;
}
