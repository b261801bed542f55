#pragma once
// Float32 helpers whose results are exact contracts for their callers (timeline, progress
// displays): every step is a float operation, in the order written.
#include <cmath>
#include <cstdint>
#include <limits>

namespace kilnworks::common::extensions {

class MathExtensions {
public:
    // a when a > b, else b (so b on a tie or a NaN).
    static float Max(float a, float b) { return a > b ? a : b; }
    // a when a < b, else b.
    static float Min(float a, float b) { return a < b ? a : b; }

    // The bounds may come in either order; the upper one is tested first, and NaN passes.
    static float Clamp(float val, float a, float b) {
        const float hi = Max(a, b);
        if (hi < val) return hi;
        const float lo = Min(a, b);
        return val < lo ? lo : val;
    }

    // 1 for val >= 0 (negative zero too), else -1 (NaN too).
    static std::int32_t Sign(float val) { return val >= 0.0f ? 1 : -1; }

    // Halves away from zero; the +-0.5 is a float addition, so from 2^23 on the sum may
    // already be whole.
    static std::int32_t RoundOff(float val) {
        const float v = val >= 0.0f ? val + 0.5f : val - 0.5f;
        return TruncToInt32(v);
    }

    // Not clamped; 0 when the range is empty.
    static float GetAlpha(float val, float min, float max) {
        return min != max ? (val - min) / (max - min) : 0.0f;
    }

    // The fractional part moved into [0, 1]; a tiny negative gives exactly 1 (f + 1 rounds).
    static float WrapAlpha(float alpha) {
        const float f = alpha - TruncToFloat(alpha);
        return f < 0.0f ? f + 1.0f : f;
    }

    // Divides before wrapping: val == max gives min.
    static float Wrap(float val, float min, float max) {
        const float t = GetAlpha(val, min, max);
        return (max - min) * WrapAlpha(t) + min;
    }

    // Float to int32 toward zero. Outside the int32 range the result saturates and NaN
    // gives 0, where a bare conversion would be undefined.
    static std::int32_t TruncToInt32(float v) {
        if (v != v) return 0;
        if (v >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
        if (v < -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
        return static_cast<std::int32_t>(v);
    }

private:
    // Truncation through int32 and back, as far as int32 reaches; beyond it every float is
    // already whole.
    static float TruncToFloat(float v) {
        if (!(v < 2147483648.0f && v >= -2147483648.0f)) return std::trunc(v);
        return static_cast<float>(static_cast<std::int32_t>(v));
    }
};

}  // namespace kilnworks::common::extensions
