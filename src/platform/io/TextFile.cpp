#include "platform/io/TextFile.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

namespace vela {

namespace {
void SetError(std::string* out_error, std::string in_reason) {
    if (out_error) *out_error = std::move(in_reason);
}
std::string TooLarge(std::size_t in_maxBytes) {
    return "larger than the limit of " + std::to_string(in_maxBytes) + " bytes";
}
}  // namespace

std::optional<std::string> ReadTextFile(const std::filesystem::path& in_path, std::size_t in_maxBytes,
                                        std::string* out_error) {
    std::error_code ec;
    if (std::filesystem::is_directory(in_path, ec)) {
        SetError(out_error, "is a folder");
        return std::nullopt;
    }
    std::ifstream in(in_path, std::ios::binary);
    if (!in) {
        SetError(out_error, std::string("cannot open: ") + std::strerror(errno));
        return std::nullopt;
    }
    std::string text;
    // A regular file's size is known up front; anything else (a pipe, a device) is read in
    // pieces until it ends or passes the limit.
    const std::uintmax_t size = std::filesystem::is_regular_file(in_path, ec) ? std::filesystem::file_size(in_path, ec)
                                                                               : std::uintmax_t{0};
    if (!ec && size > in_maxBytes) {
        SetError(out_error, TooLarge(in_maxBytes));
        return std::nullopt;
    }
    if (!ec && size > 0) text.reserve(static_cast<std::size_t>(size));
    char buffer[64 * 1024];
    while (in) {
        in.read(buffer, sizeof buffer);
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got > in_maxBytes - text.size()) {  // grown since it was measured, or not a file
            SetError(out_error, TooLarge(in_maxBytes));
            return std::nullopt;
        }
        text.append(buffer, got);
    }
    if (in.bad()) {
        SetError(out_error, "read error");
        return std::nullopt;
    }
    return text;
}

}  // namespace vela
