#pragma once
// A folder below the system temp folder, of this process and object alone, removed with the
// object.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace glimpsetest {

class TempFolder {
public:
    explicit TempFolder(std::string_view in_prefix = "glimpse-test") {
        static std::atomic<int> s_counter{0};
        m_path = std::filesystem::temp_directory_path() /
                 (std::string(in_prefix) + "-" + std::to_string(::getpid()) + "-" + std::to_string(s_counter++));
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    // Writes the bytes to a file below the folder (making its folders) and returns its path.
    std::filesystem::path Write(const std::filesystem::path& in_relative, std::string_view in_bytes) const {
        const std::filesystem::path path = m_path / in_relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << in_bytes;
        return path;
    }

private:
    std::filesystem::path m_path;
};

}  // namespace glimpsetest
