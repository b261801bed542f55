#pragma once
// The viewer's drag-to-orbit camera: drags across the element that carries it turn the target
// node (the camera rig) by the pointer travel accumulated over the drags (a quarter of the
// screen width reaches the bound); after a drag the orientation is held until the split changes
// during playback or Clear is called, and then it turns back to rest by 5 degrees a frame.
#include "platform/core/Component.h"
#include "platform/core/Math.h"
#include "platform/core/Node.h"
#include "platform/core/Ref.h"
#include "platform/ui/PointerDispatcher.h"

class DebugRecipeSelection;

class CameraOrbitController : public vela::ComponentT<CameraOrbitController>, public vela::IDragHandler {
public:
    vela::Ref<vela::Node> m_targetTransform;
    bool m_autoAssignMainCameraParentAsTarget = false;
    vela::Ref<DebugRecipeSelection> recipeSelection;
    vela::Vector3 m_baseRotation{};
    vela::Vector3 m_accumulatedInput{};
    vela::Vector3 m_lastMousePos{};
    vela::Vector2 m_ViewAngleBounds{10, 30};
    vela::Vector3 m_firstMousePos{};
    bool m_isDragging = false;
    bool m_pause = false;

    // Sets the target and takes its rest orientation (scene wiring).
    void SetTarget(vela::Ref<vela::Node> in_target);
    void Clear();

    void OnBeginDrag(const vela::PointerEventData& in_data) override;
    void OnDrag(const vela::PointerEventData& in_data) override;
    void OnEndDrag(const vela::PointerEventData& in_data) override;
    void OnCurrentSplitChanged();

protected:
    void Start() override;
    void OnDestroy() override;
    void Update() override;

private:
    bool m_subscribed = false;
};
