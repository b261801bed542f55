#pragma once
// The component on the root of a built scene: the recipe it was built from, the bindings of
// recipe objects to nodes, and the animation sequencing the loader made for it.
#include <memory>
#include <vector>

#include "platform/core/Component.h"
#include "viewer/RecipeSceneBindingTable.h"

namespace kilnworks::viewer::animgraph {
class GlimpseAnimationSequencing;
}

namespace kilnworks::viewer {

class RecipeSceneController : public vela::ComponentT<RecipeSceneController> {
public:
    const std::shared_ptr<kilnworks::recipe::Recipe>& Recipe() const { return m_recipe; }
    // Replaces the binding table with a new, empty one for this recipe (none for none).
    void SetRecipe(std::shared_ptr<kilnworks::recipe::Recipe> in_recipe);

    const std::shared_ptr<RecipeSceneBindingTable>& Scene() const { return m_scene; }
    bool HasScene() const { return m_scene != nullptr; }

    const std::shared_ptr<animgraph::GlimpseAnimationSequencing>& Sequencing() const { return m_sequencing; }
    void SetSequencing(std::shared_ptr<animgraph::GlimpseAnimationSequencing> in_sequencing) {
        m_sequencing = std::move(in_sequencing);
    }

    // The table's glass renderers, or none without a table.
    const std::vector<vela::Ref<scenecomponents::RecipeGlassMultiPanelRenderer>>* GetAllGlassRenderers() const {
        return m_scene ? &m_scene->glassMultiPanelRenderers : nullptr;
    }

private:
    std::shared_ptr<kilnworks::recipe::Recipe> m_recipe;
    std::shared_ptr<RecipeSceneBindingTable> m_scene;
    std::shared_ptr<animgraph::GlimpseAnimationSequencing> m_sequencing;
};

}  // namespace kilnworks::viewer
