#pragma once
// The one check that every loader opening an asset file goes through: a recipe that lies in the
// download cache came from the network, so its file assets must stay inside its own folder (no
// ".." segment, no absolute path: what the cache itself refuses to store). A recipe opened from
// a local folder by its author may point anywhere.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kilnworks::recipe::datatypes {
class RecipeAsset;
class RecipeAssetTable;
}  // namespace kilnworks::recipe::datatypes

namespace kilnworks::viewer {

class RecipeAssetFileGuard {
public:
    // The folder of every cached glimpse: the persistent data folder + "/recipes".
    static std::filesystem::path DownloadCacheFolder();
    // Whether the folder lies inside the download cache folder (compared as absolute, normalised
    // paths, whole segments only).
    static bool IsInDownloadCache(const std::filesystem::path& in_recipeFolder);
    // A relative path without any ".." segment (either separator) and without a root or drive.
    static bool StaysInsideFolder(std::string_view in_path);

    // The asset table's full path of in_path (GetAssetFullPath's join, none for none or empty),
    // or none with the logged error "Asset path refused, it leaves the recipe folder: {0} ({1})"
    // (GUID, path) when the recipe lies in the download cache and the path would leave it.
    static std::optional<std::string> GetAssetFullPath(const kilnworks::recipe::datatypes::RecipeAssetTable& in_table,
                                                       const std::optional<std::string>& in_path,
                                                       std::string_view in_assetGuid);
    static std::optional<std::string> GetAssetFullPath(const kilnworks::recipe::datatypes::RecipeAssetTable& in_table,
                                                       const kilnworks::recipe::datatypes::RecipeAsset& in_asset);
};

}  // namespace kilnworks::viewer
