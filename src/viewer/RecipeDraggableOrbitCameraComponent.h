#pragma once
// Drag-to-orbit for a recipe scene's camera: while the pointer is dragged across the element
// that carries it, the target node turns by the drag's distance from where it began (half a
// screen width reaches the bound); whenever it is not dragged, the target turns back to its
// rest orientation by 5 degrees a frame. The viewer's own orbit camera (CameraOrbitController)
// shares the turning rules below.
#include "platform/core/Component.h"
#include "platform/core/Math.h"
#include "platform/core/Node.h"
#include "platform/core/Ref.h"
#include "platform/ui/PointerDispatcher.h"

namespace kilnworks::viewer::scenecomponents {

namespace orbit {
// The parent of the main camera's node, or none.
vela::Ref<vela::Node> MainCameraParent();
// The target's world Euler angles for the normalised drag (nx, ny in [-1, 1] after clamping).
vela::Vector3 DraggedEuler(const vela::Vector3& in_base, const vela::Vector2& in_bounds, float in_nx, float in_ny);
// Turns the node's world rotation toward the rest orientation by at most 5 degrees.
void SpringBack(vela::Node& inout_target, const vela::Vector3& in_baseEuler);
}  // namespace orbit

class RecipeDraggableOrbitCameraComponent : public vela::ComponentT<RecipeDraggableOrbitCameraComponent>,
                                            public vela::IDragHandler {
public:
    vela::Ref<vela::Node> m_targetTransform;
    bool m_autoAssignMainCameraParentAsTarget = false;
    vela::Vector3 m_baseRotation{};
    vela::Vector2 m_ViewAngleBounds{10, 30};
    vela::Vector3 m_firstMousePos{};
    bool m_isDragging = false;

    void OnBeginDrag(const vela::PointerEventData& in_data) override;
    void OnDrag(const vela::PointerEventData& in_data) override;
    void OnEndDrag(const vela::PointerEventData& in_data) override;

protected:
    void Awake() override;
    void Update() override;
};

}  // namespace kilnworks::viewer::scenecomponents
