#pragma once
// vela::MappedFile: a read-only file's contents without a copy where the system allows it, for
// the readers that go through large files once (mesh records, images).
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace vela {

// A file's bytes (as text or as bytes): mapped read-only where possible (no copy; pages come in
// as they are read and can be given back once read for the last time), read into memory
// otherwise.
class MappedFile {
public:
    // Null, with the reason in *out_error, when the file cannot be opened or read.
    static std::unique_ptr<MappedFile> Open(const std::filesystem::path& in_path, std::string* out_error);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::string_view Text() const { return {m_data, m_size}; }
    // Gives back the memory of the whole pages inside [in_begin, in_end) of Text() (reading
    // them again is allowed: it reads the file again). Returns the end of the pages given back,
    // in_begin when there were none (a text held in memory gives nothing back).
    const char* Release(const char* in_begin, const char* in_end);

private:
    MappedFile() = default;
    const char* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_mapped = 0;  // mapping length; 0 when the bytes are in m_copy
    std::string m_copy;
};

}  // namespace vela
