/*
 * Turns a target node from pointer drags. The drag handlers only flip m_isDragging and note where
 * the pointer was; Update does the turning by polling the pointer each frame. m_accumulatedInput
 * holds the travel since the last reset and m_pause keeps a dragged pose until a split change
 * clears both, after which Update springs back to m_baseRotation.
 */
#include "shell/CameraOrbitController.h"

#include <algorithm>

#include "platform/core/Screen.h"
#include "platform/ui/Input.h"
#include "shell/DebugRecipeSelection.h"
#include "viewer/RecipeDraggableOrbitCameraComponent.h"

namespace orbit = kilnworks::viewer::scenecomponents::orbit;

void CameraOrbitController::SetTarget(vela::Ref<vela::Node> in_target) {
    m_targetTransform = std::move(in_target);
    m_baseRotation = m_targetTransform ? m_targetTransform->EulerAngles() : vela::Vector3{};
}

void CameraOrbitController::Start() {
    m_baseRotation = m_targetTransform ? m_targetTransform->EulerAngles() : vela::Vector3{};
    if (recipeSelection) {
        // Keyed by this, which OnDestroy passes to Remove.
        recipeSelection->OnCurrentSplitChanged.Add(this, [this] { OnCurrentSplitChanged(); });
        m_subscribed = true;
    }
}

void CameraOrbitController::OnDestroy() {
    if (m_subscribed && recipeSelection) recipeSelection->OnCurrentSplitChanged.Remove(this);
    m_subscribed = false;
}

void CameraOrbitController::Clear() {
    m_accumulatedInput = vela::Vector3{};
    // Snaps to rest at once, without the gradual return that Update makes.
    if (m_targetTransform) m_targetTransform->SetEulerAngles(m_baseRotation);
}

void CameraOrbitController::OnBeginDrag(const vela::PointerEventData&) {
    const vela::Vector2 p = vela::Input::PointerPosition();
    m_firstMousePos = m_lastMousePos = vela::Vector3{p.x, p.y, 0};
    m_isDragging = true;
}

void CameraOrbitController::OnDrag(const vela::PointerEventData&) {}

void CameraOrbitController::OnEndDrag(const vela::PointerEventData&) { m_isDragging = false; }

void CameraOrbitController::OnCurrentSplitChanged() {
    // While paused, the held pose survives a split change.
    if (recipeSelection && recipeSelection->Paused()) return;
    m_pause = false;
    m_accumulatedInput = vela::Vector3{};
}

void CameraOrbitController::Update() {
    if (m_autoAssignMainCameraParentAsTarget && !m_targetTransform) {
        m_targetTransform = orbit::MainCameraParent();
        if (m_targetTransform) m_baseRotation = m_targetTransform->EulerAngles();
    }
    if (!m_targetTransform) return;
    if (m_isDragging) {
        const vela::Vector2 p = vela::Input::PointerPosition();
        m_accumulatedInput.x += p.x - m_lastMousePos.x;
        m_accumulatedInput.y += p.y - m_lastMousePos.y;
        // At least 1, so a zero-sized screen cannot divide by zero. With a width of 1600, 400
        // pixels of travel give nx = 1.
        const float w = static_cast<float>(std::max(1, vela::Screen::Width()));
        const float h = static_cast<float>(std::max(1, vela::Screen::Height()));
        const float nx = m_accumulatedInput.x / w * 4.0f;
        const float ny = m_accumulatedInput.y / h * 4.0f;
        // Worked out from the rest rotation and the total travel, so frames do not compound.
        m_targetTransform->SetEulerAngles(orbit::DraggedEuler(m_baseRotation, m_ViewAngleBounds, nx, ny));
        m_lastMousePos = vela::Vector3{p.x, p.y, 0};
        m_pause = true;
        return;
    }
    if (!m_pause) orbit::SpringBack(*m_targetTransform, m_baseRotation);
}
