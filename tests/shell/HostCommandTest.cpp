// `glimpse host` as a host drives it: messages on stdin at given frames, callbacks and the
// trace as JSON lines on stdout, exit codes.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/io/JsonValue.h"
#include "shell/ViewerTestSupport.h"
#include "support/GlimpseRun.h"

namespace glimpse::test {
namespace {

namespace fs = std::filesystem;

struct HostRun {
    int exitCode = -1;
    std::vector<std::string> lines;
};

class HostCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(glimpsetest::GlimpseProgram()));
        m_folder = fs::temp_directory_path() / ("glimpse-host-cmd-" + std::to_string(::getpid()));
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        WriteFile(m_folder / "glimpses" / "local" / "recipe_default.json", TimelineRecipeJson());
    }
    void TearDown() override { fs::remove_all(m_folder); }

    // `glimpse inspect` on the local recipe; its "timeline" block.
    vela::JsonValue InspectTimeline(const std::string& in_args) {
        glimpsetest::RunOptions options;
        options.timeoutSeconds = 20;
        const glimpsetest::GlimpseRun run = glimpsetest::RunGlimpse(
            "inspect " + glimpsetest::Quote(m_folder / "glimpses" / "local" / "recipe_default.json") + " " + in_args,
            m_folder, options);
        const vela::JsonValue root = vela::JsonValue::Parse(run.out);
        const vela::JsonValue* timeline = root.Find("timeline");
        return timeline ? *timeline : vela::JsonValue{};
    }

    HostRun Run(const std::string& in_args, const std::string& in_stdin) {
        glimpsetest::RunOptions options;
        options.stdinText = in_stdin;
        options.timeoutSeconds = 20;
        const glimpsetest::GlimpseRun ran = glimpsetest::RunGlimpse(
            "host --data-dir " + glimpsetest::Quote(m_folder / "data") + " " + in_args, m_folder, options);
        HostRun run;
        run.exitCode = ran.exitCode;
        std::istringstream lines(ran.out);
        for (std::string line; std::getline(lines, line);) run.lines.push_back(line);
        return run;
    }
    static std::vector<std::string> Matching(const HostRun& in_run, const std::string& in_text) {
        std::vector<std::string> found;
        for (const auto& line : in_run.lines)
            if (line.find(in_text) != std::string::npos) found.push_back(line);
        return found;
    }
    std::string LocalRoot() const { return (m_folder / "glimpses" / "local").string(); }

    fs::path m_folder;
};

TEST_F(HostCommandTest, UsageErrorsExitWith2AndPrintNothing) {
    for (const char* args : {"--resolution 10", "--resolution 0x5", "--fixed-dt 0", "--setting nokey",
                             "--setting noSuchKey=1", "--frames -1", "--no-such-option", "--video-mode half"}) {
        const HostRun run = Run(std::string(args) + " --frames 1", "");
        EXPECT_EQ(run.exitCode, 2) << args;
        EXPECT_TRUE(run.lines.empty()) << args;
    }
}

TEST_F(HostCommandTest, LoadsAGlimpseAndExitsOnTheFirstNamedCallback) {
    const HostRun run = Run("--fixed-dt 0.01 --unpaced --exit-on velaSceneLoaded,velaSceneLoadingFailed --frames 1000000",
                            "ShowGlimpse\t" + LocalRoot() + "\n");
    ASSERT_EQ(run.exitCode, 0);
    ASSERT_EQ(run.lines.size(), 2u);
    EXPECT_EQ(run.lines[0], R"({"frame":0,"callback":"velaEngineReady","args":[]})");
    EXPECT_NE(run.lines[1].find(R"("callback":"velaSceneLoaded","args":[]})"), std::string::npos);
}

TEST_F(HostCommandTest, EndsAtItsLastFrameWhileTheHostKeepsStdinOpen) {
    // The host wrote one message and keeps the pipe open without writing more: the stdin
    // reader waits for input, and the run must still end (exit 0, under the sanitizers
    // without a leak or race report) once its frames are done.
    glimpsetest::GlimpseProcess::Options options;
    options.readFirstLine = false;
    options.stdinPipe = true;
    glimpsetest::GlimpseProcess host(
        {"host", "--data-dir", (m_folder / "data").string(), "--fixed-dt", "0.01", "--frames", "60"}, options);
    ASSERT_TRUE(host.Started());
    ASSERT_TRUE(host.WriteStdin(fmt::format("@1 ShowGlimpse\t{}\n", LocalRoot())));
    EXPECT_EQ(host.Wait(20), 0) << "glimpse host did not end by itself while stdin stayed open";
}

TEST_F(HostCommandTest, MessagesAtFramesDriveTheTimelineAndTheTraceShowsIt) {
    // Paced at 10 ms a frame the local load ends within about 40 frames (the bar's third of
    // a second); then play, seek forward, close and clear.
    const std::string input = "@2 ShowGlimpse\t" + LocalRoot() +
                              "\n@80 Tap\tPlayPause\n@90 Tap\tSeekForward\n@95 CloseGlimpse\n@100 ClearGlimpse\n@130 Close\n";
    const HostRun run = Run("--fixed-dt 0.01 --trace --frames 500", input);
    ASSERT_EQ(run.exitCode, 0);
    const auto timelines = Matching(run, R"("timeline":)");
    ASSERT_EQ(timelines.size(), 131u);  // frames 0..130, the run ends with the frame of Close
    EXPECT_EQ(timelines.front().rfind(R"({"frame":0,"timeline":)", 0), 0u);
    EXPECT_EQ(timelines.back().rfind(R"({"frame":130,"timeline":)", 0), 0u);
    EXPECT_EQ(Matching(run, R"({"frame":2,"level":"Log","message":"ShowGlimpse: )").size(), 1u);
    const auto loaded = Matching(run, R"("callback":"velaSceneLoaded")");
    ASSERT_EQ(loaded.size(), 1u);
    // The load's phase line, once, in the frame that loaded it; nothing is drawn here.
    const auto phases = Matching(run, R"("load":{)");
    ASSERT_EQ(phases.size(), 1u);
    const std::regex number("[0-9][0-9.e+-]*");
    const std::string shape = std::regex_replace(phases[0], number, "N");
    EXPECT_EQ(shape, R"({"frame":N,"load":{"recipeMs":N,"downloadMs":N,"decodeMs":N,"decodeCpuMs":N,"buildMs":N,)"
                     R"("uploadMs":null,"firstFrameMs":null,"worstFrameMs":N,"bytes":N,"assets":N,"cacheHits":N}})");
    EXPECT_EQ(phases[0].substr(0, phases[0].find(',')), loaded[0].substr(0, loaded[0].find(',')));
    EXPECT_NE(phases[0].find(R"("bytes":0,"assets":0,"cacheHits":0)"), std::string::npos) << phases[0];
    EXPECT_EQ(Matching(run, R"({"frame":80,"event":"OnPauseChanged","args":[false]})").size(), 1u);
    // Frame 89 plays inside the first split; the seek at the start of frame 90 lands on the
    // second, and that frame's advance carries it 10 ms on.
    EXPECT_NE(timelines[89].find(R"("time":0.09)"), std::string::npos) << timelines[89];
    EXPECT_NE(timelines[89].find(R"("split":0,"paused":false)"), std::string::npos) << timelines[89];
    EXPECT_EQ(Matching(run, R"({"frame":90,"event":"OnCurrentSplitChanged","args":[]})").size(), 1u);
    EXPECT_NE(timelines[90].find(R"("split":1)"), std::string::npos) << timelines[90];
    EXPECT_NE(timelines[90].find(R"("time":3.01,)"), std::string::npos) << timelines[90];
    EXPECT_NE(timelines[90].find(R"("fraction":0.334)"), std::string::npos) << timelines[90];
    const auto closed = Matching(run, R"("callback":"velaSceneClosed")");
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].rfind(R"({"frame":95,"callback":"velaSceneClosed","args":["100","0"]})", 0), 0u) << closed[0];
    const auto reset = Matching(run, R"("callback":"velaSceneReset")");
    ASSERT_EQ(reset.size(), 1u);
    EXPECT_EQ(reset[0].rfind(R"({"frame":)", 0), 0u);
}

// Lines relative to a callback wait for it, even in an unpaced run; bad lines are warned about.
TEST_F(HostCommandTest, CallbackRelativeLinesAndBadDragsAndModes) {
    const HostRun run = Run("--fixed-dt 0.01 --unpaced --trace --frames 100 --video-mode none",
                            "@0 Drag\t1,2,3\n"
                            "@velaSceneLoaded+2 Tap\tPlayPause\n"
                            "@velaEngineReady+5 Close\n"
                            "@velaNothing0 Close\n");
    ASSERT_EQ(run.exitCode, 0);
    // velaEngineReady is sent while the scene is set up (frame 0): Close comes at frame 5.
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.back().rfind(R"({"frame":5,)", 0), 0u) << run.lines.back();
    EXPECT_EQ(Matching(run, "bad drag (x1,y1,x2,y2,frames): 1,2,3").size(), 1u);
    EXPECT_EQ(Matching(run, "unreadable message line: @velaNothing0 Close").size(), 1u);
    EXPECT_TRUE(Matching(run, R"("event":"OnPauseChanged")").empty());  // no load: the Tap never came
    EXPECT_EQ(Matching(run, R"("view":{"screen":[540,960])").size(), 6u);
}

TEST_F(HostCommandTest, InspectPrintsTheControllersTimeline) {
    struct Case {
        const char* args;
        std::vector<std::int64_t> adjusted;  // videoAdjustedMs of the three splits
        double total;
    };
    const Case cases[] = {
        {"", {0, 3000, 6000}, 8},
        {"--video-length 10", {0, 3000, 14000}, 18},
        {"--video-length 10 --video-mode none", {0, 3000, 6000}, 8},
        // A landscape screen sees no video spans: the enter span counts as starting at 0, so the
        // video comes first and replaces nothing.
        {"--video-length 10 --resolution 1920x1080", {10000, 13000, 16000}, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const vela::JsonValue timeline = InspectTimeline(c.args);
        ASSERT_TRUE(timeline.IsObject());
        ASSERT_EQ(timeline.Find("playable")->Size(), 2u);
        EXPECT_EQ((*timeline.Find("playable"))[0].AsString(), "Complete");
        EXPECT_EQ(timeline.Find("longest")->AsString(), "Complete");
        EXPECT_EQ(timeline.Find("current")->AsString(), "Complete");
        const vela::JsonValue& splits = *timeline.Find("splits");
        ASSERT_EQ(splits.Size(), c.adjusted.size());
        for (std::size_t i = 0; i < splits.Size(); ++i)
            EXPECT_EQ(splits[i].Find("videoAdjustedMs")->AsInt(), c.adjusted[i]) << i;
        EXPECT_EQ(splits[2].Find("endVideoAdjustedMs")->AsInt(), static_cast<std::int64_t>(c.total * 1000));
        EXPECT_DOUBLE_EQ(timeline.Find("totalDurationSeconds")->AsDouble(), c.total);
    }
}

}  // namespace
}  // namespace glimpse::test
