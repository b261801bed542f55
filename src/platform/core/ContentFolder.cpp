/*
 * Tries the candidate places in turn and returns the first that is an existing folder, or an empty
 * path with an error text. The filesystem queries use error_code, so a failed one counts as "not
 * there" instead of throwing.
 */
#include "platform/core/ContentFolder.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

namespace vela {

namespace fs = std::filesystem;

namespace {

bool IsFolder(const fs::path& in_path) {
    std::error_code ec;
    return fs::is_directory(in_path, ec);
}

// The folder of the running program; empty when the system does not say.
fs::path ProgramFolder() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : self.parent_path();
}

}  // namespace

ContentFolderLookup FindContentFolder() {
    if (const char* env = std::getenv("GLIMPSE_CONTENT_DIR"); env && *env) {
        // A variable that is set but wrong ends the search with an error instead of falling
        // through to another folder; an empty one counts as unset.
        if (IsFolder(env)) return {fs::path(env), {}};
        return {{}, std::string("GLIMPSE_CONTENT_DIR names no folder: ") + env};
    }
    const fs::path program = ProgramFolder();
    if (!program.empty()) {
        // Resolved as text: a program in /opt/app/bin gives /opt/app/share/glimpse/content.
        const fs::path installed = (program / ".." / "share" / "glimpse" / "content").lexically_normal();
        if (IsFolder(installed)) return {installed, {}};
        std::ifstream marker(program / kBuildTreeContentFile);
        std::string line;
        if (marker && std::getline(marker, line) && !line.empty() && IsFolder(line)) return {fs::path(line), {}};
    }
    return {{},
            "no content folder: set GLIMPSE_CONTENT_DIR, or install the program with its share/glimpse/content"};
}

}  // namespace vela
