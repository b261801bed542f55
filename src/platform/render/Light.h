#pragma once
// vela::Light: a light component. Plain settings for now; the renderer reads them later.
#include <cstdint>

#include "platform/core/Component.h"
#include "platform/core/Math.h"

namespace vela {

enum class LightType { Spot = 0, Directional = 1, Point = 2, Area = 3, Disc = 4 };
enum class LightShape { Cone = 0, Pyramid = 1, Box = 2 };
enum class LightShadows { None = 0, Hard = 1, Soft = 2 };

class Light final : public ComponentT<Light> {
public:
    LightType Type() const { return m_type; }
    void SetType(LightType in_type) { m_type = in_type; }
    vela::Color GetColor() const { return m_color; }
    vela::Color Color() const { return m_color; }
    void SetColor(const vela::Color& in_color) { m_color = in_color; }
    float Range() const { return m_range; }
    void SetRange(float in_range) { m_range = in_range; }
    // Full cone angle in degrees.
    float SpotAngle() const { return m_spotAngle; }
    void SetSpotAngle(float in_angle) { m_spotAngle = in_angle; }
    float InnerSpotAngle() const { return m_innerSpotAngle; }
    void SetInnerSpotAngle(float in_angle) { m_innerSpotAngle = in_angle; }
    std::uint32_t RenderingLayerMask() const { return m_renderingLayerMask; }
    void SetRenderingLayerMask(std::uint32_t in_mask) { m_renderingLayerMask = in_mask; }
    std::int32_t CullingMask() const { return m_cullingMask; }
    void SetCullingMask(std::int32_t in_mask) { m_cullingMask = in_mask; }
    bool UseColorTemperature() const { return m_useColorTemperature; }
    void SetUseColorTemperature(bool in_use) { m_useColorTemperature = in_use; }
    // Kelvin.
    float ColorTemperature() const { return m_colorTemperature; }
    void SetColorTemperature(float in_kelvin) { m_colorTemperature = in_kelvin; }
    float BounceIntensity() const { return m_bounceIntensity; }
    void SetBounceIntensity(float in_intensity) { m_bounceIntensity = in_intensity; }
    LightShape Shape() const { return m_shape; }
    void SetShape(LightShape in_shape) { m_shape = in_shape; }
    // Size of an area light (or the shape of a pyramid/box spot).
    Vector2 AreaSize() const { return m_areaSize; }
    void SetAreaSize(const Vector2& in_size) { m_areaSize = in_size; }
    float Intensity() const { return m_intensity; }
    void SetIntensity(float in_intensity) { m_intensity = in_intensity; }
    LightShadows Shadows() const { return m_shadows; }
    void SetShadows(LightShadows in_shadows) { m_shadows = in_shadows; }
    // Shadow map resolution; -1 = the quality setting's.
    int ShadowCustomResolution() const { return m_shadowCustomResolution; }
    void SetShadowCustomResolution(int in_resolution) { m_shadowCustomResolution = in_resolution; }
    float ShadowNearPlane() const { return m_shadowNearPlane; }
    void SetShadowNearPlane(float in_near) { m_shadowNearPlane = in_near; }
    float ShadowStrength() const { return m_shadowStrength; }
    void SetShadowStrength(float in_strength) { m_shadowStrength = in_strength; }

    // The colour of a black body at that temperature (Kelvin, 1000..40000), linear RGB.
    static vela::Color CorrelatedColorTemperatureToRGB(float in_kelvin);

private:
    LightType m_type = LightType::Point;
    vela::Color m_color = vela::Color::White();
    float m_range = 10;
    float m_spotAngle = 30;
    float m_innerSpotAngle = 21.8021f;
    std::uint32_t m_renderingLayerMask = 1;
    std::int32_t m_cullingMask = -1;
    bool m_useColorTemperature = false;
    float m_colorTemperature = 6570;
    float m_bounceIntensity = 1;
    LightShape m_shape = LightShape::Cone;
    Vector2 m_areaSize{1, 1};
    float m_intensity = 1;
    LightShadows m_shadows = LightShadows::None;
    int m_shadowCustomResolution = -1;
    float m_shadowNearPlane = 0.2f;
    float m_shadowStrength = 1;
};

}  // namespace vela
