#include "platform/render/Camera.h"

#include <algorithm>

#include "platform/core/Node.h"
#include "platform/core/Scene.h"
#include "platform/core/Screen.h"

namespace vela {

float Camera::Aspect() const {
    if (m_aspect > 0) return m_aspect;
    int h = Screen::Height();
    return h > 0 ? static_cast<float>(Screen::Width()) / static_cast<float>(h) : 1.0f;
}

Matrix4x4 Camera::WorldToCameraMatrix() const {
    Vector3 position;
    Quaternion rotation = Quaternion::Identity();
    if (GetNode()) {
        position = node().Position();
        rotation = node().Rotation();
    }
    // Camera space looks down -Z: flip the node's forward.
    return Matrix4x4::Scale({1, 1, -1}) * Matrix4x4::Inverse(Matrix4x4::TRS(position, rotation, Vector3::One()));
}

Matrix4x4 Camera::ProjectionMatrix() const {
    if (m_orthographic) {
        float h = m_orthographicSize, w = h * Aspect();
        return Matrix4x4::Ortho(-w, w, -h, h, m_nearClipPlane, m_farClipPlane);
    }
    return Matrix4x4::Perspective(m_fieldOfView, Aspect(), m_nearClipPlane, m_farClipPlane);
}

void Camera::CopyFrom(const Camera& in_other) {
    if (&in_other == this) return;
    m_fieldOfView = in_other.m_fieldOfView;
    m_nearClipPlane = in_other.m_nearClipPlane;
    m_farClipPlane = in_other.m_farClipPlane;
    m_orthographic = in_other.m_orthographic;
    m_orthographicSize = in_other.m_orthographicSize;
    m_cullingMask = in_other.m_cullingMask;
    m_clearColor = in_other.m_clearColor;
    m_clearFlags = in_other.m_clearFlags;
    m_depth = in_other.m_depth;
    m_aspect = in_other.m_aspect;
    m_targetTexture = in_other.m_targetTexture;
}

Ref<Camera> Camera::Main() {
    for (auto& camera : Scene::Active().FindObjectsOfType<Camera>()) {
        if (camera && camera->Enabled() && camera->node().Tag() == "MainCamera") return camera;
    }
    return {};
}

std::vector<Ref<Camera>> Camera::DrawOrder() {
    std::vector<Ref<Camera>> cameras;
    for (auto& camera : Scene::Active().FindObjectsOfType<Camera>())
        if (camera && camera->Enabled()) cameras.push_back(camera);
    std::stable_sort(cameras.begin(), cameras.end(), [](const Ref<Camera>& a, const Ref<Camera>& b) {
        const bool aTexture = a->TargetTexture() != nullptr, bTexture = b->TargetTexture() != nullptr;
        if (aTexture != bTexture) return aTexture;
        return a->Depth() < b->Depth();
    });
    return cameras;
}

Matrix4x4 GetGPUProjectionMatrix(const Matrix4x4& in_projection, bool /*in_renderIntoTexture*/) { return in_projection; }

}  // namespace vela
