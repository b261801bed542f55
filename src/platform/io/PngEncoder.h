#pragma once
// PNG encoding of RGBA8 pixels (rows top-down, packed), for images the tools write.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vela {

enum class PngEffort {
    Fast,     // one cheap row filter and fast deflate: maps converted once per import
    Default,  // the encoder's own choice of filters and level: smaller files
};

// The PNG file bytes, or nullopt with *out_error set.
std::optional<std::vector<std::uint8_t>> EncodePngRgba8(std::span<const std::uint8_t> in_pixels, int in_width,
                                                        int in_height, std::string* out_error = nullptr,
                                                        PngEffort in_effort = PngEffort::Fast);

}  // namespace vela
