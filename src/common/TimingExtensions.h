#pragma once
// The one conversion between float seconds (evaluation, playback) and int32 milliseconds
// (recipe data, markers, spans, splits).
#include <cstdint>

#include "common/MathExtensions.h"

namespace kilnworks::common::extensions {

class TimingExtensions {
public:
    // Rounds halves away from zero, in float32: 0.0015 s is 2 ms, -0.0015 s is -2 ms.
    static std::int32_t ToMillis(float timeSeconds) {
        float v = timeSeconds * 1000.0f;
        v = v >= 0.0f ? v + 0.5f : v - 0.5f;
        return MathExtensions::TruncToInt32(v);
    }

    static float ToSeconds(std::int32_t timeMillis) {
        return static_cast<float>(timeMillis) / 1000.0f;
    }
};

}  // namespace kilnworks::common::extensions
