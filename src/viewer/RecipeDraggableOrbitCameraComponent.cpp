/*
 * Turns a target node with the pointer and brings it back afterwards. The drag callbacks only
 * record the start position and the dragging flag; Update polls the pointer and does the turning.
 * Both directions work from m_baseRotation, which is captured when the target becomes known.
 */
#include "viewer/RecipeDraggableOrbitCameraComponent.h"

#include <algorithm>
#include <cmath>

#include "platform/core/Log.h"
#include "platform/core/Screen.h"
#include "platform/render/Camera.h"
#include "platform/ui/Input.h"

namespace kilnworks::viewer::scenecomponents {

namespace orbit {

vela::Ref<vela::Node> MainCameraParent() {
    vela::Ref<vela::Camera> main = vela::Camera::Main();
    return main ? main->node().Parent() : vela::Ref<vela::Node>();
}

// Vertical drag turns about X, horizontal about Y. With bounds {10, 30}, nx 0.5 and ny 1 give x -
// 10 and y + 15.
vela::Vector3 DraggedEuler(const vela::Vector3& in_base, const vela::Vector2& in_bounds, float in_nx, float in_ny) {
    const float nx = std::clamp(in_nx, -1.0f, 1.0f);
    const float ny = std::clamp(in_ny, -1.0f, 1.0f);
    return vela::Vector3{in_base.x - ny * in_bounds.x, in_base.y + nx * in_bounds.y, in_base.z};
}

void SpringBack(vela::Node& inout_target, const vela::Vector3& in_baseEuler) {
    const vela::Quaternion q = inout_target.Rotation();
    const vela::Quaternion b = vela::Quaternion::Euler(in_baseEuler);
    // q and -q are the same rotation, hence the absolute value; the cap keeps rounding from
    // pushing acos out of its domain.
    const float m = std::min(std::fabs(vela::Quaternion::Dot(q, b)), 1.0f);
    const float angle = m > 0.999999f ? 0.0f : 2.0f * std::acos(m) * 57.29578f;
    // The zero case avoids dividing by zero. At 20 degrees the Slerp fraction is 5 / 20 = 0.25;
    // below 5 degrees it is capped at 1 and lands on the rest orientation.
    if (angle == 0.0f)
        inout_target.SetRotation(b);
    else
        inout_target.SetRotation(vela::Quaternion::Slerp(q, b, std::min(1.0f, 5.0f / angle)));
}

}  // namespace orbit

void RecipeDraggableOrbitCameraComponent::Awake() {
    if (m_targetTransform) m_baseRotation = m_targetTransform->EulerAngles();
}

void RecipeDraggableOrbitCameraComponent::OnBeginDrag(const vela::PointerEventData&) {
    const vela::Vector2 p = vela::Input::PointerPosition();
    m_firstMousePos = vela::Vector3{p.x, p.y, 0};
    m_isDragging = true;
    vela::Debug::Log("begin");
}

void RecipeDraggableOrbitCameraComponent::OnDrag(const vela::PointerEventData&) {}

void RecipeDraggableOrbitCameraComponent::OnEndDrag(const vela::PointerEventData&) {
    m_isDragging = false;
    vela::Debug::Log("end");
}

void RecipeDraggableOrbitCameraComponent::Update() {
    // Retried each frame until a main camera with a parent exists.
    if (m_autoAssignMainCameraParentAsTarget && !m_targetTransform) {
        m_targetTransform = orbit::MainCameraParent();
        if (m_targetTransform) m_baseRotation = m_targetTransform->EulerAngles();
    }
    if (!m_targetTransform) return;
    if (m_isDragging) {
        const vela::Vector2 p = vela::Input::PointerPosition();
        const float w = static_cast<float>(std::max(1, vela::Screen::Width()));
        const float h = static_cast<float>(std::max(1, vela::Screen::Height()));
        // On a screen 1000 wide, a drag of 250 gives 0.5.
        const float nx = (p.x - m_firstMousePos.x) / w * 2.0f;
        const float ny = (p.y - m_firstMousePos.y) / h * 2.0f;
        // Computed from the rest angles, not the current ones, so turns do not add up over frames.
        m_targetTransform->SetEulerAngles(orbit::DraggedEuler(m_baseRotation, m_ViewAngleBounds, nx, ny));
        return;
    }
    orbit::SpringBack(*m_targetTransform, m_baseRotation);
}

}  // namespace kilnworks::viewer::scenecomponents
