#include "viewer/RecipeGlassMultiPanelRenderer.h"

#include "platform/core/Log.h"
#include "recipe/Recipe.h"

namespace kilnworks::viewer::scenecomponents {

void RecipeGlassMultiPanelRenderer::Init(
    std::shared_ptr<kilnworks::recipe::datatypes::RecipeGlassMultiPanel> in_recipeObj) {
    recipeObject = std::move(in_recipeObj);
    vela::Debug::LogWarningFormat("Glass multi-panels are not built yet: {0}",
                                  recipeObject && recipeObject->name ? *recipeObject->name : "");
}

}  // namespace kilnworks::viewer::scenecomponents
