// `glimpse cues` end to end: the cues a sequence plays through the debug clock with the
// shipped audio table, the step's effect on their times, and the exit codes.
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

// Cues at 0 ms (the window's open lower end: never heard), 500 ms, 1000 ms (a clip the table
// lacks), 1500 ms (tagged off by the loader's parameters) and 2000 ms (the pose's end); a
// still holding a cue.
const char* CuesRecipe = R"({
  "sceneObjects": {"basicNodes": [{"name": "A", "id": 1, "parentId": -1}]},
  "animations": [{"name": "Main", "lengthMillis": 4000, "wrapMode": "Once", "markers": [
    {"TimeMs": 0, "Value": "PoseBegin_Intro"},
    {"TimeMs": 0, "Value": "Audio_Pop"},
    {"TimeMs": 500, "Value": "Audio_Chime"},
    {"TimeMs": 1000, "Value": "Audio_Nope"},
    {"TimeMs": 1500, "Value": "[playEmbeddedVideo]Audio_Click"},
    {"TimeMs": 2000, "Value": "PoseEnd_Intro"},
    {"TimeMs": 2000, "Value": "Audio_Whoosh"},
    {"TimeMs": 3000, "Value": "Still_Rest"}]}]})";

class CuesCommandTest : public ::testing::Test {
protected:
    RunResult Run(const std::string& in_arguments) { return glimpsetest::RunGlimpse(in_arguments, folder.Path()); }
    std::string RecipeArgument() { return glimpsetest::Quote(folder.Write("r.json", CuesRecipe)); }

    struct Cue {
        double time;
        std::string clip, marker;
    };
    static std::vector<Cue> Cues(const vela::JsonValue& in_doc) {
        std::vector<Cue> out;
        for (const auto& c : in_doc.Find("cues")->AsArray())
            out.push_back({c.Find("timeSeconds")->AsDouble(), std::string(c.Find("clip")->AsString()),
                           std::string(c.Find("marker")->AsString())});
        return out;
    }

    viewertest::TempFolder folder;
};

TEST_F(CuesCommandTest, ListsTheCuesPlayedFromStartToEnd) {
    RunResult r = Run("cues " + RecipeArgument() + " --sequence Intro");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    const vela::JsonValue doc = vela::JsonValue::Parse(r.out);
    EXPECT_EQ(doc.Find("sequence")->AsString(), "Intro");
    const auto cues = Cues(doc);
    ASSERT_EQ(cues.size(), 2u) << r.out;
    EXPECT_EQ(cues[0].clip, "Chime");
    EXPECT_EQ(cues[0].marker, "Audio_Chime");
    // At 60 frames per second the cue is heard on the first frame at or past it.
    EXPECT_GE(cues[0].time, 0.5 - 1e-3);
    EXPECT_LT(cues[0].time, 0.5 + 1.0 / 60.0);
    // The cue at the very end plays once, on the last frame.
    EXPECT_EQ(cues[1].clip, "Whoosh");
    EXPECT_NEAR(cues[1].time, 2.0, 1.0 / 60.0);
    bool logged = false;
    for (const auto& entry : doc.Find("log")->AsArray())
        if (entry.Find("message")->AsString() == "SetCurrentSequenceIdx: 0, Sequence name: Intro") logged = true;
    EXPECT_TRUE(logged) << r.out;
}

TEST_F(CuesCommandTest, TheStepSetsWhenCuesAreHeard) {
    RunResult r = Run("cues " + RecipeArgument() + " --sequence intro --fps 3");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const vela::JsonValue doc = vela::JsonValue::Parse(r.out);
    EXPECT_EQ(doc.Find("sequence")->AsString(), "Intro") << "found in any letter case";
    const auto cues = Cues(doc);
    ASSERT_EQ(cues.size(), 2u) << r.out;
    EXPECT_NEAR(cues[0].time, 2.0 / 3.0, 1e-4);
    EXPECT_NEAR(cues[1].time, 2.0, 1e-4);

    // A still lasts 1 ms: one frame, no cue of its own.
    r = Run("cues " + RecipeArgument() + " --sequence Rest");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(vela::JsonValue::Parse(r.out).Find("cues")->AsArray().empty());
}

TEST_F(CuesCommandTest, AFailedLoadExitsOneWithTheLogAndNoCues) {
    RunResult r = Run("cues '" + folder.Write("bad.json", R"({"materials": []})").string() + "' --sequence Intro");
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    const vela::JsonValue doc = vela::JsonValue::Parse(r.out);
    EXPECT_TRUE(doc.Find("cues")->AsArray().empty());
    EXPECT_FALSE(doc.Find("log")->AsArray().empty());
}

TEST_F(CuesCommandTest, UsageErrorsExitTwoWithOneLine) {
    const std::string recipe = RecipeArgument();
    // A recipe without markers has no sequences at all.
    const std::string plain = glimpsetest::Quote(folder.Write("plain.json", R"({
      "sceneObjects": {"basicNodes": [{"name": "A", "id": 1, "parentId": -1}]},
      "animations": [{"name": "M", "lengthMillis": 10}]})"));
    for (const std::string& arguments : {"cues " + recipe,
                                         "cues " + recipe + " --sequence Nope",
                                         "cues " + plain + " --sequence Intro",
                                         "cues " + recipe + " --sequence Intro --fps 0",
                                         "cues " + recipe + " --sequence Intro --fps -5",
                                         "cues " + recipe + " --sequence Intro --fps fast",
                                         "cues " + glimpsetest::Quote(folder.Path() / "missing.json") + " --sequence Intro"}) {
        RunResult r = Run(arguments);
        EXPECT_EQ(r.exitCode, 2) << arguments;
        EXPECT_TRUE(r.out.empty()) << arguments << ": " << r.out;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << arguments << ": " << r.err;
    }
}

}  // namespace
