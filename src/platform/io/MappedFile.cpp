/*
 * Gives a file's bytes as one span, through mmap when the file is regular and not empty, and
 * otherwise through a string read by ReadTextFile. m_mapped tells the two apart afterwards: the
 * destructor unmaps, and Release gives back pages, only when it is not 0.
 */
#include "platform/io/MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include "platform/io/TextFile.h"

namespace vela {

std::unique_ptr<MappedFile> MappedFile::Open(const std::filesystem::path& in_path, std::string* out_error) {
    std::unique_ptr<MappedFile> file(new MappedFile());
    const int fd = ::open(in_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (out_error) *out_error = std::strerror(errno);
        return nullptr;
    }
    struct stat st{};
    const bool statOk = ::fstat(fd, &st) == 0;
    if (statOk && S_ISDIR(st.st_mode)) {
        ::close(fd);
        if (out_error) *out_error = "is a directory";
        return nullptr;
    }
    if (statOk && S_ISREG(st.st_mode) && st.st_size > 0) {
        // Read-only: the readers never write, so given-back pages simply read the file again.
        const auto size = static_cast<std::size_t>(st.st_size);
        // The mapping outlives the descriptor, which can be closed at once. A failed mmap falls
        // through to the reading path.
        void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (p != MAP_FAILED) {
            ::close(fd);
            file->m_data = static_cast<const char*>(p);
            file->m_size = size;
            file->m_mapped = size;
            return file;
        }
    }
    ::close(fd);
    // Not mappable (empty, not a regular file): read it, under the renderer data's limit.
    std::optional<std::string> read = ReadTextFile(in_path, TextFileLimits::Recipe, out_error);
    if (!read) return nullptr;
    std::string& text = file->m_copy;
    text = std::move(*read);
    // Taken only after the move into m_copy, because a short string may keep its bytes inside the
    // string object itself.
    file->m_data = text.data();
    file->m_size = text.size();
    return file;
}

MappedFile::~MappedFile() {
    if (m_mapped) ::munmap(const_cast<char*>(m_data), m_mapped);
}

const char* MappedFile::Release(const char* in_begin, const char* in_end) {
    if (!m_mapped || in_end <= in_begin) return in_begin;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // Rounds the start up and the end down to whole pages, so bytes outside the range are kept.
    // With 4096-byte pages, offsets 100 to 10000 give back 4096 to 8192, and the result points at
    // 8192.
    const auto b = (reinterpret_cast<std::uintptr_t>(in_begin) + page - 1) / page * page;
    const auto e = reinterpret_cast<std::uintptr_t>(in_end) / page * page;
    if (e <= b) return in_begin;
    ::madvise(reinterpret_cast<void*>(b), e - b, MADV_DONTNEED);
    return in_begin + (e - reinterpret_cast<std::uintptr_t>(in_begin));
}

}  // namespace vela
