// The loader's flows: loading with and without renderer data, failed builds and read errors,
// clean-up and its one-frame-later report, the automatic load and the export search.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "animation/CompiledAnimation.h"
#include "animation/GlimpseAnimationSequencing.h"
#include "platform/io/JsonReadError.h"
#include "ViewerTestSupport.h"

namespace viewertest {
namespace {

// Drives a recipe loader with real JSON files written to a temporary folder, and checks the node
// tree, scene controller, sequencing, log lines and events that result. The base fixture
// subscribes to the loader's two events and records them, so a test can tell a reported failure
// from one that fires no event. Destruction and clean-up reports are deferred, so the tests run
// application frames between a clean-up and the checks on its effects. The automatic-load fixture
// moves the data folder and lets the loader start by itself, so there running a frame triggers the
// load instead of a direct call.
std::string RecipeWithNode(const std::string& in_nodeName, int in_id) {
    // The name is pasted in unescaped, so it must not contain quotes or backslashes. A parentId of
    // -1 puts the node directly under the loaded root, which is where RootChildren looks.
    return R"({"sceneObjects": {"basicNodes": [{"name": ")" + in_nodeName + R"(", "id": )" + std::to_string(in_id) +
           R"(, "parentId": -1}]}})";
}

class RecipeLoaderTest : public ViewerTest {
protected:
    void SetUp() override {
        ViewerTest::SetUp();
        // One entry per event, so the vector shows both how many loads reported and with what
        // result: {true} is exactly one successful load, and an empty vector means no event fired.
        loader->OnRecipeLoaded.Add(this, [this](RecipeLoaderComponent& in_loader, bool in_success) {
            EXPECT_EQ(&in_loader, loader.Get());
            loadEvents.push_back(in_success);
        });
        loader->OnCleanupComplete.Add(this, [this](RecipeLoaderComponent&) { ++cleanupEvents; });
    }

    // Names of the nodes directly under the loaded root.
    std::vector<std::string> RootChildren() const {
        std::vector<std::string> names;
        // Without a root the list is empty, so a comparison of names fails as an ordinary mismatch
        // instead of dereferencing null.
        if (!loader->Root) return names;
        for (int i = 0; i < loader->Root->ChildCount(); ++i) names.push_back(loader->Root->GetChild(i)->Name());
        return names;
    }

    TempFolder folder;
    // GoogleTest makes a new fixture object for each test, so both records start empty; a test
    // that loads twice has to clear them itself.
    std::vector<bool> loadEvents;
    int cleanupEvents = 0;
};

// Poses Early {0-500}, Complete {1000-9000} and Inside {2000-3000}, in one animation.
const char* PosesRecipe = R"({
  "sceneObjects": {"basicNodes": [{"name": "A", "id": 1, "parentId": -1}]},
  "animations": [
    {"name": "No Markers"},
    {"name": "Poses", "markers": [
      {"TimeMs": 0, "Value": "PoseBegin_Early"}, {"TimeMs": 500, "Value": "PoseEnd_Early"},
      {"TimeMs": 1000, "Value": "PoseBegin_Complete"}, {"TimeMs": 2000, "Value": "PoseBegin_Inside"},
      {"TimeMs": 3000, "Value": "PoseEnd_Inside"}, {"TimeMs": 9000, "Value": "PoseEnd_Complete"}]},
    {"name": "Empty Markers", "markers": []}
  ]})";

std::vector<std::string> PoseNames(const kilnworks::viewer::animgraph::GlimpseAnimationSequencing& in_sequencing) {
    std::vector<std::string> names;
    // A pose without a name becomes an empty string and keeps its place, so it would still show up
    // as a difference in the expected list.
    for (const auto& pose : in_sequencing.CachedPoses()) names.push_back(pose->Name.value_or(""));
    return names;
}

TEST_F(RecipeLoaderTest, PerformLoadBuildsTheSceneAndTheSequencing) {
    const fs::path file = folder.Write("glimpse/recipe_default.json", PosesRecipe);
    ASSERT_TRUE(loader->PerformLoad(file, ""));
    EXPECT_EQ(loadEvents, (std::vector<bool>{true}));
    ASSERT_TRUE(loader->Root);
    // The root is named after the file alone; the "glimpse" folder in the path does not appear.
    EXPECT_EQ(loader->Root->Name(), "recipe_default.json");
    EXPECT_EQ(loader->Root->Parent(), loaderNode);
    EXPECT_EQ(RootChildren(), (std::vector<std::string>{"A"}));
    EXPECT_EQ(loader->CurrentRecipePath(), fs::absolute(file).lexically_normal().string());
    EXPECT_TRUE(log.Contains(vela::LogType::Log, "Newest file: " + loader->CurrentRecipePath()));

    auto controller = loader->SceneController;
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller->GetNode(), loader->Root);
    // The asset base path is the folder that holds the recipe, in absolute and normalised form.
    EXPECT_EQ(controller->Recipe()->AssetTable().GetBasePath(), fs::absolute(file).lexically_normal().parent_path().string());
    ASSERT_TRUE(loader->Sequencing);
    EXPECT_EQ(controller->Sequencing(), loader->Sequencing);
    // Animations with a markers list, empty or not, in recipe order.
    const auto& added = loader->Sequencing->RenderAnims();
    // An assertion, not an expectation, because the next lines index both entries.
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(*added[0]->Animation()->name, "Poses");
    EXPECT_EQ(*added[1]->Animation()->name, "Empty Markers");
    // The order follows the begin markers at 0, 1000 and 2000 ms. Ordering by the end markers at
    // 500, 3000 and 9000 ms would put Inside before Complete.
    EXPECT_EQ(PoseNames(*loader->Sequencing), (std::vector<std::string>{"Early", "Complete", "Inside"}));
    // The resolved animations are built with the load, every animation of the recipe.
    ASSERT_NE(controller->CompiledAnimations(), nullptr);
    // Three, not two: "No Markers" is compiled as well, although the sequencing leaves it out.
    EXPECT_EQ(controller->CompiledAnimations()->AnimationCount(), 3u);
    // The recipe spells it "Poses", so the lookup by name ignores case.
    EXPECT_NE(controller->CompiledAnimations()->FindByName(std::string("poses")), nullptr);
}

TEST_F(RecipeLoaderTest, TheLoadersExcludeSettingReachesTheMarkers) {
    // Set before the load, because the poses are read from the markers during it. Early (0-500)
    // lies outside Complete (1000-9000) and is dropped; Inside (2000-3000) and Complete itself
    // stay.
    loader->excludePosesOutsideComplete = true;
    ASSERT_TRUE(loader->PerformLoad(folder.Write("r.json", PosesRecipe), ""));
    EXPECT_EQ(PoseNames(*loader->Sequencing), (std::vector<std::string>{"Complete", "Inside"}));
}

TEST_F(RecipeLoaderTest, ARecipeWithoutAnimationsLoadsWithAnEmptySequencing) {
    ASSERT_TRUE(loader->PerformLoad(folder.Write("r.json", RecipeWithNode("A", 1)), ""));
    // The sequencing object exists even with nothing in it, so emptiness is asked of the object
    // and is not signalled by null.
    ASSERT_TRUE(loader->Sequencing);
    EXPECT_TRUE(loader->Sequencing->IsEmpty());
}

struct RendererDataCase {
    // Becomes the last part of the test's name, so it must be unique among the rows and hold only
    // letters, digits and underscores.
    const char* what;
    bool useRendererData;
    const char* suffix;
    bool plainFile;   // rendererData.json present
    bool suffixFile;  // rendererData2.json present
    std::vector<std::string> expected;
};

class RendererDataTest : public RecipeLoaderTest, public ::testing::WithParamInterface<RendererDataCase> {};

TEST_P(RendererDataTest, MergesTheFileTheSuffixChooses) {
    const RendererDataCase& c = GetParam();
    loader->useRendererData = c.useRendererData;
    // Each file contributes a node with its own name and id, so the list of root children alone
    // tells which files were merged and in which order.
    const fs::path recipeFile = folder.Write("recipe_default.json", RecipeWithNode("Recipe", 1));
    if (c.plainFile) folder.Write("rendererData.json", RecipeWithNode("Plain", 2));
    if (c.suffixFile) folder.Write("rendererData2.json", RecipeWithNode("Suffixed", 3));
    ASSERT_TRUE(loader->PerformLoad(recipeFile, c.suffix));
    EXPECT_EQ(RootChildren(), c.expected);
    // The merged recipe keeps the first file's name.
    EXPECT_EQ(loader->Root->Name(), "recipe_default.json");
}

// The suffix "2" prefers rendererData2.json and falls back to rendererData.json when that is
// absent. With both present only the suffixed file is merged, giving Recipe and Suffixed without
// Plain. An empty suffix looks only for the plain name, and a missing renderer file is no error.
INSTANTIATE_TEST_SUITE_P(
    Files, RendererDataTest,
    ::testing::Values(
        RendererDataCase{"Off", false, "", true, true, {"Recipe"}},
        RendererDataCase{"Plain", true, "", true, true, {"Recipe", "Plain"}},
        RendererDataCase{"SuffixFallsBackToPlain", true, "2", true, false, {"Recipe", "Plain"}},
        RendererDataCase{"SuffixWins", true, "2", true, true, {"Recipe", "Suffixed"}},
        RendererDataCase{"EmptySuffixIgnoresSuffixedFile", true, "", false, true, {"Recipe"}},
        RendererDataCase{"NeitherPresent", true, "2", false, false, {"Recipe"}}),
    [](const auto& in_info) { return std::string(in_info.param.what); });

TEST_F(RecipeLoaderTest, AFailedBuildReportsFalseAndLeavesNoScene) {
    // This is readable JSON with no sceneObjects, so the build fails and not the reading. That is
    // why the result is a return value of false and a false event, where a read error throws.
    const fs::path file = folder.Write("broken.json", R"({"materials": []})");
    EXPECT_FALSE(loader->PerformLoad(file, ""));
    EXPECT_EQ(loadEvents, (std::vector<bool>{false}));
    EXPECT_FALSE(loader->Root);
    // Checked apart from Root, since a partly built root could still hang under the loader's node
    // after the reference was dropped.
    EXPECT_EQ(loaderNode->ChildCount(), 0);
    EXPECT_TRUE(log.Contains(vela::LogType::Warning,
                             "Failed to load Recipe: " + fs::absolute(file).lexically_normal().string()));
}

TEST_F(RecipeLoaderTest, NoFileIsRefusedWithoutAnEvent) {
    // Refused before a load begins: the caller gets false, but listeners hear nothing, unlike
    // after a failed build.
    EXPECT_FALSE(loader->PerformLoad(std::nullopt, ""));
    EXPECT_TRUE(loadEvents.empty());
    EXPECT_TRUE(log.Contains(vela::LogType::Warning, "null input json file provided - unable to load"));
}

TEST_F(RecipeLoaderTest, ReadErrorsReachTheCallerAfterThePreviousSceneIsCleared) {
    ASSERT_TRUE(loader->PerformLoad(folder.Write("good.json", RecipeWithNode("A", 1)), ""));
    // Forgets the good load's event, so the emptiness checked below speaks only for the failing
    // loads.
    loadEvents.clear();

    // The id is a string where a number is expected, which gives the error a precise place to
    // name: the first mesh's id.
    const fs::path bad = folder.Write("bad.json", R"({"sceneObjects": {"meshes": [{"id": "seven"}]}})");
    try {
        loader->PerformLoad(bad, "");
        // Reached only if the load did not throw. The try block is used because the error's text
        // has to be examined too.
        ADD_FAILURE() << "no error";
    } catch (const vela::JsonReadError& e) {
        EXPECT_NE(std::string(e.what()).find("sceneObjects.meshes[0].id"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("bad.json"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(loadEvents.empty());
    EXPECT_FALSE(loader->Root);
    // The current path already names the file that failed, so it must not be taken as proof that a
    // scene is loaded.
    EXPECT_EQ(loader->CurrentRecipePath(), fs::absolute(bad).lexically_normal().string());

    // A renderer-data file that does not read fails the same way, naming that file.
    loader->useRendererData = true;
    // The array is never closed, so this file cannot be parsed. The recipe beside it is valid, so
    // the error can come only from the renderer data.
    folder.Write("sub/rendererData.json", "{\"sceneObjects\": [");
    try {
        loader->PerformLoad(folder.Write("sub/recipe.json", RecipeWithNode("A", 1)), "");
        ADD_FAILURE() << "no error";
    } catch (const vela::JsonReadError& e) {
        EXPECT_NE(std::string(e.what()).find("rendererData.json"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(loadEvents.empty());
}

TEST_F(RecipeLoaderTest, CleanupReportsInTheFrameAfterTheOldRootIsGone) {
    ASSERT_TRUE(loader->PerformLoad(folder.Write("r.json", RecipeWithNode("A", 1)), ""));
    // This reference does not keep the node alive: it tests true until the node is destroyed and
    // false afterwards, which is how the test sees the moment of destruction.
    vela::Ref<vela::Node> oldRoot = loader->Root;
    // Kept because the loader drops its own reference during clean-up, and the controller is still
    // examined after that.
    vela::Ref<kilnworks::viewer::RecipeSceneController> oldController = loader->SceneController;
    ASSERT_TRUE(oldController);
    ASSERT_NE(oldController->CompiledAnimations(), nullptr);
    loader->Cleanup(true);
    // The resolved animations go with the scene at once.
    EXPECT_EQ(oldController->CompiledAnimations(), nullptr);
    // Out from under the loader at once, destroyed at the end of the frame.
    EXPECT_EQ(loaderNode->ChildCount(), 0);
    EXPECT_TRUE(oldRoot);
    EXPECT_FALSE(loader->Root);
    EXPECT_FALSE(loader->SceneController);
    EXPECT_FALSE(loader->Sequencing);
    EXPECT_FALSE(loader->GetSceneController());

    vela::Application::Instance().RunFrame();
    EXPECT_FALSE(oldRoot);
    // The first frame destroys the old root at its end, so the report is not due yet. The second
    // frame delivers it, and the three after that must not repeat it.
    EXPECT_EQ(cleanupEvents, 0);
    vela::Application::Instance().RunFrame();
    EXPECT_EQ(cleanupEvents, 1);
    vela::Application::Instance().Run(3);
    EXPECT_EQ(cleanupEvents, 1);
}

TEST_F(RecipeLoaderTest, MeshesMadeForARecipeDoNotOutliveItsCleanup) {
    // Sweeps away leftovers of earlier tests first. Otherwise the final sweep could free them too
    // and bring the count below the starting value.
    vela::UnloadUnusedAssets();
    const int before = vela::Asset::LiveCount("Mesh");
    const fs::path file = folder.Write("r.json", R"({
      "sceneObjects": {"meshes": [
        {"name": "A", "id": 1, "parentId": -1, "meshAsset": ")" + GuidText(1) + R"(", "materials": []},
        {"name": "B", "id": 2, "parentId": -1, "meshAsset": ")" + GuidText(1) + R"(", "materials": []}]},
      "assets": [{"guid": ")" + GuidText(1) + R"(", "path": "Quad", "storageType": "File"}]})");
    ASSERT_TRUE(loader->PerformLoad(file, ""));
    EXPECT_EQ(vela::Asset::LiveCount("Mesh"), before + 2);  // one new quad per use
    // Loading again clears the first scene; its meshes go with the sweep after it is destroyed.
    ASSERT_TRUE(loader->PerformLoad(file, ""));
    loader->Cleanup(true);
    vela::Application::Instance().Run(2);
    // Two frames are needed, one to destroy the root and one to report. The sweep must come after
    // this point, because meshes still used by a living scene would not be freed.
    ASSERT_EQ(cleanupEvents, 1);
    vela::UnloadUnusedAssets();
    // Two loads with two quads each made four meshes, and all of them must be gone.
    EXPECT_EQ(vela::Asset::LiveCount("Mesh"), before);
}

TEST_F(RecipeLoaderTest, CleanupWithoutASceneStillReportsOnTheNextUpdate) {
    loader->Cleanup(true);
    // One frame is enough here, against two when a scene exists, as there is no old root whose
    // destruction must be waited for.
    vela::Application::Instance().RunFrame();
    EXPECT_EQ(cleanupEvents, 1);

    // Without asking for it, nothing is reported.
    loader->Cleanup(false);
    vela::Application::Instance().Run(2);
    EXPECT_EQ(cleanupEvents, 1);
}

TEST_F(RecipeLoaderTest, APendingCleanupReportSurvivesANewLoadInTheSameFrame) {
    ASSERT_TRUE(loader->PerformLoad(folder.Write("a.json", RecipeWithNode("A", 1)), ""));
    loader->Cleanup(true);
    // The load does its own clearing of the previous scene, which must neither cancel the report
    // already requested nor add a second one.
    ASSERT_TRUE(loader->PerformLoad(folder.Write("b.json", RecipeWithNode("B", 1)), ""));
    vela::Ref<vela::Node> newRoot = loader->Root;
    vela::Application::Instance().Run(2);
    EXPECT_EQ(cleanupEvents, 1);
    // The old root is destroyed at the end of the first frame; the new one, made in that same
    // frame, must not go with it.
    EXPECT_TRUE(newRoot);
    EXPECT_EQ(loader->Root, newRoot);
    EXPECT_EQ(RootChildren(), (std::vector<std::string>{"B"}));
    // The scene controller found is the new scene's, never the old one's.
    EXPECT_EQ(loader->GetSceneController()->GetNode(), newRoot);
}

TEST_F(RecipeLoaderTest, GetSceneControllerSearchesInactiveNodesAndCaches) {
    ASSERT_TRUE(loader->PerformLoad(folder.Write("r.json", RecipeWithNode("A", 1)), ""));
    auto controller = loader->SceneController;
    // Clears only the loader's cached reference. The controller still lives on the root node, so
    // the call below has to search for it.
    loader->SceneController = nullptr;
    loader->Root->SetActive(false);
    EXPECT_EQ(loader->GetSceneController(), controller);
    // The result of the search is stored back in the loader, so later calls need not search again.
    EXPECT_EQ(loader->SceneController, controller);
}

TEST_F(RecipeLoaderTest, GetMaterialInstanceLogsWhyItHasNone) {
    EXPECT_EQ(loader->GetMaterialInstance(vela::Guid::Empty()), nullptr);
    EXPECT_TRUE(log.Contains(vela::LogType::Error, "RecipeSceneController not found. This Loader has not loaded yet. "
                                                   "Loader (kilnworks.viewer.RecipeLoaderComponent)"));

    // The empty sceneObjects entry is needed: a recipe without it fails to build.
    ASSERT_TRUE(loader->PerformLoad(folder.Write("r.json", R"({"sceneObjects": {},
        "materials": [{"guid": "{00000000-0000-0000-0000-0000000000AA}", "name": "Shiny", "parameters": {}}]})"),
                                    ""));
    // Drops the messages logged so far, so that the checks below see only what the next call logs.
    log.Clear();
    const vela::Guid missing = *vela::Guid::TryParse(GuidText(5));
    EXPECT_EQ(loader->GetMaterialInstance(missing), nullptr);
    EXPECT_TRUE(log.Contains(vela::LogType::Warning, "Material not found: " + GuidText(5)));

    // A listed material goes to the material table; this one has no default material, so the
    // instance binding comes without a material instance, silently.
    log.Clear();
    // Written without braces and in lower case, while the recipe has braces and capitals: the
    // match is on the GUID's value, not its text.
    auto binding = loader->GetMaterialInstance(*vela::Guid::TryParse("00000000-0000-0000-0000-0000000000aa"));
    ASSERT_TRUE(binding);
    EXPECT_FALSE(binding->materialInstance);
    EXPECT_FALSE(log.Contains(vela::LogType::Warning, "Material not found"));
    EXPECT_EQ(log.Count(vela::LogType::Error), 0);

    // The controller stays but loses its recipe, which gives a different message from the one for
    // a missing controller.
    loader->SceneController->SetRecipe(nullptr);
    log.Clear();
    EXPECT_EQ(loader->GetMaterialInstance(missing), nullptr);
    EXPECT_TRUE(log.Contains(vela::LogType::Error,
                             "RecipeSceneController.Recipe is null. This Loader has not loaded yet. Loader"));
}

// ---- automatic load ----

class AutoLoadTest : public RecipeLoaderTest {
protected:
    void SetUp() override {
        RecipeLoaderTest::SetUp();
        // The exports folder is "<data>/../../GlimpseRenders/exports".
        dataPath = folder.Path() / "app" / "data";
        // The folder must exist on disk, because on POSIX systems a path cannot climb with ".."
        // through a directory that is missing.
        fs::create_directories(dataPath);
        // From <folder>/app/data two steps up lead to <folder>, so the search arrives at this
        // path.
        exports = folder.Path() / "GlimpseRenders" / "exports";
        vela::Application::Instance().SetDataPath(dataPath);
        // Set before any frame runs, since the single attempt is made on the first one.
        loader->AllowAutoLoad = true;
    }
    void TearDown() override {
        // The application object is shared by the whole process, so later tests would otherwise
        // look for their content in this temporary folder.
        vela::Application::Instance().SetDataPath(GLIMPSE_SOURCE_DIR "/content");
        RecipeLoaderTest::TearDown();
    }
    // The search joins the data folder with "../../..." without normalising it.
    static std::optional<fs::path> Canonical(const std::optional<fs::path>& in_path) {
        if (!in_path) return std::nullopt;
        // Resolves the ".." parts and symbolic links, so two spellings of one file compare equal.
        return fs::weakly_canonical(*in_path);
    }
    fs::path dataPath;
    fs::path exports;
};

TEST_F(AutoLoadTest, LoadsTheCommandLineFileOnceBeforeTheFirstFrame) {
    const fs::path file = folder.Write("given.json", RecipeWithNode("Given", 1));
    // The first argument is the program's name and the second the file, given here relative to the
    // working directory.
    vela::Application::Instance().SetCommandLineArgs({"viewer", fs::relative(file, fs::current_path()).string()});
    vela::Application::Instance().RunFrame();
    EXPECT_EQ(loadEvents, (std::vector<bool>{true}));
    EXPECT_TRUE(loader->AutoLoadAttempted);
    EXPECT_EQ(RootChildren(), (std::vector<std::string>{"Given"}));

    // Not again, even after the scene is cleared.
    loader->Cleanup(false);
    vela::Application::Instance().Run(3);
    EXPECT_EQ(loadEvents.size(), 1u);
}

TEST_F(AutoLoadTest, AMissingCommandLineFileIsReportedAndNotRetried) {
    vela::Application::Instance().SetCommandLineArgs({"viewer", (folder.Path() / "nope.json").string()});
    vela::Application::Instance().Run(3);
    EXPECT_TRUE(log.Contains(vela::LogType::Error,
                             "Could not find json file path: " + (folder.Path() / "nope.json").string()));
    // A retry in each of the three frames would log three warnings. A count of one also rules out
    // the "null input" warning, so no load without a file was tried.
    EXPECT_EQ(log.Count(vela::LogType::Warning), 1);
    EXPECT_TRUE(log.Contains(vela::LogType::Warning, "No json files found."));
    EXPECT_TRUE(loadEvents.empty());
}

TEST_F(AutoLoadTest, WithoutArgumentsTheNewestExportIsLoaded) {
    vela::Application::Instance().SetCommandLineArgs({"viewer"});
    folder.Write(exports / "newest" / "export.json", RecipeWithNode("Export", 1));
    vela::Application::Instance().RunFrame();
    EXPECT_TRUE(log.Contains(vela::LogType::Log, "No cmd-line parameters supplied."));
    EXPECT_EQ(RootChildren(), (std::vector<std::string>{"Export"}));
}

TEST_F(AutoLoadTest, AnEmptyOrMissingExportFolderEndsTheSingleAttempt) {
    vela::Application::Instance().SetCommandLineArgs({"viewer"});
    fs::create_directories(exports);
    vela::Application::Instance().Run(3);
    EXPECT_EQ(log.Count(vela::LogType::Warning), 1);
    EXPECT_TRUE(log.Contains(vela::LogType::Warning, "No json files found."));

    // A second loader whose exports folder does not exist: the listing error ends its attempt.
    fs::remove_all(exports);
    log.Clear();
    // The fixture's loader has already used its attempt, so what is logged from here on comes from
    // this second one.
    auto other = vela::Node::Create("Other")->AddComponent<RecipeLoaderComponent>();
    vela::Application::Instance().Run(3);
    EXPECT_TRUE(other->AutoLoadAttempted);
    // One exception in three frames: the attempt counts as made even when the search throws.
    EXPECT_EQ(log.Count(vela::LogType::Exception), 1);
    EXPECT_FALSE(log.Contains("No json files found."));
    // Called directly, the search lets the error through to its caller; within a frame it ends up
    // in the log.
    EXPECT_THROW(RecipeParser::GetNewestJsonFile(), std::filesystem::filesystem_error);
}

TEST_F(AutoLoadTest, GetNewestJsonFilePicksTheLatestAndNeverRendererData) {
    using namespace std::chrono_literals;
    const auto base = fs::file_time_type::clock::now() - 1h;
    // A larger age means an older file. The time is set after writing, because writing would
    // replace it with the current time.
    auto write = [&](const fs::path& in_relative, std::chrono::seconds in_age) {
        const fs::path path = folder.Write(exports / in_relative, "{}");
        fs::last_write_time(path, base - in_age);
        return path;
    };
    write("old.json", 50s);
    // At 10 s it is older than the three files below at 0 s, so each of those would win if the
    // search did not leave it out.
    const fs::path newest = write("deep/er/newest.json", 10s);
    write("deep/rendererData.json", 0s);
    write("notes.txt", 0s);
    write("recipe.JSON", 0s);  // the pattern is "*.json"
    EXPECT_EQ(Canonical(RecipeParser::GetNewestJsonFile()), fs::weakly_canonical(newest));
    EXPECT_EQ(Canonical(RecipeLoaderComponent::GetDefaultJsonFile()), fs::weakly_canonical(newest));
}

TEST_F(AutoLoadTest, EqualTimesGoToTheFileListedLater) {
    // Taken once, outside the loop, so all four files get exactly the same time.
    const auto when = fs::file_time_type::clock::now() - std::chrono::hours(2);
    for (const char* name : {"a.json", "b.json", "c/d.json", "c/e.json"}) {
        fs::last_write_time(folder.Write(exports / name, "{}"), when);
    }
    std::optional<fs::path> lastListed;
    // The order of directory entries is unspecified, so the expected file is found by walking the
    // same unchanged folder instead of being written down here.
    for (const auto& entry : fs::recursive_directory_iterator(exports))
        if (entry.path().extension() == ".json") lastListed = entry.path();
    ASSERT_TRUE(lastListed);
    EXPECT_EQ(Canonical(RecipeParser::GetNewestJsonFile()), fs::weakly_canonical(*lastListed));
}

}  // namespace
}  // namespace viewertest
