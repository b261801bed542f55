// The segment curve, its easings and the sampling of a track's keys.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "animation/AnimationCurves.h"

namespace {

using kilnworks::common::AnimationCurves;
using Keyframe = AnimationCurves::Keyframe;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(CurveEvaluationTest, EaseInOutIsTwoQuadraticHalvesClampedOutsideTheUnitRange) {
    struct Case {
        float alpha, ease;
    } cases[] = {{-0.5f, 0}, {0, 0}, {0.25f, 0.125f}, {0.5f, 0.5f}, {0.75f, 0.875f}, {1, 1}, {1.5f, 1}, {7, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(AnimationCurves::GetAlphaSquareInOut_Clamped(c.alpha), c.ease) << c.alpha;
        EXPECT_EQ(AnimationCurves::InterpolateSquareInOut_Clamped(10, 20, c.alpha), 10 + 10 * c.ease) << c.alpha;
    }
    // The upper half is 1 - 2(1 - a)^2, evaluated as written (not mirrored from the lower half).
    const float a = 0.6f;
    const float d = a + a;
    const float e = 1.0f - (d - 1.0f);
    EXPECT_EQ(AnimationCurves::GetAlphaSquareInOut_Clamped(a), (2.0f - e * e) * 0.5f);
}

TEST(CurveEvaluationTest, SmallHelpersAreUnclampedArithmetic) {
    EXPECT_EQ(AnimationCurves::GetAlphaSquareOut_Clamped(2), 4);
    EXPECT_EQ(AnimationCurves::InterpolateLinear(1, 3, 1.5f), 4);
    EXPECT_EQ(AnimationCurves::InterpolateLinear(1, 3, -1), -1);
    EXPECT_EQ(AnimationCurves::ProjectTangentOut(2, 3), 6);
    EXPECT_EQ(AnimationCurves::ProjectTangentOut(1, 2, 3), 7);
    EXPECT_EQ(AnimationCurves::ProjectTangentIn(1, 2, 3), -5);
}

TEST(CurveEvaluationTest, TangentBlendStartsAndEndsOnTheKeysAndFollowsTheFormulaBetween) {
    // Flat tangents: the plain ease between the values.
    EXPECT_EQ(AnimationCurves::InterpolateWithTangents(0, 0, 0, 8, 0.25f), 1);
    EXPECT_EQ(AnimationCurves::InterpolateWithTangents(0, 0, 0, 8, 0.5f), 4);
    EXPECT_EQ(AnimationCurves::InterpolateWithTangents(0, 0, 0, 8, 0.75f), 7);
    // Whatever the tangents, the ends are the key values, and alpha is clamped.
    EXPECT_EQ(AnimationCurves::InterpolateWithTangents(2, 5, -3, 9, 0), 2);
    EXPECT_EQ(AnimationCurves::InterpolateWithTangents(2, 5, -3, 9, 1), 9);
    EXPECT_EQ(AnimationCurves::InterpolateWithTangents(2, 5, -3, 9, 1.5f), 9);
    EXPECT_EQ(AnimationCurves::InterpolateWithTangents(2, 5, -3, 9, -0.5f), 2);
    // In between: from = out*a + start, to = target - (1-a)*in, blended by the ease.
    const float a = 0.25f;
    const float from = 5 * a + 2;
    const float to = 9 - (1 - a) * -3.0f;
    EXPECT_EQ(AnimationCurves::InterpolateWithTangents(2, 5, -3, 9, a), from + (to - from) * 0.125f);
}

TEST(CurveEvaluationTest, TimedSegmentScalesTangentsByItsDurationAndStepsOnInfiniteTangents) {
    // 2 s segment with per-second tangents 1 and 2: rises 2 and 4 over the segment.
    EXPECT_EQ(AnimationCurves::InterpolateTimedCurveWithTangents(0, 1, 1, 2, 10, 3, 1.5f),
              AnimationCurves::InterpolateWithTangents(0, 2, 4, 10, 0.25f));
    // No duration (or a negative one): the target value at any time.
    EXPECT_EQ(AnimationCurves::InterpolateTimedCurveWithTangents(1, 2, 0, 0, 5, 2, -100), 5);
    EXPECT_EQ(AnimationCurves::InterpolateTimedCurveWithTangents(1, 3, 0, 0, 5, 2, 2.5f), 5);

    // An infinite tangent at either end, of either sign, holds the start until the target time.
    for (float outTangent : {kInf, -kInf, 0.0f}) {
        for (float inTangent : {kInf, -kInf, 0.0f}) {
            if (!std::isinf(outTangent) && !std::isinf(inTangent)) continue;
            EXPECT_EQ(AnimationCurves::InterpolateTimedCurveWithTangents(1, 0, outTangent, inTangent, 5, 1, 0.999f), 1);
            EXPECT_EQ(AnimationCurves::InterpolateTimedCurveWithTangents(1, 0, outTangent, inTangent, 5, 1, 1.0f), 5);
            EXPECT_EQ(AnimationCurves::InterpolateTimedCurveWithTangents(1, 0, outTangent, inTangent, 5, 1, 9.0f), 5);
        }
    }
    // A NaN tangent is not infinite: it is blended, and poisons the value.
    EXPECT_TRUE(std::isnan(AnimationCurves::InterpolateTimedCurveWithTangents(1, 0, kNaN, 0, 5, 1, 0.5f)));
    EXPECT_TRUE(std::isnan(AnimationCurves::InterpolateTimedCurveWithTangents(1, 0, 0, kNaN, 5, 1, 0.5f)));
}

// Sampling: the first key at or after the time's whole milliseconds decides the segment.
TEST(CurveEvaluationTest, SamplingPicksTheSegmentByWholeMillisecondsAndHoldsTheEnds) {
    const std::vector<Keyframe> keys = {{0, 1, 0, 0}, {1000, 3, 0, 0}};
    struct Case {
        float t;
        float expected;
    } cases[] = {
        {-1, 1},       // before the first key
        {0.0004f, 1},  // 0 ms: the first key itself
        {0.5f, 2},     // midway, flat tangents
        {1, 3},        // exactly on the last key
        {2, 3},        // after every key: the last value
    };
    for (const auto& c : cases) {
        const std::int32_t ms = kilnworks::common::extensions::TimingExtensions::ToMillis(c.t);
        EXPECT_EQ(AnimationCurves::SampleKeyframes(keys, c.t, ms), c.expected) << c.t;
        EXPECT_EQ(AnimationCurves::SampleSortedKeyframes(keys, c.t, ms), c.expected) << c.t;
    }
    // 0.0006 s rounds to 1 ms: the segment is blended at the exact seconds, not at 1 ms.
    EXPECT_EQ(AnimationCurves::SampleKeyframes(keys, 0.0006f, 1),
              AnimationCurves::InterpolateTimedCurveWithTangents(1, 0, 0, 0, 3, 1, 0.0006f));
    const std::vector<Keyframe> one = {{500, 7, 1, 1}};
    for (float t : {-5.0f, 0.5f, 50.0f})
        EXPECT_EQ(AnimationCurves::SampleKeyframes(one, t, kilnworks::common::extensions::TimingExtensions::ToMillis(t)), 7);
}

TEST(CurveEvaluationTest, BinarySearchFindsTheSameKeyAsTheStoredOrderRuleOnSortedKeys) {
    // Repeated times included: both take the first key of a run of equal times.
    std::vector<Keyframe> keys;
    for (int i = 0; i < 200; ++i) keys.push_back({(i / 3) * 10, static_cast<float>(i), 0.5f, -0.25f});
    ASSERT_TRUE(AnimationCurves::AreKeyframesSorted(keys));
    for (int ms = -20; ms <= 700; ++ms) {
        const float t = static_cast<float>(ms) / 1000.0f + 0.0002f;
        EXPECT_EQ(AnimationCurves::SampleSortedKeyframes(keys, t, ms), AnimationCurves::SampleKeyframes(keys, t, ms))
            << ms;
    }
    // Started from any hint, the search outwards finds the same key.
    for (std::size_t hint : {std::size_t{0}, std::size_t{1}, std::size_t{67}, std::size_t{199}, std::size_t{500}}) {
        for (int ms = -20; ms <= 700; ms += 7) {
            std::size_t h = hint;
            const float t = static_cast<float>(ms) / 1000.0f;
            EXPECT_EQ(AnimationCurves::SampleSortedKeyframesFrom(keys, t, ms, h),
                      AnimationCurves::SampleKeyframes(keys, t, ms))
                << ms << " from " << hint;
            std::size_t plain = 0;
            while (plain < keys.size() && keys[plain].timeMillis < ms) ++plain;
            EXPECT_EQ(h, plain);
            EXPECT_EQ(AnimationCurves::LowerBoundFromGuess(keys, ms, hint), plain) << ms << " guessed " << hint;
        }
    }
    // The stored-order rule on unsorted keys: the first key (in list order) at or after 150 ms
    // is the one at 200 ms, although a key at 100 ms follows it.
    const std::vector<Keyframe> unsorted = {{0, 0, 0, 0}, {200, 10, 0, 0}, {100, 99, 0, 0}};
    EXPECT_FALSE(AnimationCurves::AreKeyframesSorted(unsorted));
    EXPECT_EQ(AnimationCurves::SampleKeyframes(unsorted, 0.15f, 150),
              AnimationCurves::InterpolateTimedCurveWithTangents(0, 0, 0, 0, 10, 0.2f, 0.15f));
}

}  // namespace
