// Keeping an animation's clock inside its length by its wrap mode.
#include <gtest/gtest.h>

#include <limits>

#include "animation/RecipeAnimator.h"

namespace {

using kilnworks::recipe::datatypes::RecipeAnimation;
using kilnworks::recipe::datatypes::RecipeAnimationWrapMode;
using kilnworks::viewer::RecipeAnimator;

// Runs the animator's clock wrapping on single time values and records what came out: the new
// time, the play direction and how often each callback ran. Lengths are given in milliseconds but
// times in seconds, so a length of 2000 wraps at 2. The cases cover each wrap mode around the end
// of the animation, then times that are negative, huge, infinite or NaN.
struct WrapResult {
    float time;
    bool reversed;
    int finished;
    int looped;
};

// The time and direction are passed by reference and changed in place, so the result starts out
// holding the inputs. The lambdas count calls rather than set a flag, because one update can loop
// several times.
WrapResult Wrap(RecipeAnimationWrapMode in_mode, int in_lengthMs, float in_time, bool in_reversed = false) {
    RecipeAnimation animation("a");
    animation.wrapMode = in_mode;
    animation.lengthMillis = in_lengthMs;
    WrapResult r{in_time, in_reversed, 0, 0};
    RecipeAnimator::UpdateCurrentTimeWrapping(&animation, r.time, r.reversed, [&] { ++r.finished; }, [&] { ++r.looped; });
    return r;
}

using M = RecipeAnimationWrapMode;

// Each pass over the end takes one length off: looping 4.5 s over 2 s leaves 0.5 with two loop
// calls. Ping-pong flips the direction per pass instead, so 3 s ends reversed at 1, and 5 s ends
// at 1 with the direction back where it began. Zero length gives time 0 in every mode.
TEST(CurveTimeWrappingTest, EveryModeBeforeAtAndPastTheEnd) {
    struct Case {
        const char* what;
        M mode;
        int lengthMs;
        float time;
        bool reversed;
        WrapResult expected;
    } cases[] = {
        {"inside: untouched", M::Loop, 2000, 1.5f, false, {1.5f, false, 0, 0}},
        {"once past the end", M::Once, 2000, 2.1f, false, {2, false, 1, 0}},
        {"once at the end stays", M::Once, 2000, 2, false, {2, false, 1, 0}},
        {"once, zero length", M::Once, 0, 0.5f, false, {0, false, 1, 0}},
        {"clamp past the end", M::ClampToEnd, 2000, 9, false, {2, false, 0, 0}},
        {"clamp at the end", M::ClampToEnd, 2000, 2, false, {2, false, 0, 0}},
        {"clamp, zero length", M::ClampToEnd, 0, 3, false, {0, false, 0, 0}},
        {"loop at the end wraps to 0", M::Loop, 2000, 2, false, {0, false, 0, 1}},
        {"loop twice", M::Loop, 2000, 4.5f, false, {0.5f, false, 0, 2}},
        {"loop, zero length", M::Loop, 0, 3, false, {0, false, 0, 1}},
        {"ping-pong once", M::PingPong, 2000, 3, false, {1, true, 0, 0}},
        {"ping-pong twice", M::PingPong, 2000, 5, false, {1, false, 0, 0}},
        {"ping-pong from reversed", M::PingPong, 2000, 3, true, {1, false, 0, 0}},
        {"ping-pong at the end", M::PingPong, 2000, 2, false, {0, true, 0, 0}},
        {"ping-pong, zero length", M::PingPong, 0, 3, false, {0, false, 0, 0}},
        {"unknown mode acts as once", static_cast<M>(17), 2000, 2.5f, false, {2, false, 1, 0}},
    };
    for (const auto& c : cases) {
        const WrapResult r = Wrap(c.mode, c.lengthMs, c.time, c.reversed);
        EXPECT_FLOAT_EQ(r.time, c.expected.time) << c.what;
        EXPECT_EQ(r.reversed, c.expected.reversed) << c.what;
        EXPECT_EQ(r.finished, c.expected.finished) << c.what;
        EXPECT_EQ(r.looped, c.expected.looped) << c.what;
    }
}

TEST(CurveTimeWrappingTest, NegativeTimeOrNoAnimationGivesZeroWithoutCallbacks) {
    for (M mode : {M::Once, M::Loop, M::PingPong, M::ClampToEnd}) {
        // Starts reversed, so a direction that was reset to forward would be noticed.
        const WrapResult r = Wrap(mode, 2000, -0.25f, true);
        EXPECT_EQ(r.time, 0);
        EXPECT_TRUE(r.reversed);  // the direction is left alone
        EXPECT_EQ(r.finished + r.looped, 0);
    }
    float time = 5;
    bool reversed = false;
    RecipeAnimator::UpdateCurrentTimeWrapping(nullptr, time, reversed);
    EXPECT_EQ(time, 0);
}

TEST(CurveTimeWrappingTest, OnceCallsBackOnEveryUpdateAtTheEnd) {
    int finished = 0;
    float time = 3;
    // The first call pulls 3 back to 2, and the next two find the time exactly at the end and
    // still report it. A finish handler must therefore cope with repeated calls.
    for (int i = 0; i < 3; ++i) RecipeAnimator::UpdateCurrentTimeWrapping_Once(2, time, [&] { ++finished; });
    EXPECT_EQ(time, 2);
    EXPECT_EQ(finished, 3);
}

TEST(CurveTimeWrappingTest, WildTimesEndWithoutStallingTheFrame) {
    // A subtraction that no longer changes the time (huge or infinite) must not loop forever.
    for (float wild : {1e30f, std::numeric_limits<float>::infinity(), 3e9f}) {
        // Near 3e9 neighbouring floats are 256 apart, so taking off 2 s changes nothing. Only the
        // range is checked, as no meaningful remainder is left at such sizes.
        WrapResult r = Wrap(M::Loop, 2000, wild);
        EXPECT_GE(r.time, 0) << wild;
        EXPECT_LT(r.time, 2) << wild;
        r = Wrap(M::PingPong, 7, wild);
        EXPECT_GE(r.time, 0) << wild;
        EXPECT_LT(r.time, 0.007f) << wild;
    }
    // A NaN time is neither before nor past the end; it is left as it is.
    const WrapResult r = Wrap(M::Loop, 2000, std::numeric_limits<float>::quiet_NaN());
    // NaN is the only float value that differs from itself.
    EXPECT_TRUE(r.time != r.time);
}

}  // namespace
