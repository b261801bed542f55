#pragma once
// PlanarReflection: renders the scene a second time, from a camera mirrored across a reflecting
// plane of the recipe's scene, into a render texture, and publishes that camera's view and
// projection as the global shader matrices "_ReflectionView" and "_ReflectionProjection". The
// plane and the reflected object are found by node name after every successful load.
//
// Unlike a copy made once at creation, the reflection camera follows the render camera's
// projection (field of view, clip planes, aspect) every frame: the viewer changes the render
// camera's field of view with the screen's orientation.
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Component.h"
#include "platform/core/Math.h"
#include "platform/core/Node.h"
#include "platform/core/Ref.h"

namespace vela {
class Camera;
class RenderTexture;
}  // namespace vela
namespace kilnworks::viewer {
class RecipeLoaderComponent;
}

class PlanarReflection : public vela::ComponentT<PlanarReflection> {
public:
    // Scene settings.
    vela::Ref<kilnworks::viewer::RecipeLoaderComponent> recipeLoader;
    vela::Ref<vela::Camera> renderCamera;
    std::shared_ptr<vela::RenderTexture> reflectionTexture;
    std::vector<std::string> planeNames;
    std::vector<std::string> reflectedNames;
    bool mirrorX = false, mirrorY = false, mirrorZ = false;
    bool invertX = false, invertY = false, invertZ = false, invertW = false;
    int orderX = 0, orderY = 1, orderZ = 2, orderW = 3;

    // State.
    vela::Ref<vela::Node> reflectionPlane;
    vela::Ref<vela::Camera> reflectionCamera;
    vela::Ref<vela::Node> reflectionTransform;
    vela::Ref<vela::Node> renderTransform;
    int reflectionLayer = -1;
    vela::Quaternion quat = vela::Quaternion::Identity();

    void RecipeLoader_OnRecipeLoaded(kilnworks::viewer::RecipeLoaderComponent& in_loader, bool in_success);
    vela::Ref<vela::Node> Find(const std::vector<std::string>& in_names) const;
    void SetLayers();
    void UpdatePosition();
    // Throws std::out_of_range("Invalid Quaternion index!") for an order outside 0..3.
    void UpdateRotation();

protected:
    void Start() override;
    void LateUpdate() override;
    void OnDestroy() override;
};
