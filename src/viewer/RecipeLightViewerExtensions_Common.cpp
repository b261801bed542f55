/*
 * Copies a recipe light's settings onto the Light component of a node made from a light template.
 * InitLights finds the component and InitLight overwrites its values, so the template's own
 * settings last only where the recipe gives none, as with the shape.
 */
#include "viewer/RecipeLightViewerExtensions_Common.h"

#include <stdexcept>

#include "common/LightTypeExtensions.h"
#include "recipe/Recipe.h"
#include "viewer/RecipeLoaderComponent.h"

namespace kilnworks::viewer::extensions {

void RecipeLightViewerExtensions_Common::InitLights(const vela::Ref<vela::Node>& in_node,
                                                    const kilnworks::recipe::datatypes::RecipeLight& in_recipeLight,
                                                    const RecipeLoaderComponent& in_loaderComponent) {
    // The node must be set; only the component's absence is checked, and that throws.
    vela::Ref<vela::Light> light = in_node->GetComponent<vela::Light>();
    if (!light)
        throw std::runtime_error("The light template's node '" + in_node->Name() + "' has no Light component");
    InitLight(in_recipeLight, *light, in_loaderComponent.GetMaterialTable());
}

void RecipeLightViewerExtensions_Common::InitLight(
    const kilnworks::recipe::datatypes::RecipeLight& in_recipeLight, vela::Light& inout_light,
    const std::shared_ptr<scenecomponents::RecipeMaterialTable>& /*in_materialTable*/) {
    // An unknown type text is logged and becomes a directional light.
    inout_light.SetType(kilnworks::common::extensions::LightTypeExtensions::LightTypeFromString(in_recipeLight.type));
    inout_light.SetColor(in_recipeLight.colour);
    inout_light.SetRange(in_recipeLight.range);
    inout_light.SetSpotAngle(in_recipeLight.spotAngle);
    // The cast keeps the low 32 bits, so a mask of -1 sets every bit.
    inout_light.SetRenderingLayerMask(static_cast<std::uint32_t>(in_recipeLight.lightlayersMask));
    inout_light.SetUseColorTemperature(in_recipeLight.useColorTemperature);
    inout_light.SetColorTemperature(in_recipeLight.colorTemperature);
    inout_light.SetBounceIntensity(in_recipeLight.indirectMultiplier);
    // Without a shape in the recipe, the light keeps the one it already has.
    if (in_recipeLight.shape) in_recipeLight.shape->Get(inout_light);
    inout_light.SetIntensity(in_recipeLight.intensity);
    // The recipe only says on or off, so soft shadows set by a template are replaced either way.
    inout_light.SetShadows(in_recipeLight.useShadowMap ? vela::LightShadows::Hard : vela::LightShadows::None);
    inout_light.SetShadowCustomResolution(in_recipeLight.shadowMapResolution);
    inout_light.SetShadowNearPlane(in_recipeLight.shadowMapNearPlane);
}

}  // namespace kilnworks::viewer::extensions
