#pragma once
// Asset entries of a recipe and the table that turns their relative paths into full paths.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/core/Guid.h"

namespace kilnworks::recipe::datatypes {

enum class RecipeAssetStorageType : std::int32_t { File = 0, URL = 1, Inline = 2, BuiltIn = 3 };

class RecipeAsset {
public:
    std::optional<std::string> guid;       // the lower-case hyphenated form to be found
    std::optional<std::string> sourceId;   // role among assets of a kind ("video_short", ...)
    std::optional<std::string> path;       // read according to storageType
    std::optional<std::string> rawData;    // base64 content of Inline assets
    std::optional<std::string> assetType;  // "video", "image|cubemap", ...
    RecipeAssetStorageType storageType = RecipeAssetStorageType::File;

    virtual ~RecipeAsset() = default;

    // guid = the lower-case hyphenated text of in_uid.
    void SetUID(const vela::Guid& in_uid);

protected:
    // guid = the text of a new random (version 4) GUID.
    void GenerateUID();
};

class RecipeAssetTable {
public:
    void SetBasePath(std::string in_basePath) { m_basePath = std::move(in_basePath); }
    const std::string& GetBasePath() const { return m_basePath; }
    // The base path joined with "assets".
    std::string GetAssetsPath() const;
    // None for an absent or empty path; otherwise the assets path joined with it.
    std::optional<std::string> GetAssetFullPath(const std::optional<std::string>& in_path) const;

    // The platform's join: an absolute second part wins; an empty first part gives the
    // second; otherwise one "/" between them unless the first ends with one. No normalising.
    static std::string Join(std::string_view in_first, std::string_view in_second);

private:
    std::string m_basePath;
};

}  // namespace kilnworks::recipe::datatypes
