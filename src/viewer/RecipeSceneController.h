#pragma once
// The component on the root of a built scene: the recipe it was built from, the bindings of
// recipe objects to nodes, the animation sequencing the loader made for it, and the resolved
// per-frame form of the recipe's animations (built with the load, dropped with the scene).
//
// Whatever changes the recipe or its sequencing once the scene is built goes through here
// (MergeRecipe, ReInitAnims), so that the resolved form is rebuilt with it.
#include <memory>
#include <optional>
#include <vector>

#include "animation/RenderAnimation.h"
#include "platform/core/Component.h"
#include "viewer/RecipeSceneBindingTable.h"

namespace kilnworks::viewer::animgraph {
class GlimpseAnimationSequencing;
}

namespace kilnworks::viewer {

class CompiledAnimationCache;
class PoseSearchContext;

class RecipeSceneController : public vela::ComponentT<RecipeSceneController> {
public:
    RecipeSceneController();
    // A copy (a cloned node) shares the recipe, table and sequencing but not the resolved
    // form: that belongs to the nodes it was built for.
    RecipeSceneController(const RecipeSceneController& in_other);
    RecipeSceneController& operator=(const RecipeSceneController&) = delete;
    ~RecipeSceneController() override;

    const std::shared_ptr<kilnworks::recipe::Recipe>& Recipe() const { return m_recipe; }
    // Replaces the binding table with a new, empty one for this recipe (none for none), and
    // drops the resolved animations of the old one.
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

    // ---- the resolved animations ----

    // Resolves every animation of the recipe against the scene as it is bound now, replacing
    // what was resolved before (the loader calls it once the scene is built).
    void BuildCompiledAnimations();
    void DropCompiledAnimations();
    // None before the build (poses then follow the records literally).
    const CompiledAnimationCache* CompiledAnimations() const { return m_compiled.get(); }
    // A search context for one caller that samples poses of this scene (a player, a clock, a
    // tool): each keeps its own, so that no two share where their searches ended.
    PoseSearchContext MakePoseSearchContext() const;

    // ---- changes after the build ----

    // Merges another recipe into this one (Recipe::MergeFrom) and rebuilds the resolved form
    // when there was one.
    void MergeRecipe(const kilnworks::recipe::Recipe& in_other);
    // Re-derives the sequencing's poses and stills under new parameters
    // (GlimpseAnimationSequencing::ReInitAnims) and rebuilds the resolved form when there
    // was one. Without a sequencing, nothing.
    void ReInitAnims(const std::optional<RenderAnimation::MarkerParameters>& in_parameters);

private:
    std::shared_ptr<kilnworks::recipe::Recipe> m_recipe;
    std::shared_ptr<RecipeSceneBindingTable> m_scene;
    std::shared_ptr<animgraph::GlimpseAnimationSequencing> m_sequencing;
    std::unique_ptr<CompiledAnimationCache> m_compiled;
};

}  // namespace kilnworks::viewer
