#pragma once
// Copies a glimpse's recipe document and every file asset it names into the local cache
// before the scene is built, so that the loader reads only local files.
//
// Cache layout under the persistent data folder:
//   recipes/                         every cached glimpse (ClearAssetCacheIfNeeded deletes it)
//   recipes/<last root segment>/recipe_default.json     fetched again on every load
//   recipes/<last root segment>/assets/<asset path>     a File asset, its subfolders kept
//   recipes/<last root segment>/assets/<URL file name>  a URL asset, under the URL's last segment
// A cached asset counts as valid while its file exists. Transfers write to temporary files
// and rename them into place on success only, so a failed load never leaves a partial file.
//
// Not fetched: Inline and BuiltIn assets, videos (".mp4", played from their own location), and
// the File mesh "Quad" (the loader's built-in quad).
//
// Roots: an http or https URL is remote; a path (absolute or relative) or a file:// URL is a
// local folder read as files; any other scheme fails the load. Asset paths and file names
// that could leave the cache (absolute, "..", "." or empty segments) fail the load too.
//
// Settings (resources/DownloadSettings.json, each overridable per run with ApplySetting):
//   "OriginalDomain1", "OriginalDomain2", "ResizeAssetDomain": the base URLs of the cloud
//     store's browser and download endpoints and of the resizing CDN (empty: that rewrite is off);
//   "connectTimeoutSeconds", "lowSpeedLimitBytesPerSecond", "lowSpeedTimeSeconds",
//   "maxConnectionsPerHost": the HTTP limits (vela::HttpLimits);
//   "connectTo": host routing rules for test and preview setups, separated by ","
//     ("HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT", empty HOST or PORT matching any);
//   "decodeAheadBytes": how many bytes of decoded meshes and pixels may wait for the scene
//     build at once (1 GiB; past it decoding waits; 0 turns decoding ahead off).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Task.h"
#include "shell/LaunchArgs.h"

namespace kilnworks::recipe {
class Recipe;
}
namespace kilnworks::recipe::datatypes {
class RecipeAsset;
}

class PreDownloadRecipeAssets {
public:
    using ProgressCallback = std::function<void(int in_current, int in_total)>;
    using CancelCallback = std::function<bool()>;

    // True once every needed asset is in the cache; false until then and after a failure.
    bool Success() const { return m_success; }
    // Full path of the cached recipe document once Success is true.
    const std::optional<std::string>& CachedRecipePath() const { return m_cachedRecipePath; }

    std::string TextureWidth = "480";
    std::string TextureQuality = "60";
    std::vector<std::string> ResizeableTextureTypes{".png", ".jpg"};

    static std::string OriginalDomain1;
    static std::string OriginalDomain2;
    static std::string ResizeAssetDomain;

    // The download of one load as a task; this object must outlive it. in_path is the root
    // location without a trailing "/"; in_cacheId its text from the last "/" on (CacheIdOf).
    // It plans the download (PlanRoot; then, once the recipe is read, PlanAssets) and carries
    // the plan out.
    vela::Task FromFolder(std::string in_path, std::string in_cacheId, bool in_forceRedownload, LaunchArgs in_args,
                          ProgressCallback in_progressCb, CancelCallback in_cancelCb);

    // Where a glimpse's files come from and where they go in the cache, decided once before
    // anything is fetched; the transfer steps only carry it out.
    struct DownloadPlan {
        enum class RootKind { Remote, Local };
        RootKind rootKind = RootKind::Remote;
        std::string base;              // the root's URL or local folder, without a trailing "/"
        std::string recipeRequestUrl;  // what the recipe document is fetched from
        std::string cacheFolder;       // the glimpse's cache folder
        std::string cachedRecipePath;  // its recipe_default.json
        std::string assetsFolder;      // its "assets" folder
        struct Asset {
            std::string entry;              // the asset's location as the log names it
            std::string requestUrl;         // what it is fetched from: rewritten, a file URL for a local root
            bool resized = false;           // through the resizing CDN (logged when the request is sent)
            std::filesystem::path cachePath;
            bool cached = false;            // in the cache already, and not to be fetched again
        };
        std::vector<Asset> assets;  // the file assets to have in the cache, in document order
    };
    // The root half of the plan: none, with the reason logged, for an unsupported root or a bad
    // cache id.
    static std::optional<DownloadPlan> PlanRoot(const std::string& in_path, const std::string& in_cacheId);
    // The asset half, from the recipe read: false, with the reason logged, when an asset path
    // would leave the cache.
    bool PlanAssets(DownloadPlan& inout_plan, const kilnworks::recipe::Recipe& in_recipe, bool in_forceRedownload,
                    const LaunchArgs& in_args) const;
    // What a load of that root will most likely find in the cache, before its fresh recipe is
    // fetched: the plan of the recipe cached by the last load, its assets that are in the cache
    // already, in document order. Nothing is logged; none for a root without a cached recipe,
    // one that does not read, or a plan that would fail. FromFolder must not have started yet
    // (it replaces the cached recipe).
    std::vector<std::filesystem::path> CachedAssetsOfCachedRecipe(const std::string& in_path,
                                                                  const std::string& in_cacheId,
                                                                  const LaunchArgs& in_args) const;

    // Told the cache path of each asset of the plan as soon as it is in the cache: those cached
    // already right after planning, the others as their transfers end. Set before FromFolder.
    using AssetCachedCallback = std::function<void(const std::filesystem::path& in_cachePath)>;
    void SetAssetCachedCallback(AssetCachedCallback in_callback) { m_assetCached = std::move(in_callback); }
    // Told once, when the plan's assets cached already have all been told (before any
    // transfer), or when the download ends without a plan. Set before FromFolder.
    void SetPlannedCallback(std::function<void()> in_callback) { m_planned = std::move(in_callback); }

    // What the download did, for the load's phase line (times: vela::Time::MonotonicSeconds).
    struct TransferStats {
        std::optional<double> recipeReadAt;    // the recipe document parsed
        std::optional<double> assetsCachedAt;  // every asset in the cache
        std::int64_t bytes = 0;                // of the assets, downloaded or found in the cache
        int assets = 0;                        // file assets in the plan
        int cacheHits = 0;                     // of them, found in the cache
    };
    const TransferStats& Stats() const { return m_stats; }

    // Cancels the transfers that write into the cache, then deletes the whole cache.
    void ClearAssetCacheIfNeeded();

    // Browser-endpoint links become download-endpoint links.
    static std::string TransformUrl(const std::string& in_originalUrl);
    // Resizeable textures through the resizing CDN, everything else through TransformUrl.
    std::string TransformAssetUrl(const std::string& in_originalUrl) const;
    // The URL path's extension is one of ResizeableTextureTypes (case-sensitive).
    bool IsResizeableTexture(const std::string& in_originalUrl) const;
    // Adds width and quality to the query, drops the port, moves store links of the bucket to
    // the CDN.
    std::string TransformUrlResize(const std::string& in_originalUrl) const;

    // The root's text from its last "/" on; none when it has no "/" or its last segment is
    // empty, "." or "..".
    static std::optional<std::string> CacheIdOf(std::string_view in_rootPath);
    // The persistent data folder + "/recipes".
    static std::filesystem::path CacheRoot();
    // The cache path of an asset path relative to an assets folder; none when it is absolute
    // or has an empty, "." or ".." segment.
    static std::optional<std::filesystem::path> SafeRelativePath(std::string_view in_assetPath);
    // The text after the last "/" of a URL; none when that could leave a folder.
    static std::optional<std::string> SafeUrlFileName(std::string_view in_url);

    // Where an asset that is read from its own location (a video, which the download skips)
    // comes from, as the download would fetch it: a File asset at root + "/assets/" + path (a
    // path under a local root), a URL asset as written. None without a path.
    struct AssetSource {
        std::string location;
        bool remote = false;
        std::string localRoot;  // the root's folder, for a local root
    };
    static std::optional<AssetSource> SourceOfAsset(const std::string& in_rootPath,
                                                    const kilnworks::recipe::datatypes::RecipeAsset& in_asset);

    static constexpr std::string_view SettingsResourceName = "DownloadSettings";
    // Reads the settings file (once, unless forced); false when it is missing or unreadable
    // (logged; the values stay as they were).
    static bool LoadSettings(bool in_force = false);
    // One setting by its key, the value as text; false (logged) for an unknown key or a bad value.
    static bool ApplySetting(std::string_view in_key, std::string_view in_value);
    static const std::vector<std::string_view>& SettingKeys();
    // The "decodeAheadBytes" setting.
    static std::int64_t DecodeAheadBytes();

private:
    // The transfer steps of FromFolder.
    vela::Task FetchRecipe(const DownloadPlan& in_plan, const CancelCallback& in_cancelCb, bool& out_fetched);
    vela::Task FetchAssets(const DownloadPlan& in_plan, bool in_forceRedownload, bool in_parallel,
                           const ProgressCallback& in_progressCb, const CancelCallback& in_cancelCb, bool& out_fetched);
    void AssetInCache(const DownloadPlan::Asset& in_asset, bool in_hit);
    void TellPlanned();
    static std::optional<DownloadPlan> PlanRoot(const std::string& in_path, const std::string& in_cacheId,
                                                bool in_log);
    bool PlanAssets(DownloadPlan& inout_plan, const kilnworks::recipe::Recipe& in_recipe, bool in_forceRedownload,
                    const LaunchArgs& in_args, bool in_log) const;

    bool m_success = false;
    std::optional<std::string> m_cachedRecipePath;
    AssetCachedCallback m_assetCached;
    std::function<void()> m_planned;
    TransferStats m_stats;
};
