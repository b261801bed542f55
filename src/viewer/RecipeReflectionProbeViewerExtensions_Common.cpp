/*
 * Looks up the reflection probe component on a node and overwrites its box and capture settings
 * with those of the recipe. InitProbes does the lookup and the failure handling, then passes the
 * probe itself to InitProbe, which can also be called directly by code that already holds one.
 */
#include "viewer/RecipeReflectionProbeViewerExtensions_Common.h"

#include <stdexcept>

#include "recipe/Recipe.h"
#include "viewer/RecipeLoaderComponent.h"

namespace kilnworks::viewer::extensions {

void RecipeReflectionProbeViewerExtensions_Common::InitProbes(
    const vela::Ref<vela::Node>& in_node, const kilnworks::recipe::datatypes::RecipeReflectionProbe& in_recipeProbe,
    const RecipeLoaderComponent& in_loaderComponent) {
    vela::Ref<vela::ReflectionProbe> probe = in_node->GetComponent<vela::ReflectionProbe>();
    if (!probe)
        throw std::runtime_error("The reflection probe template's node '" + in_node->Name() +
                                 "' has no ReflectionProbe component");
    InitProbe(in_recipeProbe, *probe, in_loaderComponent.GetMaterialTable());
}

// The five values below are written unconditionally, so the template's own values for them do not
// survive; the probe's other properties are not touched here.
void RecipeReflectionProbeViewerExtensions_Common::InitProbe(
    const kilnworks::recipe::datatypes::RecipeReflectionProbe& in_recipeProbe, vela::ReflectionProbe& inout_probe,
    const std::shared_ptr<scenecomponents::RecipeMaterialTable>& /*in_materialTable*/) {
    // probeAffectsMask, lightLayerMask and weight have no counterpart on the probe.
    inout_probe.SetSize(in_recipeProbe.size);
    inout_probe.SetBlendDistance(in_recipeProbe.blendDistance);
    inout_probe.SetNearClipPlane(in_recipeProbe.nearClip);
    inout_probe.SetFarClipPlane(in_recipeProbe.farClip);
    inout_probe.SetCullingMask(in_recipeProbe.captureCullingMask);
}

}  // namespace kilnworks::viewer::extensions
