#pragma once
// The component on a glass multi-panel's node: it shows one of the panel's face textures on
// the target mesh's material and cross-fades to another when animation says so, by writing
// "_BaseMap" (the current face), "_NextMap" (the face blended towards) and "_Lerp" (0 shows
// the current face, 1 the next) into the material, every frame and at every face change.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Component.h"
#include "platform/core/Ref.h"
#include "recipe/RecipeGlassMultiPanel.h"

namespace vela {
class Material;
class Renderer;
class Texture2D;
}  // namespace vela

namespace kilnworks::viewer::scenecomponents {

class RecipeGlassMultiPanelRenderer : public vela::ComponentT<RecipeGlassMultiPanelRenderer> {
public:
    class GlassPanelInstance : public kilnworks::recipe::datatypes::RecipeGlassPanel {
    public:
        std::shared_ptr<vela::Texture2D> textureInstance;
    };

    static constexpr std::string_view BaseMapProperty = "_BaseMap";
    static constexpr std::string_view NextMapProperty = "_NextMap";
    static constexpr std::string_view LerpProperty = "_Lerp";

    // Called once by the scene builder right after adding the component: finds the target
    // mesh's renderer and the material to drive (the renderer's own copy when the renderer
    // lists the recipe material, else the shared instance itself).
    void Init(std::shared_ptr<kilnworks::recipe::datatypes::RecipeGlassMultiPanel> in_recipeObj);

    // Shows the cross-fade between two faces; ignored unless both ids name a panel. Builds the
    // panel instances first when they are not built yet.
    void SetFaceTransitions(std::string_view in_previousFaceId, std::string_view in_targetFaceId, float in_lerpAlpha);
    // The first panel whose faceId is exactly the id; -1 when none.
    int GetPanelIndex(std::string_view in_targetFaceId);
    // The panel instances, rebuilt (face textures looked up in the loader's material table)
    // when their number differs from the recipe's panels.
    const std::vector<GlassPanelInstance>& GetGlassPanelinstances();
    bool IsDataValid();
    void UpdatePanelMaterial();

    // The face ids shown (none without panels) and the blend factor.
    std::optional<std::string> CurrentFaceId() const;
    std::optional<std::string> TargetFaceId() const;
    float TargetPanelLerpAlpha() const { return targetPanelLerpAlpha; }

    std::shared_ptr<kilnworks::recipe::datatypes::RecipeGlassMultiPanel> recipeObject;
    std::shared_ptr<vela::Material> renderedMaterial;
    vela::Ref<vela::Renderer> targetRenderer;
    std::optional<std::vector<GlassPanelInstance>> glassPanelInstances;
    int currentPanelIdx = 0;
    int targetPanelIdx = 0;
    float targetPanelLerpAlpha = 0.0f;

protected:
    void Update() override;

private:
    std::optional<std::string> FaceIdAt(int in_index) const;
};

}  // namespace kilnworks::viewer::scenecomponents
