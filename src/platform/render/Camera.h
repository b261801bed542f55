#pragma once
// vela::Camera: a camera component (projection settings, culling mask, clear colour, target
// texture, depth order). Rendering reads them later.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/core/Component.h"
#include "platform/core/Math.h"

namespace vela {

class RenderTexture;

enum class CameraClearFlags { Skybox = 1, SolidColor = 2, Depth = 3, Nothing = 4 };

class Camera final : public ComponentT<Camera> {
public:
    // Vertical field of view in degrees.
    float FieldOfView() const { return m_fieldOfView; }
    void SetFieldOfView(float in_degrees) { m_fieldOfView = in_degrees; }
    float NearClipPlane() const { return m_nearClipPlane; }
    void SetNearClipPlane(float in_near) { m_nearClipPlane = in_near; }
    float FarClipPlane() const { return m_farClipPlane; }
    void SetFarClipPlane(float in_far) { m_farClipPlane = in_far; }
    bool Orthographic() const { return m_orthographic; }
    void SetOrthographic(bool in_orthographic) { m_orthographic = in_orthographic; }
    float OrthographicSize() const { return m_orthographicSize; }
    void SetOrthographicSize(float in_size) { m_orthographicSize = in_size; }
    std::int32_t CullingMask() const { return m_cullingMask; }
    void SetCullingMask(std::int32_t in_mask) { m_cullingMask = in_mask; }
    Color ClearColor() const { return m_clearColor; }
    void SetClearColor(const Color& in_color) { m_clearColor = in_color; }
    CameraClearFlags ClearFlags() const { return m_clearFlags; }
    void SetClearFlags(CameraClearFlags in_flags) { m_clearFlags = in_flags; }
    // Cameras draw in increasing depth order.
    float Depth() const { return m_depth; }
    void SetDepth(float in_depth) { m_depth = in_depth; }
    // Width / height; the screen's unless set.
    float Aspect() const;
    void SetAspect(float in_aspect) { m_aspect = in_aspect; }
    void ResetAspect() { m_aspect = 0; }
    // The texture the camera draws into; none = the screen.
    const std::shared_ptr<RenderTexture>& TargetTexture() const { return m_targetTexture; }
    void SetTargetTexture(std::shared_ptr<RenderTexture> in_texture) { m_targetTexture = std::move(in_texture); }

    // World-to-camera matrix: the camera looks along -Z of camera space (+Z forward of its
    // node is flipped), as view matrices of the renderer expect.
    Matrix4x4 WorldToCameraMatrix() const;
    Matrix4x4 ProjectionMatrix() const;

    // Copies every setting of the other camera (not its node or enabled flag).
    void CopyFrom(const Camera& in_other);

    // The first enabled camera on an active node tagged "MainCamera", or none.
    static Ref<Camera> Main();
    // Every enabled camera on an active node, in drawing order: cameras with a target texture
    // first (so that what they draw is of this frame when a screen camera reads it), then the
    // others; each group by increasing depth, ties in scene order.
    static std::vector<Ref<Camera>> DrawOrder();

private:
    float m_fieldOfView = 60;
    float m_nearClipPlane = 0.3f;
    float m_farClipPlane = 1000;
    bool m_orthographic = false;
    float m_orthographicSize = 5;
    std::int32_t m_cullingMask = -1;
    Color m_clearColor{0.192157f, 0.301961f, 0.474510f, 0};
    CameraClearFlags m_clearFlags = CameraClearFlags::Skybox;
    float m_depth = 0;
    float m_aspect = 0;
    std::shared_ptr<RenderTexture> m_targetTexture;
};

// The graphics platform's form of a projection matrix. The GL backends (desktop GL and GLES)
// keep the engine's clip space and bottom-up textures, so rendering into a texture needs no
// flip there: the matrix is returned as it is in both cases.
Matrix4x4 GetGPUProjectionMatrix(const Matrix4x4& in_projection, bool in_renderIntoTexture);

}  // namespace vela
