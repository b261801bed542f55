#pragma once
// Named authored resources, loaded from "<content root>/resources/<name>.json" by the
// resource's own type (static T::LoadResource(const std::filesystem::path&) ->
// std::shared_ptr<T>) and cached by name. A cached resource that has been destroyed is loaded
// again; a missing one is not cached, so the next call tries again.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/Log.h"
#include "platform/core/Object.h"

namespace vela {

class Resources {
public:
    static const std::filesystem::path& ContentRoot();
    static void SetContentRoot(std::filesystem::path in_root);
    // "<content root>/resources/<name>.json".
    static std::filesystem::path ResourcePath(std::string_view in_name);

    template <class T>
    static std::shared_ptr<T> Load(std::string_view in_name);

    // In-memory resources (tests, built-ins): replaces any entry of that name.
    static void Add(std::string_view in_name, std::shared_ptr<Object> in_resource);
    static void Remove(std::string_view in_name);
    static void Clear();
    // The cached entry (alive or not), or nullptr.
    static std::shared_ptr<Object> Cached(std::string_view in_name);
    static int CachedCount();

private:
    static std::shared_ptr<Object> FindAlive(std::string_view in_name);
    // A name that could leave the resources folder ("..", absolute, empty) is refused.
    static bool IsSafeName(std::string_view in_name);
};

template <class T>
std::shared_ptr<T> Resources::Load(std::string_view in_name) {
    if (auto cached = FindAlive(in_name)) return std::dynamic_pointer_cast<T>(cached);
    if constexpr (requires(const std::filesystem::path& p) {
                      { T::LoadResource(p) };
                  }) {
        if (!IsSafeName(in_name)) {
            Debug::LogErrorFormat("Invalid resource name: {0}", std::string(in_name));
            return nullptr;
        }
        std::filesystem::path path = ResourcePath(in_name);
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec)) return nullptr;
        std::shared_ptr<T> loaded = T::LoadResource(path);
        if (loaded) Add(in_name, loaded);
        return loaded;
    } else {
        return nullptr;
    }
}

}  // namespace vela
