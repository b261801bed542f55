/*
 * Each frame fits the camera's field of view to the screen shape and eases the node towards
 * m_targetPos, which SetVideoAlpha can replace.
 */
#include "shell/CameraOverrides.h"

#include <cmath>
#include <numbers>

#include "platform/core/Node.h"
#include "platform/core/Screen.h"

void CameraOverrides::SetVideoAlpha(float in_alpha) {
    m_targetPos = vela::Vector3{0.0f, 0.0f, m_videoAlphaPosMin + (m_videoAlphaPosMax - m_videoAlphaPosMin) * in_alpha};
}

float CameraOverrides::FieldOfViewForAspect(float in_fov, float in_aspect) {
    // Written as negations so that a NaN aspect also returns in_fov. In portrait, 60 degrees at
    // aspect 0.5 gives about 98.2, which keeps the angle across the width at 60.
    if (!(in_aspect < 1.0f) || !(in_aspect > 0.0f)) return in_fov;
    constexpr float toRadians = std::numbers::pi_v<float> / 180.0f;
    return 2.0f * std::atan(std::tan(in_fov * toRadians / 2.0f) / in_aspect) / toRadians;
}

void CameraOverrides::OnEnable() {
    m_camera = GetComponent<vela::Camera>();
    m_targetPos = node().LocalPosition();
}

void CameraOverrides::Update() {
    if (!m_camera) return;
    const int height = vela::Screen::Height();
    const float aspect = height > 0 ? static_cast<float>(vela::Screen::Width()) / static_cast<float>(height) : 1.0f;
    m_camera->SetFieldOfView(FieldOfViewForAspect(m_FOV, aspect));
    const vela::Vector3 p = node().LocalPosition();
    // Covers a tenth of the remaining distance per call: 0, 0.1, 0.19 on the way to 1.
    node().SetLocalPosition(vela::Vector3{p.x + (m_targetPos.x - p.x) * 0.1f, p.y + (m_targetPos.y - p.y) * 0.1f,
                                          p.z + (m_targetPos.z - p.z) * 0.1f});
}
