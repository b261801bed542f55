/*
 * Brings a glimpse's recipe and the assets it names into a cache folder on disk, and holds the
 * process-wide download settings that steer this. FromFolder drives the run: it loads the
 * settings, has PlanRoot work out the locations, fetches and parses the recipe, has PlanAssets
 * turn it into a list of requests and cache paths, and lets FetchAssets transfer what is not on
 * disk yet. The transfers are coroutines that wait across frames and poll the cancel callback,
 * returning their outcome through a bool reference. The planning methods do no network access, so
 * the list of cached assets can also be had without a download.
 */
#include "shell/PreDownloadRecipeAssets.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <system_error>
#include <utility>

#include "platform/core/Application.h"
#include "platform/core/Log.h"
#include "platform/core/Resources.h"
#include "platform/core/Time.h"
#include "platform/io/JsonReader.h"
#include "platform/io/TextFile.h"
#include "platform/net/HttpClient.h"
#include "platform/net/Url.h"
#include "platform/render/GpuUploads.h"
#include "recipe/RecipeAsset.h"
#include "recipe/RecipeJson.h"

namespace fs = std::filesystem;
using kilnworks::recipe::datatypes::RecipeAssetStorageType;

// Shared by all instances and changed through ApplySetting. TransformUrl needs both original
// domains to be set before it rewrites anything, and an empty ResizeAssetDomain turns off the
// choice of resized URLs.
std::string PreDownloadRecipeAssets::OriginalDomain1;
std::string PreDownloadRecipeAssets::OriginalDomain2;
std::string PreDownloadRecipeAssets::ResizeAssetDomain;

namespace {

constexpr std::string_view RecipeFileName = "recipe_default.json";
// A File mesh asset of this path is the loader's built-in unit quad.
constexpr std::string_view BuiltInQuadPath = "Quad";
// The store bucket whose images the resizing CDN serves.
constexpr std::string_view ResizeBucket = "assets-brightreel";

// Means that a load was attempted, not that it succeeded. It also stops ApplySetting and
// LoadSettings from calling each other without end.
bool s_settingsLoaded = false;
// Bounds of one download: a recipe or asset past them stops and fails the load.
std::int64_t s_maxRecipeBytes = std::int64_t{64} << 20;
// 1 << 30 is 1,073,741,824 bytes, or 1 GiB. PlanAssets does not look at this limit; it is handed
// to each asset request through OptionsFor.
std::int64_t s_maxAssetBytes = std::int64_t{1} << 30;
// Decoded assets that may wait for the scene build at once.
std::int64_t s_decodeAheadBytes = std::int64_t{1} << 30;

// The settings file as it is read. Numbers are doubles throughout, so that range and whole-number
// checks are left to ApplySetting, which also handles values given per run. A new setting needs a
// field here, an entry in Describe and in SettingKeys, and a branch in both LoadSettings and
// ApplySetting.
struct SettingsRecord {
    std::string OriginalDomain1;
    std::string OriginalDomain2;
    std::string ResizeAssetDomain;
    double connectTimeoutSeconds = 10;
    double lowSpeedLimitBytesPerSecond = 1024;
    double lowSpeedTimeSeconds = 15;
    double maxConnectionsPerHost = static_cast<double>(vela::HttpLimits{}.maxConnectionsPerHost);
    std::string connectTo;
    double maxRecipeBytes = static_cast<double>(std::int64_t{64} << 20);
    double maxAssetBytes = static_cast<double>(std::int64_t{1} << 30);
    double transferTimeoutSeconds = 600;
    double decodeAheadBytes = static_cast<double>(std::int64_t{1} << 30);
};

// The search goes on behind the inserted text, so a replacement that contains the searched text,
// such as "a" to "aa", still ends. An empty search text would match at every position and is
// therefore ignored.
void ReplaceAll(std::string& inout_text, std::string_view in_from, std::string_view in_to) {
    if (in_from.empty()) return;
    for (std::size_t at = inout_text.find(in_from); at != std::string::npos;
         at = inout_text.find(in_from, at + in_to.size())) {
        inout_text.replace(at, in_from.size(), in_to);
    }
}

// The size is compared first because the subtraction is unsigned and would wrap for a text shorter
// than the suffix. The comparison is case-sensitive.
bool EndsWith(std::string_view in_text, std::string_view in_suffix) {
    return in_text.size() >= in_suffix.size() && in_text.substr(in_text.size() - in_suffix.size()) == in_suffix;
}

// The "platform join": an absolute second part wins; otherwise one "/" between the parts.
std::string Join(std::string_view in_first, std::string_view in_second) {
    if (!in_second.empty() && in_second.front() == '/') return std::string(in_second);
    // Without this an empty first part would turn the relative "a" into the absolute "/a".
    if (in_first.empty()) return std::string(in_second);
    if (in_first.back() == '/') return std::string(in_first) + std::string(in_second);
    return std::string(in_first) + "/" + std::string(in_second);
}

// Empty segments come from doubled or trailing separators, as in "a//b" or "a/". The two dot names
// would point at the folder itself or its parent instead of an entry in it.
bool IsUnsafeSegment(std::string_view in_segment) {
    return in_segment.empty() || in_segment == "." || in_segment == "..";
}

// An empty callback means that the download cannot be cancelled, and calling it unchecked would
// throw.
bool Cancelled(const PreDownloadRecipeAssets::CancelCallback& in_cancelCb) { return in_cancelCb && in_cancelCb(); }


// Splits at commas, strips spaces around each piece and drops empty ones: " a, b,," gives "a" and
// "b". An empty text gives an empty list.
std::vector<std::string> SplitRules(std::string_view in_text) {
    std::vector<std::string> rules;
    std::size_t start = 0;
    while (start <= in_text.size()) {
        std::size_t end = in_text.find(',', start);
        if (end == std::string_view::npos) end = in_text.size();
        std::string_view rule = in_text.substr(start, end - start);
        while (!rule.empty() && rule.front() == ' ') rule.remove_prefix(1);
        while (!rule.empty() && rule.back() == ' ') rule.remove_suffix(1);
        if (!rule.empty()) rules.emplace_back(rule);
        start = end + 1;
    }
    return rules;
}

// Where a glimpse comes from.
struct RootLocation {
    // The default is Unsupported, so a location counts as usable only after ClassifyRoot has
    // recognised it.
    enum class Kind { Remote, Local, Unsupported } kind = Kind::Unsupported;
    std::string base;  // the URL, or the local folder path, without a trailing "/"
};

// A text without a scheme is taken as a local path and kept as written, as are http and https
// URLs. A file URL becomes a plain path, so the rest of the code deals with two forms only. A file
// URL that yields no path, like any other scheme, ends up Unsupported.
RootLocation ClassifyRoot(const std::string& in_path) {
    const std::optional<std::string> scheme = vela::Url::SchemeOf(in_path);
    if (!scheme) return {RootLocation::Kind::Local, in_path};
    if (*scheme == "http" || *scheme == "https") return {RootLocation::Kind::Remote, in_path};
    if (*scheme == "file") {
        const std::optional<vela::Url> url = vela::Url::Parse(in_path);
        std::optional<fs::path> local = url ? url->ToFilePath() : std::nullopt;
        if (local) {
            // Trailing slashes go, as in "/data/g1/" to "/data/g1", but a lone "/" is left
            // standing.
            std::string text = local->generic_string();
            while (text.size() > 1 && text.back() == '/') text.pop_back();
            return {RootLocation::Kind::Local, text};
        }
    }
    return {RootLocation::Kind::Unsupported, in_path};
}

// The URL a download entry is fetched from: local entries are paths, read through file URLs.
std::string RequestUrl(const RootLocation& in_root, const std::string& in_entry, bool in_isUrlAsset) {
    // A URL asset is requested by its own URL even when the glimpse itself is local. A path that
    // cannot be turned into a file URL gives an empty text.
    if (in_root.kind == RootLocation::Kind::Local && !in_isUrlAsset) {
        std::optional<vela::Url> url = vela::Url::FromFilePath(in_entry);
        return url ? url->ToString() : std::string();
    }
    return in_entry;
}

}  // namespace

// The specialisation stands outside the unnamed namespace, because it belongs to a template of
// vela, and ahead of LoadSettings, whose ReadInto call makes use of it.
template <>
struct vela::JsonRecordOf<SettingsRecord> {
    static constexpr std::string_view Name = "DownloadSettings";
    template <class T>
    static void Describe(vela::JsonFields<T>& f) {
        // The names are the keys of the settings file and must be spelled as in SettingKeys, since
        // LoadSettings compares them as text.
        f.Field("OriginalDomain1", &SettingsRecord::OriginalDomain1);
        f.Field("OriginalDomain2", &SettingsRecord::OriginalDomain2);
        f.Field("ResizeAssetDomain", &SettingsRecord::ResizeAssetDomain);
        f.Field("connectTimeoutSeconds", &SettingsRecord::connectTimeoutSeconds);
        f.Field("lowSpeedLimitBytesPerSecond", &SettingsRecord::lowSpeedLimitBytesPerSecond);
        f.Field("lowSpeedTimeSeconds", &SettingsRecord::lowSpeedTimeSeconds);
        f.Field("maxConnectionsPerHost", &SettingsRecord::maxConnectionsPerHost);
        f.Field("connectTo", &SettingsRecord::connectTo);
        f.Field("maxRecipeBytes", &SettingsRecord::maxRecipeBytes);
        f.Field("maxAssetBytes", &SettingsRecord::maxAssetBytes);
        f.Field("transferTimeoutSeconds", &SettingsRecord::transferTimeoutSeconds);
        f.Field("decodeAheadBytes", &SettingsRecord::decodeAheadBytes);
    }
};

// --- settings ---

const std::vector<std::string_view>& PreDownloadRecipeAssets::SettingKeys() {
    // Keys that LoadSettings passes on, in this order. ApplySetting also knows uploadBudgetMs,
    // which is not listed, so that one can be given per run but is not taken from the file.
    static const std::vector<std::string_view> s_keys = {
        "OriginalDomain1",     "OriginalDomain2",      "ResizeAssetDomain",     "connectTimeoutSeconds",
        "lowSpeedLimitBytesPerSecond", "lowSpeedTimeSeconds", "maxConnectionsPerHost", "connectTo",
        "maxRecipeBytes",      "maxAssetBytes",        "transferTimeoutSeconds", "decodeAheadBytes"};
    return s_keys;
}

// Reads the settings file once per process unless forced. False means that the file was missing or
// unreadable, or that at least one of its values was refused. A later unforced call returns true
// even after a failed attempt.
bool PreDownloadRecipeAssets::LoadSettings(bool in_force) {
    if (s_settingsLoaded && !in_force) return true;
    // Set before any work, because the ApplySetting calls below would otherwise start the load
    // again.
    s_settingsLoaded = true;
    const fs::path path = vela::Resources::ResourcePath(SettingsResourceName);
    std::string error;
    const std::optional<std::string> text = vela::ReadTextFile(path, vela::TextFileLimits::ContentRecord, &error);
    if (!text) {
        vela::Debug::LogErrorFormat("Download settings not found: {0}: {1}", path.string(), error);
        return false;
    }
    // The record starts from the values in force, so a number the file leaves out is applied back
    // unchanged instead of falling to the record's own default. The text fields are not seeded and
    // start out empty.
    const vela::HttpLimits current = vela::HttpClient::Instance().Limits();
    SettingsRecord record;
    record.connectTimeoutSeconds = current.connectTimeoutSeconds;
    record.lowSpeedLimitBytesPerSecond = static_cast<double>(current.lowSpeedLimitBytesPerSecond);
    record.lowSpeedTimeSeconds = static_cast<double>(current.lowSpeedTimeSeconds);
    record.maxConnectionsPerHost = static_cast<double>(current.maxConnectionsPerHost);
    record.maxRecipeBytes = static_cast<double>(s_maxRecipeBytes);
    record.maxAssetBytes = static_cast<double>(s_maxAssetBytes);
    record.transferTimeoutSeconds = current.transferTimeoutSeconds;
    record.decodeAheadBytes = static_cast<double>(s_decodeAheadBytes);
    try {
        vela::JsonReader::ReadInto(*text, record);
    } catch (const std::exception& e) {
        // Nothing has been applied at this point, so a malformed file leaves the current settings
        // as they were.
        vela::Debug::LogErrorFormat("Download settings unreadable: {0}: {1}", path.string(), e.what());
        return false;
    }
    bool ok = true;
    // Each value goes back to text and through ApplySetting, which gives the file the same checks
    // as per-run values. The format "{}" writes a double so that parsing it returns the same
    // number.
    for (std::string_view key : SettingKeys()) {
        std::string value;
        if (key == "OriginalDomain1") value = record.OriginalDomain1;
        else if (key == "OriginalDomain2") value = record.OriginalDomain2;
        else if (key == "ResizeAssetDomain") value = record.ResizeAssetDomain;
        else if (key == "connectTimeoutSeconds") value = fmt::format("{}", record.connectTimeoutSeconds);
        else if (key == "lowSpeedLimitBytesPerSecond") value = fmt::format("{}", record.lowSpeedLimitBytesPerSecond);
        else if (key == "lowSpeedTimeSeconds") value = fmt::format("{}", record.lowSpeedTimeSeconds);
        else if (key == "maxConnectionsPerHost") value = fmt::format("{}", record.maxConnectionsPerHost);
        else if (key == "connectTo") value = record.connectTo;
        else if (key == "maxRecipeBytes") value = fmt::format("{}", record.maxRecipeBytes);
        else if (key == "maxAssetBytes") value = fmt::format("{}", record.maxAssetBytes);
        else if (key == "transferTimeoutSeconds") value = fmt::format("{}", record.transferTimeoutSeconds);
        else if (key == "decodeAheadBytes") value = fmt::format("{}", record.decodeAheadBytes);
        // The call stands before "&& ok" so that it runs even after an earlier failure; the other
        // way round, one bad value would keep the later ones from being applied.
        ok = ApplySetting(key, value) && ok;
    }
    return ok;
}

// Checks and stores one setting given as text. On false nothing was changed by the refused value,
// and the reason has been logged.
bool PreDownloadRecipeAssets::ApplySetting(std::string_view in_key, std::string_view in_value) {
    // The file first, so that a per-run value is not overwritten by a later first load.
    if (!s_settingsLoaded) LoadSettings();
    // The whole text has to be a number: "10" passes, while "10s", " 10" and an empty text do not.
    // A NaN fails the minimum comparison, but infinity gets through, so the callers check for it
    // themselves.
    auto number = [&](double& out_value, double in_min) {
        const char* end = in_value.data() + in_value.size();
        auto [ptr, ec] = std::from_chars(in_value.data(), end, out_value);
        return ec == std::errc() && ptr == end && out_value >= in_min;
    };
    // A copy of the limits in force. One field is changed and the whole set is handed back, so the
    // other limits keep their values.
    vela::HttpLimits limits = vela::HttpClient::Instance().Limits();
    double value = 0;
    if (in_key == "OriginalDomain1") {
        OriginalDomain1 = std::string(in_value);
    } else if (in_key == "OriginalDomain2") {
        OriginalDomain2 = std::string(in_value);
    } else if (in_key == "ResizeAssetDomain") {
        ResizeAssetDomain = std::string(in_value);
    } else if (in_key == "connectTo") {
        vela::HttpClient::Instance().SetConnectTo(SplitRules(in_value));
    } else if (in_key == "maxRecipeBytes" || in_key == "maxAssetBytes") {
        // A whole number of bytes, at least 1: a limit of nothing would fail every load.
        if (!number(value, 1) || value != std::floor(value) || value > 9.0e18) {
            // Reached for "0", "1.5" and "inf" alike. The upper bound of 9.0e18 lies just below
            // the largest 64-bit integer, about 9.22e18, which keeps the cast that follows within
            // range.
            vela::Debug::LogErrorFormat("Bad value for the download setting {0}: {1}", std::string(in_key),
                                        std::string(in_value));
            return false;
        }
        (in_key == "maxRecipeBytes" ? s_maxRecipeBytes : s_maxAssetBytes) = static_cast<std::int64_t>(value);
    } else if (in_key == "uploadBudgetMs") {
        // Milliseconds of GPU uploads a loading frame may spend (at least one upload a frame).
        if (!number(value, 0) || !std::isfinite(value) || value > 1000) {
            vela::Debug::LogErrorFormat("Bad value for the download setting {0}: {1}", std::string(in_key),
                                        std::string(in_value));
            return false;
        }
        // Goes straight to the GPU uploads; neither this class nor its settings record keeps a
        // copy.
        vela::GpuUploads::SetBudgetMs(value);
    } else if (in_key == "decodeAheadBytes") {
        // A whole number of bytes; 0 turns the decoding ahead off (the build decodes everything).
        if (!number(value, 0) || value != std::floor(value) || value > 9.0e18) {
            vela::Debug::LogErrorFormat("Bad value for the download setting {0}: {1}", std::string(in_key),
                                        std::string(in_value));
            return false;
        }
        s_decodeAheadBytes = static_cast<std::int64_t>(value);
    } else if (in_key == "connectTimeoutSeconds" || in_key == "lowSpeedLimitBytesPerSecond" ||
               in_key == "lowSpeedTimeSeconds" || in_key == "maxConnectionsPerHost" ||
               in_key == "transferTimeoutSeconds") {
        // Zero is accepted for these limits, unlike for the two size limits above.
        if (!number(value, 0) || !std::isfinite(value)) {
            vela::Debug::LogErrorFormat("Bad value for the download setting {0}: {1}", std::string(in_key),
                                        std::string(in_value));
            return false;
        }
        // The limits of type long lose their fraction in the cast: "2.9" connections per host
        // become 2. The two timeouts that stay doubles keep it.
        if (in_key == "connectTimeoutSeconds") limits.connectTimeoutSeconds = value;
        else if (in_key == "lowSpeedLimitBytesPerSecond") limits.lowSpeedLimitBytesPerSecond = static_cast<long>(value);
        else if (in_key == "lowSpeedTimeSeconds") limits.lowSpeedTimeSeconds = static_cast<long>(value);
        else if (in_key == "transferTimeoutSeconds") limits.transferTimeoutSeconds = value;
        else limits.maxConnectionsPerHost = static_cast<long>(value);
        vela::HttpClient::Instance().SetLimits(limits);
    } else {
        vela::Debug::LogErrorFormat("Unknown download setting: {0}", std::string(in_key));
        return false;
    }
    return true;
}

std::int64_t PreDownloadRecipeAssets::DecodeAheadBytes() { return s_decodeAheadBytes; }

// --- paths ---

std::optional<std::string> PreDownloadRecipeAssets::CacheIdOf(std::string_view in_rootPath) {
    const std::size_t slash = in_rootPath.rfind('/');
    if (slash == std::string_view::npos || in_rootPath.find('\0') != std::string_view::npos) return std::nullopt;
    if (IsUnsafeSegment(in_rootPath.substr(slash + 1))) return std::nullopt;
    return std::string(in_rootPath.substr(slash));
}

// PlanRoot spells the same "recipes" folder as text, so the two must change together or clearing
// the cache would miss the downloaded glimpses.
fs::path PreDownloadRecipeAssets::CacheRoot() { return vela::Application::Instance().PersistentDataPath() / "recipes"; }

// Decides on the text alone, without touching the disk. "tex/a.png" passes; "/a.png", "C:a.png",
// "tex/../a.png" and "tex//a.png" give nothing. Backslashes count as separators on every platform.
std::optional<fs::path> PreDownloadRecipeAssets::SafeRelativePath(std::string_view in_assetPath) {
    if (in_assetPath.empty() || in_assetPath.find('\0') != std::string_view::npos) return std::nullopt;
    if (in_assetPath.front() == '/' || in_assetPath.front() == '\\') return std::nullopt;
    if (in_assetPath.size() >= 2 && in_assetPath[1] == ':') return std::nullopt;  // a drive
    std::size_t start = 0;
    // The "<=" lets the loop see the empty piece after a trailing separator. For "a/" the first
    // round checks "a" and sets start to 2, which equals the size, so a second round finds the
    // empty segment and refuses the path.
    while (start <= in_assetPath.size()) {
        std::size_t end = in_assetPath.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = in_assetPath.size();
        if (IsUnsafeSegment(in_assetPath.substr(start, end - start))) return std::nullopt;
        start = end + 1;
    }
    return fs::path(std::string(in_assetPath));
}

std::optional<std::string> PreDownloadRecipeAssets::SafeUrlFileName(std::string_view in_url) {
    // The loader looks a URL asset up by the same name (the text after the last separator).
    const std::size_t slash = in_url.find_last_of("/\\");
    const std::string_view name = slash == std::string_view::npos ? in_url : in_url.substr(slash + 1);
    if (IsUnsafeSegment(name) || name.find('\0') != std::string_view::npos) return std::nullopt;
    return std::string(name);
}

// --- URL rewrites ---

std::string PreDownloadRecipeAssets::TransformUrl(const std::string& in_originalUrl) {
    std::string url = in_originalUrl;
    // A plain text replacement over the whole URL, not just its host. Unless both domains are set,
    // the URL comes back as it was.
    if (!OriginalDomain1.empty() && !OriginalDomain2.empty()) ReplaceAll(url, OriginalDomain1, OriginalDomain2);
    return url;
}

// Picks between the two rewrites by the extension and the resize domain.
std::string PreDownloadRecipeAssets::TransformAssetUrl(const std::string& in_originalUrl) const {
    if (!ResizeAssetDomain.empty() && IsResizeableTexture(in_originalUrl)) return TransformUrlResize(in_originalUrl);
    return TransformUrl(in_originalUrl);
}

bool PreDownloadRecipeAssets::IsResizeableTexture(const std::string& in_originalUrl) const {
    const std::optional<vela::Url> url = vela::Url::Parse(in_originalUrl);
    if (!url) return false;
    // Only the URL's path is examined, so a query such as "?v=1.2" cannot pass for an extension.
    const std::string path = url->Path();
    // Restricting the search to the last segment keeps a dot in a folder name out of it:
    // "v1.2/photo" has no extension.
    const std::string_view last = std::string_view(path).substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    const std::size_t dot = last.rfind('.');
    if (dot == std::string_view::npos) return false;
    // The extension includes its dot and is compared case-sensitively with the listed types.
    const std::string_view extension = last.substr(dot);
    for (const std::string& type : ResizeableTextureTypes)
        if (extension == type) return true;
    return false;
}

namespace {

// TransformUrlResize without its log line: none for a URL that does not parse.
std::optional<std::string> ResizedUrl(const std::string& in_originalUrl, const std::string& in_width,
                                      const std::string& in_quality) {
    std::optional<vela::Url> url = vela::Url::Parse(in_originalUrl);
    if (!url) return std::nullopt;
    // An existing query keeps its parameters apart from ours.
    std::string query = url->Query();
    if (!query.empty()) query += "&";
    // With width 512 and quality 80, the query "v=3" becomes "v=3&width=512&quality=80".
    query += "width=" + in_width;
    query += "&quality=" + in_quality;
    url->SetQuery(query);
    // An explicit port is dropped even when the domain stays the same below.
    url->ClearPort();
    std::string result = url->ToString();
    const std::string& domain1 = PreDownloadRecipeAssets::OriginalDomain1;
    const std::string& domain2 = PreDownloadRecipeAssets::OriginalDomain2;
    const std::string& resizeDomain = PreDownloadRecipeAssets::ResizeAssetDomain;
    // Only URLs that mention the bucket are moved to the resize domain; others keep their host but
    // still carry the added query.
    if (result.find(ResizeBucket) != std::string::npos && !resizeDomain.empty()) {
        // The URL may name either original domain, because the rewrite of TransformUrl has not
        // been applied to it. The first one is preferred if it occurs; otherwise the second is
        // tried, and an empty second domain changes nothing.
        if (!domain1.empty() && result.find(domain1) != std::string::npos)
            ReplaceAll(result, domain1, resizeDomain);
        else
            ReplaceAll(result, domain2, resizeDomain);
    }
    return result;
}

}  // namespace

std::string PreDownloadRecipeAssets::TransformUrlResize(const std::string& in_originalUrl) const {
    std::optional<std::string> result = ResizedUrl(in_originalUrl, TextureWidth, TextureQuality);
    // A text that does not parse as a URL still gets the plain domain replacement.
    if (!result) return TransformUrl(in_originalUrl);
    vela::Debug::Log("TransformUrlResize: " + *result);
    return *result;
}

// --- the cache ---

std::optional<PreDownloadRecipeAssets::AssetSource> PreDownloadRecipeAssets::SourceOfAsset(
    const std::string& in_rootPath, const kilnworks::recipe::datatypes::RecipeAsset& in_asset) {
    // Works out where an asset would be read from directly, without the cache. There is no source
    // for an empty path, for storage types other than URL and File, or for a File asset under an
    // unsupported root.
    if (!in_asset.path || in_asset.path->empty()) return std::nullopt;
    auto isRemote = [](const std::string& in_text) {
        const std::optional<std::string> scheme = vela::Url::SchemeOf(in_text);
        return scheme && (*scheme == "http" || *scheme == "https");
    };
    const RootLocation root = ClassifyRoot(in_rootPath);
    // Stays empty unless the glimpse is local. A URL asset is answered before the root's kind is
    // checked, so it has a source even when the root is unsupported.
    const std::string localRoot = root.kind == RootLocation::Kind::Local ? root.base : std::string();
    if (in_asset.storageType == RecipeAssetStorageType::URL)
        return AssetSource{*in_asset.path, isRemote(*in_asset.path), localRoot};
    if (in_asset.storageType != RecipeAssetStorageType::File) return std::nullopt;
    if (root.kind == RootLocation::Kind::Unsupported) return std::nullopt;
    const std::string entry = Join(Join(root.base, "assets"), *in_asset.path);
    if (root.kind == RootLocation::Kind::Remote) return AssetSource{TransformUrl(entry), true, {}};
    return AssetSource{entry, false, localRoot};
}

void PreDownloadRecipeAssets::ClearAssetCacheIfNeeded() {
    const fs::path root = CacheRoot();
    std::error_code ec;
    if (!fs::exists(root, ec)) return;
    // A running transfer would otherwise recreate files in the folder being deleted.
    vela::HttpClient::Instance().CancelUnder(root);
    vela::Debug::Log("Successfully cleared recipe cache");
    fs::remove_all(root, ec);
    // The overload with an error code reports a failed deletion here instead of throwing to the
    // caller.
    if (ec) vela::Debug::LogErrorFormat("Could not delete the recipe cache {0}: {1}", root.string(), ec.message());
}

// --- the plan ---

std::optional<PreDownloadRecipeAssets::DownloadPlan> PreDownloadRecipeAssets::PlanRoot(const std::string& in_path,
                                                                                        const std::string& in_cacheId) {
    return PlanRoot(in_path, in_cacheId, true);
}

// Computes the locations of the recipe and its cache without creating anything. in_log exists for
// CachedAssetsOfCachedRecipe, for which an unusable location is an ordinary empty answer and not
// an error to report.
std::optional<PreDownloadRecipeAssets::DownloadPlan> PreDownloadRecipeAssets::PlanRoot(const std::string& in_path,
                                                                                        const std::string& in_cacheId,
                                                                                        bool in_log) {
    const RootLocation root = ClassifyRoot(in_path);
    if (root.kind == RootLocation::Kind::Unsupported) {
        if (in_log) vela::Debug::LogErrorFormat("Unsupported glimpse location, aborting: {0}", in_path);
        return std::nullopt;
    }
    const std::optional<std::string> expectedId = CacheIdOf(in_path);
    // The root needs a usable last segment of its own, but in_cacheId does not have to equal it.
    // "/abc" is accepted as a cache id; "abc", "/" and "/.." are refused.
    if (!expectedId || in_cacheId.empty() || in_cacheId.front() != '/' || !CacheIdOf(in_cacheId)) {
        if (in_log)
            vela::Debug::LogErrorFormat("Invalid glimpse location or cache id, aborting: {0} ({1})", in_path, in_cacheId);
        return std::nullopt;
    }
    DownloadPlan plan;
    plan.rootKind = root.kind == RootLocation::Kind::Local ? DownloadPlan::RootKind::Local : DownloadPlan::RootKind::Remote;
    plan.base = root.base;
    // For a local root the joined path is turned into a file URL, so the recipe goes through the
    // same HttpClient call in both cases.
    plan.recipeRequestUrl = RequestUrl(root, TransformUrl(root.base + "/" + std::string(RecipeFileName)), false);
    // Put together by hand because the cache id starts with "/": Join would take it for an
    // absolute path and drop everything in front of it.
    plan.cacheFolder = vela::Application::Instance().PersistentDataPath().string() + "/recipes/" + in_cacheId;
    plan.cachedRecipePath = Join(plan.cacheFolder, RecipeFileName);
    plan.assetsFolder = Join(plan.cacheFolder, "assets");
    return plan;
}

bool PreDownloadRecipeAssets::PlanAssets(DownloadPlan& inout_plan, const kilnworks::recipe::Recipe& in_recipe,
                                         bool in_forceRedownload, const LaunchArgs& in_args) const {
    return PlanAssets(inout_plan, in_recipe, in_forceRedownload, in_args, true);
}

bool PreDownloadRecipeAssets::PlanAssets(DownloadPlan& inout_plan, const kilnworks::recipe::Recipe& in_recipe,
                                         bool in_forceRedownload, const LaunchArgs& in_args, bool in_log) const {
    // Starts from an empty list, so planning twice does not double the entries. When the result is
    // false the list may be half filled and must not be used.
    inout_plan.assets.clear();
    // A recipe without an asset list is complete as it is; the empty plan counts as success.
    if (!in_recipe.assets) return true;
    const RootLocation root{inout_plan.rootKind == DownloadPlan::RootKind::Local ? RootLocation::Kind::Local
                                                                                 : RootLocation::Kind::Remote,
                            inout_plan.base};
    for (const auto& asset : *in_recipe.assets) {
        // Entries without a path are passed over, while a path that is refused further down fails
        // the whole plan.
        if (!asset || !asset->path || asset->path->empty()) continue;
        DownloadPlan::Asset item;
        std::optional<fs::path> relative;
        const bool isUrlAsset = asset->storageType == RecipeAssetStorageType::URL;
        if (isUrlAsset) {
            item.entry = *asset->path;
            // Videos are not cached by this class. The test looks at the end of the text, so it
            // concerns entries that finish in exactly ".mp4".
            if (EndsWith(item.entry, ".mp4")) continue;
            // If no usable name is found, relative stays empty and the common check below refuses
            // the asset.
            if (std::optional<std::string> name = SafeUrlFileName(item.entry)) relative = fs::path(*name);
        } else if (asset->storageType == RecipeAssetStorageType::File) {
            // The mesh loader builds this one itself: there is no file to fetch.
            if (*asset->path == BuiltInQuadPath) continue;
            item.entry = Join(Join(inout_plan.base, "assets"), *asset->path);
            if (EndsWith(item.entry, ".mp4")) continue;
            relative = SafeRelativePath(*asset->path);
        } else {
            continue;
        }
        if (!relative) {
            if (in_log)
                vela::Debug::LogErrorFormat("Asset path refused, it would leave the cache, aborting: {0}", *asset->path);
            return false;
        }
        // FetchAssets writes to this path, so a subfolder in the asset's path is repeated under
        // the assets folder.
        item.cachePath = fs::path(inout_plan.assetsFolder) / *relative;
        std::string url = TransformUrl(item.entry);
        // ResizedUrl receives the untouched entry, not the rewritten url, since it looks for the
        // original domains itself. It is called directly because TransformUrlResize would log at
        // planning time; FetchAssets writes that line when the request is really sent.
        if (in_args.enableCdnTextureResize && !ResizeAssetDomain.empty() && IsResizeableTexture(item.entry)) {
            if (std::optional<std::string> resized = ResizedUrl(item.entry, TextureWidth, TextureQuality)) {
                url = *resized;
                item.resized = true;
            }
        }
        item.requestUrl = RequestUrl(root, url, isUrlAsset);
        std::error_code ec;
        // Cached means that a regular file exists at the path; neither size nor content is
        // compared. An error while asking counts as not cached, and a forced download marks
        // nothing as cached.
        item.cached = !in_forceRedownload && fs::is_regular_file(item.cachePath, ec);
        inout_plan.assets.push_back(std::move(item));
    }
    return true;
}

// Answers from disk alone which assets of the previously downloaded recipe are present. Any
// failure on the way, from an unusable location to a recipe that does not parse, gives an empty
// list without a log line from this class.
std::vector<fs::path> PreDownloadRecipeAssets::CachedAssetsOfCachedRecipe(const std::string& in_path,
                                                                            const std::string& in_cacheId,
                                                                            const LaunchArgs& in_args) const {
    std::optional<DownloadPlan> plan = PlanRoot(in_path, in_cacheId, false);
    if (!plan) return {};
    std::error_code ec;
    if (!fs::is_regular_file(plan->cachedRecipePath, ec)) return {};
    std::shared_ptr<kilnworks::recipe::Recipe> recipe;
    try {
        const std::optional<std::string> text =
            vela::ReadTextFile(plan->cachedRecipePath, vela::TextFileLimits::Recipe, nullptr);
        if (!text) return {};
        recipe = kilnworks::recipe::RecipeJson::FromJson(*text);
    } catch (const std::exception&) {
        return {};
    }
    // Planned without forcing, because a forced plan would mark nothing as cached and the list
    // would come out empty.
    if (!recipe || !PlanAssets(*plan, *recipe, false, in_args, false)) return {};
    std::vector<fs::path> cached;
    for (const DownloadPlan::Asset& asset : plan->assets)
        if (asset.cached) cached.push_back(asset.cachePath);
    return cached;
}

// --- the transfers ---

namespace {

// File URLs are permitted only for a local glimpse, whose own entries are fetched that way. Under
// a remote root the permission stays off, even for an asset whose URL has the file scheme.
vela::HttpGetOptions OptionsFor(const PreDownloadRecipeAssets::DownloadPlan& in_plan, std::int64_t in_maxBytes) {
    vela::HttpGetOptions options;
    options.allowFileScheme = in_plan.rootKind == PreDownloadRecipeAssets::DownloadPlan::RootKind::Local;
    options.maxBytes = in_maxBytes;
    return options;
}

// A request in flight during a parallel download. asset points into the plan's asset list, so that
// list must stay alive and unchanged until the transfers end. Dropping the record releases its
// hold on the request.
struct RunningDownload {
    std::shared_ptr<vela::HttpRequest> request;
    const PreDownloadRecipeAssets::DownloadPlan::Asset* asset = nullptr;
    bool handled = false;
};

void LogAssetFailure(const vela::HttpRequest& in_request, const std::string& in_entry) {
    // The size limit gets a line of its own, naming the setting to look at, before the general
    // failure lines that follow in either case.
    if (in_request.ExceededMaxBytes())
        vela::Debug::LogErrorFormat("Asset larger than maxAssetBytes ({0} bytes): {1}", s_maxAssetBytes, in_request.Url());
    vela::Debug::LogWarningFormat("GET {0}: {1}", in_request.Url(), in_request.Error());
    vela::Debug::Log("Download failed, aborting: " + in_entry);
}

}  // namespace

// Called once a file is in place, whether it was found there (in_hit) or just downloaded. A size
// that cannot be read is left out of the byte count, but the hit is still counted and the callback
// still runs.
void PreDownloadRecipeAssets::AssetInCache(const DownloadPlan::Asset& in_asset, bool in_hit) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(in_asset.cachePath, ec);
    if (!ec) m_stats.bytes += static_cast<std::int64_t>(size);
    if (in_hit) ++m_stats.cacheHits;
    if (m_assetCached) m_assetCached(in_asset.cachePath);
}

void PreDownloadRecipeAssets::TellPlanned() {
    // The callback is taken out before it is called, so it runs at most once however many exits
    // call this, and a call made from within it finds nothing left to run.
    if (std::function<void()> planned = std::exchange(m_planned, nullptr)) planned();
}

vela::Task PreDownloadRecipeAssets::FetchRecipe(const DownloadPlan& in_plan, const CancelCallback& in_cancelCb,
                                                bool& out_fetched) {
    // Cleared first, so each early co_return below reports failure without further code. The
    // reference parameters are used after suspension, so the caller must keep them alive until the
    // task ends.
    out_fetched = false;
    std::shared_ptr<vela::HttpRequest> request =
        vela::HttpClient::Instance().Get(in_plan.recipeRequestUrl, in_plan.cachedRecipePath, OptionsFor(in_plan, s_maxRecipeBytes));
    co_await vela::WaitUntil([&] { return request->IsDone() || Cancelled(in_cancelCb); });
    // The wait ends by completion or by cancelling. A request that is done is used even if the
    // user cancelled in the same frame.
    if (!request->IsDone()) {
        vela::Debug::Log("User cancelled recipe download - aborting");
        co_return;
    }
    if (!request->Succeeded()) {
        if (request->ExceededMaxBytes())
            vela::Debug::LogErrorFormat("recipe.json is larger than maxRecipeBytes ({0} bytes): {1}", s_maxRecipeBytes,
                                        request->Url());
        vela::Debug::LogWarningFormat("GET {0}: {1}", request->Url(), request->Error());
        vela::Debug::Log("recipe.json download failed, aborting: " + in_plan.cacheFolder);
        co_return;
    }
    out_fetched = true;
}

// Gets the planned assets one after another, or sends the requests first and collects them
// afterwards when in_parallel is set. The first failure or a cancel ends the run with out_fetched
// still false; files already finished stay in the cache.
vela::Task PreDownloadRecipeAssets::FetchAssets(const DownloadPlan& in_plan, bool in_forceRedownload, bool in_parallel,
                                                const ProgressCallback& in_progressCb, const CancelCallback& in_cancelCb,
                                                bool& out_fetched) {
    out_fetched = false;
    vela::HttpClient& http = vela::HttpClient::Instance();
    const vela::HttpGetOptions options = OptionsFor(in_plan, s_maxAssetBytes);
    const int count = static_cast<int>(in_plan.assets.size());
    std::vector<RunningDownload> running;
    for (int i = 0; i < count; ++i) {
        const DownloadPlan::Asset& item = in_plan.assets[static_cast<std::size_t>(i)];
        if (Cancelled(in_cancelCb)) {
            vela::Debug::Log("User cancelled recipe download - aborting");
            co_return;
        }
        std::error_code ec;
        // An earlier asset of the same file name may have brought it in meanwhile.
        if (item.cached || (!in_forceRedownload && fs::is_regular_file(item.cachePath, ec))) {
            // Assets marked as cached in the plan were already reported by FromFolder; reporting
            // them again would count their hits and bytes twice.
            if (!item.cached) AssetInCache(item, true);
            if (in_progressCb) in_progressCb(i + 1, count);
            continue;
        }
        // An asset such as "tex/a.png" needs the folder "tex", while FromFolder has created just
        // the assets folder.
        fs::create_directories(item.cachePath.parent_path(), ec);
        if (item.resized) vela::Debug::Log("TransformUrlResize: " + item.requestUrl);
        std::shared_ptr<vela::HttpRequest> request = http.Get(item.requestUrl, item.cachePath, options);

        if (in_parallel) {
            // The loop goes on without waiting, so the requests overlap. The pointer to item stays
            // valid because the plan is const here and its list does not move.
            running.push_back({std::move(request), &item, false});
            continue;
        }
        co_await vela::WaitUntil([&] { return request->IsDone() || Cancelled(in_cancelCb); });
        if (!request->IsDone()) {
            vela::Debug::Log("User cancelled recipe download - aborting");
            co_return;  // the request is cancelled with it
        }
        // Progress counts finished requests, so it is also reported for one that turns out to have
        // failed.
        if (in_progressCb) in_progressCb(i + 1, count);
        if (!request->Succeeded()) {
            LogAssetFailure(*request, item.entry);
            co_return;
        }
        vela::Debug::Log("Asset download success: " + item.entry + " -> " + item.cachePath.string());
        AssetInCache(item, false);
    }

    // Parallel mode: the requests finish in any order; they are reported in the order sent.
    // Leaving early drops the requests still running, which cancels them.
    const int sent = static_cast<int>(running.size());
    int handledCount = 0;
    while (handledCount < sent) {
        if (Cancelled(in_cancelCb)) {
            vela::Debug::Log("User cancelled recipe download - aborting");
            co_return;
        }
        // Counts everything finished so far, including requests handled in earlier frames. If
        // three of five finish between two frames, the callback runs three times with (3, 5). The
        // total here is the number of requests sent, without the cached assets.
        int done = 0;
        for (const RunningDownload& r : running) done += r.request->IsDone() ? 1 : 0;
        for (RunningDownload& r : running) {
            // handled keeps a finished request from being reported and counted again in the next
            // round.
            if (r.handled || !r.request->IsDone()) continue;
            if (in_progressCb) in_progressCb(done, sent);
            if (!r.request->Succeeded()) {
                LogAssetFailure(*r.request, r.asset->entry);
                co_return;
            }
            vela::Debug::Log("Asset download success: " + r.asset->entry + " -> " + r.asset->cachePath.string());
            AssetInCache(*r.asset, false);
            r.handled = true;
            ++handledCount;
        }
        // Hands control back until the next frame; without it this loop would spin and block the
        // frame. It is skipped once everything is handled, so the last asset costs no extra frame.
        if (handledCount < sent) co_await vela::NextFrame{};
    }
    // Reached as well when nothing had to be sent, as with a fully cached plan.
    out_fetched = true;
}

// --- the download ---

vela::Task PreDownloadRecipeAssets::FromFolder(std::string in_path, std::string in_cacheId, bool in_forceRedownload,
                                               LaunchArgs in_args, ProgressCallback in_progressCb,
                                               CancelCallback in_cancelCb) {
    // The results of an earlier run are cleared first, so that after a failed one no old path or
    // success flag remains. The parameters are taken by value because the coroutine is still using
    // them long after the call has returned.
    m_cachedRecipePath.reset();
    m_success = false;
    m_stats = {};
    // The result is ignored on purpose: without a readable settings file the download goes on with
    // the values in force.
    LoadSettings();

    std::optional<DownloadPlan> plan = PlanRoot(in_path, in_cacheId);
    if (!plan) {
        // Each exit up to the finished plan makes this call, so whoever waits for the planning is
        // also told when it came to nothing.
        TellPlanned();
        co_return;
    }
    try {
        // The assets folder lies inside the cache folder, so this one call also creates the place
        // the recipe is written to.
        fs::create_directories(plan->assetsFolder);
    } catch (const std::exception& e) {
        vela::Debug::LogException(e);
        TellPlanned();
        co_return;
    }

    // The recipe document, every time.
    bool fetched = false;
    co_await FetchRecipe(*plan, in_cancelCb, fetched);
    if (!fetched) {
        TellPlanned();
        co_return;
    }
    vela::Debug::Log("recipe.json download success: " + plan->cacheFolder);

    std::shared_ptr<kilnworks::recipe::Recipe> recipe;
    try {
        std::string error;
        const std::optional<std::string> text =
            vela::ReadTextFile(plan->cachedRecipePath, vela::TextFileLimits::Recipe, &error);
        // Thrown so that an unreadable file and a recipe that does not parse share the cleanup
        // below.
        if (!text) throw std::runtime_error("cannot read " + plan->cachedRecipePath + ": " + error);
        recipe = kilnworks::recipe::RecipeJson::FromJson(*text);
    } catch (const std::exception& e) {
        vela::Debug::LogErrorFormat("recipe.json could not be read, aborting: {0}: {1}", plan->cacheFolder, e.what());
        // A recipe that does not read must not count as cached.
        std::error_code ec;
        fs::remove(plan->cachedRecipePath, ec);
        TellPlanned();
        co_return;
    }
    // Taken after parsing, so the stamp covers both the transfer and the reading of the recipe.
    m_stats.recipeReadAt = vela::Time::MonotonicSeconds();

    if (!PlanAssets(*plan, *recipe, in_forceRedownload, in_args)) {
        TellPlanned();
        co_return;
    }
    // Includes assets already cached, but not the ones PlanAssets left out, such as videos.
    m_stats.assets = static_cast<int>(plan->assets.size());
    // What is cached already can be used (decoded) at once, before any transfer.
    for (const DownloadPlan::Asset& asset : plan->assets)
        if (asset.cached) AssetInCache(asset, true);
    // Comes after the loop, so when the planned callback runs, the assets found in the cache have
    // been reported already.
    TellPlanned();

    const double assetPhaseStart = vela::Time::RealtimeSinceStartup();
    co_await FetchAssets(*plan, in_forceRedownload, in_args.enableParallelDownload, in_progressCb, in_cancelCb, fetched);
    // What did arrive stays on disk, and the next run without a forced download finds it as
    // cached. TellPlanned has already run here and is not needed again.
    if (!fetched) co_return;
    m_stats.assetsCachedAt = vela::Time::MonotonicSeconds();

    vela::Debug::Log(fmt::format("{}", static_cast<float>(vela::Time::RealtimeSinceStartup() - assetPhaseStart)));
    co_await vela::NextFrame{};
    // Success and path are set together as the last step, with no suspension in between, so code
    // polling from another frame does not see one without the other.
    m_success = true;
    m_cachedRecipePath = plan->cachedRecipePath;
    vela::Debug::Log("Successfully downloaded all recipe assets");
}
