// `glimpse scene` end to end: the JSON it prints and its exit codes.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/io/JsonValue.h"
#include "support/GlimpseRun.h"
#include "ViewerTestSupport.h"

namespace viewertest {
namespace {

using RunResult = glimpsetest::GlimpseRun;

// Runs the `scene` command through RunGlimpse and checks the exit code, the printed JSON and the
// error text. Exit 0 goes with a built scene, 1 with a recipe that was read but did not build, and
// 2 with input that could not be read or a missing recipe argument. Only the first two print JSON,
// which the tests parse and search with FindNode and then FindComponent. Both helpers return
// pointers into the parsed document, so it has to stay alive while they are in use.
class SceneCommandTest : public ::testing::Test {
protected:
    RunResult Run(const std::string& in_arguments) { return glimpsetest::RunGlimpse(in_arguments, folder.Path()); }
    std::string Quoted(const fs::path& in_path) { return glimpsetest::Quote(in_path); }

    // The first node named in_name in the dump, depth-first.
    static const vela::JsonValue* FindNode(const vela::JsonValue& in_node, std::string_view in_name) {
        // A failed build prints its root as null, so the search ends here without reading a name.
        if (in_node.IsNull()) return nullptr;
        if (in_node.Find("name")->AsString() == in_name) return &in_node;
        for (const auto& child : in_node.Find("children")->AsArray())
            if (const auto* found = FindNode(child, in_name)) return found;
        return nullptr;
    }
    // Looks at the node's own components only, not at those of its children, and returns the first
    // of that type. Null means the node has none, which one test expects.
    static const vela::JsonValue* FindComponent(const vela::JsonValue& in_node, std::string_view in_type) {
        for (const auto& component : in_node.Find("components")->AsArray())
            if (component.Find("type")->AsString() == in_type) return &component;
        return nullptr;
    }

    // GoogleTest makes a new fixture object for each test, so every test gets its own folder
    // object.
    TempFolder folder;
};

TEST_F(SceneCommandTest, TheShowcaseBuildsWithEveryKindOfNode) {
    RunResult r = Run("scene " GLIMPSE_SOURCE_DIR "/examples/showcase/recipe_default.json");
    // Stops the test here on failure, since the rest parses the output and follows pointers into
    // it.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    const vela::JsonValue doc = vela::JsonValue::Parse(r.out);
    EXPECT_TRUE(doc.Find("loaded")->AsBool());
    EXPECT_EQ(doc.Find("recipe")->AsString(), "recipe_default.json");
    EXPECT_EQ(doc.Find("postProcessProfile")->AsString(), "Studio");

    const vela::JsonValue& root = *doc.Find("root");
    EXPECT_EQ(root.Find("name")->AsString(), "recipe_default.json");
    // The root stands for the recipe as a whole: it takes the file's name and has no id, unlike
    // nodes such as Turntable, which has id 2.
    EXPECT_TRUE(root.Find("id")->IsNull());
    ASSERT_TRUE(FindComponent(root, "RecipeSceneController"));

    // The product is listed before its parent and still ends up under it.
    const vela::JsonValue* turntable = FindNode(root, "Turntable");
    ASSERT_TRUE(turntable);
    EXPECT_EQ(turntable->Find("id")->AsDouble(), 2.0);
    // The search starts at the turntable, so it succeeds only if Product is somewhere below it.
    ASSERT_TRUE(FindNode(*turntable, "Product"));
    // Inactive nodes stay in the dump and are marked by the flag.
    EXPECT_FALSE(FindNode(root, "Spare Turntable")->Find("active")->AsBool());

    const vela::JsonValue* backdrop = FindComponent(*FindNode(root, "Backdrop"), "MeshRenderer");
    ASSERT_TRUE(backdrop);
    EXPECT_EQ(backdrop->Find("mesh")->Find("vertexCount")->AsInt(), 4);
    EXPECT_EQ(backdrop->Find("renderingLayerMask")->AsDouble(), 1.0);
    EXPECT_EQ(FindComponent(*FindNode(root, "Pedestal"), "MeshRenderer")->Find("mesh")->Find("name")->AsString(), "Cube");

    const vela::JsonValue* key = FindComponent(*FindNode(root, "Key"), "Light");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->Find("lightType")->AsString(), "spot");
    EXPECT_EQ(key->Find("shape")->AsString(), "pyramid");
    EXPECT_EQ(key->Find("shadows")->AsString(), "none");
    EXPECT_EQ(FindComponent(*FindNode(root, "Sun"), "Light")->Find("shadows")->AsString(), "hard");
    // The recipe's -1 mask prints as the unsigned number the light holds.
    EXPECT_EQ(FindComponent(*FindNode(root, "Fill"), "Light")->Find("renderingLayerMask")->AsDouble(), 4294967295.0);

    const vela::JsonValue* probe = FindComponent(*FindNode(root, "Room Probe"), "ReflectionProbe");
    ASSERT_TRUE(probe);
    // Unlike the light's mask above, the probe's mask prints as a signed number.
    EXPECT_EQ(probe->Find("cullingMask")->AsDouble(), -1.0);
    EXPECT_EQ(probe->Find("size")->AsArray().size(), 3u);
    // The node itself must exist, as the result is dereferenced; only a component of type Camera
    // must be missing from it.
    EXPECT_TRUE(FindComponent(*FindNode(root, "Main Camera"), "Camera") == nullptr);

    // Every engine log line of the run, in the JSON only.
    bool sawNewestFile = false;
    for (const auto& entry : doc.Find("log")->AsArray())
        if (entry.Find("message")->AsString().starts_with("Newest file: ")) sawNewestFile = true;
    EXPECT_TRUE(sawNewestFile);
}

TEST_F(SceneCommandTest, AFailedBuildExitsOneWithTheJson) {
    // Readable JSON without sceneObjects: it gets past reading and fails in the build, hence exit
    // 1 and not 2.
    const fs::path recipe = folder.Write("r.json", R"({"materials": []})");
    RunResult r = Run("scene " + Quoted(recipe));
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const vela::JsonValue doc = vela::JsonValue::Parse(r.out);
    EXPECT_FALSE(doc.Find("loaded")->AsBool());
    EXPECT_TRUE(doc.Find("root")->IsNull());
    // The field is filled even though the build failed and the recipe names no profile.
    EXPECT_EQ(doc.Find("postProcessProfile")->AsString(), "Neutral");
    bool sawException = false;
    for (const auto& entry : doc.Find("log")->AsArray())
        if (entry.Find("level")->AsString() == "Exception") sawException = true;
    EXPECT_TRUE(sawException);
}

struct UnreadableCase {
    // Becomes the test's name suffix, so it must be unique in the list and hold only letters,
    // digits or underscores.
    const char* what;
    const char* recipeText;         // nullptr: no file at all
    const char* rendererDataText;   // written as rendererData.json when not nullptr
    const char* options;
    // Text that must occur somewhere in the error output, such as the file name or the JSON path
    // of the bad value.
    const char* reasonContains;
};

// Adds only the parameter interface, because SceneCommandTest already derives from ::testing::Test
// and TestWithParam would bring in a second copy of that base.
class UnreadableRecipeTest : public SceneCommandTest, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableRecipeTest, ExitsTwoWithAOneLineReasonAndNoOutput) {
    const UnreadableCase& c = GetParam();
    // The path is passed to the command even when no file is written, which is what the Missing
    // case relies on.
    fs::path recipe = folder.Path() / "recipe.json";
    if (c.recipeText) folder.Write("recipe.json", c.recipeText);
    if (c.rendererDataText) folder.Write("rendererData.json", c.rendererDataText);
    RunResult r = Run(std::string("scene ") + Quoted(recipe) + " " + c.options);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_NE(r.err.find(c.reasonContains), std::string::npos) << r.err;
    // Exactly one newline means the reason is a single line and ends with a line break.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// A value of the wrong kind is reported by its path, counted from zero: the fourth mesh has the
// text id, so the reason names meshes[3]. The last case has a good recipe and puts the bad value
// in the renderer data, which must fail the same way.
INSTANTIATE_TEST_SUITE_P(
    Unreadable, UnreadableRecipeTest,
    ::testing::Values(
        UnreadableCase{"Missing", nullptr, nullptr, "", "recipe.json"},
        UnreadableCase{"NotJson", "{\"sceneObjects\": ", nullptr, "", "recipe.json"},
        UnreadableCase{"WrongKind", R"({"sceneObjects": {"meshes": [{}, {}, {}, {"id": "x"}]}})", nullptr, "",
                       "sceneObjects.meshes[3].id"},
        UnreadableCase{"RendererData", R"({"sceneObjects": {}})", R"({"sceneObjects": {"lights": [{"range": "far"}]}})",
                       "--renderer-data", "sceneObjects.lights[0].range"}),
    [](const auto& in_info) { return std::string(in_info.param.what); });

// Each file holds one node with its own name, so the names in the dump tell which file was merged
// into the recipe.
TEST_F(SceneCommandTest, RendererDataOptionChoosesTheSuffixedFile) {
    const fs::path recipe = folder.Write("recipe.json", R"({"sceneObjects": {"basicNodes": [{"name": "R", "id": 1, "parentId": -1}]}})");
    folder.Write("rendererData.json", R"({"sceneObjects": {"basicNodes": [{"name": "Plain", "id": 2, "parentId": -1}]}})");
    folder.Write("rendererData2.json", R"({"sceneObjects": {"basicNodes": [{"name": "Two", "id": 3, "parentId": -1}]}})");
    struct Case {
        std::string options;
        const char* merged;  // nullptr: none
    };
    // Without the option nothing is merged. The bare option and an empty suffix both take
    // rendererData.json, and 2 takes rendererData2.json. There is no rendererData9.json, so 9
    // falls back to the plain file.
    for (const Case& c : {Case{"", nullptr}, Case{"--renderer-data", "Plain"}, Case{"--renderer-data=", "Plain"},
                          Case{"--renderer-data=2", "Two"}, Case{"--renderer-data=9", "Plain"}}) {
        RunResult r = Run("scene " + Quoted(recipe) + " " + c.options);
        ASSERT_EQ(r.exitCode, 0) << c.options << ": " << r.err;
        const vela::JsonValue doc = vela::JsonValue::Parse(r.out);
        const vela::JsonValue& root = *doc.Find("root");
        EXPECT_TRUE(FindNode(root, "R")) << c.options;
        // The null check comes first because a std::string must not be built from nullptr. For
        // suffix 9, Plain is expected here and Two is not on the next line.
        EXPECT_EQ(FindNode(root, "Plain") != nullptr, c.merged && std::string(c.merged) == "Plain") << c.options;
        EXPECT_EQ(FindNode(root, "Two") != nullptr, c.merged && std::string(c.merged) == "Two") << c.options;
    }
    // The option before the recipe does not swallow it.
    RunResult r = Run("scene --renderer-data=2 " + Quoted(recipe));
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

// Requested help goes to standard output with exit 0, while a missing recipe counts as an error:
// exit 2 and nothing on standard output.
TEST_F(SceneCommandTest, HelpAndUsage) {
    RunResult help = Run("scene --help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("--renderer-data"), std::string::npos) << help.out;
    RunResult top = Run("--help");
    EXPECT_EQ(top.exitCode, 0);
    EXPECT_NE(top.out.find("scene"), std::string::npos) << top.out;
    RunResult noRecipe = Run("scene");
    EXPECT_EQ(noRecipe.exitCode, 2);
    EXPECT_TRUE(noRecipe.out.empty());
}

}  // namespace
}  // namespace viewertest
