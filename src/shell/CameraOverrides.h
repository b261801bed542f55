#pragma once
// The camera's set-up for the glimpse: its field of view (vertical in landscape; in portrait the
// vertical angle that keeps m_FOV as the horizontal one), and the camera node's pull-back with
// the video, eased a tenth of the way per frame toward the target position.
#include "platform/core/Component.h"
#include "platform/core/Math.h"
#include "platform/core/Ref.h"
#include "platform/render/Camera.h"

class CameraOverrides : public vela::ComponentT<CameraOverrides> {
public:
    float m_FOV = 75.0f;
    float m_videoAlphaPosMin = -2.5f;
    float m_videoAlphaPosMax = -2.5f;
    vela::Ref<vela::Camera> m_camera;
    vela::Vector3 m_targetPos{};

    // The target position for a video alpha: (0, 0, min + (max - min) * alpha).
    void SetVideoAlpha(float in_alpha);
    // The field of view m_FOV gives at that aspect (width / height).
    static float FieldOfViewForAspect(float in_fov, float in_aspect);

protected:
    void OnEnable() override;
    void Update() override;
};
