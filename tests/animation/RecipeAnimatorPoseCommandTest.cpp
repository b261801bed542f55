// `glimpse pose` end to end: one scene per time, applied in order to the same scene, the log
// split by step, the glass faces in the dump, and the exit codes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/io/JsonValue.h"
#include "support/GlimpseRun.h"

namespace {

namespace fs = std::filesystem;

// A mover (id 1) sliding 1 unit per second on a 2 s loop, with a track no action handles; a
// glass multi-panel whose face cross-fades from A to B at 0.5 s.
constexpr const char* kRecipe = R"({
  "sceneObjects": {"basicNodes": [{"name": "Mover", "id": 1, "parentId": -1}]},
  "glassMultiPanels": [{"name": "Glass", "id": 7, "parentId": -1, "applyToId": 1,
      "panels": [{"faceId": "A"}, {"faceId": "B"}]}],
  "animations": [{"name": "Move", "lengthMillis": 2000, "wrapMode": "Loop",
    "targetObjects": [{"id": 1, "properties": [
      {"name": "position.x", "keyframes": [{"timeMillis": 0, "value": 0, "inTangent": 1, "outTangent": 1},
                                           {"timeMillis": 2000, "value": 2, "inTangent": 1, "outTangent": 1}]},
      {"name": "m_Bogus", "keyframes": [{"timeMillis": 0, "value": 0}]}]}],
    "markers": [{"TimeMs": 0, "Value": "PoseBegin_Slide"}, {"TimeMs": 0, "Value": "Glass_SetFace_A"},
                {"TimeMs": 500, "Value": "Glass_TransitionToFace_B"}, {"TimeMs": 1000, "Value": "PoseEnd_Slide"}]}]
})";

using RunResult = glimpsetest::GlimpseRun;

class RecipeAnimatorPoseCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("glimpse-pose-test-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        std::ofstream(folder / "recipe.json") << kRecipe;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    // Run inside the folder, so that the recipe is named as a user in it would name it.
    RunResult Run(const std::string& in_arguments) {
        glimpsetest::RunOptions options;
        options.workingDirectory = folder;
        return glimpsetest::RunGlimpse("pose " + in_arguments, folder, options);
    }
    static const vela::JsonValue* FindNode(const vela::JsonValue& in_node, std::string_view in_name) {
        if (in_node.Find("name")->AsString() == in_name) return &in_node;
        for (const auto& child : in_node.Find("children")->AsArray())
            if (const auto* found = FindNode(child, in_name)) return found;
        return nullptr;
    }
    static double MoverX(const vela::JsonValue& in_scene) {
        return FindNode(*in_scene.Find("root"), "Mover")->Find("position")->AsArray()[0].AsDouble();
    }
    static const vela::JsonValue& Glass(const vela::JsonValue& in_scene) {
        for (const auto& c : FindNode(*in_scene.Find("root"), "Glass")->Find("components")->AsArray())
            if (c.Find("type")->AsString() == "RecipeGlassMultiPanelRenderer") return c;
        throw std::runtime_error("no glass renderer in the dump");
    }
    static int Count(const vela::JsonValue& in_scene, std::string_view in_text) {
        int n = 0;
        for (const auto& entry : in_scene.Find("log")->AsArray())
            if (entry.Find("message")->AsString().find(in_text) != std::string::npos) ++n;
        return n;
    }

    fs::path folder;
};

TEST_F(RecipeAnimatorPoseCommandTest, EachTimeIsAppliedInOrderAndPrintedAsAScene) {
    const RunResult r = Run("recipe.json --sequence slide --time 0.675 --time 0.25");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    const vela::JsonValue doc = vela::JsonValue::Parse(r.out);
    ASSERT_EQ(doc.Size(), 2u);
    EXPECT_TRUE(doc[0].Find("loaded")->AsBool());
    EXPECT_EQ(doc[0].Find("recipe")->AsString(), "recipe.json");
    EXPECT_NEAR(MoverX(doc[0]), 0.675, 1e-6);
    EXPECT_NEAR(MoverX(doc[1]), 0.25, 1e-6);

    // The pose of the load frame reaches the glass: mid cross-fade, then back on face A.
    EXPECT_EQ(Glass(doc[0]).Find("currentFace")->AsString(), "A");
    EXPECT_EQ(Glass(doc[0]).Find("targetFace")->AsString(), "B");
    EXPECT_NEAR(Glass(doc[0]).Find("lerp")->AsDouble(), 0.5, 1e-6);
    EXPECT_EQ(Glass(doc[1]).Find("targetFace")->AsString(), "A");
    EXPECT_EQ(Glass(doc[1]).Find("lerp")->AsDouble(), 1.0);

    // The load's lines come with the first step only; each step has its own warning.
    EXPECT_EQ(Count(doc[0], "Newest file: "), 1);
    EXPECT_EQ(Count(doc[1], "Newest file: "), 0);
    EXPECT_EQ(Count(doc[0], "Unhandled Animated property: m_Bogus [Mover]"), 1);
    EXPECT_EQ(Count(doc[1], "Unhandled Animated property: m_Bogus [Mover]"), 1);
}

TEST_F(RecipeAnimatorPoseCommandTest, AnAnimationIsPosedAtItsOwnWrappedTime) {
    const RunResult r = Run("recipe.json --animation MOVE --time 2.5");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const vela::JsonValue doc = vela::JsonValue::Parse(r.out);
    ASSERT_EQ(doc.Size(), 1u);
    EXPECT_NEAR(MoverX(doc[0]), 0.5, 1e-6);  // a 2 s loop at 2.5 s
}

TEST_F(RecipeAnimatorPoseCommandTest, UsageErrorsAndUnknownNamesExitTwoWithOneLine) {
    for (const char* arguments : {"recipe.json --sequence Nope --time 1", "recipe.json --animation Nope --time 1",
                                  "recipe.json --time 1", "recipe.json --sequence Slide --animation Move --time 1",
                                  "recipe.json --sequence Slide", "recipe.json --sequence Slide --time soon",
                                  "missing.json --sequence Slide --time 1"}) {
        const RunResult r = Run(arguments);
        EXPECT_EQ(r.exitCode, 2) << arguments;
        EXPECT_TRUE(r.out.empty()) << arguments;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << arguments << ": " << r.err;
    }
}

TEST_F(RecipeAnimatorPoseCommandTest, AFailedLoadPrintsTheFailedDumpAndExitsOne) {
    // A recipe without scene objects fails the build (the load reports it and builds nothing).
    std::ofstream(folder / "broken.json") << R"({"materials": []})";
    const RunResult r = Run("broken.json --sequence Slide --time 1 --time 2");
    ASSERT_EQ(r.exitCode, 1) << r.err;
    const vela::JsonValue doc = vela::JsonValue::Parse(r.out);
    ASSERT_EQ(doc.Size(), 1u);  // the failed load's dump, not one per time
    EXPECT_FALSE(doc[0].Find("loaded")->AsBool());
    EXPECT_TRUE(doc[0].Find("root")->IsNull());
    EXPECT_GT(doc[0].Find("log")->Size(), 0u);
}

}  // namespace
