/*
 * Drives a cross-fade on one material from two panel indices and a blend factor. Init finds the
 * renderer and material, GetGlassPanelinstances builds the list of face ids with their textures on
 * demand, and SetFaceTransitions turns face ids into indices. UpdatePanelMaterial writes the
 * outcome to the material, both at once on a change and again from Update. The face id getters
 * read the recipe's panels instead of the built list.
 */
#include "viewer/RecipeGlassMultiPanelRenderer.h"

#include "common/StringExtensions.h"
#include "platform/core/Node.h"
#include "platform/render/Material.h"
#include "platform/render/MeshRenderer.h"
#include "platform/render/Texture.h"
#include "recipe/Recipe.h"
#include "viewer/RecipeLoaderComponent.h"
#include "viewer/RecipeMaterialTable.h"
#include "viewer/RecipeSceneBindingTable.h"
#include "viewer/RecipeSceneController.h"

namespace kilnworks::viewer::scenecomponents {

using kilnworks::common::extensions::StringExtensions;

void RecipeGlassMultiPanelRenderer::Init(
    std::shared_ptr<kilnworks::recipe::datatypes::RecipeGlassMultiPanel> in_recipeObj) {
    recipeObject = std::move(in_recipeObj);
    // Cleared first, so that each early return below leaves IsDataValid false.
    renderedMaterial = nullptr;
    targetRenderer = nullptr;
    if (!recipeObject) return;

    vela::Ref<RecipeLoaderComponent> loader = GetComponentInParent<RecipeLoaderComponent>(true);
    if (!loader) return;
    vela::Ref<RecipeSceneController> controller = loader->GetSceneController();
    // The renderer and the material are looked up independently: if the node is not found, the
    // material can still be driven as the shared instance.
    if (controller && controller->Scene()) {
        const auto binding = controller->Scene()->FindRecipeObjectBinding(recipeObject->applyToId);
        if (binding && binding->sceneNode) targetRenderer = binding->sceneNode->GetComponent<vela::Renderer>();
    }
    if (loader->RecipeMaterialTable) {
        const auto instance = loader->GetMaterialInstance(StringExtensions::ToGuid(recipeObject->rendererMaterial));
        if (instance) renderedMaterial = instance->materialInstance;
    }
    if (targetRenderer && renderedMaterial) {
        const auto& shared = targetRenderer->SharedMaterials();
        for (std::size_t i = 0; i < shared.size(); ++i) {
            // Slots are matched by pointer in the shared list, and the same index is then used in
            // Materials(). That call waits for a match, so a renderer that does not list the
            // material is left alone.
            if (shared[i] != renderedMaterial) continue;
            // This renderer's own copy, so the faces do not reach other meshes of the material.
            renderedMaterial = targetRenderer->Materials()[i];
            // Only the first matching slot is driven. renderedMaterial has just changed, so
            // further comparisons would no longer look for the recipe's material.
            break;
        }
    }
}

const std::vector<RecipeGlassMultiPanelRenderer::GlassPanelInstance>&
RecipeGlassMultiPanelRenderer::GetGlassPanelinstances() {
    const std::size_t have = glassPanelInstances ? glassPanelInstances->size() : 0;
    const std::size_t want = recipeObject && recipeObject->panels ? recipeObject->panels->size() : 0;
    // With no panels both counts are 0, yet the list must still be created, because the return
    // below dereferences it. Only the counts are compared: a panel changed in place keeps its
    // earlier instance.
    if (have != want || !glassPanelInstances) {
        std::vector<GlassPanelInstance> instances;
        instances.reserve(want);
        vela::Ref<RecipeLoaderComponent> loader = GetComponentInParent<RecipeLoaderComponent>(true);
        for (std::size_t i = 0; i < want; ++i) {
            const auto& panel = (*recipeObject->panels)[i];
            GlassPanelInstance instance;
            instance.faceId = panel.faceId;
            instance.faceTexture = panel.faceTexture;
            // Without a loader or material table the texture stays null, but the instance is still
            // added, so that indices match the recipe's panels.
            if (loader && loader->RecipeMaterialTable)
                instance.textureInstance = loader->FindTexture2DByGuid(StringExtensions::ToGuid(panel.faceTexture));
            instances.push_back(std::move(instance));
        }
        glassPanelInstances = std::move(instances);
    }
    return *glassPanelInstances;
}

// A panel without a faceId never matches, not even an empty id.
int RecipeGlassMultiPanelRenderer::GetPanelIndex(std::string_view in_targetFaceId) {
    const auto& instances = GetGlassPanelinstances();
    for (std::size_t i = 0; i < instances.size(); ++i)
        if (instances[i].faceId && *instances[i].faceId == in_targetFaceId) return static_cast<int>(i);
    return -1;
}

void RecipeGlassMultiPanelRenderer::SetFaceTransitions(std::string_view in_previousFaceId,
                                                       std::string_view in_targetFaceId, float in_lerpAlpha) {
    const int previous = GetPanelIndex(in_previousFaceId);
    const int target = GetPanelIndex(in_targetFaceId);
    // Checked before anything is stored, so an unknown id leaves the running fade as it was.
    if (previous < 0 || target < 0) return;
    currentPanelIdx = previous;
    targetPanelIdx = target;
    targetPanelLerpAlpha = in_lerpAlpha;
    UpdatePanelMaterial();
}

// Not a plain query: it builds the panel list when needed, provided there is a material.
bool RecipeGlassMultiPanelRenderer::IsDataValid() {
    return renderedMaterial != nullptr && !GetGlassPanelinstances().empty();
}

void RecipeGlassMultiPanelRenderer::UpdatePanelMaterial() {
    if (!IsDataValid()) return;
    // Dereferencing is valid here because IsDataValid has just made sure the list exists.
    const auto& instances = *glassPanelInstances;
    const auto count = static_cast<int>(instances.size());
    // Indices set before the panels shrank show nothing rather than reach past the list.
    if (currentPanelIdx < 0 || currentPanelIdx >= count || targetPanelIdx < 0 || targetPanelIdx >= count) return;
    // A null texture is passed on as it is.
    renderedMaterial->SetTexture(BaseMapProperty, instances[static_cast<std::size_t>(currentPanelIdx)].textureInstance);
    renderedMaterial->SetTexture(NextMapProperty, instances[static_cast<std::size_t>(targetPanelIdx)].textureInstance);
    // The blend factor is written as given, without clamping.
    renderedMaterial->SetFloat(LerpProperty, targetPanelLerpAlpha);
}

void RecipeGlassMultiPanelRenderer::Update() { UpdatePanelMaterial(); }

// Const, so it cannot build the instance list; reading the recipe directly lets it answer before
// that list exists.
std::optional<std::string> RecipeGlassMultiPanelRenderer::FaceIdAt(int in_index) const {
    if (!recipeObject || !recipeObject->panels || in_index < 0 ||
        in_index >= static_cast<int>(recipeObject->panels->size()))
        return std::nullopt;
    return (*recipeObject->panels)[static_cast<std::size_t>(in_index)].faceId;
}

std::optional<std::string> RecipeGlassMultiPanelRenderer::CurrentFaceId() const { return FaceIdAt(currentPanelIdx); }
std::optional<std::string> RecipeGlassMultiPanelRenderer::TargetFaceId() const { return FaceIdAt(targetPanelIdx); }

}  // namespace kilnworks::viewer::scenecomponents
