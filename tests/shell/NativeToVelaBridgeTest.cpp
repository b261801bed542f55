// The host bridge: messages to the controller, the console entry and the crash-report
// metadata; launch options; host callbacks without a host; loads from local folders and
// roots that cannot be loaded.
#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/core/Log.h"
#include "platform/host/CrashReportMetadata.h"
#include "shell/ControlsUI.h"
#include "shell/DebugConsoleEntry.h"
#include "shell/ViewerTestSupport.h"
#include "viewer/RecipeLoaderComponent.h"

namespace glimpse::test {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// Drives the viewer through its host bridge and checks what comes back on the recorded host
// channel, in the captured log, in the crash-report metadata and in the scene's nodes. A test
// builds the viewer, sends messages and then runs frames until the expected callback is recorded,
// since loads and clears finish in later frames. The application, its persistent data path and the
// metadata outlive a single test, so the fixture resets them on both sides of each one. Test files
// go into a folder named after the process id, which keeps parallel runs apart.
class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        vela::Application::Instance().ResetForTests();
        vela::CrashReportMetadata::Clear();
        m_folder = fs::temp_directory_path() / ("glimpse-bridge-" + std::to_string(::getpid()));
        fs::remove_all(m_folder);
        // The path has to be read before the next line redirects it, or TearDown would restore the
        // test's own folder.
        m_savedPersistent = vela::Application::Instance().PersistentDataPath();
        vela::Application::Instance().SetPersistentDataPath(m_folder / "data");
    }
    // The viewer goes first, before the application it runs in is reset. The folder is removed
    // last, when the persistent data path no longer points into it.
    void TearDown() override {
        m_viewer.TearDown();
        vela::Application::Instance().ResetForTests();
        vela::Application::Instance().SetPersistentDataPath(m_savedPersistent);
        vela::CrashReportMetadata::Clear();
        fs::remove_all(m_folder);
    }
    // Counts both outcomes of a load, so a test can wait for the end of a load without knowing how
    // it ends. The counts add up over a test: take the value before ShowGlimpse and wait for a
    // larger one.
    int Ends() const {
        return m_viewer.channel.Count("velaSceneLoaded") + m_viewer.channel.Count("velaSceneLoadingFailed");
    }

    fs::path m_folder;
    fs::path m_savedPersistent;
    ViewerHarness m_viewer;
};

TEST_F(BridgeTest, StartUpHalvesTheScreenAndReportsEngineReady) {
    m_viewer.Build();
    EXPECT_EQ(vela::Screen::Width(), 540);
    EXPECT_EQ(vela::Screen::Height(), 960);
    EXPECT_EQ(vela::Application::Instance().TargetFrameRate(), 60);
    // The whole list is compared, so any further callback during start-up fails the test.
    EXPECT_EQ(m_viewer.channel.Names(), Names{"velaEngineReady"});
}

TEST_F(BridgeTest, SetLaunchArgs) {
    m_viewer.Build();
    struct Case {
        const char* json;
        bool parallel;
        bool resize;
        const char* line;
    };
    // The order matters, as each case starts from the options the one before left. The third sets
    // only enableParallelDownload and expects the resize option, true after the second, to be
    // false again: an option that is left out returns to its default. Its unknown key "other" is
    // ignored.
    const Case cases[] = {
        {"", false, false, "No launch args given; using default values"},
        {R"({"enableCdnTextureResize": true})", false, true,
         "Using launch args:\n{\"enableParallelDownload\":false,\"enableCdnTextureResize\":true}"},
        {R"({"enableParallelDownload": true, "other": 3})", true, false, "Using launch args:"},
        // Text that is not JSON also drops the options set before.
        {"not json", false, false, "Failed to deserialize argsJson; using default values\n"},
    };
    // Both options start as true, so the first case shows that empty text really resets them and
    // does not just leave defaults alone.
    m_viewer.bridge().SetLaunchArgs(R"({"enableParallelDownload": true, "enableCdnTextureResize": true})");
    for (const Case& c : cases) {
        // A capture for each case, so a line logged for an earlier case cannot satisfy this one.
        vela::LogCapture capture;
        m_viewer.bridge().SetLaunchArgs(c.json);
        EXPECT_EQ(m_viewer.controller().GetLaunchArgs().enableParallelDownload, c.parallel) << c.json;
        EXPECT_EQ(m_viewer.controller().GetLaunchArgs().enableCdnTextureResize, c.resize) << c.json;
        EXPECT_TRUE(capture.Contains(c.line)) << c.json;
    }
}

TEST_F(BridgeTest, CrashReportMetadata) {
    m_viewer.Build();
    NativeToVelaBridge& bridge = m_viewer.bridge();
    bridge.SetUserFlowAddressForCrashReportHandler("home/feed/42");
    EXPECT_EQ(vela::CrashReportMetadata::GetValue("flowAddress"), "home/feed/42");

    struct Case {
        const char* text;
        std::optional<std::string> stored;
    };
    // Names must match in case, so "Ios" stores nothing while "IOS" does. A number in the text is
    // taken too if it stands for a known value: "0" is stored under its name, "Android", and "2"
    // is refused.
    for (const Case& c : {Case{"android", std::nullopt}, Case{"Ios", std::nullopt}, Case{"2", std::nullopt},
                          Case{"IOS", "IOS"}, Case{"0", "Android"}}) {
        // Without this, a value stored by an earlier case would hide that a refused text stores
        // nothing.
        vela::CrashReportMetadata::Clear();
        bridge.SetUserDeviceTypeForCrashReportHandler(c.text);
        EXPECT_EQ(vela::CrashReportMetadata::GetValue("deviceType"), c.stored) << c.text;
    }
    for (const Case& c : {Case{"debug", std::nullopt}, Case{"Debug", "Debug"}, Case{"0", "Production"}}) {
        vela::CrashReportMetadata::Clear();
        bridge.SetBuildEnvironmentForCrashReportHandler(c.text);
        EXPECT_EQ(vela::CrashReportMetadata::GetValue("buildType"), c.stored) << c.text;
        // The value goes under "buildType" alone, although the message speaks of a build
        // environment.
        EXPECT_FALSE(vela::CrashReportMetadata::GetValue("buildEnvironment"));
    }
}

TEST_F(BridgeTest, DebugConsoleEntryIsShownAndHidden) {
    m_viewer.Build();
    vela::Node& entry = m_viewer.scene.debugEntry->node();
    m_viewer.bridge().EnableDebugConsole();
    EXPECT_TRUE(entry.ActiveSelf());
    m_viewer.bridge().DisableDebugConsole();
    EXPECT_FALSE(entry.ActiveSelf());
    // The same message by its name, as text from a host arrives. Deliver returns whether the name
    // is known, so the unknown one below gives false.
    EXPECT_TRUE(m_viewer.bridge().Deliver("EnableDebugConsole", ""));
    EXPECT_TRUE(entry.ActiveSelf());
    EXPECT_FALSE(m_viewer.bridge().Deliver("NoSuchMessage", ""));
}

TEST_F(BridgeTest, MessagesWithoutTargetsDoNothing) {
    m_viewer.Build();
    vela::Ref<vela::Node> node = vela::Node::Create("Lonely");
    // A second bridge on a bare node, with none of its targets set. The built viewer stays beside
    // it to show that nothing reaches it by another way.
    vela::Ref<NativeToVelaBridge> bridge = node->AddComponent<NativeToVelaBridge>();
    // Opened after Build, so that start-up lines do not count towards the single entry expected
    // below.
    vela::LogCapture capture;
    bridge->ShowGlimpse("http://127.0.0.1:1/g");
    bridge->CloseGlimpse();
    bridge->ClearGlimpse();
    bridge->ClearAssetCache();
    bridge->SetLaunchArgs("{}");
    bridge->EnableDebugConsole();
    // Leaves time for work that a message might have put off to a later frame.
    RunFrames(15);
    ASSERT_EQ(capture.Entries().size(), 1u);
    EXPECT_EQ(capture.Entries()[0].message, "ShowGlimpse: http://127.0.0.1:1/g");
    EXPECT_EQ(m_viewer.channel.Names(), Names{"velaEngineReady"});
}

TEST_F(BridgeTest, CallbacksWithoutAHostAreLoggedAndTheFlowGoesOn) {
    const fs::path root = m_folder / "local";
    WriteFile(root / "recipe_default.json", TimelineRecipeJson());
    // Must exist before Build, because the failing velaEngineReady callback is logged during it.
    vela::LogCapture capture;
    m_viewer.Build(false);
    EXPECT_TRUE(capture.Contains(vela::LogType::Log, "Exception during velaEngineReady\n"));
    m_viewer.bridge().ShowGlimpse(root.string());
    ASSERT_TRUE(RunFramesUntil([&] { return capture.Contains("Exception during velaSceneLoaded close\n"); }));
    EXPECT_FALSE(m_viewer.scene.loadingRoot->ActiveSelf());
    // The failed callback does not cut the load short: the loading view is hidden, the timeline is
    // paused and its three splits are there.
    EXPECT_TRUE(m_viewer.controller().Paused());
    EXPECT_EQ(m_viewer.controller().NumSplits(), 3);
    m_viewer.bridge().CloseGlimpse();
    // Closing reports within the call, so no frames are run here, while the clear below needs some
    // before its callback.
    EXPECT_TRUE(capture.Contains("Exception during velaSceneClosed\n"));
    m_viewer.bridge().ClearGlimpse();
    ASSERT_TRUE(RunFramesUntil([&] { return capture.Contains("Exception during velaSceneReset\n"); }));
}

TEST_F(BridgeTest, RootsThatCannotBeLoadedFailTheLoad) {
    m_viewer.Build();
    WriteFile(m_folder / "broken" / "recipe_default.json", "{\"animations\": [");
    WriteFile(m_folder / "good" / "recipe_default.json", TimelineRecipeJson());
    struct Case {
        std::string root;
        const char* result;
    };
    const Case cases[] = {
        {(m_folder / "good").string(), "velaSceneLoaded"},
        {"file://" + (m_folder / "good").string(), "velaSceneLoaded"},
        {(m_folder / "broken").string(), "velaSceneLoadingFailed"},
        {(m_folder / "missing").string(), "velaSceneLoadingFailed"},
        {"noslash", "velaSceneLoadingFailed"},
        {(m_folder / "good").string() + "/..", "velaSceneLoadingFailed"},
        {(m_folder / "good").string() + "/", "velaSceneLoadingFailed"},
        {"ftp://127.0.0.1/g", "velaSceneLoadingFailed"},
    };
    // A download that succeeds, then renderer data that cannot be read: a failed load, not a
    // loaded empty scene.
    WriteFile(m_folder / "data" / "recipes" / "good" / "rendererData.json", "{\"sceneObjects\": [");
    // The unreadable renderer data is on disk before both passes, so only the flag decides the
    // result: with false the recipe is used and the load succeeds, with true it fails.
    for (const bool rendererData : {false, true}) {
        m_viewer.scene.loader->useRendererData = rendererData;
        vela::LogCapture capture;
        const int before = Ends();
        m_viewer.bridge().ShowGlimpse((m_folder / "good").string());
        ASSERT_TRUE(RunFramesUntil([&] { return Ends() > before; }));
        EXPECT_EQ(m_viewer.channel.calls.back().name, rendererData ? "velaSceneLoadingFailed" : "velaSceneLoaded");
        EXPECT_EQ(m_viewer.scene.errorRoot->ActiveSelf(), rendererData);
        EXPECT_EQ(capture.Contains(vela::LogType::Error, "Failed to load recipe"), rendererData);
    }
    // Back to recipes, or the good roots below would fail on the renderer data as well.
    m_viewer.scene.loader->useRendererData = false;
    // The last pass above left the error view showing, so the first good root also proves that a
    // successful load hides it. No clear is sent between cases: each load replaces the one before.
    for (const Case& c : cases) {
        vela::LogCapture capture;
        // The channel is not emptied between cases, so the wait compares counts. Looking for a
        // callback by name would find an old one and end at once.
        const int before = Ends();
        m_viewer.bridge().ShowGlimpse(c.root);
        ASSERT_TRUE(RunFramesUntil([&] { return Ends() > before; })) << c.root;
        EXPECT_EQ(m_viewer.channel.calls.back().name, c.result) << c.root;
        EXPECT_FALSE(m_viewer.scene.loadingRoot->ActiveSelf()) << c.root;
        const bool failed = std::string(c.result) == "velaSceneLoadingFailed";
        EXPECT_EQ(m_viewer.scene.errorRoot->ActiveSelf(), failed) << c.root;
        EXPECT_EQ(m_viewer.scene.controls->node().ActiveSelf(), !failed) << c.root;
    }
}

TEST_F(BridgeTest, ClearGlimpseWithNothingShownAndTwiceInARowGivesOneReset) {
    m_viewer.Build();
    m_viewer.bridge().ClearGlimpse();
    ASSERT_TRUE(RunFramesUntil([&] { return m_viewer.Called("velaSceneReset"); }));
    // Drops the first reset, so that the list at the end holds only what the next two clears
    // cause.
    m_viewer.channel.calls.clear();
    m_viewer.bridge().ClearGlimpse();
    RunFrames(5);
    m_viewer.bridge().ClearGlimpse();
    // Long enough for a second reset to turn up if the two clears, five frames apart, were
    // answered one by one.
    RunFrames(40);
    EXPECT_EQ(m_viewer.channel.Names(), Names{"velaSceneReset"});
}

}  // namespace
}  // namespace glimpse::test
