// `glimpse host` as a host drives it: messages on stdin at given frames, callbacks and the
// trace as JSON lines on stdout, exit codes.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/io/JsonValue.h"
#include "shell/ViewerTestSupport.h"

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
        m_binary = fs::path(GLIMPSE_BINARY_DIR) / "glimpse";
        if (!fs::exists(m_binary)) GTEST_SKIP() << "the glimpse program is not built";
        m_folder = fs::temp_directory_path() / ("glimpse-host-cmd-" + std::to_string(::getpid()));
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        WriteFile(m_folder / "glimpses" / "local" / "recipe_default.json", TimelineRecipeJson());
    }
    void TearDown() override { fs::remove_all(m_folder); }

    // `glimpse inspect` on the local recipe; its "timeline" block.
    vela::JsonValue InspectTimeline(const std::string& in_args) {
        const std::string command = "timeout 20 " + m_binary.string() + " inspect " +
                                    (m_folder / "glimpses" / "local" / "recipe_default.json").string() + " " + in_args +
                                    " 2>/dev/null";
        std::string text;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) return {};
        for (int c; (c = std::fgetc(pipe)) != EOF;) text += static_cast<char>(c);
        ::pclose(pipe);
        const vela::JsonValue root = vela::JsonValue::Parse(text);
        const vela::JsonValue* timeline = root.Find("timeline");
        return timeline ? *timeline : vela::JsonValue{};
    }

    HostRun Run(const std::string& in_args, const std::string& in_stdin) {
        const fs::path input = m_folder / "stdin.txt";
        std::ofstream(input, std::ios::binary) << in_stdin;
        const std::string command = "timeout 20 " + m_binary.string() + " host --data-dir " + (m_folder / "data").string() +
                                    " " + in_args + " < " + input.string() + " 2>/dev/null";
        HostRun run;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) return run;
        std::string line;
        for (int c; (c = std::fgetc(pipe)) != EOF;) {
            if (c == '\n') {
                run.lines.push_back(line);
                line.clear();
            } else {
                line += static_cast<char>(c);
            }
        }
        const int status = ::pclose(pipe);
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return run;
    }
    static std::vector<std::string> Matching(const HostRun& in_run, const std::string& in_text) {
        std::vector<std::string> found;
        for (const auto& line : in_run.lines)
            if (line.find(in_text) != std::string::npos) found.push_back(line);
        return found;
    }
    std::string LocalRoot() const { return (m_folder / "glimpses" / "local").string(); }

    fs::path m_binary;
    fs::path m_folder;
};

TEST_F(HostCommandTest, UsageErrorsExitWith2AndPrintNothing) {
    for (const char* args : {"--resolution 10", "--resolution 0x5", "--fixed-dt 0", "--setting nokey",
                             "--setting noSuchKey=1", "--frames -1", "--no-such-option"}) {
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
    int input[2];
    ASSERT_EQ(::pipe(input), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_addclose(&actions, input[1]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string dataDir = (m_folder / "data").string();
    std::vector<std::string> args = {m_binary.string(), "host", "--data-dir", dataDir, "--fixed-dt", "0.01",
                                     "--frames", "60"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, m_binary.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ASSERT_EQ(spawned, 0);
    const std::string show = "@1 ShowGlimpse\t" + LocalRoot() + "\n";
    ASSERT_EQ(::write(input[1], show.data(), show.size()), static_cast<ssize_t>(show.size()));

    int status = 0;
    pid_t ended = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (ended == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    ::close(input[1]);
    ASSERT_NE(ended, 0) << "glimpse host did not end while stdin stayed open";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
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
    EXPECT_EQ(Matching(run, R"("callback":"velaSceneLoaded")").size(), 1u);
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
