#include "platform/io/ImageEncoder.h"

#include <spng.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "platform/core/Log.h"

namespace vela {

std::vector<std::uint8_t> ImageEncoder::EncodePng(std::span<const std::uint8_t> in_rgba, int in_width, int in_height) {
    if (in_width < 1 || in_height < 1 ||
        in_rgba.size() != static_cast<std::size_t>(in_width) * static_cast<std::size_t>(in_height) * 4) {
        Debug::LogErrorFormat("PNG encode: {0} bytes do not make a {1}x{2} RGBA picture", in_rgba.size(), in_width, in_height);
        return {};
    }
    std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
    if (!ctx) return {};
    spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{};
    ihdr.width = static_cast<std::uint32_t>(in_width);
    ihdr.height = static_cast<std::uint32_t>(in_height);
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    spng_set_ihdr(ctx.get(), &ihdr);
    int error = spng_encode_image(ctx.get(), in_rgba.data(), in_rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    if (error) {
        Debug::LogErrorFormat("PNG encode failed: {0}", spng_strerror(error));
        return {};
    }
    std::size_t size = 0;
    void* buffer = spng_get_png_buffer(ctx.get(), &size, &error);
    if (!buffer) return {};
    std::vector<std::uint8_t> png(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + size);
    std::free(buffer);
    return png;
}

bool ImageEncoder::WritePng(const std::filesystem::path& in_path, std::span<const std::uint8_t> in_rgba, int in_width,
                            int in_height) {
    const std::vector<std::uint8_t> png = EncodePng(in_rgba, in_width, in_height);
    if (png.empty()) return false;
    std::filesystem::path temporary = in_path;
    temporary += ".part";
    {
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
