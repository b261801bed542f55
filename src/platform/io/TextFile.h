#pragma once
// Reading a whole text file into memory, with a limit on its size: a file above the limit (a
// wrong path, a damaged download) is refused with a clear reason instead of filling memory.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace vela {

struct TextFileLimits {
    // Recipes and their renderer data, which carry every track and mesh of a glimpse.
    static constexpr std::size_t Recipe = std::size_t{512} << 20;
    // The viewer's own content records and settings.
    static constexpr std::size_t ContentRecord = std::size_t{16} << 20;
};

// The file's bytes, unchanged. None when it cannot be read or holds more than in_maxBytes;
// then out_error (when given) says why in a few words ("cannot open: No such file or
// directory", "is a folder", "larger than the limit of 16777216 bytes", "read error").
std::optional<std::string> ReadTextFile(const std::filesystem::path& in_path, std::size_t in_maxBytes,
                                        std::string* out_error = nullptr);

}  // namespace vela
