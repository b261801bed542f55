#include "viewer/RecipeSceneBindingTable.h"

#include "recipe/Recipe.h"
#include "viewer/RecipeGlassMultiPanelRenderer.h"

namespace kilnworks::viewer {

int RecipeSceneBinding::GetRecipeObjectId() const { return recipeObject ? recipeObject->id : -1; }

int RecipeSceneBinding::GetSceneNodeInstanceId() const {
    const vela::Node* node = sceneNode.Get();
    return node ? node->GetInstanceID() : -1;
}

RecipeSceneBindingTable::BindingPtr RecipeSceneBindingTable::FindRecipeObjectBinding(int in_recipeObjectId) const {
    return FindRecipeObjectBinding(
        [&](const RecipeSceneBinding& b) { return b.GetRecipeObjectId() == in_recipeObjectId; });
}

RecipeSceneBindingTable::BindingPtr RecipeSceneBindingTable::FindRecipeObjectBinding(
    const std::function<bool(const RecipeSceneBinding&)>& in_predicate) const {
    for (const auto& binding : recipeSceneBindings)
        if (binding && in_predicate(*binding)) return binding;
    return nullptr;
}

vela::Ref<vela::Node> RecipeSceneBindingTable::FindSceneNode(int in_recipeObjectId) const {
    auto binding = FindRecipeObjectBinding(in_recipeObjectId);
    return binding ? binding->sceneNode : vela::Ref<vela::Node>();
}

std::shared_ptr<kilnworks::recipe::datatypes::RecipeObject> RecipeSceneBindingTable::FindRecipeObject(
    int in_recipeObjectId) const {
    auto binding = FindRecipeObjectBinding(in_recipeObjectId);
    return binding ? binding->recipeObject : nullptr;
}

int RecipeSceneBindingTable::GetRecipeObjectIdFromVelaId(int in_velaId) const {
    auto binding = FindRecipeObjectBinding(
        [&](const RecipeSceneBinding& b) { return b.GetSceneNodeInstanceId() == in_velaId; });
    return binding ? binding->GetRecipeObjectId() : -1;
}

bool RecipeSceneBindingTable::ContainsVelaId(int in_velaId) const {
    return FindRecipeObjectBinding([&](const RecipeSceneBinding& b) {
               return b.GetSceneNodeInstanceId() == in_velaId;
           }) != nullptr;
}

}  // namespace kilnworks::viewer
