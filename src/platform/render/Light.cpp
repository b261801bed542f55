#include "platform/render/Light.h"

#include <algorithm>
#include <cmath>

namespace vela {

// Fit of the black-body colour over 1000..40000 K (curve fit in sRGB, converted to linear).
vela::Color Light::CorrelatedColorTemperatureToRGB(float in_kelvin) {
    float t = std::clamp(in_kelvin, 1000.0f, 40000.0f) / 100.0f;
    float r, g, b;
    if (t <= 66) {
        r = 255;
        g = 99.4708025861f * std::log(t) - 161.1195681661f;
    } else {
        r = 329.698727446f * std::pow(t - 60, -0.1332047592f);
        g = 288.1221695283f * std::pow(t - 60, -0.0755148492f);
    }
    if (t >= 66)
        b = 255;
    else if (t <= 19)
        b = 0;
    else
        b = 138.5177312231f * std::log(t - 10) - 305.0447927307f;
    auto toLinear = [](float c) {
        c = std::clamp(c, 0.0f, 255.0f) / 255.0f;
        return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
    };
    return {toLinear(r), toLinear(g), toLinear(b), 1};
}

}  // namespace vela
