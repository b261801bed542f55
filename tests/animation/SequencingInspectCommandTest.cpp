// `glimpse inspect` end to end: the sequences and spans it prints under the loader's and
// under given marker parameters, and its exit codes.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/io/JsonValue.h"
#include "support/GlimpseRun.h"
#include "viewer/ViewerTestSupport.h"

namespace {

namespace fs = std::filesystem;

using RunResult = glimpsetest::GlimpseRun;

// Marker times are chosen so that each derived span has its own numbers. EnterVideo begins twice:
// untagged at 1500 with no untagged end, and tagged {aspect} at 2000 with its end at 2500. Extra
// begins only under [playEmbeddedVideo], and PoseEnd_Main at 6000 falls well short of the 9000
// length, so a duration taken from the length would show.
const char* InspectRecipe = R"({
  "sceneObjects": {"basicNodes": [{"name": "A", "id": 1, "parentId": -1}]},
  "animations": [
    {"name": "Plain", "lengthMillis": 500, "wrapMode": "Loop"},
    {"name": "Main", "lengthMillis": 9000, "wrapMode": "PingPong", "markers": [
      {"TimeMs": 0, "Value": "PoseBegin_Main"},
      {"TimeMs": 1500, "Value": "PoseBegin_EnterVideo"},
      {"TimeMs": 2000, "Value": "PoseBegin_EnterVideo{aspect}"},
      {"TimeMs": 2500, "Value": "PoseEnd_EnterVideo{aspect}"},
      {"TimeMs": 3000, "Value": "PoseBegin_Extra[playEmbeddedVideo]"},
      {"TimeMs": 3500, "Value": "PoseEnd_Extra"},
      {"TimeMs": 5000, "Value": "PoseEnd_ExitVideo"},
      {"TimeMs": 6000, "Value": "PoseEnd_Main"},
      {"TimeMs": 7000, "Value": "Still_Hold"}]}
  ]})";

class InspectCommandTest : public ::testing::Test {
protected:
    RunResult Run(const std::string& in_arguments) { return glimpsetest::RunGlimpse(in_arguments, folder.Path()); }
    std::string RecipeArgument() { return glimpsetest::Quote(folder.Write("r.json", InspectRecipe)); }

    // A printed span is a start and a duration, not a start and an end: 1500, 3500 covers 1500 to
    // 5000. A span that was not found prints as 0, 0.
    static std::vector<int> Span(const vela::JsonValue& in_span) {
        std::vector<int> out;
        for (const auto& v : in_span.AsArray()) out.push_back(v.AsInt());
        return out;
    }
    // Keeps the printed order, so comparing against a list checks the order of the sequences as
    // well as which ones are there.
    static std::vector<std::string> SequenceNames(const vela::JsonValue& in_list) {
        std::vector<std::string> out;
        for (const auto& s : in_list.AsArray()) out.push_back(std::string(s.Find("name")->AsString()));
        return out;
    }

    // gtest builds a new fixture for each test, so no test sees a recipe written by another.
    viewertest::TempFolder folder;
};

TEST_F(InspectCommandTest, ListsEveryAnimationWithTheLoadersParameters) {
    RunResult r = Run("inspect " + RecipeArgument());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    const vela::JsonValue doc = vela::JsonValue::Parse(r.out);
    const auto& animations = doc.Find("animations")->AsArray();
    // Fatal on a mismatch, because the entries are indexed below.
    ASSERT_EQ(animations.size(), 2u);

    // An animation without markers is listed, with nothing derived.
    const vela::JsonValue& plain = animations[0];
    EXPECT_EQ(plain.Find("name")->AsString(), "Plain");
    EXPECT_EQ(plain.Find("lengthMillis")->AsInt(), 500);
    EXPECT_EQ(plain.Find("wrapMode")->AsString(), "Loop");
    EXPECT_TRUE(plain.Find("poses")->AsArray().empty());
    EXPECT_EQ(Span(*plain.Find("videoPlayback")), (std::vector<int>{0, 0}));

    const vela::JsonValue& main = animations[1];
    EXPECT_EQ(main.Find("wrapMode")->AsString(), "PingPong");
    // Aspect "invalid" and no embedded video: the tagged pose is dropped.
    EXPECT_EQ(SequenceNames(*main.Find("poses")), (std::vector<std::string>{"Main"}));
    EXPECT_EQ(SequenceNames(*main.Find("stills")), (std::vector<std::string>{"Hold"}));
    // Playback runs from the untagged PoseBegin_EnterVideo at 1500 to PoseEnd_ExitVideo at 5000,
    // which gives a duration of 3500.
    EXPECT_EQ(Span(*main.Find("videoPlayback")), (std::vector<int>{1500, 3500}));
    EXPECT_EQ(Span(*main.Find("videoHold")), (std::vector<int>{0, 0}));

    const vela::JsonValue& pose = main.Find("poses")->AsArray()[0];
    // Measured between the pose's own markers, 6000 - 0, and not from the animation's lengthMillis
    // of 9000.
    EXPECT_EQ(pose.Find("durationMs")->AsInt(), 6000);
    const vela::JsonValue& clip = pose.Find("clips")->AsArray()[0];
    EXPECT_EQ(clip.Find("animation")->AsString(), "Main");
    EXPECT_EQ(Span(*clip.Find("timeSpan")), (std::vector<int>{0, 6000}));
    EXPECT_EQ(Span(*clip.Find("subSpan")), (std::vector<int>{0, 6000}));
    // "{aspect}" becomes "invalid" on both ends, so the per-aspect span is found.
    EXPECT_EQ(Span(*pose.Find("enterVideo")), (std::vector<int>{2000, 500}));
    for (const char* key : {"exitVideo", "holdOnVideo", "enterPopoutVideo", "exitPopoutVideo", "holdOnPopoutVideo"})
        EXPECT_EQ(Span(*pose.Find(key)), (std::vector<int>{0, 0})) << key;
    // Stills carry no video spans.
    EXPECT_EQ(main.Find("stills")->AsArray()[0].Find("enterVideo"), nullptr);

    // The engine log is in the JSON.
    bool sawWarning = false;
    // Searched by message, since other entries may stand before or after it. The warning comes
    // from the untagged begin marker at 1500: the only EnterVideo end carries {aspect}, so it does
    // not match.
    for (const auto& entry : doc.Find("log")->AsArray())
        if (entry.Find("message")->AsString() == "End marker not found: PoseEnd_EnterVideo") sawWarning = true;
    EXPECT_TRUE(sawWarning);
}

// The same recipe as above, so any difference in the result comes from the two options alone.
TEST_F(InspectCommandTest, MarkerOptionsRebuildTheSequencing) {
    RunResult r = Run("inspect " + RecipeArgument() + " --resolution 1080x1920 --embedded-video");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const vela::JsonValue doc = vela::JsonValue::Parse(r.out);
    const vela::JsonValue& main = doc.Find("animations")->AsArray()[1];
    // The embedded video option admits Extra's tagged begin marker. Its end marker has no tag and
    // still pairs with it.
    EXPECT_EQ(SequenceNames(*main.Find("poses")), (std::vector<std::string>{"Main", "Extra"}));
    const auto& poses = main.Find("poses")->AsArray();
    // The real resolution changes the text put in for {aspect}, but alike on both markers, so they
    // still pair: 2500 - 2000 = 500.
    EXPECT_EQ(Span(*poses[0].Find("enterVideo")), (std::vector<int>{2000, 500}));
    // The span lies outside Extra's only clip.
    EXPECT_EQ(Span(*poses[1].Find("enterVideo")), (std::vector<int>{0, 0}));
    EXPECT_EQ(Span(*poses[1].Find("clips")->AsArray()[0].Find("subSpan")), (std::vector<int>{3000, 500}));
}

// The file is valid JSON but not a loadable recipe. That is a failed load, exit code 1, and stdout
// must still be a whole document whose log tells why, with stderr left empty.
TEST_F(InspectCommandTest, AFailedLoadExitsOneWithTheLogOnly) {
    RunResult r = Run("inspect '" + folder.Write("bad.json", R"({"materials": []})").string() + "'");
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    const vela::JsonValue doc = vela::JsonValue::Parse(r.out);
    EXPECT_TRUE(doc.Find("animations")->AsArray().empty());
    EXPECT_FALSE(doc.Find("log")->AsArray().empty());
}

TEST_F(InspectCommandTest, UsageErrorsExitTwoWithOneLine) {
    const std::string recipe = RecipeArgument();
    // A missing file counts as a usage error, unlike a file that is there but fails to load. The
    // two sizes cover a wrong separator and a height left out.
    for (const std::string& arguments : {std::string("inspect '") + (folder.Path() / "missing.json").string() + "'",
                                         "inspect " + recipe + " --resolution 12by5",
                                         "inspect " + recipe + " --resolution 1920x",
                                         "inspect " + recipe + " --no-such-option"}) {
        RunResult r = Run(arguments);
        EXPECT_EQ(r.exitCode, 2) << arguments;
        EXPECT_TRUE(r.out.empty()) << arguments << ": " << r.out;
        // Counts line ends, so both a message without its final newline and a longer help text
        // would fail here.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << arguments << ": " << r.err;
    }
}

}  // namespace
