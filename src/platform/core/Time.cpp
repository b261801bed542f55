/*
 * Holds the frame clock in one static record that BeginFrame advances and the getters read, so
 * time values other than the two wall-clock ones stay constant within a frame. BeginFrame picks
 * the unscaled delta first, then derives the scaled delta and adds it to both running totals.
 */
#include "platform/core/Time.h"

#include <algorithm>
#include <chrono>

namespace vela {

namespace {

using Clock = std::chrono::steady_clock;

struct TimeData {
    Clock::time_point startup = Clock::now();
    Clock::time_point lastFrame{};
    bool hasLastFrame = false;
    float deltaTime = 0;
    float unscaledDeltaTime = 0;
    float levelTime = 0;
    float time = 0;
    int frameCount = 0;
    std::optional<float> fixedStep;
    float timeScale = 1;
    float maximumDeltaTime = 1.0f / 3.0f;
};

TimeData& Data() {
    static TimeData s_data;
    return s_data;
}

// The first frame has no previous one to measure from: it counts as one frame at 60 Hz.
constexpr float kFirstFrameDelta = 1.0f / 60.0f;

}  // namespace

float Time::DeltaTime() { return Data().deltaTime; }
float Time::UnscaledDeltaTime() { return Data().unscaledDeltaTime; }
double Time::MonotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double Time::RealtimeSinceStartup() {
    return std::chrono::duration<double>(Clock::now() - Data().startup).count();
}
float Time::TimeSinceLevelLoad() { return Data().levelTime; }
float Time::TimeSinceStartup() { return Data().time; }
int Time::FrameCount() { return Data().frameCount; }

void Time::SetFixedStep(std::optional<float> in_seconds) {
    // Written as a negated comparison so that NaN, like a negative step, becomes 0.
    if (in_seconds && !(*in_seconds >= 0)) in_seconds = 0.0f;
    Data().fixedStep = in_seconds;
}
std::optional<float> Time::FixedStep() { return Data().fixedStep; }
float Time::TimeScale() { return Data().timeScale; }
void Time::SetTimeScale(float in_scale) { Data().timeScale = in_scale >= 0 ? in_scale : 0.0f; }
float Time::MaximumDeltaTime() { return Data().maximumDeltaTime; }
void Time::SetMaximumDeltaTime(float in_seconds) { Data().maximumDeltaTime = in_seconds > 0 ? in_seconds : 1.0f / 3.0f; }

void Time::ResetLevelTime() { Data().levelTime = 0; }

void Time::Reset() {
    TimeData& d = Data();
    // Makes the next measured frame count as a first one, rather than spanning the time since
    // before the reset.
    d.hasLastFrame = false;
    d.deltaTime = d.unscaledDeltaTime = d.levelTime = d.time = 0;
    d.frameCount = 0;
    d.timeScale = 1;
    d.maximumDeltaTime = 1.0f / 3.0f;
}

void Time::BeginFrame() {
    TimeData& d = Data();
    Clock::time_point now = Clock::now();
    ++d.frameCount;
    if (d.fixedStep) {
        d.unscaledDeltaTime = *d.fixedStep;
    } else if (!d.hasLastFrame) {
        d.unscaledDeltaTime = kFirstFrameDelta;
    } else {
        float real = std::chrono::duration<float>(now - d.lastFrame).count();
        // The cap applies before the scale: after a 2 s stall with a cap of 1/3 and a scale of
        // 0.5, the unscaled delta is 1/3 and the scaled one 1/6.
        d.unscaledDeltaTime = std::clamp(real, 0.0f, d.maximumDeltaTime);
    }
    // Recorded under a fixed step too, so that measuring starts from the latest frame once the
    // step is removed.
    d.lastFrame = now;
    d.hasLastFrame = true;
    d.deltaTime = d.unscaledDeltaTime * d.timeScale;
    d.levelTime += d.deltaTime;
    d.time += d.deltaTime;
}

}  // namespace vela
