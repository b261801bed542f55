/*
 * Keeps the content root and a name-to-object cache in one shared state, created on first use and
 * reached through Data(). A load asks FindAlive first; on a miss it checks the name, builds the
 * path and stores the loaded object with Add.
 */
#include "platform/core/Resources.h"

#include <map>

#include "platform/core/ContentFolder.h"

namespace vela {

namespace {
struct ResourceData {
    // A relative "content" when none is found: the program reports that itself.
    std::filesystem::path root = [] {
        auto found = FindContentFolder();
        return found.folder.empty() ? std::filesystem::path("content") : found.folder;
    }();
    // The transparent std::less<> lets find take a string_view without building a std::string.
    std::map<std::string, std::shared_ptr<Object>, std::less<>> cache;
};
ResourceData& Data() {
    // Never deleted, so cached objects are not torn down by static destruction at exit.
    static ResourceData* s_data = new ResourceData();
    return *s_data;
}
}  // namespace

const std::filesystem::path& Resources::ContentRoot() { return Data().root; }
void Resources::SetContentRoot(std::filesystem::path in_root) { Data().root = std::move(in_root); }

std::filesystem::path Resources::ResourcePath(std::string_view in_name) {
    return Data().root / "resources" / (std::string(in_name) + ".json");
}

void Resources::Add(std::string_view in_name, std::shared_ptr<Object> in_resource) {
    auto& cache = Data().cache;
    auto it = cache.find(in_name);
    if (it != cache.end())
        it->second = std::move(in_resource);
    else
        cache.emplace(std::string(in_name), std::move(in_resource));
}

void Resources::Remove(std::string_view in_name) {
    auto& cache = Data().cache;
    auto it = cache.find(in_name);
    if (it != cache.end()) cache.erase(it);
}

void Resources::Clear() { Data().cache.clear(); }

std::shared_ptr<Object> Resources::Cached(std::string_view in_name) {
    auto& cache = Data().cache;
    auto it = cache.find(in_name);
    return it == cache.end() ? nullptr : it->second;
}

int Resources::CachedCount() { return static_cast<int>(Data().cache.size()); }

std::shared_ptr<Object> Resources::FindAlive(std::string_view in_name) {
    auto cached = Cached(in_name);
    // A destroyed entry stays in the cache but reads as a miss here, until Add replaces it.
    return cached && cached->IsAlive() ? cached : nullptr;
}

bool Resources::IsSafeName(std::string_view in_name) {
    if (in_name.empty() || in_name.front() == '/' || in_name.front() == '\\') return false;
    if (in_name.find('\0') != std::string_view::npos || in_name.find(':') != std::string_view::npos) return false;
    // No ".." segment: names may have sub-folders but stay below the resources folder.
    std::size_t start = 0;
    // Checks whole segments, so "a..b" passes. For "a/.." the first segment is "a" (0 to 1), then
    // start is 2 and ".." is refused. A trailing slash leaves start equal to the size, which
    // substr accepts as an empty segment.
    while (start <= in_name.size()) {
        std::size_t end = in_name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = in_name.size();
        if (in_name.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

}  // namespace vela
