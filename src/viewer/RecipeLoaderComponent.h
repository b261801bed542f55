#pragma once
// The component that owns the scene of the glimpse currently shown: it reads a recipe (and,
// when set, a renderer-data file from the same folder), has RecipeParser build it under its
// own node, makes the animation sequencing, and clears it again, reporting one frame later
// when the old root is gone. It also holds the settings that building needs.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Component.h"
#include "platform/core/Event.h"
#include "platform/core/Guid.h"
#include "platform/core/Node.h"
#include "platform/core/Ref.h"
#include "platform/render/Light.h"
#include "platform/render/Material.h"
#include "platform/render/MeshRenderer.h"
#include "platform/render/ReflectionProbe.h"
#include "platform/render/Volume.h"
#include "platform/render/VolumeProfile.h"
#include "viewer/BuiltInMeshBinding.h"
#include "viewer/RecipeMaterialTable.h"
#include "viewer/RecipePostProcessTable.h"

namespace kilnworks::recipe::datatypes {
class RecipeMaterial;
}
namespace kilnworks::viewer::animgraph {
class GlimpseAnimationSequencing;
}

namespace kilnworks::viewer {

class AssetDecodeAhead;
class RecipeSceneController;

class RecipeLoaderComponent : public vela::ComponentT<RecipeLoaderComponent> {
public:
    using RecipeLoadEvent = vela::Event<RecipeLoaderComponent&, bool>;
    using MaterialAddedEvent = vela::Event<std::shared_ptr<vela::Material>, vela::Ref<vela::Renderer>>;
    using RecipeEvent = vela::Event<RecipeLoaderComponent&>;
    using RecipeLoadDelegate = RecipeLoadEvent::Handler;
    using MaterialAddedDelegate = MaterialAddedEvent::Handler;
    using RecipeDelegate = RecipeEvent::Handler;

    RecipeLoaderComponent() = default;
    // A copy (a template's clone) takes the settings, not the loaded scene or subscribers.
    RecipeLoaderComponent(const RecipeLoaderComponent& in_other);

    // Scene settings.
    bool AllowAutoLoad = true;
    bool useRendererData = false;
    bool excludePosesOutsideComplete = false;
    std::shared_ptr<scenecomponents::RecipeMaterialTable> RecipeMaterialTable;
    std::shared_ptr<scenecomponents::RecipePostProcessTable> RecipePostProcessTable;
    vela::Ref<vela::Volume> PostProcessingVolume;
    vela::Ref<vela::Light> DefaultLightTemplate;
    vela::Ref<vela::ReflectionProbe> DefaultReflectionProbeTemplate;
    vela::Ref<vela::Node> DefaultPlanarReflectionProbeTemplate;  // read by nothing yet
    std::vector<scenecomponents::BuiltInMeshBinding> BuiltInMeshes;

    // Run-time state.
    vela::Ref<vela::Node> Root;
    vela::Ref<RecipeSceneController> SceneController;
    std::shared_ptr<animgraph::GlimpseAnimationSequencing> Sequencing;
    bool AutoLoadAttempted = false;
    vela::Ref<vela::Node> RootWaitingToDestroy;
    bool RootWasWaitingToDestroy = false;

    const std::string& CurrentRecipePath() const { return m_currentRecipePath; }
    void SetCurrentRecipePath(std::string in_path) { m_currentRecipePath = std::move(in_path); }
    const std::shared_ptr<vela::VolumeProfile>& DefaultVolumeProfile() const { return m_defaultVolumeProfile; }
    void SetDefaultVolumeProfile(std::shared_ptr<vela::VolumeProfile> in_profile) {
        m_defaultVolumeProfile = std::move(in_profile);
    }

    RecipeLoadEvent OnRecipeLoaded;
    MaterialAddedEvent OnVideoMaterialAdded;
    RecipeEvent OnCleanupComplete;

    // Clears the current scene, reads the recipe and builds it. True when a scene was built.
    // A recipe or renderer-data file that cannot be read throws (vela::JsonReadError for bad
    // content); the previous scene is cleared by then.
    bool PerformLoad(const std::optional<std::filesystem::path>& in_inputJsonFile,
                     const std::string& in_rendererDataSuffix);
    void Cleanup(bool in_allowCleanupCb);
    vela::Ref<RecipeSceneController> GetSceneController();
    const std::shared_ptr<scenecomponents::RecipeMaterialTable>& GetMaterialTable() const {
        return RecipeMaterialTable;
    }
    std::shared_ptr<scenecomponents::RecipeMaterialInstanceBinding> GetMaterialInstance(
        const vela::Guid& in_recipeMaterialGuid);
    std::shared_ptr<scenecomponents::RecipeMaterialInstanceBinding> GetMaterialInstance(
        const std::shared_ptr<kilnworks::recipe::datatypes::RecipeMaterial>& in_recipeMaterial);
    std::shared_ptr<vela::Texture2D> FindTexture2DByGuid(const vela::Guid& in_textureGuid);
    // The mesh bound to that path; an unknown path is added to BuiltInMeshes without a mesh.
    std::shared_ptr<vela::Mesh> GetBuiltInMesh(const std::string& in_path);
    void TriggerOnVideoMaterialAdded(const std::shared_ptr<vela::Material>& in_mat,
                                     const vela::Ref<vela::Renderer>& in_renderer);
    void PerformAutoLoad();

    // Files of the next loads decoded ahead (the viewer's load flow sets it around PerformLoad):
    // the build takes their meshes and pixels from it instead of reading them again. Null: the
    // build reads every file itself.
    void SetDecodeAhead(AssetDecodeAhead* in_decoded) { m_decodeAhead = in_decoded; }
    AssetDecodeAhead* DecodeAhead() const { return m_decodeAhead; }

    static std::optional<std::filesystem::path> GetInputJsonFile();
    static std::optional<std::filesystem::path> GetDefaultJsonFile();

    // "<node name> (kilnworks.viewer.RecipeLoaderComponent)", as log lines name the loader.
    std::string ToString() const;

protected:
    void Start() override;
    void Update() override;

private:
    AssetDecodeAhead* m_decodeAhead = nullptr;
    std::string m_currentRecipePath;
    std::shared_ptr<vela::VolumeProfile> m_defaultVolumeProfile;
};

}  // namespace kilnworks::viewer
