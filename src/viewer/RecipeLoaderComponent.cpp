/*
 * Runs the life of one recipe scene at a time. Start and Update lead to a single automatic load,
 * which picks a file and hands it to PerformLoad; that clears the old scene, has RecipeParser
 * build the new one, then connects the controller, sequencing and compiled animations before
 * telling subscribers. Cleanup undoes this and, when asked, leaves two fields for Update to watch,
 * so the end of the old root is reported from a later Update. Material and texture lookups are
 * passed on to the material table, mesh lookups are answered from the loader's own list.
 */
#include "viewer/RecipeLoaderComponent.h"

#include <fmt/format.h>

#include <exception>
#include <stdexcept>
#include <system_error>

#include "animation/GlimpseAnimationSequencing.h"
#include "platform/core/Application.h"
#include "platform/core/Asset.h"
#include "platform/core/Log.h"
#include "platform/core/Resources.h"
#include "recipe/Recipe.h"
#include "viewer/RecipeParser.h"
#include "viewer/RecipeSceneController.h"

namespace kilnworks::viewer {

namespace fs = std::filesystem;

// A member left out of this list starts at its default in the copy, so a new setting has to be
// added here or clones lose it. The tables are shared with the original through their pointers,
// while BuiltInMeshes is a separate vector: paths the clone adds stay its own.
RecipeLoaderComponent::RecipeLoaderComponent(const RecipeLoaderComponent& in_other)
    : vela::ComponentT<RecipeLoaderComponent>(in_other),
      AllowAutoLoad(in_other.AllowAutoLoad),
      useRendererData(in_other.useRendererData),
      excludePosesOutsideComplete(in_other.excludePosesOutsideComplete),
      RecipeMaterialTable(in_other.RecipeMaterialTable),
      RecipePostProcessTable(in_other.RecipePostProcessTable),
      PostProcessingVolume(in_other.PostProcessingVolume),
      DefaultLightTemplate(in_other.DefaultLightTemplate),
      DefaultReflectionProbeTemplate(in_other.DefaultReflectionProbeTemplate),
      DefaultPlanarReflectionProbeTemplate(in_other.DefaultPlanarReflectionProbeTemplate),
      BuiltInMeshes(in_other.BuiltInMeshes) {}

std::string RecipeLoaderComponent::ToString() const {
    vela::Ref<vela::Node> node = GetNode();
    return fmt::format("{0} (kilnworks.viewer.RecipeLoaderComponent)", node ? node->Name() : std::string());
}

void RecipeLoaderComponent::Start() {
    // Set before the automatic load, so that a build started by it already finds the default
    // profile.
    if (PostProcessingVolume) SetDefaultVolumeProfile(PostProcessingVolume->SharedProfile());
    PerformAutoLoad();
}

void RecipeLoaderComponent::Update() {
    // Calling this every frame without a root is cheap: once the attempt is used up it returns at
    // its first line.
    if (!Root) PerformAutoLoad();
    // Nothing here resets RootWaitingToDestroy; the reference turns empty when the node is
    // destroyed. The flag is what tells "just gone" from "never waited". It is lowered before the
    // event, so a handler that calls Cleanup(true) can raise it again for a later frame.
    if (RootWasWaitingToDestroy && !RootWaitingToDestroy) {
        RootWasWaitingToDestroy = false;
        if (OnCleanupComplete.HasSubscribers()) OnCleanupComplete(*this);
    }
}

void RecipeLoaderComponent::PerformAutoLoad() {
    // With AllowAutoLoad off the attempt is not used up, so switching it on later still loads at
    // the next Update that finds no root.
    if (!AllowAutoLoad || AutoLoadAttempted) return;
    // Set before the work: a load that throws would otherwise be repeated by Update in every
    // frame.
    AutoLoadAttempted = true;
    // A failure here (no export folder, an unreadable recipe) ends the one attempt.
    try {
        std::optional<fs::path> file = GetInputJsonFile();
        if (file)
            PerformLoad(file, "");
        else
            vela::Debug::LogWarning("No json files found.");
    } catch (const std::exception& e) {
        vela::Debug::LogException(e);
    }
}

std::optional<fs::path> RecipeLoaderComponent::GetInputJsonFile() {
    const std::vector<std::string>& args = vela::Application::Instance().CommandLineArgs();
    // The first argument is the program itself, so a recipe path needs at least two entries.
    if (args.size() < 2) {
        vela::Debug::Log("No cmd-line parameters supplied.");
        return RecipeParser::GetNewestJsonFile();
    }
    // The path operator lets an absolute right side replace the left: with the working folder
    // /work, "a.json" gives /work/a.json, but /data/a.json stays as it is.
    const fs::path combined = fs::current_path() / fs::path(args[1]);
    std::error_code ec;
    if (fs::is_regular_file(combined, ec)) return combined;
    vela::Debug::LogErrorFormat("Could not find json file path: {0}", combined.string());
    // A file that was named but not found does not fall back to the newest one, so a mistyped
    // argument cannot show a different recipe.
    return std::nullopt;
}

std::optional<fs::path> RecipeLoaderComponent::GetDefaultJsonFile() { return RecipeParser::GetNewestJsonFile(); }

bool RecipeLoaderComponent::PerformLoad(const std::optional<fs::path>& in_inputJsonFile,
                                        const std::string& in_rendererDataSuffix) {
    // Runs before the path is checked, so a call without a file also clears the scene, and it does
    // so without raising OnRecipeLoaded. Passing false leaves a cleanup report that is already
    // pending untouched.
    Cleanup(false);
    if (!in_inputJsonFile) {
        vela::Debug::LogWarning("null input json file provided - unable to load");
        return false;
    }
    const fs::path fullPath = fs::absolute(*in_inputJsonFile).lexically_normal();
    vela::Debug::Log("Newest file: " + fullPath.string());
    SetCurrentRecipePath(fullPath.string());

    // The recipe comes first, followed by at most one renderer-data file. The suffixed name wins
    // over the plain one, and having neither is no error.
    std::vector<fs::path> files{*in_inputJsonFile};
    if (useRendererData) {
        const fs::path folder = fullPath.parent_path();
        const fs::path withSuffix =
            folder / fmt::format(fmt::runtime(kilnworks::recipe::Recipe::RendererDataFileNameSuffixFormat),
                                 in_rendererDataSuffix);
        const fs::path plain = folder / std::string(kilnworks::recipe::Recipe::RendererDataFileName);
        std::error_code ec;
        if (fs::is_regular_file(withSuffix, ec))
            files.push_back(withSuffix);
        else if (fs::is_regular_file(plain, ec))
            files.push_back(plain);
    }

    // The material table takes texture pixels decoded ahead during this build only.
    struct TableDecodeAhead {
        RecipeLoaderComponent& loader;
        explicit TableDecodeAhead(RecipeLoaderComponent& in_loader) : loader(in_loader) {
            if (loader.RecipeMaterialTable) loader.RecipeMaterialTable->SetDecodeAhead(loader.m_decodeAhead);
        }
        // Being a destructor, this also runs when the parser throws, so the table does not keep a
        // pointer to decoded data that the loader does not own.
        ~TableDecodeAhead() {
            if (loader.RecipeMaterialTable) loader.RecipeMaterialTable->SetDecodeAhead(nullptr);
        }
    };
    vela::Ref<vela::Node> root;
    {
        TableDecodeAhead scope(*this);
        root = RecipeParser::GenerateSceneFromRecipeFile(files, *this);
    }
    if (!root) {
        vela::Debug::LogWarningFormat("Failed to load Recipe: {0}", fullPath.string());
        OnRecipeLoaded(*this, false);
        return false;
    }
    Root = root;
    // Cleanup emptied the cached controller and detached the old root, so this search below the
    // loader finds the new scene's controller.
    vela::Ref<RecipeSceneController> controller = GetSceneController();

    if (!Sequencing) Sequencing = std::make_shared<animgraph::GlimpseAnimationSequencing>();
    if (controller) controller->SetSequencing(Sequencing);

    RenderAnimation::MarkerParameters parameters;
    parameters.excludePosesOutsideComplete = excludePosesOutsideComplete;
    // Animations without markers are left out of the sequencing; they stay in the recipe.
    if (controller && controller->Recipe() && controller->Recipe()->animations) {
        for (const auto& anim : *controller->Recipe()->animations)
            if (anim && anim->markers) Sequencing->AddAnim(anim, parameters);
    }
    // Resolve the recipe's tracks against the new scene now, in the load, not in the first
    // frame that plays a pose.
    if (controller) controller->BuildCompiledAnimations();

    // Raised last, so subscribers find the root, sequencing and compiled animations in place. An
    // exception from the parser skips the event and reaches the caller instead.
    OnRecipeLoaded(*this, true);
    return true;
}

void RecipeLoaderComponent::Cleanup(bool in_allowCleanupCb) {
    if (Root) {
        // Taken from Root itself rather than the cached controller, which may not have been looked
        // up yet.
        if (auto controller = Root->GetComponent<RecipeSceneController>()) controller->DropCompiledAnimations();
        if (in_allowCleanupCb) {
            RootWasWaitingToDestroy = true;
            RootWaitingToDestroy = Root;
        }
        // Out from under the loader at once, so that searches below it during the rest of
        // the frame (a new scene may be built meanwhile) do not see the old scene.
        Root->SetParent(vela::Ref<vela::Node>());
        vela::Destroy(Root);
    } else if (in_allowCleanupCb) {
        // With no scene to destroy the flag alone is raised, so a caller waiting for
        // OnCleanupComplete still gets it from a following Update.
        RootWasWaitingToDestroy = true;
    }
    // These references and the table's instances go before the unload below, since assets they
    // still held would count as used.
    Sequencing = nullptr;
    Root = nullptr;
    SceneController = nullptr;
    if (RecipeMaterialTable) RecipeMaterialTable->Cleanup();
    vela::UnloadUnusedAssets();
    vela::GarbageCollect();
}

vela::Ref<RecipeSceneController> RecipeLoaderComponent::GetSceneController() {
    // A failed search is not remembered, so calls before the first load search again each time.
    if (!SceneController) SceneController = GetComponentInChildren<RecipeSceneController>(true);
    return SceneController;
}

std::shared_ptr<scenecomponents::RecipeMaterialInstanceBinding> RecipeLoaderComponent::GetMaterialInstance(
    const vela::Guid& in_recipeMaterialGuid) {
    vela::Ref<RecipeSceneController> controller = GetSceneController();
    if (!controller) {
        vela::Debug::LogErrorFormat("RecipeSceneController not found. This Loader has not loaded yet. {0}", ToString());
        return nullptr;
    }
    if (!controller->Recipe()) {
        vela::Debug::LogErrorFormat("RecipeSceneController.Recipe is null. This Loader has not loaded yet. {0}",
                                    ToString());
        return nullptr;
    }
    auto recipeMaterial = controller->Recipe()->GetRecipeMaterial(in_recipeMaterialGuid);
    if (!recipeMaterial) {
        vela::Debug::LogWarningFormat("Material not found: {0}", in_recipeMaterialGuid);
        return nullptr;
    }
    return GetMaterialInstance(recipeMaterial);
}

std::shared_ptr<scenecomponents::RecipeMaterialInstanceBinding> RecipeLoaderComponent::GetMaterialInstance(
    const std::shared_ptr<kilnworks::recipe::datatypes::RecipeMaterial>& in_recipeMaterial) {
    // A missing table is a setup error and throws, unlike the lookup by guid above, which logs and
    // returns null while no recipe is loaded.
    if (!RecipeMaterialTable) throw std::runtime_error("The loader has no RecipeMaterialTable");
    return RecipeMaterialTable->GetMaterialInstance(in_recipeMaterial);
}

std::shared_ptr<vela::Texture2D> RecipeLoaderComponent::FindTexture2DByGuid(const vela::Guid& in_textureGuid) {
    if (!RecipeMaterialTable) throw std::runtime_error("The loader has no RecipeMaterialTable");
    return RecipeMaterialTable->FindTexture2DByGuid(in_textureGuid);
}

std::shared_ptr<vela::Mesh> RecipeLoaderComponent::GetBuiltInMesh(const std::string& in_path) {
    for (const auto& binding : BuiltInMeshes)
        if (binding.path == in_path) return binding.mesh;
    // Recording the path makes the next lookup stop at this entry, so an unknown path is added
    // once and can be given a mesh later.
    BuiltInMeshes.push_back({in_path, nullptr});
    return nullptr;
}

void RecipeLoaderComponent::TriggerOnVideoMaterialAdded(const std::shared_ptr<vela::Material>& in_mat,
                                                        const vela::Ref<vela::Renderer>& in_renderer) {
    if (OnVideoMaterialAdded.HasSubscribers()) OnVideoMaterialAdded(in_mat, in_renderer);
}

}  // namespace kilnworks::viewer
