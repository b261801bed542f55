#pragma once
// The curve of a keyframe segment and the easings it is built from. A segment blends, under a
// quadratic ease-in-out, a line leaving the first key along its out-tangent with a line arriving
// at the second key along its in-tangent; it is not a Hermite curve, and every result is an
// exact float32 contract (each step written in the order it must be evaluated).
//
// Also here: sampling a property track's keys at a time, in its literal form (the first key at
// or after the time, searched in stored order) and in the form for keys known to be in ascending
// time (binary search; the same key and so the same value).
#include <cmath>
#include <cstdint>
#include <span>

#include "common/TimingExtensions.h"
#include "recipe/RecipeAnimation.h"

namespace kilnworks::common {

class AnimationCurves {
public:
    using Keyframe = kilnworks::recipe::datatypes::RecipeAnimation::Keyframe;

    static float ProjectTangentOut(float tangentRisePerSecond, float timeSeconds) {
        return tangentRisePerSecond * timeSeconds;
    }
    static float ProjectTangentOut(float startingValue, float tangentRisePerSecond, float timeSeconds) {
        return tangentRisePerSecond * timeSeconds + startingValue;
    }
    static float ProjectTangentIn(float startingValue, float tangentRisePerSecond, float timeSeconds) {
        return startingValue - tangentRisePerSecond * timeSeconds;
    }

    // Not clamped, whatever the name says: 2 gives 4.
    static float GetAlphaSquareOut_Clamped(float alpha) { return alpha * alpha; }

    // 2a² below one half, 1 - 2(1 - a)² from one half up; 0 below 0 and 1 above 1.
    static float GetAlphaSquareInOut_Clamped(float alpha) {
        if (alpha > 1.0f) {
            const float e = 1.0f - (2.0f - 1.0f);
            return (2.0f - e * e) * 0.5f;
        }
        if (alpha < 0.0f) return 0.0f;
        return EaseInOutUnclamped(alpha);
    }

    static float InterpolateLinear(float startingValue, float targetValue, float alpha) {
        return (targetValue - startingValue) * alpha + startingValue;
    }

    static float InterpolateSquareInOut_Clamped(float startingValue, float targetValue, float alpha) {
        return (targetValue - startingValue) * GetAlphaSquareInOut_Clamped(alpha) + startingValue;
    }

    // The tangents are rises over the whole segment. alpha is clamped to [0, 1] (NaN passes).
    static float InterpolateWithTangents(float startingValue, float tangentOut, float tangentIn, float targetValue,
                                         float alpha) {
        if (alpha > 1.0f) alpha = 1.0f;
        if (alpha < 0.0f) alpha = 0.0f;
        const float from = tangentOut * alpha + startingValue;
        const float to = targetValue - (1.0f - alpha) * tangentIn;
        const float ease = EaseInOutUnclamped(alpha);
        return from + (to - from) * ease;
    }

    // One segment in seconds with per-second tangents. An infinite tangent at either end makes
    // the segment stepped; a NaN tangent is not infinite and is blended.
    static float InterpolateTimedCurveWithTangents(float startingValue, float startingTimeSeconds,
                                                   float tangentOutPerSecond, float tangentInPerSecond,
                                                   float targetValue, float targetTimeSeconds, float time) {
        const float duration = targetTimeSeconds - startingTimeSeconds;
        if (duration <= 0.0f) return targetValue;
        if (std::isinf(tangentInPerSecond) || std::isinf(tangentOutPerSecond))
            return time >= targetTimeSeconds ? targetValue : startingValue;
        return InterpolateWithTangents(startingValue, duration * tangentOutPerSecond, duration * tangentInPerSecond,
                                       targetValue, (time - startingTimeSeconds) / duration);
    }

    // The value of the segment that ends at in_keys[in_nextIndex] (or the edge key's value),
    // where in_nextIndex is the first key at or after the time, in_keys.size() for none.
    static float EvaluateAtKey(std::span<const Keyframe> in_keys, std::size_t in_nextIndex, float in_timeSeconds) {
        if (in_nextIndex >= in_keys.size()) return in_keys.back().value;
        if (in_nextIndex == 0) return in_keys.front().value;
        const Keyframe& prev = in_keys[in_nextIndex - 1];
        const Keyframe& next = in_keys[in_nextIndex];
        using extensions::TimingExtensions;
        return InterpolateTimedCurveWithTangents(prev.value, TimingExtensions::ToSeconds(prev.timeMillis),
                                                 prev.outTangent, next.inTangent, next.value,
                                                 TimingExtensions::ToSeconds(next.timeMillis), in_timeSeconds);
    }

    // The keys must not be empty. The key search uses whole milliseconds, the blend the exact
    // seconds.
    static float SampleKeyframes(std::span<const Keyframe> in_keys, float in_timeSeconds, std::int32_t in_timeMs) {
        std::size_t next = 0;
        while (next < in_keys.size() && in_keys[next].timeMillis < in_timeMs) ++next;
        return EvaluateAtKey(in_keys, next, in_timeSeconds);
    }

    // The same for keys in ascending (non-decreasing) time: the first key at or after the time
    // is found by binary search.
    static float SampleSortedKeyframes(std::span<const Keyframe> in_keys, float in_timeSeconds,
                                       std::int32_t in_timeMs) {
        std::size_t lo = 0;
        std::size_t count = in_keys.size();
        while (count > 0) {
            const std::size_t half = count / 2;
            if (in_keys[lo + half].timeMillis < in_timeMs) {
                lo += half + 1;
                count -= half + 1;
            } else {
                count = half;
            }
        }
        return EvaluateAtKey(in_keys, lo, in_timeSeconds);
    }

    // The same search started from where the previous one ended (in/out in_hint): successive
    // frames move a few keys at most, so the search gallops out from the hint and then bisects.
    // The key found, and so the value, is the one the plain search finds.
    static float SampleSortedKeyframesFrom(std::span<const Keyframe> in_keys, float in_timeSeconds,
                                           std::int32_t in_timeMs, std::size_t& inout_hint) {
        inout_hint = LowerBoundFrom(in_keys, in_timeMs, inout_hint);
        return EvaluateAtKey(in_keys, inout_hint, in_timeSeconds);
    }

    // The same search from a predicted index (the last key found plus the last advance): at a
    // steady frame rate the prediction or the key after it is the answer, found in two or three
    // comparisons on one or two cache lines; otherwise the search goes outwards from it.
    static std::size_t LowerBoundFromGuess(std::span<const Keyframe> in_keys, std::int32_t in_timeMs,
                                           std::size_t in_guess) {
        const std::size_t n = in_keys.size();
        if (n == 0) return 0;
        const std::size_t g = in_guess < n ? in_guess : n - 1;
        if (!(in_keys[g].timeMillis < in_timeMs)) {
            if (g == 0 || in_keys[g - 1].timeMillis < in_timeMs) return g;
        } else if (g + 1 == n || !(in_keys[g + 1].timeMillis < in_timeMs)) {
            return g + 1;
        }
        return LowerBoundFrom(in_keys, in_timeMs, g);
    }

    // The first index whose key is at or after in_timeMs (in_keys.size() for none), for keys
    // in ascending time, searched outwards from in_hint.
    static std::size_t LowerBoundFrom(std::span<const Keyframe> in_keys, std::int32_t in_timeMs, std::size_t in_hint) {
        const std::size_t n = in_keys.size();
        if (n == 0) return 0;
        auto below = [&](std::size_t i) { return in_keys[i].timeMillis < in_timeMs; };
        const std::size_t hint = in_hint < n ? in_hint : n - 1;
        // Every index before lo is below the time; none from hi on is.
        std::size_t lo = 0;
        std::size_t hi = n;
        std::size_t step = 1;
        if (!below(hint)) {
            hi = hint;
            while (hi > 0) {
                const std::size_t probe = hi > step ? hi - step : 0;
                if (below(probe)) {
                    lo = probe + 1;
                    break;
                }
                hi = probe;
                step <<= 1;
            }
        } else {
            lo = hint + 1;
            // Playback moves forward a few keys per frame: when the answer lies in the next
            // window, bisect it without branches (the comparisons are unpredictable).
            const std::size_t windowEnd = n - lo < kForwardWindow ? n : lo + kForwardWindow;
            if (windowEnd == n || !below(windowEnd - 1)) {
                const Keyframe* base = in_keys.data() + lo;
                std::size_t length = windowEnd - lo;
                if (length == 0) return lo;
                while (length > 1) {
                    const std::size_t half = length / 2;
                    base = base[half].timeMillis < in_timeMs ? base + half : base;
                    length -= half;
                }
                return static_cast<std::size_t>(base - in_keys.data()) + (base->timeMillis < in_timeMs ? 1 : 0);
            }
            lo = windowEnd;
            while (lo < n) {
                const std::size_t probe = lo + step - 1;
                if (probe >= n) break;
                if (!below(probe)) {
                    hi = probe;
                    break;
                }
                lo = probe + 1;
                step <<= 1;
            }
        }
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (below(mid))
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }

    // True when every key's time is at or after the one before it.
    static bool AreKeyframesSorted(std::span<const Keyframe> in_keys) {
        for (std::size_t i = 1; i < in_keys.size(); ++i)
            if (in_keys[i].timeMillis < in_keys[i - 1].timeMillis) return false;
        return true;
    }

private:
    static constexpr std::size_t kForwardWindow = 16;

    // Step 3 of the ease, for an alpha already known to be in range (or NaN).
    static float EaseInOutUnclamped(float alpha) {
        const float d = alpha + alpha;
        if (alpha < 0.5f) return d * d * 0.5f;
        const float e = 1.0f - (d - 1.0f);
        return (2.0f - e * e) * 0.5f;
    }
};

}  // namespace kilnworks::common
