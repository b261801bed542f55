#include "viewer/RecipeSceneController.h"

#include "animation/GlimpseAnimationSequencing.h"
#include "recipe/Recipe.h"

namespace kilnworks::viewer {

void RecipeSceneController::SetRecipe(std::shared_ptr<kilnworks::recipe::Recipe> in_recipe) {
    m_recipe = std::move(in_recipe);
    m_scene = m_recipe ? std::make_shared<RecipeSceneBindingTable>(m_recipe) : nullptr;
}

}  // namespace kilnworks::viewer
