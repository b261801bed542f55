#pragma once
// The drag-to-orbit camera, as far as the load flow reaches it: Clear turns the target back to
// its rest orientation. Dragging comes with the controls.
#include "platform/core/Component.h"
#include "platform/core/Math.h"
#include "platform/core/Node.h"
#include "platform/core/Ref.h"

class CameraOrbitController : public vela::ComponentT<CameraOrbitController> {
public:
    vela::Ref<vela::Node> m_targetTransform;
    vela::Vector3 m_baseRotation{};
    float m_accumulatedInput = 0.0f;

    // Takes the target's rest orientation.
    void SetTarget(vela::Ref<vela::Node> in_target) {
        m_targetTransform = std::move(in_target);
        m_baseRotation = m_targetTransform ? m_targetTransform->EulerAngles() : vela::Vector3{};
    }
    void Clear() {
        m_accumulatedInput = 0.0f;
        if (m_targetTransform) m_targetTransform->SetEulerAngles(m_baseRotation);
    }
};
