/*
 * Decides whether a recipe's asset path may be used. GetAssetFullPath lets the asset table join
 * the path, then refuses it only if StaysInsideFolder rejects the text and IsInDownloadCache
 * accepts the table's base path. Both checks work on path text and open no file.
 */
#include "viewer/RecipeAssetFileGuard.h"

#include <cctype>
#include <system_error>

#include "platform/core/Application.h"
#include "platform/core/Log.h"
#include "recipe/RecipeAsset.h"

namespace kilnworks::viewer {

namespace fs = std::filesystem;

namespace {

// If the path cannot be made absolute, the given one is normalised instead, without an exception.
fs::path Normalised(const fs::path& in_path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(in_path, ec);
    if (ec) absolute = in_path;
    return absolute.lexically_normal();
}

}  // namespace

fs::path RecipeAssetFileGuard::DownloadCacheFolder() {
    return vela::Application::Instance().PersistentDataPath() / "recipes";
}

bool RecipeAssetFileGuard::IsInDownloadCache(const fs::path& in_recipeFolder) {
    if (in_recipeFolder.empty()) return false;
    const fs::path cache = Normalised(DownloadCacheFolder());
    const fs::path folder = Normalised(in_recipeFolder);
    // Segments are compared whole, so with the cache at "/d/recipes" the folder "/d/recipes2" is
    // outside, which a plain text prefix test would get wrong.
    auto c = cache.begin();
    auto f = folder.begin();
    for (; c != cache.end(); ++c, ++f) {
        if (c->empty() && std::next(c) == cache.end()) return true;  // the trailing "" of "a/b/"
        if (f == folder.end() || *c != *f) return false;
    }
    // The cache folder itself counts as inside.
    return true;
}

bool RecipeAssetFileGuard::StaysInsideFolder(std::string_view in_path) {
    if (in_path.empty()) return true;
    if (in_path.front() == '/' || in_path.front() == '\\') return false;
    // Refuses "C:x" as well as "C:/x".
    if (in_path.size() >= 2 && in_path[1] == ':' && std::isalpha(static_cast<unsigned char>(in_path[0]))) return false;
    std::size_t start = 0;
    // After a trailing separator start equals the size, which is still a valid, empty segment.
    while (start <= in_path.size()) {
        std::size_t end = in_path.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = in_path.size();
        // "a..b" passes, but "a/../b" is refused even though it would end up inside.
        if (in_path.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

std::optional<std::string> RecipeAssetFileGuard::GetAssetFullPath(
    const kilnworks::recipe::datatypes::RecipeAssetTable& in_table, const std::optional<std::string>& in_path,
    std::string_view in_assetGuid) {
    std::optional<std::string> full = in_table.GetAssetFullPath(in_path);
    if (!full) return full;
    // Reading *in_path relies on the table having returned none for a missing path.
    if (!StaysInsideFolder(*in_path) && IsInDownloadCache(in_table.GetBasePath())) {
        vela::Debug::LogErrorFormat("Asset path refused, it leaves the recipe folder: {0} ({1})", in_assetGuid, *in_path);
        return std::nullopt;
    }
    return full;
}

std::optional<std::string> RecipeAssetFileGuard::GetAssetFullPath(
    const kilnworks::recipe::datatypes::RecipeAssetTable& in_table,
    const kilnworks::recipe::datatypes::RecipeAsset& in_asset) {
    return GetAssetFullPath(in_table, in_asset.path, in_asset.guid.value_or(""));
}

}  // namespace kilnworks::viewer
