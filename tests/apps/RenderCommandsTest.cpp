// `glimpse render` and `glimpse play` run as a user runs them: the bundled showcase rendered
// headlessly (frames, contact sheet, MP4, the last JSON line, exit codes, determinism), and the
// desktop window under a virtual X server, driven through stdin (a drag across the window and
// screenshots read back by the program).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/io/ImageDecoder.h"
#include "platform/io/JsonValue.h"
#include "platform/ui/PointerDispatcher.h"
#include "shell/CameraOrbitController.h"
#include "support/GlimpseRun.h"

namespace {

namespace fs = std::filesystem;
using glimpsetest::Quote;
using glimpsetest::ReadWholeFile;
using glimpsetest::RunGlimpse;

const fs::path kShowcase = fs::path(GLIMPSE_SOURCE_DIR) / "examples/showcase";

fs::path Scratch(const std::string& in_name) {
    const fs::path dir = fs::path(GLIMPSE_BINARY_DIR) / "test-scratch" / in_name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::string LastLine(const std::string& in_text) {
    std::string text = in_text;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    const std::size_t nl = text.rfind('\n');
    return nl == std::string::npos ? text : text.substr(nl + 1);
}

struct Decoded {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
};

Decoded DecodePng(const fs::path& in_path) {
    const std::string bytes = ReadWholeFile(in_path);
    Decoded out;
    auto allocate = [&](int in_w, int in_h) {
        out.rgba.resize(static_cast<std::size_t>(in_w) * in_h * 4);
        return out.rgba.data();
    };
    const auto result = vela::ImageDecoder::Decode(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), allocate);
    EXPECT_TRUE(result.Succeeded()) << in_path << ": " << result.message;
    out.width = result.width;
    out.height = result.height;
    return out;
}

// Mean absolute channel difference of two pictures of one size.
double MeanDifference(const Decoded& in_a, const Decoded& in_b) {
    EXPECT_EQ(in_a.rgba.size(), in_b.rgba.size());
    if (in_a.rgba.size() != in_b.rgba.size() || in_a.rgba.empty()) return 1e9;
    double sum = 0;
    for (std::size_t i = 0; i < in_a.rgba.size(); ++i) sum += std::abs(int(in_a.rgba[i]) - int(in_b.rgba[i]));
    return sum / static_cast<double>(in_a.rgba.size());
}

TEST(RenderCommand, RendersTheShowcaseIntoFramesAContactSheetAndAnMp4) {
    const fs::path scratch = Scratch("render-showcase");
    const fs::path out = scratch / "out";
    const auto run = RunGlimpse("render " + Quote(kShowcase) + " --out " + Quote(out) +
                                    " --size 320x180 --fps 10 --seconds 1.5 --mp4 --data-dir " + Quote(scratch / "data"),
                                scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("\"callback\":\"velaSceneLoaded\""), std::string::npos);
    const vela::JsonValue last = vela::JsonValue::Parse(LastLine(run.out));
    ASSERT_TRUE(last.Find("frames") && last.Find("meanMsPerFrame") && last.Find("out")) << LastLine(run.out);
    EXPECT_EQ(last.Find("frames")->AsInt(), 15);
    EXPECT_GT(last.Find("meanMsPerFrame")->AsDouble(), 0);
    EXPECT_EQ(last.Find("out")->AsString(), out.string());
    // The loading frames' uploads, on stderr (stdout's last line stays the summary).
    EXPECT_NE(run.err.find("Uploads: worst loading frame "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(" ms (budget 8.00 ms) over "), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("Uploads:"), std::string::npos);
    // The load's phase line comes once, before the last line, with the drawn frame's figures.
    const std::size_t phaseAt = run.out.find("\"load\":{");
    ASSERT_NE(phaseAt, std::string::npos);
    EXPECT_EQ(run.out.find("\"load\":{", phaseAt + 1), std::string::npos);
    const std::size_t lineStart = run.out.rfind('\n', phaseAt) + 1;
    const vela::JsonValue phaseLine = vela::JsonValue::Parse(run.out.substr(lineStart, run.out.find('\n', phaseAt) - lineStart));
    const vela::JsonValue* phases = phaseLine.Find("load");
    ASSERT_TRUE(phases);
    for (const char* key : {"recipeMs", "downloadMs", "buildMs", "uploadMs", "firstFrameMs", "worstFrameMs"}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(phases->Find(key));
        EXPECT_GE(phases->Find(key)->AsDouble(), 0);
    }
    EXPECT_GE(phases->Find("firstFrameMs")->AsDouble(), phases->Find("buildMs")->AsDouble());
    EXPECT_GT(phases->Find("assets")->AsInt(), 0);
    // The uploads went up during the load: they are in the phase line's figure.
    EXPECT_GT(phases->Find("uploadMs")->AsDouble(), 0);
    for (int i = 0; i < 15; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "frame-%05d.png", i);
        EXPECT_TRUE(fs::exists(out / name)) << name;
    }
    EXPECT_FALSE(fs::exists(out / "frame-00015.png"));
    const Decoded frame = DecodePng(out / "frame-00000.png");
    EXPECT_EQ(frame.width, 320);
    EXPECT_EQ(frame.height, 180);
    const Decoded sheet = DecodePng(out / "contact-sheet.png");
    EXPECT_EQ(sheet.width, 320);
    EXPECT_EQ(sheet.height, 180);
    // Something was drawn: the frame is not one flat colour.
    std::uint8_t low = 255, high = 0;
    for (std::size_t i = 0; i < frame.rgba.size(); i += 4) {
        low = std::min(low, frame.rgba[i + 1]);
        high = std::max(high, frame.rgba[i + 1]);
    }
    EXPECT_GT(high - low, 60);
    const std::string mp4 = ReadWholeFile(out / "glimpse.mp4");
    ASSERT_GT(mp4.size(), 1000u);
    EXPECT_EQ(mp4.substr(4, 4), "ftyp");
}

// The fox has no video and a 3.4 s timeline: it waits paused until the play press at 5 s, and the
// default length (one pass of the timeline) counts from that press, not from the first frame.
TEST(RenderCommand, TheDefaultLengthOfAGlimpseWithoutVideoCountsItsPassFromThePlayPress) {
    const fs::path scratch = Scratch("render-no-video");
    const fs::path out = scratch / "out";
    const auto run = RunGlimpse("render " + Quote(fs::path(GLIMPSE_SOURCE_DIR) / "examples/fox") + " --out " + Quote(out) +
                                    " --size 96x54 --fps 5 --data-dir " + Quote(scratch / "data"),
                                scratch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const vela::JsonValue last = vela::JsonValue::Parse(LastLine(run.out));
    ASSERT_TRUE(last.Find("frames")) << LastLine(run.out);
    const int frames = last.Find("frames")->AsInt();
    EXPECT_GT(frames, 5 * 5 + 10) << "the pass should follow the 5 s wait";
    EXPECT_LE(frames, 5 * 5 + 25);
    // Paused until the press; playing in the frames after it.
    const Decoded first = DecodePng(out / "frame-00000.png");
    EXPECT_EQ(MeanDifference(first, DecodePng(out / "frame-00020.png")), 0.0);
    double moved = 0;
    char name[32];
    for (int i = 26; i < frames; i += 3) {
        std::snprintf(name, sizeof name, "frame-%05d.png", i);
        moved = std::max(moved, MeanDifference(first, DecodePng(out / name)));
    }
    EXPECT_GT(moved, 0.05);
}

TEST(RenderCommand, TheSameInputGivesTheSameFrames) {
    const fs::path scratch = Scratch("render-twice");
    for (const char* name : {"a", "b"}) {
        const auto run = RunGlimpse("render " + Quote(kShowcase) + " --out " + Quote(scratch / name) +
                                        " --size 160x90 --fps 10 --seconds 0.5 --data-dir " + Quote(scratch / "data"),
                                    scratch);
        ASSERT_EQ(run.exitCode, 0) << run.err;
    }
    for (const char* frame : {"frame-00000.png", "frame-00004.png", "contact-sheet.png"})
        EXPECT_EQ(ReadWholeFile(scratch / "a" / frame), ReadWholeFile(scratch / "b" / frame)) << frame;
}

TEST(RenderCommand, AGlimpseThatFailsToLoadStillWritesTheErrorPanelFramesAndExitsOne) {
    const fs::path scratch = Scratch("render-missing");
    const auto run = RunGlimpse("render " + Quote(scratch / "no-such-glimpse") + " --out " + Quote(scratch / "out") +
                                    " --size 160x90 --fps 10 --seconds 0.3 --data-dir " + Quote(scratch / "data"),
                                scratch);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.out.find("velaSceneLoadingFailed"), std::string::npos);
    const vela::JsonValue last = vela::JsonValue::Parse(LastLine(run.out));
    ASSERT_TRUE(last.Find("frames"));
    EXPECT_EQ(last.Find("frames")->AsInt(), 3);
    EXPECT_TRUE(fs::exists(scratch / "out" / "frame-00002.png"));
}

TEST(RenderCommand, UsageErrorsExitTwo) {
    const fs::path scratch = Scratch("render-usage");
    const std::string root = Quote(kShowcase);
    const std::string out = " --out " + Quote(scratch / "out");
    for (const std::string& arguments :
         {"render " + root, "render " + root + out + " --size 0x10", "render " + root + out + " --fps 0",
          "render " + root + out + " --seconds 2 --until-end", "render " + root + out + " --video-mode sometimes",
          "render " + root + out + " --size 321x180 --mp4", "render " + root + out + " --seconds -1"}) {
        const auto run = RunGlimpse(arguments, scratch);
        EXPECT_EQ(run.exitCode, 2) << arguments;
        EXPECT_FALSE(fs::exists(scratch / "out" / "frame-00000.png")) << arguments;
    }
}

// The window under a virtual X server: a drag to the right turns the view, the same drag back
// brings it back. The glimpse is paused first, so only the drags change the picture.
TEST(PlayCommand, ADragAcrossTheWindowTurnsTheViewAndDraggingBackReturnsIt) {
    if (!std::is_base_of_v<vela::IDragHandler, CameraOrbitController>)
        GTEST_SKIP() << "the orbit camera takes no drags in this build";
    if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
    const fs::path scratch = Scratch("play-drag");
    const fs::path script = scratch / "stdin.txt";
    {
        std::ofstream lines(script);
        lines << "@120 Pause\n"
              << "@140 Screenshot\t" << (scratch / "a.png").string() << "\n"
              << "@150 Drag\t260,180,360,180,10\n"
              << "@175 Screenshot\t" << (scratch / "b.png").string() << "\n"
              << "@185 Drag\t360,180,260,180,10\n"
              << "@210 Screenshot\t" << (scratch / "c.png").string() << "\n"
              << "@215 Close\n";
    }
    const fs::path program = fs::path(GLIMPSE_BINARY_DIR) / "glimpse";
    // The X client libraries (D-Bus, the GLX driver loaded and unloaded by SDL) leak a few
    // hundred bytes at exit that are not ours; leaks of the viewer's own code are checked by the
    // headless render and host runs, which share it.
    const std::string command = "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 timeout 120 xvfb-run -a -s '-screen 0 1024x768x24' " + Quote(program) + " play " +
                                Quote(kShowcase) + " --size 640x360 --data-dir " + Quote(scratch / "data") + " <" +
                                Quote(script) + " >" + Quote(scratch / "stdout.txt") + " 2>" + Quote(scratch / "stderr.txt");
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadWholeFile(scratch / "stderr.txt");
    EXPECT_NE(ReadWholeFile(scratch / "stdout.txt").find("velaSceneLoaded"), std::string::npos);
    const Decoded before = DecodePng(scratch / "a.png");
    const Decoded turned = DecodePng(scratch / "b.png");
    const Decoded back = DecodePng(scratch / "c.png");
    EXPECT_EQ(before.width, 640);
    const double turnedBy = MeanDifference(before, turned);
    const double backBy = MeanDifference(before, back);
    EXPECT_GT(turnedBy, 2.0);
    EXPECT_LT(backBy, turnedBy / 4);
}

}  // namespace
