#pragma once
// Reading recipe files and building the scene of a recipe: one node per recipe object, in a
// fixed kind order, bound to its object; then parenting by id, bones and the post-processing
// profile. Also the loading of mesh assets by where they are stored.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Guid.h"
#include "platform/core/Node.h"
#include "platform/core/Ref.h"
#include "platform/render/Material.h"
#include "platform/render/Mesh.h"
#include "viewer/RecipeSceneBindingTable.h"

namespace kilnworks::recipe {
class Recipe;
}
namespace kilnworks::recipe::datatypes {
class RecipeObject;
class RecipeMeshBase;
class RecipeLight;
class RecipeReflectionProbe;
class RecipePlanarReflectionProbe;
class RecipeAsset;
}

namespace kilnworks::viewer {

class RecipeLoaderComponent;

class RecipeParser {
public:
    using RecipePtr = std::shared_ptr<kilnworks::recipe::Recipe>;
    using NodeRef = vela::Ref<vela::Node>;
    using BindingPtr = std::shared_ptr<RecipeSceneBinding>;
    // Makes a new node with the given name, not yet placed in the hierarchy.
    using SceneNodeCreator = std::function<NodeRef(const std::string& in_name)>;
    using CreateMeshDelegate = std::function<void(std::shared_ptr<vela::Mesh>)>;

    // Reading. File errors and JSON errors are thrown to the caller.
    static RecipePtr LoadRecipeFromJsonFile(const std::filesystem::path& in_jsonFile);
    static RecipePtr LoadRecipeFromJson(std::string_view in_jsonText, const std::string& in_basePath);
    static std::optional<std::filesystem::path> GetNewestJsonFile();
    // Reads every file; later ones are merged into the first. None for an empty list.
    static NodeRef GenerateSceneFromRecipeFile(const std::vector<std::filesystem::path>& in_jsonFile,
                                               RecipeLoaderComponent& inout_loaderComponent);

    // Building. GenerateSceneFromRecipe catches what population raises, logs it, destroys
    // the partial scene at once and yields none.
    static NodeRef GenerateSceneFromRecipe(const RecipePtr& in_recipe, RecipeLoaderComponent& inout_loaderComponent);
    static NodeRef PopulateSceneFromRecipe(const RecipePtr& in_recipe, RecipeLoaderComponent& inout_loaderComponent,
                                           const NodeRef& in_root);
    static void PopulateScene_BasicNodes(const RecipePtr& in_recipe, const NodeRef& in_root);
    // Tells the decode-ahead how many nodes load each shared mesh file.
    static void ExpectMeshTakes(const RecipePtr& in_recipe, RecipeLoaderComponent& inout_loaderComponent);
    static void PopulateScene_BasicMeshes(const RecipePtr& in_recipe, RecipeLoaderComponent& inout_loaderComponent,
                                          const NodeRef& in_root);
    static void PopulateScene_SkinnedMeshes(const RecipePtr& in_recipe, RecipeLoaderComponent& inout_loaderComponent,
                                            const NodeRef& in_root);
    static void PopulateScene_Lighting(const RecipePtr& in_recipe, RecipeLoaderComponent& inout_loaderComponent,
                                       const NodeRef& in_root);
    static void PopulateScene_Cameras(const RecipePtr& in_recipe, RecipeLoaderComponent& inout_loaderComponent,
                                      const NodeRef& in_root);
    static void PopulateScene_ReflectionProbes(const RecipePtr& in_recipe, RecipeLoaderComponent& inout_loaderComponent,
                                               const NodeRef& in_root);
    static void PopulateScene_PlanarReflectionProbes(const RecipePtr& in_recipe,
                                                     RecipeLoaderComponent& inout_loaderComponent,
                                                     const NodeRef& in_root);
    static void PopulateScene_GlassHubs(const RecipePtr& in_recipe, RecipeLoaderComponent& inout_loaderComponent,
                                        const NodeRef& in_root);

    static BindingPtr CreateSceneObjectTableEntry(
        const NodeRef& in_root, std::shared_ptr<kilnworks::recipe::datatypes::RecipeObject> in_recipeObject,
        const std::string& in_sceneObjName);
    static BindingPtr CreateSceneObjectTableEntry(
        const NodeRef& in_root, std::shared_ptr<kilnworks::recipe::datatypes::RecipeObject> in_recipeObject,
        const std::string& in_sceneObjName, const SceneNodeCreator& in_creator);
    static BindingPtr CreateRecipeLightTableEntry(
        const NodeRef& in_root, const std::shared_ptr<kilnworks::recipe::datatypes::RecipeLight>& in_recipeLight,
        RecipeLoaderComponent& inout_loaderComponent, const std::string& in_sceneObjName);
    static BindingPtr CreateReflectionProbeTableEntry(
        const NodeRef& in_root,
        const std::shared_ptr<kilnworks::recipe::datatypes::RecipeReflectionProbe>& in_reflectionProbe,
        RecipeLoaderComponent& inout_loaderComponent, const std::string& in_sceneObjName);
    // Planar probes are not built: always none.
    static BindingPtr CreatePlanarReflectionProbeTableEntry(
        const NodeRef& in_root,
        const std::shared_ptr<kilnworks::recipe::datatypes::RecipePlanarReflectionProbe>& in_reflectionProbe,
        RecipeLoaderComponent& inout_loaderComponent, const std::string& in_sceneObjName);

    // One slot per material GUID of the record (empty where the loader has no instance); the
    // last video material in list order. Throws for a record without a materials list.
    static void LoadMeshMaterials(RecipeLoaderComponent& inout_loaderComponent,
                                  const kilnworks::recipe::datatypes::RecipeMeshBase& in_recipeObject,
                                  std::shared_ptr<vela::Material>& out_foundVideoMaterial,
                                  std::vector<std::shared_ptr<vela::Material>>& out_meshMaterials);
    static void InitSkinnedMeshBones(const RecipePtr& in_recipe, const NodeRef& in_root);

    // in_valueIfNull when in_valueIfNotNull is none or empty.
    static std::string GetOrDefault(const std::optional<std::string>& in_valueIfNotNull,
                                    const std::string& in_valueIfNull);

    // Mesh assets. Every successful path hands the mesh to in_addToParent exactly once.
    static bool LoadAssetMesh(const RecipePtr& in_recipe, const vela::Guid& in_assetGuid,
                              RecipeLoaderComponent& inout_loaderComponent, const CreateMeshDelegate& in_addToParent);
    static bool LoadAssetMesh(const RecipePtr& in_recipe, const kilnworks::recipe::datatypes::RecipeAsset& in_asset,
                              RecipeLoaderComponent& inout_loaderComponent, const CreateMeshDelegate& in_addToParent);
    static std::optional<std::string> GetAssetFullPath(const RecipePtr& in_recipe,
                                                       const kilnworks::recipe::datatypes::RecipeAsset& in_asset);
    static bool LoadAssetQuad(const CreateMeshDelegate& in_addToParent);
    static bool LoadAssetSerializedMesh(const std::string& in_filePath, const CreateMeshDelegate& in_addToParent);
    static bool LoadAssetFBX(const std::string& in_filePath, const CreateMeshDelegate& in_addToParent);
    static bool LoadAssetMeshFromURL(const RecipePtr& in_recipe, const kilnworks::recipe::datatypes::RecipeAsset& in_asset,
                                     RecipeLoaderComponent& inout_loaderComponent,
                                     const CreateMeshDelegate& in_addToParent);
    static bool GetBuiltInMesh(const kilnworks::recipe::datatypes::RecipeAsset& in_asset,
                               RecipeLoaderComponent& inout_loaderComponent, const CreateMeshDelegate& in_addToParent);
};

}  // namespace kilnworks::viewer
