/*
 * Turns packed RGBA8 pixels into the bytes of a PNG file held in memory, using libspng. The size
 * check comes first, then options and header are set on one encoder context, the image is encoded
 * in a single call, and the finished buffer is copied into a vector. Each failure goes through one
 * helper that fills the caller's error text, if wanted, and returns nullopt.
 */
#include "platform/io/PngEncoder.h"

#include <spng.h>

#include <memory>

namespace vela {

std::optional<std::vector<std::uint8_t>> EncodePngRgba8(std::span<const std::uint8_t> in_pixels, int in_width,
                                                        int in_height, std::string* out_error, PngEffort in_effort) {
    auto fail = [&](const std::string& in_why) -> std::optional<std::vector<std::uint8_t>> {
        if (out_error) *out_error = in_why;
        return std::nullopt;
    };
    // Widening each factor before multiplying keeps large dimensions from overflowing int; a 2x3
    // image must bring exactly 24 bytes.
    if (in_width <= 0 || in_height <= 0 ||
        in_pixels.size() != static_cast<std::size_t>(in_width) * static_cast<std::size_t>(in_height) * 4)
        return fail("bad image size");
    // The deleter frees the context on every return path below.
    std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
    if (!ctx) return fail("out of memory");
    spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    if (in_effort == PngEffort::Fast) {
        // One cheap row filter instead of trying every filter on every row, and fast deflate.
        spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_UP);
        spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 1);
    }
    spng_ihdr ihdr{};
    ihdr.width = static_cast<std::uint32_t>(in_width);
    ihdr.height = static_cast<std::uint32_t>(in_height);
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    spng_set_ihdr(ctx.get(), &ihdr);
    int rc = spng_encode_image(ctx.get(), in_pixels.data(), in_pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    if (rc != 0) return fail(spng_strerror(rc));
    std::size_t size = 0;
    int error = 0;
    void* data = spng_get_png_buffer(ctx.get(), &size, &error);
    if (!data || error != 0) return fail(spng_strerror(error));
    // The finished buffer belongs to the caller of the library, not to the context, so it is
    // copied and then released separately.
    std::vector<std::uint8_t> out(static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
    std::free(data);
    return out;
}

}  // namespace vela
