#pragma once
// The bindings of one built scene: which node was made for which recipe object, in creation
// order, and the scene's glass multi-panel renderers. Every lookup returns the first match, so
// with duplicate ids the node created first wins.
#include <cstddef>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/core/Node.h"
#include "platform/core/Ref.h"

namespace kilnworks::recipe {
class Recipe;
}
namespace kilnworks::recipe::datatypes {
class RecipeObject;
}
namespace kilnworks::viewer::scenecomponents {
class RecipeGlassMultiPanelRenderer;
}

namespace kilnworks::viewer {

struct RecipeSceneBinding {
    std::shared_ptr<kilnworks::recipe::datatypes::RecipeObject> recipeObject;  // shared with the recipe
    vela::Ref<vela::Node> sceneNode;

    // The recipe object's id, or -1 without a recipe object.
    int GetRecipeObjectId() const;
    // The node's instance id, or -1 once the node has been destroyed.
    int GetSceneNodeInstanceId() const;
};

class RecipeSceneBindingTable {
public:
    using BindingPtr = std::shared_ptr<RecipeSceneBinding>;

    explicit RecipeSceneBindingTable(std::shared_ptr<kilnworks::recipe::Recipe> in_recipe)
        : m_recipe(std::move(in_recipe)) {}

    const std::shared_ptr<kilnworks::recipe::Recipe>& GetRecipe() const { return m_recipe; }

    BindingPtr FindRecipeObjectBinding(int in_recipeObjectId) const;
    BindingPtr FindRecipeObjectBinding(const std::function<bool(const RecipeSceneBinding&)>& in_predicate) const;
    vela::Ref<vela::Node> FindSceneNode(int in_recipeObjectId) const;
    std::shared_ptr<kilnworks::recipe::datatypes::RecipeObject> FindRecipeObject(int in_recipeObjectId) const;
    int GetRecipeObjectIdFromVelaId(int in_velaId) const;
    bool ContainsVelaId(int in_velaId) const;

    std::vector<BindingPtr> recipeSceneBindings;
    std::vector<vela::Ref<scenecomponents::RecipeGlassMultiPanelRenderer>> glassMultiPanelRenderers;

private:
    // Indices of the first binding of each recipe object id and node instance id, brought up
    // to date on each lookup with the bindings appended since (the list only grows while a
    // scene is built), so that lookups do not scan the list.
    void UpdateIndex() const;
    int FirstIndexOfVelaId(int in_velaId) const;

    std::shared_ptr<kilnworks::recipe::Recipe> m_recipe;
    mutable std::unordered_map<int, std::size_t> m_firstByRecipeId;
    mutable std::unordered_map<int, std::size_t> m_firstByVelaId;
    mutable std::vector<const RecipeSceneBinding*> m_indexed;  // the bindings the maps cover
};

}  // namespace kilnworks::viewer
