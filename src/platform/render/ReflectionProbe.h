#pragma once
// vela::ReflectionProbe: a box reflection probe (box size around the node, blend distance,
// capture clip planes and culling mask). Capturing comes with the renderer.
#include <cstdint>

#include "platform/core/Component.h"
#include "platform/core/Math.h"

namespace vela {

class ReflectionProbe final : public ComponentT<ReflectionProbe> {
public:
    Vector3 Size() const { return m_size; }
    void SetSize(const Vector3& in_size) { m_size = in_size; }
    Vector3 Center() const { return m_center; }
    void SetCenter(const Vector3& in_center) { m_center = in_center; }
    float BlendDistance() const { return m_blendDistance; }
    void SetBlendDistance(float in_distance) { m_blendDistance = in_distance; }
    float NearClipPlane() const { return m_nearClipPlane; }
    void SetNearClipPlane(float in_near) { m_nearClipPlane = in_near; }
    float FarClipPlane() const { return m_farClipPlane; }
    void SetFarClipPlane(float in_far) { m_farClipPlane = in_far; }
    std::int32_t CullingMask() const { return m_cullingMask; }
    void SetCullingMask(std::int32_t in_mask) { m_cullingMask = in_mask; }
    float Intensity() const { return m_intensity; }
    void SetIntensity(float in_intensity) { m_intensity = in_intensity; }
    bool BoxProjection() const { return m_boxProjection; }
    void SetBoxProjection(bool in_box) { m_boxProjection = in_box; }
    // The world-space box the probe affects.
    Bounds GetBounds() const;

private:
    Vector3 m_size{10, 10, 10};
    Vector3 m_center;
    float m_blendDistance = 1;
    float m_nearClipPlane = 0.3f;
    float m_farClipPlane = 1000;
    std::int32_t m_cullingMask = -1;
    float m_intensity = 1;
    bool m_boxProjection = false;
};

}  // namespace vela
