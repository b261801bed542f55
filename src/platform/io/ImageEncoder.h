#pragma once
// PNG encoding of RGBA8 pictures (rendered frames, contact sheets, golden images). The same
// pixels always give the same bytes.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace vela {

class ImageEncoder {
public:
    // Rows top-down, 4 bytes a pixel. Empty on failure (a logged error).
    static std::vector<std::uint8_t> EncodePng(std::span<const std::uint8_t> in_rgba, int in_width, int in_height);
    // Writes the PNG through a temporary file renamed into place; false with a logged error.
    static bool WritePng(const std::filesystem::path& in_path, std::span<const std::uint8_t> in_rgba, int in_width,
                         int in_height);
};

}  // namespace vela
