// The showcase played from ShowGlimpse past its video through `glimpse host --trace --fixed-dt
// 0.1`, as the app's host would drive it: the video loads, the playback starts after the ready
// display, the video stretch holds the animation with its fade and the shown picture follows
// the video's clock, the animation takes over after the exit span, a drag turns the view and it
// springs back after a split change.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/io/JsonValue.h"

namespace {

namespace fs = std::filesystem;
using vela::JsonValue;

struct Trace {
    std::vector<JsonValue> lines;
    std::map<int, const JsonValue*> timeline;  // frame -> "timeline" object
    std::map<int, const JsonValue*> view;      // frame -> "view" object
    int exitCode = -1;

    std::optional<int> FirstCallback(const std::string& in_name) const {
        for (const auto& line : lines)
            if (const JsonValue* c = line.Find("callback"); c && c->AsString() == in_name) return line.Find("frame")->AsInt();
        return std::nullopt;
    }
    std::vector<int> EventFrames(const std::string& in_name, std::optional<bool> in_arg = std::nullopt) const {
        std::vector<int> frames;
        for (const auto& line : lines) {
            const JsonValue* e = line.Find("event");
            if (!e || e->AsString() != in_name) continue;
            if (in_arg && (line.Find("args")->Size() != 1 || (*line.Find("args"))[0].AsBool() != *in_arg)) continue;
            frames.push_back(static_cast<int>(line.Find("frame")->AsInt()));
        }
        return frames;
    }
    double Number(int in_frame, const char* in_key) const { return timeline.at(in_frame)->Find(in_key)->AsDouble(); }
    bool Flag(int in_frame, const char* in_key) const { return timeline.at(in_frame)->Find(in_key)->AsBool(); }
    double Yaw(int in_frame) const { return (*view.at(in_frame)->Find("orbitEuler"))[1].AsDouble(); }
};

Trace RunHost(const std::string& in_script, const fs::path& in_scratch) {
    const fs::path program = fs::path(GLIMPSE_BINARY_DIR) / "glimpse";
    const fs::path input = in_scratch / "stdin.txt";
    const fs::path output = in_scratch / "stdout.jsonl";
    std::ofstream(input) << in_script;
    // Unpaced frames are fast and the download runs in real time: the frame limit only stops
    // a run whose Close line never comes.
    std::string command = "timeout 120 '";
    command += program.string();
    command += "' host --trace --fixed-dt 0.1 --unpaced --frames 5000000 --data-dir '";
    command += (in_scratch / "data").string();
    command += "' <'";
    command += input.string();
    command += "' >'";
    command += output.string();
    command += "' 2>/dev/null";
    const int status = std::system(command.c_str());
    Trace trace;
    trace.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(output);
    for (std::string line; std::getline(in, line);) trace.lines.push_back(JsonValue::Parse(line));
    for (const auto& line : trace.lines) {
        const int frame = line.Find("frame") ? static_cast<int>(line.Find("frame")->AsInt()) : -1;
        if (const JsonValue* t = line.Find("timeline")) trace.timeline[frame] = t;
        if (const JsonValue* v = line.Find("view")) trace.view[frame] = v;
    }
    return trace;
}

class ShowcasePlaybackTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_scratch = fs::temp_directory_path() / ("glimpse-showcase-play-" + std::to_string(::getpid()));
        fs::create_directories(m_scratch);
    }
    void TearDown() override { fs::remove_all(m_scratch); }
    fs::path m_scratch;
};

TEST_F(ShowcasePlaybackTest, PlaysFromShowGlimpsePastTheVideoWithDragAndSpringBack) {
    const fs::path showcase = fs::path(GLIMPSE_SOURCE_DIR) / "examples/showcase";
    // Screen 540x960 after the start-up halving: a quarter of the width is 135 pixels.
    std::string script = "@0 ShowGlimpse\t";
    script += showcase.string();
    script += "\n@velaVideoLoaded+80 Drag\t270,480,405,480,5\n"
              "@velaVideoLoaded+95 Tap\tSeekForward\n"
              "@velaVideoLoaded+105 Close\n";
    const Trace trace = RunHost(script, m_scratch);
    ASSERT_EQ(trace.exitCode, 0);

    const std::optional<int> loaded = trace.FirstCallback("velaSceneLoaded");
    const std::optional<int> video = trace.FirstCallback("velaVideoLoaded");
    ASSERT_TRUE(loaded && video);
    EXPECT_FALSE(trace.FirstCallback("velaSceneLoadingFailed"));
    // The fixed-step run waits for the preparation: the video is ready on the next frame.
    EXPECT_EQ(*video, *loaded + 1);
    EXPECT_TRUE(trace.Flag(*video, "videoReady"));
    EXPECT_EQ(trace.view.at(*video)->Find("spinner")->AsString(), "ready");
    EXPECT_EQ(trace.view.at(*video)->Find("ringGaps")->AsInt(), 3);
    EXPECT_EQ(trace.view.at(*video)->Find("icon")->AsString(), "play");

    // The ready display lasts 0.5 s of frame time, then the playback starts.
    const std::vector<int> unpaused = trace.EventFrames("OnPauseChanged", false);
    ASSERT_FALSE(unpaused.empty());
    EXPECT_EQ(unpaused.front(), *video + 5);
    EXPECT_TRUE(trace.Flag(unpaused.front() - 1, "paused"));
    EXPECT_FALSE(trace.Flag(unpaused.front(), "paused"));
    EXPECT_EQ(trace.view.at(unpaused.front())->Find("icon")->AsString(), "pause");

    // The (first) video stretch.
    int first = -1, last = -1;
    for (const auto& [frame, t] : trace.timeline) {
        if (t->Find("videoPlaying")->AsBool()) {
            if (first < 0) first = frame;
            last = frame;
        } else if (first >= 0) {
            break;
        }
    }
    ASSERT_GT(first, 0);
    const double held = trace.Number(first, "time");
    const double before = trace.Number(first - 1, "time");
    EXPECT_LT(before, held);
    const std::vector<double> fadeIn{0.2, 0.4, 0.6, 0.8, 1.0};
    for (std::size_t i = 0; i < fadeIn.size(); ++i)
        EXPECT_NEAR(trace.Number(first + static_cast<int>(i), "videoAlpha"), fadeIn[i], 1e-5) << "frame " << i;
    for (int frame = first; frame <= last; ++frame) {
        SCOPED_TRACE(frame);
        EXPECT_DOUBLE_EQ(trace.Number(frame, "time"), held);
        const double videoTime = trace.Number(frame, "videoTime");
        const double picture = trace.Number(frame, "videoFrame");
        EXPECT_LE(std::fabs(videoTime - picture), 1.0 / 30.0 + 1e-6);
    }
    // 3 s of video at 0.1 s a frame; the fade out over the last half second.
    EXPECT_EQ(last - first + 1, 30);
    EXPECT_NEAR(trace.Number(last - 2, "videoAlpha"), 0.6, 1e-5);
    EXPECT_NEAR(trace.Number(last, "videoAlpha"), 0.2, 1e-5);
    // The camera pulls back while the video shows and comes forward again.
    const double zBefore = (*trace.view.at(first)->Find("cameraLocalPosition"))[2].AsDouble();
    const double zDuring = (*trace.view.at(last)->Find("cameraLocalPosition"))[2].AsDouble();
    EXPECT_DOUBLE_EQ(zBefore, -2.5);
    EXPECT_LT(zDuring, -3.3);
    EXPECT_NEAR(trace.view.at(first)->Find("cameraFov")->AsDouble(), 91.4928, 1e-3);  // 60 degrees across, portrait

    // The hand-back: the exit span's end plus the frame's advance, the video hidden, the
    // player rewound and paused.
    const int after = last + 1;
    EXPECT_FALSE(trace.Flag(after, "videoPlaying"));
    EXPECT_EQ(trace.Number(after, "videoAlpha"), 0.0);
    EXPECT_EQ(trace.Number(after, "videoTime"), 0.0);
    EXPECT_GT(trace.Number(after, "time"), held + 1.0);
    EXPECT_NEAR(trace.Number(after + 1, "time") - trace.Number(after, "time"), 0.1, 1e-5);
    // On the combined timeline the frame that ends the video also carries the animation on.
    EXPECT_NEAR(trace.Number(after, "sequenceTime"), trace.Number(last, "sequenceTime") + 0.2, 1e-4);

    // The drag: a quarter of the screen width turns the view by the whole yaw bound, which
    // holds after the drag until the split changes during playback.
    const int dragStart = *video + 80;
    ASSERT_GT(dragStart, last + 1);
    EXPECT_NEAR(trace.Yaw(dragStart - 1), 0.0, 1e-3);
    EXPECT_NEAR(trace.Yaw(dragStart + 5), 30.0, 1e-3);
    EXPECT_NEAR(trace.Yaw(dragStart + 10), 30.0, 1e-3);
    const int seek = *video + 95;
    EXPECT_NEAR(trace.Yaw(seek - 1), 30.0, 1e-3);
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(trace.Yaw(seek + k), 25.0 - 5.0 * k, 1e-2) << "frame " << k;
    EXPECT_NEAR(trace.Yaw(seek + 8), 0.0, 1e-3);
}

}  // namespace
