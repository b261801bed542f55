/*
 * Keeps the resolved animations in step with the recipe, binding table and sequencing they depend
 * on. SetRecipe starts an empty table, which has to be filled before BuildCompiledAnimations
 * resolves against it. MergeRecipe and ReInitAnims change their source first and then rebuild, and
 * they do so only if a resolved form already exists.
 */
#include "viewer/RecipeSceneController.h"

#include "animation/CompiledAnimation.h"
#include "animation/GlimpseAnimationSequencing.h"
#include "recipe/Recipe.h"

namespace kilnworks::viewer {

RecipeSceneController::RecipeSceneController() = default;
RecipeSceneController::RecipeSceneController(const RecipeSceneController& in_other)
    : ComponentT(in_other),
      m_recipe(in_other.m_recipe),
      m_scene(in_other.m_scene),
      m_sequencing(in_other.m_sequencing) {}
RecipeSceneController::~RecipeSceneController() = default;

void RecipeSceneController::SetRecipe(std::shared_ptr<kilnworks::recipe::Recipe> in_recipe) {
    // The resolved form was made from the old recipe and table, so it goes before either pointer
    // is replaced.
    m_compiled.reset();
    m_recipe = std::move(in_recipe);
    m_scene = m_recipe ? std::make_shared<RecipeSceneBindingTable>(m_recipe) : nullptr;
}

void RecipeSceneController::BuildCompiledAnimations() {
    // Dropped before the check, so a missing recipe or table leaves no stale form behind.
    m_compiled.reset();
    if (m_recipe && m_scene) m_compiled = std::make_unique<CompiledAnimationCache>(*m_recipe, *m_scene);
}

void RecipeSceneController::DropCompiledAnimations() { m_compiled.reset(); }

PoseSearchContext RecipeSceneController::MakePoseSearchContext() const {
    PoseSearchContext context;
    if (m_compiled) m_compiled->Prepare(context);
    return context;
}

void RecipeSceneController::MergeRecipe(const kilnworks::recipe::Recipe& in_other) {
    if (!m_recipe) return;
    m_recipe->MergeFrom(&in_other);
    if (m_compiled) BuildCompiledAnimations();
}

void RecipeSceneController::ReInitAnims(const std::optional<RenderAnimation::MarkerParameters>& in_parameters) {
    if (!m_sequencing) return;
    m_sequencing->ReInitAnims(in_parameters);
    if (m_compiled) BuildCompiledAnimations();
}

}  // namespace kilnworks::viewer
