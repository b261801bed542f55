#pragma once
// The viewer's authored scene settings, loaded by name from its content, and the one place
// that gives a loader component those settings (the viewer shell and the command line tools
// both go through SetupLoader).
//
// resources/RecipeLoaderSettings.json:
//   {"AllowAutoLoad", "useRendererData", "excludePosesOutsideComplete",
//    "lightTemplate", "reflectionProbeTemplate" (NodeTemplate resource names),
//    "postProcessTable" (RecipePostProcessTable resource name),
//    "defaultVolumeProfile" (the table binding whose profile the volume is authored with),
//    "BuiltInMeshes": [{"path", "quad": {"x": width, "y": height}} | {"path", "file": "<.rmesh
//    under the content folder>"}]}
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Asset.h"
#include "viewer/BuiltInMeshBinding.h"

namespace kilnworks::viewer {

class RecipeLoaderComponent;

namespace scenecomponents {

class RecipeLoaderSettings : public vela::Asset {
public:
    RecipeLoaderSettings() : vela::Asset("RecipeLoaderSettings", "RecipeLoaderSettings") {}

    bool AllowAutoLoad = true;
    bool useRendererData = false;
    bool excludePosesOutsideComplete = false;
    std::optional<std::string> lightTemplate;
    std::optional<std::string> reflectionProbeTemplate;
    std::optional<std::string> postProcessTable;
    std::optional<std::string> defaultVolumeProfile;
    // Built when the settings load; a mesh that does not build keeps its path without a mesh.
    std::vector<BuiltInMeshBinding> BuiltInMeshes;

    static std::shared_ptr<RecipeLoaderSettings> LoadResource(const std::filesystem::path& in_path);
};

}  // namespace scenecomponents

class ViewerContent {
public:
    static constexpr std::string_view LoaderSettingsName = "RecipeLoaderSettings";

    // Gives the loader the authored settings, templates, tables and built-in meshes, and a
    // post-processing volume (a new top-level node) with the authored default profile.
    // Anything missing from the content is logged and left unset; false when the settings
    // themselves are missing.
    static bool SetupLoader(RecipeLoaderComponent& inout_loader,
                            std::string_view in_settingsName = LoaderSettingsName);
};

}  // namespace kilnworks::viewer
