/*
 * Pins down the float32 results of the math and timing helpers, including those that differ from
 * real arithmetic. Ties, signed zeros, NaN, values beyond int32 and sums that round are mostly
 * compared exactly, because a tolerance would hide the differences. ToMillis is held to the same
 * rounding as RoundOff: halves go away from zero, and at 2^23 adding 0.5 can itself round.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "common/MathExtensions.h"
#include "common/TimingExtensions.h"

namespace {

using kilnworks::common::extensions::MathExtensions;
using kilnworks::common::extensions::TimingExtensions;

// NaN compares unequal even to itself, so results that should be NaN are tested with isnan instead
// of EXPECT_EQ.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(MathExtensions, MaxMinPreferSecondOnTieOrNaN) {
    EXPECT_EQ(MathExtensions::Max(2, 1), 2);
    EXPECT_EQ(MathExtensions::Max(1, 2), 2);
    EXPECT_EQ(MathExtensions::Min(1, 2), 1);
    EXPECT_EQ(MathExtensions::Min(2, 1), 1);
    // A comparison with NaN is false, and the second argument is then the result. That is why NaN
    // disappears as the first argument but comes through as the second.
    EXPECT_EQ(MathExtensions::Max(kNaN, 3), 3);
    EXPECT_TRUE(std::isnan(MathExtensions::Max(3, kNaN)));
    EXPECT_EQ(MathExtensions::Min(kNaN, 3), 3);
    // On a tie the second argument is returned: tells 0 and -0 apart.
    EXPECT_TRUE(std::signbit(MathExtensions::Max(0.0f, -0.0f)));
    EXPECT_FALSE(std::signbit(MathExtensions::Min(-0.0f, 0.0f)));
}

TEST(MathExtensions, ClampAcceptsBoundsInEitherOrder) {
    struct Case {
        float val, a, b, expected;
    };
    // Each of the first five cases would give the wrong end, or none, if the smaller bound were
    // taken for granted as the first or the second. Equal bounds leave a single possible value.
    const Case cases[] = {
        {5, 10, 0, 5}, {-1, 10, 0, 0}, {11, 0, 10, 10}, {11, 10, 0, 10},
        {-1, 0, 10, 0}, {3, 3, 3, 3},  {10, 0, 10, 10},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MathExtensions::Clamp(c.val, c.a, c.b), c.expected)
            << "Clamp(" << c.val << ", " << c.a << ", " << c.b << ")";
    // NaN passes through instead of landing on a bound.
    EXPECT_TRUE(std::isnan(MathExtensions::Clamp(kNaN, 0, 1)));
}

TEST(MathExtensions, SignIsOneForBothZeros) {
    EXPECT_EQ(MathExtensions::Sign(0.0f), 1);
    EXPECT_EQ(MathExtensions::Sign(-0.0f), 1);
    EXPECT_EQ(MathExtensions::Sign(2.5f), 1);
    EXPECT_EQ(MathExtensions::Sign(-1e-30f), -1);
    // NaN is not greater than or equal to 0, so it falls on the negative side.
    EXPECT_EQ(MathExtensions::Sign(kNaN), -1);
}

TEST(MathExtensions, RoundOffHalvesAwayFromZeroInFloat32) {
    struct Case {
        float val;
        std::int32_t expected;
    };
    // Half a unit is added away from zero and the fraction is dropped: 2.5 becomes 3.0 and gives
    // 3, while 1.4999 becomes 1.9999 and gives 1.
    const Case cases[] = {
        {0.5f, 1},   {-0.5f, -1}, {0.49f, 0}, {-0.49f, 0}, {2.5f, 3}, {-2.5f, -3},
        {1.4999f, 1}, {0, 0},
        // 0.49999997 + 0.5 rounds to 1.0 in float32, so it rounds up (real arithmetic: 0).
        {0.49999997f, 1},
        // From 2^23 on the float sum is already whole: 2^23 + 1 + 0.5 ties to even.
        {8388608.0f, 8388608}, {8388609.0f, 8388610}, {-8388609.0f, -8388610},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MathExtensions::RoundOff(c.val), c.expected) << "RoundOff(" << c.val << ")";
}

TEST(MathExtensions, TruncationOutsideInt32SaturatesWithoutUndefinedBehaviour) {
    // Converting a float outside the int32 range is undefined in C++, so such values need handling
    // before the cast. They end at the nearer limit, and NaN becomes 0.
    EXPECT_EQ(MathExtensions::RoundOff(3e9f), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(MathExtensions::RoundOff(-3e9f), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(MathExtensions::RoundOff(kNaN), 0);
    EXPECT_EQ(TimingExtensions::ToMillis(std::numeric_limits<float>::infinity()),
              std::numeric_limits<std::int32_t>::max());
    // A float32 this large is whole, so its fraction is 0 even though the whole part does not fit
    // an int32.
    EXPECT_EQ(MathExtensions::WrapAlpha(1e20f), 0.0f);
}

TEST(MathExtensions, GetAlphaIsNotClamped) {
    // (15 - 10) / (20 - 10) is 0.5. Values outside the range continue the line: 25 gives 1.5 and 5
    // gives -0.5.
    EXPECT_EQ(MathExtensions::GetAlpha(15, 10, 20), 0.5f);
    EXPECT_EQ(MathExtensions::GetAlpha(25, 10, 20), 1.5f);
    EXPECT_EQ(MathExtensions::GetAlpha(5, 10, 20), -0.5f);
    // Equal bounds would mean a division by zero; the result is 0 whatever the value.
    EXPECT_EQ(MathExtensions::GetAlpha(3, 4, 4), 0.0f);
}

TEST(MathExtensions, WrapAlphaKeepsTheFraction) {
    EXPECT_EQ(MathExtensions::WrapAlpha(1.25f), 0.25f);
    // Negative values count up from the whole number below: -0.25 lies 0.75 above -1. Whole
    // negatives give 0, not 1.
    EXPECT_EQ(MathExtensions::WrapAlpha(-0.25f), 0.75f);
    EXPECT_EQ(MathExtensions::WrapAlpha(-1.0f), 0.0f);
    EXPECT_EQ(MathExtensions::WrapAlpha(3.0f), 0.0f);
    EXPECT_EQ(MathExtensions::WrapAlpha(0.0f), 0.0f);
    // f + 1 rounds up to exactly 1 for tiny negatives: the result may equal 1.
    EXPECT_EQ(MathExtensions::WrapAlpha(-1e-9f), 1.0f);
    // Just below 1 the float32 values lie about 6e-8 apart. Adding 1 to -2e-8 therefore rounds to
    // 1, while -1e-7 is far enough away to stay below it.
    EXPECT_EQ(MathExtensions::WrapAlpha(-2e-8f), 1.0f);
    EXPECT_LT(MathExtensions::WrapAlpha(-1e-7f), 1.0f);
}

TEST(MathExtensions, WrapIsExactInFloat32) {
    EXPECT_EQ(MathExtensions::Wrap(450, 0, 360), 90.0f);
    EXPECT_EQ(MathExtensions::Wrap(-90, 0, 360), 270.0f);
    // The upper bound itself wraps to the lower one.
    EXPECT_EQ(MathExtensions::Wrap(360, 0, 360), 0.0f);
    EXPECT_EQ(MathExtensions::Wrap(0, 0, 360), 0.0f);
    // A range of no width leaves its one value as the result.
    EXPECT_EQ(MathExtensions::Wrap(5, 2, 2), 2.0f);
    // The distance counts from min: (25 - 10) / 10 is 1.5, and the fraction 0.5 of the width 10
    // puts the result at 15.
    EXPECT_EQ(MathExtensions::Wrap(25, 10, 20), 15.0f);
    // The division rounds: 370/360 is not exact, so the result is 10.000005f, not 10.
    EXPECT_EQ(MathExtensions::Wrap(370, 0, 360), 10.000005f);
    EXPECT_NE(MathExtensions::Wrap(370, 0, 360), 10.0f);
    // Slightly below min lands slightly below max.
    const float below = MathExtensions::Wrap(-0.01f, 0, 360);
    // Real arithmetic gives 359.99; the two bounds leave room for float32 rounding.
    EXPECT_LT(below, 360.0f);
    EXPECT_GT(below, 359.98f);
}

TEST(TimingExtensions, ToMillisRoundsHalvesAwayFromZeroInFloat32) {
    struct Case {
        float seconds;
        std::int32_t expected;
    };
    // Seconds are scaled first and rounded after: 1.2345 s becomes 1234.5 ms and then 1235, while
    // 0.0004999 s stays under half a millisecond and gives 0.
    const Case cases[] = {
        {0.0005f, 1},     {-0.0005f, -1},  {0.0015f, 2},       {-0.0015f, -2},
        {1.2345f, 1235},  {0.0f, 0},       {0.0004999f, 0},    {-0.0004999f, 0},
        {1.5f, 1500},     {-2.0f, -2000},  {123.456f, 123456},
        // 8388.609 s is 8388609 ms in float32, at 2^23: + 0.5 ties to even (8388610).
        {8388.609f, 8388610},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TimingExtensions::ToMillis(c.seconds), c.expected)
            << "ToMillis(" << c.seconds << ")";
}

TEST(TimingExtensions, ToSecondsDividesInFloat32) {
    EXPECT_EQ(TimingExtensions::ToSeconds(1500), 1.5f);
    EXPECT_EQ(TimingExtensions::ToSeconds(0), 0.0f);
    EXPECT_EQ(TimingExtensions::ToSeconds(-250), -0.25f);
    // 1/1000 has no exact float32 form, so the expectation makes the same division.
    EXPECT_EQ(TimingExtensions::ToSeconds(1), 1.0f / 1000.0f);
    // Milliseconds survive the round trip through seconds.
    for (std::int32_t ms : {0, 1, 7, 999, 1001, 16667, 123456, -42})
        EXPECT_EQ(TimingExtensions::ToMillis(TimingExtensions::ToSeconds(ms)), ms) << ms;
}

}  // namespace
