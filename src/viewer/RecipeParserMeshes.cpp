// Mesh assets: finding a mesh record's asset and turning it into an engine mesh by where the
// asset is stored.
#include <fmt/format.h>

#include <stdexcept>

#include "common/StringExtensions.h"
#include "platform/core/Log.h"
#include "platform/io/TextCase.h"
#include "recipe/Recipe.h"
#include "recipe/SerializedMesh.h"
#include "viewer/AssetDecodeAhead.h"
#include "viewer/QuadCreator.h"
#include "viewer/RecipeAssetFileGuard.h"
#include "viewer/RecipeLoaderComponent.h"
#include "viewer/RecipeParser.h"

namespace kilnworks::viewer {

using kilnworks::common::extensions::StringExtensions;
using kilnworks::recipe::datatypes::RecipeAsset;
using kilnworks::recipe::datatypes::RecipeAssetStorageType;
using kilnworks::recipe::datatypes::SerializedMesh;

namespace {

// Compared exactly, case included: a path of "quad" is treated as an ordinary file path, not as
// the generated mesh.
constexpr std::string_view QuadPath = "Quad";

// From the last dot of the file name, dot included; empty without one.
std::string ExtensionOf(std::string_view in_path) {
    // Only the text after the last separator, of either kind, is searched, so the dot of a folder
    // such as "v1.2/mesh" is not taken for an extension.
    const std::size_t slash = in_path.find_last_of("/\\");
    const std::string_view name = slash == std::string_view::npos ? in_path : in_path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    // A trailing dot counts as no extension: "mesh." gives an empty string, while "a.rmesh" gives
    // ".rmesh".
    if (dot == std::string_view::npos || dot + 1 == name.size()) return {};
    return std::string(name.substr(dot));
}

// Absent and empty data are both logged and answered with false, so the decoder below only sees a
// non-empty string.
bool LoadInline(const RecipeAsset& in_asset, const RecipeParser::CreateMeshDelegate& in_addToParent) {
    if (!in_asset.rawData || in_asset.rawData->empty()) {
        vela::Debug::LogErrorFormat("Inline asset has no inline data. {0}: {1}", in_asset.guid.value_or(""),
                                    in_asset.path.value_or(""));
        return false;
    }
    // Malformed base64 throws: it ends the build like any other bad data.
    const std::string text = StringExtensions::DecodeBase64StringToText(*in_asset.rawData);
    return SerializedMesh::ParseMeshFromJson(text, in_addToParent);
}

}  // namespace

// Resolves the GUID through the recipe and leaves the rest to the overload below. An unknown GUID
// is logged and gives false; it does not throw.
bool RecipeParser::LoadAssetMesh(const RecipePtr& in_recipe, const vela::Guid& in_assetGuid,
                                 RecipeLoaderComponent& inout_loaderComponent, const CreateMeshDelegate& in_addToParent) {
    auto asset = in_recipe->GetAsset(in_assetGuid);
    if (!asset) {
        vela::Debug::LogErrorFormat("Could not find asset in recipe for guid: {0}", in_assetGuid.ToString());
        return false;
    }
    return LoadAssetMesh(in_recipe, *asset, inout_loaderComponent, in_addToParent);
}

// Chooses the loader by storage type. False means that no mesh was produced; a File asset for
// which no full path can be formed throws instead, so callers must expect both outcomes.
bool RecipeParser::LoadAssetMesh(const RecipePtr& in_recipe, const RecipeAsset& in_asset,
                                 RecipeLoaderComponent& inout_loaderComponent, const CreateMeshDelegate& in_addToParent) {
    switch (in_asset.storageType) {
        case RecipeAssetStorageType::File: {
            // For the quad this is the word "Quad" itself rather than a location, so the check
            // below passes and the quad test after it can answer.
            const std::optional<std::string> fullPath = GetAssetFullPath(in_recipe, in_asset);
            if (!fullPath)
                throw std::runtime_error(fmt::format("File asset has no path. {0}", in_asset.guid.value_or("")));
            // Must come before the guard and the extension test: "Quad" names no file and has no
            // extension, so further down it would be handled as a file asset and end at the
            // unrecognized type error at best.
            if (in_asset.path && *in_asset.path == QuadPath) {
                kilnworks::recipe::scenerendering::QuadCreator::Create(1, 1, in_addToParent);
                return true;
            }
            // A cached recipe's file must stay in its folder (the guard logs the refusal).
            if (!RecipeAssetFileGuard::GetAssetFullPath(in_recipe->AssetTable(), in_asset)) return false;
            // Taken from the resolved path, not from the asset's own path, and compared without
            // regard to ASCII case, so ".RMESH" is accepted too.
            const std::string extension = ExtensionOf(*fullPath);
            if (vela::EqualsIgnoringAsciiCase(extension, ".rmesh")) {
                // There may be no decode-ahead at all, or it may have nothing to give for this
                // path. Both cases fall through to reading the file here, so the decode-ahead can
                // save work but is not required for a mesh to load. A read that was taken is moved
                // into the delivery and must not be used afterwards.
                if (AssetDecodeAhead* decoded = inout_loaderComponent.DecodeAhead())
                    if (std::optional<SerializedMesh::FileRead> read = decoded->TakeMesh(*fullPath))
                        return SerializedMesh::DeliverMeshFile(std::move(*read), *fullPath, in_addToParent);
                return LoadAssetSerializedMesh(*fullPath, in_addToParent);
            }
            if (vela::EqualsIgnoringAsciiCase(extension, ".fbx")) return LoadAssetFBX(*fullPath, in_addToParent);
            vela::Debug::LogErrorFormat("File asset has unrecognized file type. {0}: {1}", in_asset.guid.value_or(""),
                                        in_asset.path.value_or(""));
            return false;
        }
        case RecipeAssetStorageType::URL:
            return LoadAssetMeshFromURL(in_recipe, in_asset, inout_loaderComponent, in_addToParent);
        case RecipeAssetStorageType::BuiltIn:
            return GetBuiltInMesh(in_asset, inout_loaderComponent, in_addToParent);
        case RecipeAssetStorageType::Inline:
            return LoadInline(in_asset, in_addToParent);
    }
    // Reached only when storageType holds a value without a case above, since each case returns or
    // throws. The asset is then tried as inline data, which still gives false if it carries none.
    vela::Debug::LogErrorFormat("Unhandled asset storageType: {0}, defaulting to Inline.",
                                static_cast<std::int32_t>(in_asset.storageType));
    return LoadInline(in_asset, in_addToParent);
}

// Returns the quad's marker word unchanged, which keeps it out of the asset table's path
// resolution. Any other path, an absent one included, goes to the table, and an empty result means
// that no full path could be formed.
std::optional<std::string> RecipeParser::GetAssetFullPath(const RecipePtr& in_recipe, const RecipeAsset& in_asset) {
    if (in_asset.path && *in_asset.path == QuadPath) return std::string(QuadPath);
    return in_recipe->AssetTable().GetAssetFullPath(in_asset.path);
}

// Makes the same quad as the File branch of LoadAssetMesh, which calls the creator directly; a
// change to the arguments has to be made in both places.
bool RecipeParser::LoadAssetQuad(const CreateMeshDelegate& in_addToParent) {
    kilnworks::recipe::scenerendering::QuadCreator::Create(1, 1, in_addToParent);
    return true;
}

// Reads the file at the time of the call. LoadAssetMesh comes here when no decode-ahead result was
// available for the path.
bool RecipeParser::LoadAssetSerializedMesh(const std::string& in_filePath, const CreateMeshDelegate& in_addToParent) {
    return SerializedMesh::LoadMeshFromFile(in_filePath, in_addToParent);
}

// in_addToParent is not called, so the caller learns only from the false result that it has no
// mesh to attach.
bool RecipeParser::LoadAssetFBX(const std::string& /*in_filePath*/, const CreateMeshDelegate& /*in_addToParent*/) {
    vela::Debug::LogWarning("FBX Assets not supported. Please use rmesh.");
    return false;
}

bool RecipeParser::LoadAssetMeshFromURL(const RecipePtr& /*in_recipe*/, const RecipeAsset& in_asset,
                                        RecipeLoaderComponent& /*inout_loaderComponent*/,
                                        const CreateMeshDelegate& /*in_addToParent*/) {
    vela::Debug::LogErrorFormat("LoadAssetMeshFromURL not yet implemented. {0}: {1}", in_asset.guid.value_or(""),
                                in_asset.path.value_or(""));
    return false;
}

// The mesh comes from the loader component, looked up by the asset's path; an absent path is
// looked up as an empty name.
bool RecipeParser::GetBuiltInMesh(const RecipeAsset& in_asset, RecipeLoaderComponent& inout_loaderComponent,
                                  const CreateMeshDelegate& in_addToParent) {
    std::shared_ptr<vela::Mesh> mesh = inout_loaderComponent.GetBuiltInMesh(in_asset.path.value_or(""));
    if (!mesh) {
        vela::Debug::LogErrorFormat("BuiltIn Mesh not found. {0}: {1}", in_asset.guid.value_or(""),
                                    in_asset.path.value_or(""));
        return false;
    }
    // Calling an empty std::function would throw, so a caller may pass none just to learn whether
    // the mesh exists; the result is true either way.
    if (in_addToParent) in_addToParent(mesh);
    return true;
}

}  // namespace kilnworks::viewer
