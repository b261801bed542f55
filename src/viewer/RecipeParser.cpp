// Reading recipe files and building their scenes.
#include "viewer/RecipeParser.h"

#include <fmt/format.h>

#include <exception>
#include <stdexcept>
#include <system_error>
#include <unordered_map>

#include "common/StringExtensions.h"
#include "platform/core/Application.h"
#include "platform/core/Log.h"
#include "platform/io/JsonReadError.h"
#include "platform/io/TextFile.h"
#include "platform/render/MeshRenderer.h"
#include "platform/render/SkinnedMeshRenderer.h"
#include "platform/render/Volume.h"
#include "recipe/Recipe.h"
#include "recipe/RecipeJson.h"
#include "recipe/SerializedMesh.h"
#include "viewer/AssetDecodeAhead.h"
#include "viewer/RecipeGlassMultiPanelRenderer.h"
#include "viewer/RecipeLightViewerExtensions_Common.h"
#include "viewer/RecipeLoaderComponent.h"
#include "viewer/RecipeReflectionProbeViewerExtensions_Common.h"
#include "viewer/RecipeSceneController.h"

namespace kilnworks::viewer {

using kilnworks::common::extensions::StringExtensions;
using namespace kilnworks::recipe::datatypes;
namespace fs = std::filesystem;

namespace {

// Reads the text under the Recipe size limit and turns a failed read into a std::runtime_error
// that carries both the path and the reader's reason, so callers never see an empty string in
// place of a file that could not be read.
std::string ReadWholeFile(const fs::path& in_path) {
    std::string error;
    std::optional<std::string> text = vela::ReadTextFile(in_path, vela::TextFileLimits::Recipe, &error);
    if (!text) throw std::runtime_error("Could not read file: " + in_path.string() + ": " + error);
    return std::move(*text);
}

// Walks an absent list as empty.
template <class T, class F>
void ForEach(const std::optional<std::vector<T>>& in_list, F&& in_visit) {
    // Lists in a recipe are optional, so every populate step goes through here and does nothing
    // when its list is absent. Null entries are still passed on, which is why the visitors test
    // their pointer first.
    if (!in_list) return;
    for (const auto& item : *in_list) in_visit(item);
}

// Finds the table through the controller on the root node, so PopulateSceneFromRecipe has to add
// that controller before anything here creates an entry. The result is a reference into the
// controller's table: entries pushed through it are seen by the later parenting and bone steps.
RecipeSceneBindingTable& BindingTableOf(const vela::Ref<vela::Node>& in_root) {
    vela::Ref<RecipeSceneController> controller = in_root->GetComponent<RecipeSceneController>();
    if (!controller || !controller->Scene())
        throw std::runtime_error("The scene root '" + in_root->Name() + "' has no RecipeSceneController with bindings");
    return *controller->Scene();
}

// A recipe without sceneObjects cannot be built: the throw ends the build at the first populate
// step. Individual lists inside sceneObjects may still be absent, which ForEach handles.
const SceneObjects& SceneObjectsOf(const RecipeParser::RecipePtr& in_recipe) {
    if (!in_recipe->sceneObjects) throw std::runtime_error("The recipe has no sceneObjects");
    return *in_recipe->sceneObjects;
}

// Shared path for static and skinned meshes: RendererT is the component expected on the node
// afterwards, and in_createRenderer is the function that puts it there. For each record it makes
// the node, loads the mesh, resolves the materials and then configures the renderer.
template <class RendererT, class MeshRecordT>
void PopulateMeshes(const std::optional<std::vector<std::shared_ptr<MeshRecordT>>>& in_list,
                    const char* in_fallbackFormat, const RecipeParser::RecipePtr& in_recipe,
                    RecipeLoaderComponent& inout_loader, const vela::Ref<vela::Node>& in_root,
                    void (*in_createRenderer)(const vela::Ref<vela::Node>&, std::shared_ptr<vela::Mesh>)) {
    // Returning from this visitor skips one mesh, while throwing ends the whole build.
    ForEach(in_list, [&](const std::shared_ptr<MeshRecordT>& in_mesh) {
        if (!in_mesh) return;
        // The entry is made before the mesh is loaded, so a mesh that fails to load still has a
        // node in the table and objects that name it as parent can still be attached. An unnamed
        // mesh with id 12 and the format "Mesh {0}" becomes "Mesh 12".
        auto binding = RecipeParser::CreateSceneObjectTableEntry(
            in_root, in_mesh, RecipeParser::GetOrDefault(in_mesh->name, fmt::format(fmt::runtime(in_fallbackFormat), in_mesh->id)));
        vela::Ref<vela::Node> node = binding->sceneNode;
        const vela::Guid assetGuid = StringExtensions::ToGuid(in_mesh->meshAsset);
        // Captures the node by value, so the callback holds its own reference and does not depend
        // on the binding. The renderer is looked up on that node right after the load, so the
        // callback must have run by the time LoadAssetMesh returns true.
        auto addToParent = [node, in_createRenderer](std::shared_ptr<vela::Mesh> in_loaded) {
            in_createRenderer(node, std::move(in_loaded));
        };
        if (!RecipeParser::LoadAssetMesh(in_recipe, assetGuid, inout_loader, addToParent)) {
            vela::Debug::LogErrorFormat("Could not load Mesh asset: {0}", assetGuid);
            return;
        }
        std::shared_ptr<vela::Material> videoMaterial;
        std::vector<std::shared_ptr<vela::Material>> materials;
        RecipeParser::LoadMeshMaterials(inout_loader, *in_mesh, videoMaterial, materials);
        vela::Ref<RendererT> renderer = node->template GetComponent<RendererT>();
        if (!renderer) throw std::runtime_error("The mesh node '" + node->Name() + "' received no renderer");
        // The material order matches the recipe's list, and unresolved slots are passed on as
        // null.
        renderer->SetSharedMaterials(std::move(materials));
        renderer->SetRenderingLayerMask(in_mesh->renderingLayerMask);
        renderer->SetCastShadows(in_mesh->castShadows);
        // Raised last, so listeners receive a renderer that already has its materials, layer mask
        // and shadow setting.
        if (videoMaterial) inout_loader.TriggerOnVideoMaterialAdded(videoMaterial, vela::Ref<vela::Renderer>(renderer));
    });
}

}  // namespace

// ---- reading ----

RecipeParser::RecipePtr RecipeParser::LoadRecipeFromJsonFile(const fs::path& in_jsonFile) {
    // Read outside the try block: a read error already names its path, while a JSON error does not
    // and gets the file name added below.
    const std::string text = ReadWholeFile(in_jsonFile);
    // Made absolute and normalized because its folder becomes the base path of the recipe's
    // assets, which then does not depend on the working directory. For "/data/tmp/../shot/a.json"
    // the base path is "/data/shot" and the recipe name is "a.json".
    const fs::path fullPath = fs::absolute(in_jsonFile).lexically_normal();
    RecipePtr recipe;
    try {
        recipe = LoadRecipeFromJson(text, fullPath.parent_path().string());
    } catch (const vela::JsonReadError& e) {
        // Name the file: a renderer-data file fails through the same call as the recipe.
        throw vela::JsonReadError(fullPath.filename().string() + ": " + e.what(), e.Offset());
    }
    // The file name becomes the recipe's name, which GenerateSceneFromRecipe gives to the root
    // node.
    recipe->SetName(fullPath.filename().string());
    return recipe;
}

// Parses text that need not come from a file. The caller supplies the base path, and a parse that
// yields no recipe is reported as a JsonReadError, so callers have one error type for unusable
// text.
RecipeParser::RecipePtr RecipeParser::LoadRecipeFromJson(std::string_view in_jsonText, const std::string& in_basePath) {
    RecipePtr recipe = kilnworks::recipe::RecipeJson::FromJson(in_jsonText);
    if (!recipe) throw vela::JsonReadError("The text holds no recipe");
    recipe->AssetTable().SetBasePath(in_basePath);
    return recipe;
}

// Searches the exports folder and its subfolders for the .json file with the latest write time.
// The result is empty when the folder exists but holds no candidate. The extension must match
// exactly, so "A.JSON" is passed over.
std::optional<fs::path> RecipeParser::GetNewestJsonFile() {
    const fs::path folder = fs::path(vela::Application::Instance().DataPath()) / "../../GlimpseRenders/exports";
    std::optional<fs::path> best;
    fs::file_time_type bestTime{};
    // A missing folder throws, which ends the automatic attempt.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const fs::path& path = entry.path();
        if (path.extension() != ".json") continue;
        const fs::file_time_type time = entry.last_write_time();
        // Older files are dropped, but an equal time replaces the current choice, so among files
        // with the same time the one visited last wins.
        if (best && time < bestTime) continue;
        // Renderer data sits beside recipes as JSON but is not a scene of its own. It is skipped
        // before bestTime changes, so a newer renderer-data file does not hide an older recipe.
        if (path.filename() == kilnworks::recipe::Recipe::RendererDataFileName) continue;
        best = path;
        bestTime = time;
    }
    return best;
}

// Reads the files in order; the first becomes the recipe and each later one is merged into it, so
// the order of the list matters. An empty list gives an empty reference. Read and parse errors
// leave this method as exceptions, unlike build errors, which GenerateSceneFromRecipe logs.
vela::Ref<vela::Node> RecipeParser::GenerateSceneFromRecipeFile(const std::vector<fs::path>& in_jsonFile,
                                                                 RecipeLoaderComponent& inout_loaderComponent) {
    RecipePtr recipe;
    for (const auto& file : in_jsonFile) {
        RecipePtr read = LoadRecipeFromJsonFile(file);
        if (!recipe)
            recipe = read;
        else
            recipe->MergeFrom(read);
    }
    if (!recipe) return {};
    return GenerateSceneFromRecipe(recipe, inout_loaderComponent);
}

// ---- building ----

vela::Ref<vela::Node> RecipeParser::GenerateSceneFromRecipe(const RecipePtr& in_recipe,
                                                             RecipeLoaderComponent& inout_loaderComponent) {
    // A null recipe is tolerated here and gets a nameless root; the check inside the try block
    // then turns it into the same logged failure as any other build error.
    NodeRef root = vela::Node::Create(in_recipe && in_recipe->Name() ? *in_recipe->Name() : std::string());
    // Under the loader before population: the builder finds the scene controller by
    // searching below the loader's node.
    root->SetParent(inout_loaderComponent.GetNode(), false);
    // A build either returns a finished root or leaves nothing behind: on an exception the root
    // and the nodes made so far are destroyed at once, and the caller receives an empty reference.
    try {
        if (!in_recipe) throw std::runtime_error("No recipe to build");
        PopulateSceneFromRecipe(in_recipe, inout_loaderComponent, root);
        return root;
    } catch (const std::exception& e) {
        vela::Debug::LogException(e);
        if (root) vela::DestroyImmediate(root);
        return {};
    }
}

vela::Ref<vela::Node> RecipeParser::PopulateSceneFromRecipe(const RecipePtr& in_recipe,
                                                             RecipeLoaderComponent& inout_loaderComponent,
                                                             const NodeRef& in_root) {
    // The controller comes first because each table entry is stored through it, and the recipe is
    // set before population because the material table gets the current recipe from the scene's
    // controller when it loads textures.
    vela::Ref<RecipeSceneController> controller = in_root->AddComponent<RecipeSceneController>();
    controller->SetRecipe(in_recipe);

    PopulateScene_BasicNodes(in_recipe, in_root);
    {
        // The copies made for shared mesh files live for the meshes' part of the build only,
        // also when a corrupt mesh ends it.
        struct MeshTakes {
            RecipeLoaderComponent& loader;
            ~MeshTakes() {
                if (AssetDecodeAhead* decoded = loader.DecodeAhead()) decoded->EndBuild();
            }
        } takes{inout_loaderComponent};
        // The counts must be known before the first mesh is loaded, since they cover static and
        // skinned meshes together.
        ExpectMeshTakes(in_recipe, inout_loaderComponent);
        PopulateScene_BasicMeshes(in_recipe, inout_loaderComponent, in_root);
        PopulateScene_SkinnedMeshes(in_recipe, inout_loaderComponent, in_root);
    }
    PopulateScene_Lighting(in_recipe, inout_loaderComponent, in_root);
    PopulateScene_Cameras(in_recipe, inout_loaderComponent, in_root);
    PopulateScene_ReflectionProbes(in_recipe, inout_loaderComponent, in_root);
    PopulateScene_PlanarReflectionProbes(in_recipe, inout_loaderComponent, in_root);
    PopulateScene_GlassHubs(in_recipe, inout_loaderComponent, in_root);

    // Parenting runs after every node exists, so a child may come before its parent.
    RecipeSceneBindingTable& table = BindingTableOf(in_root);
    // Until this loop each node created through the table sits directly under the root. An object
    // with parentId -1 stays there, and so does one whose parent id is not found, after a warning.
    for (const auto& binding : table.recipeSceneBindings) {
        if (!binding || !binding->recipeObject) continue;
        const RecipeObject& object = *binding->recipeObject;
        if (object.parentId == -1) continue;
        auto parent = table.FindRecipeObjectBinding(object.parentId);
        if (parent) {
            binding->sceneNode->SetParent(parent->sceneNode, false);
        } else {
            vela::Debug::LogWarningFormat("Error, parent not found for entry {0} id:{1} parentId{2}",
                                          object.name.value_or(""), object.id, object.parentId);
        }
    }

    // Bones are looked up by object id and may be any kind of scene object, so this waits until
    // the table is complete.
    InitSkinnedMeshBones(in_recipe, in_root);

    // Starts from the loader's default profile and replaces it when the recipe names a post
    // process whose binding has a profile. A missing table, binding or profile therefore falls
    // back to the default, and without a volume the step is skipped.
    if (inout_loaderComponent.PostProcessingVolume) {
        std::shared_ptr<vela::VolumeProfile> profile = inout_loaderComponent.DefaultVolumeProfile();
        if (in_recipe->postProcess && inout_loaderComponent.RecipePostProcessTable) {
            auto binding = inout_loaderComponent.RecipePostProcessTable->FindBinding(in_recipe->postProcess->name);
            if (binding && binding->volumeProfile) profile = binding->volumeProfile;
        }
        inout_loaderComponent.PostProcessingVolume->SetSharedProfile(profile);
    }
    return in_root;
}

// Plain nodes have no component to add, so the table entry is the whole job. An unnamed one is
// called by its id alone, for example "7".
void RecipeParser::PopulateScene_BasicNodes(const RecipePtr& in_recipe, const NodeRef& in_root) {
    ForEach(SceneObjectsOf(in_recipe).basicNodes, [&](const std::shared_ptr<RecipeObject>& in_object) {
        if (!in_object) return;
        CreateSceneObjectTableEntry(in_root, in_object, GetOrDefault(in_object->name, fmt::format("{0}", in_object->id)));
    });
}

// Tells the decode-ahead how many nodes will load each shared mesh file. If two static meshes and
// one skinned mesh use the same file, the count is 3; a file used once is not announced. Without a
// decode-ahead there is nothing to tell.
void RecipeParser::ExpectMeshTakes(const RecipePtr& in_recipe, RecipeLoaderComponent& inout_loaderComponent) {
    AssetDecodeAhead* decoded = inout_loaderComponent.DecodeAhead();
    if (!decoded || !in_recipe->sceneObjects) return;
    // Mesh file -> the nodes that will load it: each node gets a mesh of its own.
    std::unordered_map<std::string, int> takes;
    // A generic lambda, because the static and skinned lists hold different record types but both
    // add to the same counts.
    auto count = [&](const auto& in_list) {
        ForEach(in_list, [&](const auto& in_mesh) {
            if (!in_mesh) return;
            std::shared_ptr<const RecipeAsset> asset = in_recipe->GetAsset(StringExtensions::ToGuid(in_mesh->meshAsset));
            // Assets that are unknown or not stored as files have no path to count and are left to
            // the normal load.
            if (!asset || asset->storageType != RecipeAssetStorageType::File) return;
            // Counted by full path rather than by GUID, so two assets that resolve to the same
            // path share one count. A new key starts at zero.
            if (std::optional<std::string> path = GetAssetFullPath(in_recipe, *asset)) ++takes[*path];
        });
    };
    count(in_recipe->sceneObjects->meshes);
    count(in_recipe->sceneObjects->skinnedMeshes);
    for (const auto& [path, n] : takes)
        if (n > 1) decoded->ExpectMeshTakes(path, n);
}

void RecipeParser::PopulateScene_BasicMeshes(const RecipePtr& in_recipe, RecipeLoaderComponent& inout_loaderComponent,
                                             const NodeRef& in_root) {
    PopulateMeshes<vela::MeshRenderer>(SceneObjectsOf(in_recipe).meshes, "Mesh {0}", in_recipe, inout_loaderComponent,
                                       in_root, &SerializedMesh::CreateBaseMeshRenderer);
}

void RecipeParser::PopulateScene_SkinnedMeshes(const RecipePtr& in_recipe, RecipeLoaderComponent& inout_loaderComponent,
                                               const NodeRef& in_root) {
    PopulateMeshes<vela::SkinnedMeshRenderer>(SceneObjectsOf(in_recipe).skinnedMeshes, "SkinnedMesh {0}", in_recipe,
                                              inout_loaderComponent, in_root, &SerializedMesh::CreateSkinnedMeshRenderer);
}

void RecipeParser::PopulateScene_Lighting(const RecipePtr& in_recipe, RecipeLoaderComponent& inout_loaderComponent,
                                          const NodeRef& in_root) {
    // With type "Spot" and id 12, an unnamed light is called "Light Spot 12".
    ForEach(SceneObjectsOf(in_recipe).lights, [&](const std::shared_ptr<RecipeLight>& in_light) {
        if (!in_light) return;
        CreateRecipeLightTableEntry(
            in_root, in_light, inout_loaderComponent,
            GetOrDefault(in_light->name, fmt::format("Light {0} {1}", in_light->type.value_or(""), in_light->id)));
    });
}

void RecipeParser::PopulateScene_Cameras(const RecipePtr& in_recipe, RecipeLoaderComponent& /*inout_loaderComponent*/,
                                         const NodeRef& in_root) {
    // A camera node carries no camera: the viewer's own camera shows the scene.
    ForEach(SceneObjectsOf(in_recipe).cameras, [&](const std::shared_ptr<RecipeCamera>& in_camera) {
        if (!in_camera) return;
        CreateSceneObjectTableEntry(
            in_root, in_camera,
            GetOrDefault(in_camera->name, fmt::format("Camera {0} {1}", in_camera->name.value_or(""), in_camera->id)));
    });
}

void RecipeParser::PopulateScene_ReflectionProbes(const RecipePtr& in_recipe,
                                                  RecipeLoaderComponent& inout_loaderComponent, const NodeRef& in_root) {
    ForEach(SceneObjectsOf(in_recipe).reflectionProbes, [&](const std::shared_ptr<RecipeReflectionProbe>& in_probe) {
        if (!in_probe) return;
        CreateReflectionProbeTableEntry(
            in_root, in_probe, inout_loaderComponent,
            GetOrDefault(in_probe->name, fmt::format("ReflectionProbe {0}", in_probe->name.value_or(""))));
    });
}

void RecipeParser::PopulateScene_PlanarReflectionProbes(const RecipePtr& in_recipe,
                                                        RecipeLoaderComponent& inout_loaderComponent,
                                                        const NodeRef& in_root) {
    ForEach(SceneObjectsOf(in_recipe).planarReflectionProbes,
            [&](const std::shared_ptr<RecipePlanarReflectionProbe>& in_probe) {
                if (!in_probe) return;
                CreatePlanarReflectionProbeTableEntry(
                    in_root, in_probe, inout_loaderComponent,
                    GetOrDefault(in_probe->name, fmt::format("PlanarReflectionProbe {0}", in_probe->name.value_or(""))));
            });
}

void RecipeParser::PopulateScene_GlassHubs(const RecipePtr& in_recipe, RecipeLoaderComponent& /*inout_loaderComponent*/,
                                           const NodeRef& in_root) {
    // Glass panels are listed on the recipe itself, not in sceneObjects. The panel's renderer is
    // initialized before it is also recorded in the table's own list of panel renderers.
    ForEach(in_recipe->glassMultiPanels, [&](const std::shared_ptr<RecipeGlassMultiPanel>& in_panel) {
        if (!in_panel) return;
        auto binding = CreateSceneObjectTableEntry(
            in_root, in_panel, GetOrDefault(in_panel->name, fmt::format("GlassMultiPanel {0}", in_panel->name.value_or(""))));
        auto renderer = binding->sceneNode->AddComponent<scenecomponents::RecipeGlassMultiPanelRenderer>();
        renderer->Init(in_panel);
        BindingTableOf(in_root).glassMultiPanelRenderers.push_back(renderer);
    });
}

RecipeParser::BindingPtr RecipeParser::CreateSceneObjectTableEntry(const NodeRef& in_root,
                                                                   std::shared_ptr<RecipeObject> in_recipeObject,
                                                                   const std::string& in_sceneObjName) {
    return CreateSceneObjectTableEntry(in_root, std::move(in_recipeObject), in_sceneObjName,
                                       [](const std::string& in_name) { return vela::Node::Create(in_name); });
}

// Common path for every node in the table; in_creator decides whether the node is new or a copy of
// a template. The recipe's transform, layer and active state are applied afterwards, so they
// replace whatever a template copy brought along. The returned binding is never null.
RecipeParser::BindingPtr RecipeParser::CreateSceneObjectTableEntry(const NodeRef& in_root,
                                                                   std::shared_ptr<RecipeObject> in_recipeObject,
                                                                   const std::string& in_sceneObjName,
                                                                   const SceneNodeCreator& in_creator) {
    NodeRef node = in_creator(in_sceneObjName);
    node->SetParent(in_root, false);
    node->SetLocalPosition(in_recipeObject->position);
    node->SetLocalScale(in_recipeObject->scale);
    node->SetLocalRotation(in_recipeObject->rotation);
    node->SetLayer(in_recipeObject->layer);
    node->SetActive(in_recipeObject->isEnabled);

    auto binding = std::make_shared<RecipeSceneBinding>();
    // The pointer is moved away here, so all reads of in_recipeObject have to stay above this
    // line.
    binding->recipeObject = std::move(in_recipeObject);
    binding->sceneNode = node;
    // Appended without a check for an id already in the table.
    BindingTableOf(in_root).recipeSceneBindings.push_back(binding);
    return binding;
}

RecipeParser::BindingPtr RecipeParser::CreateRecipeLightTableEntry(const NodeRef& in_root,
                                                                   const std::shared_ptr<RecipeLight>& in_recipeLight,
                                                                   RecipeLoaderComponent& inout_loaderComponent,
                                                                   const std::string& in_sceneObjName) {
    // Without a template the light still gets a plain node and a table entry, so its children keep
    // their parent; it just gives no light.
    vela::Ref<vela::Light> lightTemplate = inout_loaderComponent.DefaultLightTemplate;
    if (!lightTemplate) {
        vela::Debug::LogWarning("Default Light not specified - unable to spawn light");
        return CreateSceneObjectTableEntry(in_root, in_recipeLight, in_sceneObjName);
    }
    NodeRef templateNode = lightTemplate->GetNode();
    // The creator runs inside this call, so capturing templateNode by reference is enough. The
    // copy is renamed because it would otherwise not carry the recipe's name.
    auto binding = CreateSceneObjectTableEntry(in_root, in_recipeLight, in_sceneObjName, [&](const std::string& in_name) {
        NodeRef copy = vela::Node::Instantiate(*templateNode);
        copy->SetName(in_name);
        return copy;
    });
    // Runs after the entry exists, since it works on the node that the binding holds.
    extensions::RecipeLightViewerExtensions_Common::InitLights(binding->sceneNode, *in_recipeLight, inout_loaderComponent);
    return binding;
}

RecipeParser::BindingPtr RecipeParser::CreateReflectionProbeTableEntry(
    const NodeRef& in_root, const std::shared_ptr<RecipeReflectionProbe>& in_reflectionProbe,
    RecipeLoaderComponent& inout_loaderComponent, const std::string& in_sceneObjName) {
    // Follows the same pattern as lights: no template means a warning and a plain node, otherwise
    // a renamed copy that InitProbes then sets up from the recipe's probe.
    vela::Ref<vela::ReflectionProbe> probeTemplate = inout_loaderComponent.DefaultReflectionProbeTemplate;
    if (!probeTemplate) {
        vela::Debug::LogWarning("Default Reflection probe not specified - unable to spawn reflection probe");
        return CreateSceneObjectTableEntry(in_root, in_reflectionProbe, in_sceneObjName);
    }
    NodeRef templateNode = probeTemplate->GetNode();
    auto binding =
        CreateSceneObjectTableEntry(in_root, in_reflectionProbe, in_sceneObjName, [&](const std::string& in_name) {
            NodeRef copy = vela::Node::Instantiate(*templateNode);
            copy->SetName(in_name);
            return copy;
        });
    extensions::RecipeReflectionProbeViewerExtensions_Common::InitProbes(binding->sceneNode, *in_reflectionProbe,
                                                                          inout_loaderComponent);
    return binding;
}

// No node and no table entry are made, so an object that names such a probe as its parent is
// reported by the parenting loop and stays under the root. Callers must accept the null result.
RecipeParser::BindingPtr RecipeParser::CreatePlanarReflectionProbeTableEntry(
    const NodeRef& /*in_root*/, const std::shared_ptr<RecipePlanarReflectionProbe>& /*in_reflectionProbe*/,
    RecipeLoaderComponent& /*inout_loaderComponent*/, const std::string& /*in_sceneObjName*/) {
    // The viewer's reflection comes from its own planar reflection, not from recipe probes.
    return nullptr;
}

// Fills one slot per GUID in the recipe's order. An absent list throws, while an empty list gives
// no materials. The video material is reported separately so that the caller can announce it
// together with the renderer.
void RecipeParser::LoadMeshMaterials(RecipeLoaderComponent& inout_loaderComponent, const RecipeMeshBase& in_recipeObject,
                                     std::shared_ptr<vela::Material>& out_foundVideoMaterial,
                                     std::vector<std::shared_ptr<vela::Material>>& out_meshMaterials) {
    out_foundVideoMaterial = nullptr;
    if (!in_recipeObject.materials)
        throw std::runtime_error(fmt::format("The mesh '{0}' id:{1} has no materials list",
                                             in_recipeObject.name.value_or(""), in_recipeObject.id));
    const auto& guids = *in_recipeObject.materials;
    // Sized in advance so that an unresolved GUID leaves a null in its own slot instead of
    // shifting the rest: with three GUIDs and no binding for the second, the result is first,
    // null, third.
    out_meshMaterials.assign(guids.size(), nullptr);
    for (std::size_t i = 0; i < guids.size(); ++i) {
        auto binding = inout_loaderComponent.GetMaterialInstance(StringExtensions::ToGuid(guids[i]));
        if (!binding) continue;
        out_meshMaterials[i] = binding->materialInstance;
        // If several slots hold video materials, the last one is reported. It can be null when its
        // binding has no material instance.
        if (binding->isVideoMaterial) out_foundVideoMaterial = binding->materialInstance;
    }
}

void RecipeParser::InitSkinnedMeshBones(const RecipePtr& in_recipe, const NodeRef& in_root) {
    RecipeSceneBindingTable& table = BindingTableOf(in_root);
    ForEach(SceneObjectsOf(in_recipe).skinnedMeshes, [&](const std::shared_ptr<RecipeSkinnedMesh>& in_mesh) {
        // A mesh without bones is skipped entirely, including its root bone.
        if (!in_mesh || !in_mesh->bones || in_mesh->bones->empty()) return;
        const std::string meshName = in_mesh->name.value_or("");
        NodeRef node = table.FindSceneNode(in_mesh->id);
        vela::Ref<vela::SkinnedMeshRenderer> renderer =
            node ? node->GetComponent<vela::SkinnedMeshRenderer>() : vela::Ref<vela::SkinnedMeshRenderer>();
        // This exception ends the whole build, not just this mesh, because GenerateSceneFromRecipe
        // catches it and removes the root.
        if (!renderer)
            throw std::runtime_error(fmt::format("The skinned mesh '{0}' id:{1} has bones but no SkinnedMeshRenderer",
                                                 meshName, in_mesh->id));
        // A negative id means that no root bone was given. An id that is not found is logged, and
        // the bone list is still processed.
        if (in_mesh->rootBone >= 0) {
            NodeRef rootBone = table.FindSceneNode(in_mesh->rootBone);
            if (rootBone)
                renderer->SetRootBone(rootBone);
            else
                vela::Debug::LogErrorFormat("Error. Could not find root bone for mesh {0} id:{1} rootBoneId:{2}", meshName,
                                            in_mesh->id, in_mesh->rootBone);
        }
        const auto& boneIds = *in_mesh->bones;
        // Each bone keeps the index it has in the recipe's list, because skin weights refer to
        // bones by index.
        std::vector<vela::Ref<vela::Node>> bones(boneIds.size());
        for (std::size_t i = 0; i < boneIds.size(); ++i) {
            NodeRef bone = table.FindSceneNode(boneIds[i]);
            if (!bone) {
                vela::Debug::LogErrorFormat("Error. Could not find bone for mesh {0} id:{1} boneId:{2}", meshName,
                                            in_mesh->id, boneIds[i]);
                break;
            }
            bones[i] = bone;
        }
        vela::Debug::LogFormat("Assigning bone array to mesh success: {0} id:{1}", meshName, in_mesh->id);
        renderer->SetBones(std::move(bones));
    });
}

// An empty name counts as missing, so both an absent and an empty name give the fallback. Callers
// build the fallback text before the call, even when it is not used.
std::string RecipeParser::GetOrDefault(const std::optional<std::string>& in_valueIfNotNull,
                                       const std::string& in_valueIfNull) {
    return (in_valueIfNotNull && !in_valueIfNotNull->empty()) ? *in_valueIfNotNull : in_valueIfNull;
}

}  // namespace kilnworks::viewer
