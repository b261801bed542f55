/*
 * Turns RGBA8 pixels into PNG bytes and, on request, into a file. WritePng gets its bytes from
 * EncodePng, writes them under a temporary name and renames the result, so the target path is not
 * touched until the temporary file has been written and closed. Failures are logged where they
 * occur and come back as an empty vector or false.
 */
#include "platform/io/ImageEncoder.h"

#include <fstream>
#include <optional>
#include <string>

#include "platform/core/Log.h"
#include "platform/io/PngEncoder.h"

namespace vela {

std::vector<std::uint8_t> ImageEncoder::EncodePng(std::span<const std::uint8_t> in_rgba, int in_width, int in_height) {
    // The casts come before the product so that it is taken in size_t and not in int; a 2x3
    // picture must bring exactly 24 bytes.
    if (in_width < 1 || in_height < 1 ||
        in_rgba.size() != static_cast<std::size_t>(in_width) * static_cast<std::size_t>(in_height) * 4) {
        Debug::LogErrorFormat("PNG encode: {0} bytes do not make a {1}x{2} RGBA picture", in_rgba.size(), in_width, in_height);
        return {};
    }
    std::string error;
    std::optional<std::vector<std::uint8_t>> png = EncodePngRgba8(in_rgba, in_width, in_height, &error, PngEffort::Default);
    if (!png) {
        Debug::LogErrorFormat("PNG encode failed: {0}", error);
        return {};
    }
    return std::move(*png);
}

bool ImageEncoder::WritePng(const std::filesystem::path& in_path, std::span<const std::uint8_t> in_rgba, int in_width,
                            int in_height) {
    const std::vector<std::uint8_t> png = EncodePng(in_rgba, in_width, in_height);
    if (png.empty()) return false;
    std::filesystem::path temporary = in_path;
    temporary += ".part";
    {
        // The block closes the stream before the rename, which needs the file complete and, on
        // Windows, no longer open.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
        if (!out) {
            Debug::LogErrorFormat("Cannot write {0}", temporary.string());
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temporary, in_path, ec);
    if (ec) {
        Debug::LogErrorFormat("Cannot write {0}: {1}", in_path.string(), ec.message());
        return false;
    }
    return true;
}

}  // namespace vela
