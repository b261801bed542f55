#pragma once
// Frame time. The Application advances it at the start of every frame. With a fixed step every
// frame's delta is exactly that step (deterministic headless runs and tests); without one the
// delta is the wall-clock time since the previous frame (capped at MaximumDeltaTime).
#include <optional>

namespace vela {

class Time {
public:
    // Scaled frame delta in seconds (0 before the first frame).
    static float DeltaTime();
    static float UnscaledDeltaTime();
    // Wall-clock seconds since the engine started.
    static double RealtimeSinceStartup();
    // Seconds of a steady clock from an arbitrary origin; safe on any thread (spans measured
    // across threads, such as a load's phases and its decodes, use this one clock).
    static double MonotonicSeconds();
    // Scaled seconds since the level (scene) was loaded or the time was reset.
    static float TimeSinceLevelLoad();
    // Scaled seconds since start-up, advanced per frame.
    static float TimeSinceStartup();
    // Frames begun so far (1 during the first frame).
    static int FrameCount();

    static void SetFixedStep(std::optional<float> in_seconds);
    static std::optional<float> FixedStep();
    static float TimeScale();
    static void SetTimeScale(float in_scale);
    static float MaximumDeltaTime();
    static void SetMaximumDeltaTime(float in_seconds);

    // Level time back to 0 (a new level).
    static void ResetLevelTime();
    // Everything back to the start-up state except the wall clock and the fixed step (tests).
    static void Reset();

    // Called by the Application at the start of a frame.
    static void BeginFrame();
};

}  // namespace vela
