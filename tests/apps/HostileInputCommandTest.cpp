// The commands and the viewer on hostile and huge glimpses, made at full size here: JSON
// nested 100,000 deep in each input a command reads (a recipe, a mesh file, an inline and a
// compressed mesh, the host's launch arguments, a recipe fetched over HTTP), and scenes of
// 300,000 flat nodes, a 200,000-deep chain and 200,000 markers through every command that
// reads a recipe and through the viewer. Each ends as it should: a clear error and a failed
// operation, or a completed load; never a crash or a hang.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/io/Base64.h"
#include "platform/io/JsonValue.h"
#include "recipe/Compressor.h"
#include "support/GlimpseRun.h"
#include "support/LoopbackServer.h"
#include "support/ScaleRecipes.h"

namespace glimpse::test {
namespace {

namespace fs = std::filesystem;
using glimpsetest::GlimpseRun;
using glimpsetest::Quote;
using glimpsetest::RunGlimpse;

// The sanitizer pass runs the same cases at a tenth of the size (minutes otherwise).
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kScale = 10;
#else
constexpr std::size_t kScale = 1;
#endif

constexpr std::size_t kHostileDepth = 100'000;

class HostileInputCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_scratch = fs::temp_directory_path() /
                    ("glimpse-hostile-" + std::to_string(::getpid()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_scratch);
        fs::create_directories(m_scratch);
    }
    void TearDown() override { fs::remove_all(m_scratch); }

    fs::path Write(const std::string& in_relative, const std::string& in_text) {
        const fs::path path = m_scratch / in_relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << in_text;
        return path;
    }

    // `glimpse host` with these stdin lines, ending at the first load callback; its stdout.
    GlimpseRun Host(const std::string& in_stdin, const std::string& in_args = "") {
        const fs::path input = Write("stdin.txt", in_stdin);
        const fs::path out = m_scratch / "host-out.txt";
        const std::string command = "timeout 120 " + Quote(fs::path(GLIMPSE_BINARY_DIR) / "glimpse") + " host --data-dir " +
                                    Quote(m_scratch / "data") + " --unpaced --fixed-dt 0.01 --frames 100000 " +
                                    "--exit-on velaSceneLoaded,velaSceneLoadingFailed " + in_args + " <" + Quote(input) +
                                    " >" + Quote(out) + " 2>/dev/null";
        const int status = std::system(command.c_str());
        GlimpseRun run;
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = glimpsetest::ReadWholeFile(out);
        return run;
    }

    fs::path m_scratch;
};

std::string DeepMember() { return "\"extra\": " + DeepValue(kHostileDepth, false); }

TEST_F(HostileInputCommandTest, DeepMeshFilesAndRecipesAreUnreadableInputs) {
    const fs::path mesh = Write("deep.rmesh", "{\"name\": \"m\", " + DeepMember() + "}");
    const fs::path recipe = Write("g/recipe_default.json", "{\"version\": 4, " + DeepMember() + "}");
    struct Case {
        const char* name;
        std::string arguments;
    };
    for (const Case& c : {Case{"mesh", "mesh " + Quote(mesh)},
                          Case{"mesh --compress", "mesh --compress " + Quote(mesh) + " " + Quote(m_scratch / "out.rmesh")},
                          Case{"scene", "scene " + Quote(recipe)}, Case{"inspect", "inspect " + Quote(recipe)},
                          Case{"pose", "pose " + Quote(recipe) + " --sequence P --time 0"},
                          Case{"cues", "cues " + Quote(recipe) + " --sequence P"}}) {
        SCOPED_TRACE(c.name);
        const GlimpseRun run = RunGlimpse(c.arguments, m_scratch);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("extra"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("nested more than 1024 levels deep"), std::string::npos) << run.err;
    }
    EXPECT_FALSE(fs::exists(m_scratch / "out.rmesh"));
}

TEST_F(HostileInputCommandTest, DeepInlineAndCompressedMeshesFailTheBuild) {
    using kilnworks::recipe::datatypes::Compressor;
    const std::string deepRecord = "{\"name\": \"m\", " + DeepMember() + "}";
    const std::string inlineData = vela::Base64Encode(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(deepRecord.data()), deepRecord.size()));
    Write("g/assets/deep.rmesh", "{\"compressedData\": \"" + Compressor::CompressString(deepRecord) + "\"}");
    for (const bool inlined : {true, false}) {
        SCOPED_TRACE(inlined ? "inline" : "compressed file");
        const std::string asset =
            inlined ? R"({"guid": "11111111-2222-3333-4444-555555555555", "storageType": "Inline", "assetType": "mesh", "rawData": ")" +
                          inlineData + "\"}"
                    : R"({"guid": "11111111-2222-3333-4444-555555555555", "storageType": "File", "assetType": "mesh", "path": "deep.rmesh"})";
        const fs::path recipe = Write("g/recipe_default.json",
                                      R"({"version": 4, "sceneObjects": {"meshes": [{"name": "M", "id": 1, "parentId": -1,
                                          "meshAsset": "11111111-2222-3333-4444-555555555555", "materials": []}]},
                                          "materials": [], "animations": [], "assets": [)" +
                                          asset + "]}");
        const GlimpseRun run = RunGlimpse("scene " + Quote(recipe), m_scratch);
        EXPECT_EQ(run.exitCode, 1) << run.err;
        const vela::JsonValue out = vela::JsonValue::Parse(run.out);
        EXPECT_FALSE(out.Find("loaded")->AsBool());
        EXPECT_NE(run.out.find("nested more than 1024 levels deep"), std::string::npos);
    }
}

TEST_F(HostileInputCommandTest, TheHostFailsTheLoadOfADeepRecipeOverHttpAndRunsOnAfterDeepLaunchArguments) {
    LoopbackServer server;
    server.Put("/g/recipe_default.json", "{\"version\": 4, " + DeepMember() + "}");
    server.Start();
    const GlimpseRun run = Host("ShowGlimpse\t" + server.BaseUrl() + "/g\n");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find("\"callback\":\"velaSceneLoadingFailed\""), std::string::npos) << run.out;
    EXPECT_FALSE(fs::exists(m_scratch / "data/recipes/g/recipe_default.json"));

    // A mesh record downloaded with a recipe that reads: the build fails with the error
    // logged, and the load ends with its callback (which follows the download alone).
    server.Put("/m/assets/deep.rmesh", "{\"name\": \"m\", " + DeepMember() + "}");
    server.Put("/m/recipe_default.json",
               R"({"version": 4, "sceneObjects": {"meshes": [{"name": "M", "id": 1, "parentId": -1,
                   "meshAsset": "11111111-2222-3333-4444-555555555555", "materials": []}]}, "materials": [],
                   "animations": [], "assets": [{"guid": "11111111-2222-3333-4444-555555555555",
                   "storageType": "File", "assetType": "mesh", "path": "deep.rmesh"}]})");
    const GlimpseRun mesh = Host("ShowGlimpse\t" + server.BaseUrl() + "/m\n", "--trace");
    EXPECT_EQ(mesh.exitCode, 0);
    EXPECT_NE(mesh.out.find("\"callback\":\"velaSceneLoaded\""), std::string::npos) << mesh.out;
    EXPECT_NE(mesh.out.find("Could not read serialized mesh: mesh record: extra: nested more than 1024 levels deep"),
              std::string::npos);
    EXPECT_NE(mesh.out.find("Failed to load Recipe: "), std::string::npos);

    // The launch arguments, given on the command line (as SetLaunchArgs before frame 0; an
    // argument holds 128 KiB at most: 20,000 levels there) or as a message: refused with a
    // logged error, the defaults apply and the host runs on.
    const GlimpseRun given = Host("ShowGlimpse\t" + server.BaseUrl() + "/none\n",
                                  "--launch-args " + Quote(fs::path("{\"extra\": " + DeepValue(20'000, false) + "}")));
    EXPECT_EQ(given.exitCode, 0);
    EXPECT_NE(given.out.find("\"callback\":\"velaSceneLoadingFailed\""), std::string::npos) << given.out;
    const GlimpseRun message = Host("SetLaunchArgs\t{" + DeepMember() + "}\nShowGlimpse\t" + server.BaseUrl() + "/none\n");
    EXPECT_EQ(message.exitCode, 0);
    EXPECT_NE(message.out.find("\"callback\":\"velaSceneLoadingFailed\""), std::string::npos) << message.out;
}

TEST_F(HostileInputCommandTest, StreamedCommandsTakeEveryUsageDecisionBeforeTheFirstByte) {
    const fs::path recipe = Write("g/recipe_default.json", MarkersRecipe(20));
    for (const std::string& arguments :
         {"inspect " + Quote(recipe) + " --video-mode sideways", "pose " + Quote(recipe) + " --sequence Nope --time 0",
          "pose " + Quote(recipe) + " --animation Nope --time 0", "cues " + Quote(recipe) + " --sequence Nope",
          "scene " + Quote(m_scratch / "missing.json")}) {
        SCOPED_TRACE(arguments);
        const GlimpseRun run = RunGlimpse(arguments, m_scratch);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err, "");
    }
}

// A scene of each hostile shape and size through every command that reads a recipe, and
// through the viewer as the host runs it.
TEST_F(HostileInputCommandTest, HugeScenesLoadThroughEveryCommandAndTheViewer) {
    struct Shape {
        const char* name;
        std::string recipe;
        std::size_t nodes;
    };
    // Each shape also carries one pose, so that pose and cues have a sequence to play.
    const std::string pose =
        R"({"name":"A","lengthMillis":1000,"wrapMode":"Once","targetObjects":[],"markers":[{"TimeMs":0,"Value":"PoseBegin_P0"},{"TimeMs":500,"Value":"PoseEnd_P0"}]})";
    auto withPose = [&](std::string in_recipe) {
        const std::size_t at = in_recipe.find("\"animations\": [") + std::string("\"animations\": [").size();
        return in_recipe.insert(at, pose);
    };
    for (const Shape& shape : {Shape{"flat", withPose(FlatRecipe(300'000 / kScale)), 300'000 / kScale},
                               Shape{"chain", withPose(ChainRecipe(200'000 / kScale)), 200'000 / kScale},
                               Shape{"markers", MarkersRecipe(200'000 / kScale), 1}}) {
        SCOPED_TRACE(shape.name);
        const fs::path recipe = Write(std::string(shape.name) + "/recipe_default.json", shape.recipe);

        const GlimpseRun scene = RunGlimpse("scene " + Quote(recipe), m_scratch);
        ASSERT_EQ(scene.exitCode, 0) << scene.err;
        // Its indentation stops growing: the text is linear in the nodes, however deep.
        EXPECT_LT(scene.out.size(), shape.nodes * 2'000 + 100'000);
        if (std::string(shape.name) == "flat") {
            // (The chain's dump is deeper than any reader's limit: the flat one reads back.)
            const vela::JsonValue dump = vela::JsonValue::Parse(scene.out);
            EXPECT_EQ(dump.Find("root")->Find("children")->Size(), shape.nodes);
        }

        const GlimpseRun inspect = RunGlimpse("inspect " + Quote(recipe), m_scratch);
        ASSERT_EQ(inspect.exitCode, 0) << inspect.err;
        const vela::JsonValue animations = *vela::JsonValue::Parse(inspect.out).Find("animations");
        EXPECT_EQ(animations[0].Find("poses")->Size(), std::string(shape.name) == "markers" ? 100'000 / kScale : 1);

        const GlimpseRun poseRun = RunGlimpse("pose " + Quote(recipe) + " --sequence P0 --time 0.1", m_scratch);
        EXPECT_EQ(poseRun.exitCode, 0) << poseRun.err;
        const GlimpseRun cues = RunGlimpse("cues " + Quote(recipe) + " --sequence P0", m_scratch);
        EXPECT_EQ(cues.exitCode, 0) << cues.err;

        // The viewer: loaded, then cleared again.
        const GlimpseRun host = Host("ShowGlimpse\t" + recipe.parent_path().string() + "\n");
        EXPECT_EQ(host.exitCode, 0);
        EXPECT_NE(host.out.find("\"callback\":\"velaSceneLoaded\""), std::string::npos) << host.out;
    }
}

}  // namespace
}  // namespace glimpse::test
