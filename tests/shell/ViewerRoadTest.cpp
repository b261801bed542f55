// The whole road of a glimpse through the viewer: host messages to the bridge, the load task
// with its download from a loopback server, the loader, the timeline, and the host callbacks
// in the order the host relies on, also when the server fails, a load is cleared or replaced,
// or the cache is cleared under it.
#include <gtest/gtest.h>

#include <map>

#include "platform/core/Log.h"
#include <sstream>
#include <unistd.h>

#include "platform/net/HttpClient.h"
#include "shell/ControlsUI.h"
#include "shell/PreDownloadRecipeAssets.h"
#include "shell/PreDownloadTestSupport.h"
#include "support/LoopbackServer.h"
#include "shell/ViewerTestSupport.h"
#include "viewer/RecipeLoaderComponent.h"

namespace glimpse::test {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// The four File paths are relative to the glimpse's assets folder, while the URL asset carries a
// complete address. That address is pasted into the JSON unescaped, so it must hold no quote or
// backslash. Two File assets are textures and two are meshes, which lets the resize test tell them
// apart.
std::string AssetsJson(const std::string& in_urlAsset) {
    return R"([{"guid": "00000000-0000-0000-0000-000000000001", "path": "tex/a.png", "storageType": "File", "assetType": "texture"},
               {"guid": "00000000-0000-0000-0000-000000000002", "path": "b.bin", "storageType": "File", "assetType": "mesh"},
               {"guid": "00000000-0000-0000-0000-000000000003", "path": "c.bin", "storageType": "File", "assetType": "mesh"},
               {"guid": "00000000-0000-0000-0000-000000000004", "path": "d.png", "storageType": "File", "assetType": "texture"},
               {"guid": "00000000-0000-0000-0000-000000000005", "path": ")" +
           in_urlAsset + R"(", "storageType": "URL", "assetType": "texture"}])";
}

// Each test runs once per download mode, with the bool parameter choosing parallel or sequential.
class ViewerRoad : public ::testing::TestWithParam<bool>, protected DownloadSandbox {
protected:
    // Log capture comes first so that it covers the rest of the setup. The launch arguments come
    // last because the bridge exists only once the scene is built.
    void SetUp() override {
        m_quiet.emplace(true);
        OpenSandbox("glimpse-viewer-road-");
        m_server.emplace();
        m_server->Start();
        m_viewer.Build();
        m_viewer.bridge().SetLaunchArgs(Parallel() ? R"({"enableParallelDownload": true})" : "{}");
    }
    // The host channel is detached first, so nothing that happens later in the teardown is
    // recorded. Downloads are cancelled while the server still exists, and the client's idle
    // connections are closed once it is gone.
    void TearDown() override {
        m_viewer.TearDown();
        vela::HttpClient::Instance().CancelAll();
        m_server.reset();
        vela::HttpClient::Instance().CloseIdleConnections();
        CloseSandbox();
        m_quiet.reset();
    }
    LoopbackServer& Server() { return *m_server; }
    const LoopbackServer& Server() const { return *m_server; }

    bool Parallel() const { return GetParam(); }

    // Serves a glimpse under /<id> (the recipe, four file assets and a URL asset) and returns
    // its root location.
    std::string Serve(const std::string& in_id, const std::string& in_urlPrefix = "") {
        const std::string root = "/" + in_id;
        // A given prefix changes only the addresses the viewer sees; the content is put on the
        // loopback server either way. Such a prefix works only if its host is routed to that
        // server.
        const std::string urlAsset = (in_urlPrefix.empty() ? Server().BaseUrl() : in_urlPrefix) + "/shared/e.jpg";
        Server().Put(root + "/recipe_default.json", TimelineRecipeJson(AssetsJson(urlAsset)));
        const std::map<std::string, std::string> files{
            {"tex/a.png", MakeBody(20000, 1)}, {"b.bin", MakeBody(20000, 2)}, {"c.bin", MakeBody(20000, 3)},
            {"d.png", MakeBody(20000, 4)}};
        for (const auto& [path, body] : files) {
            Server().Put(root + "/assets/" + path, body);
            // Keys are paths below the persistent recipes folder, for example
            // "g/assets/tex/a.png".
            m_whole[in_id + "/assets/" + path] = body;
        }
        Server().Put("/shared/e.jpg", MakeBody(20000, 5));
        // The URL asset is served from /shared but expected in the glimpse's own assets folder,
        // under its bare file name.
        m_whole[in_id + "/assets/e.jpg"] = MakeBody(20000, 5);
        return (in_urlPrefix.empty() ? Server().BaseUrl() : in_urlPrefix) + root;
    }
    int Ends() const { return m_viewer.channel.Count("velaSceneLoaded") + m_viewer.channel.Count("velaSceneLoadingFailed"); }
    bool RunUntilLoadEnds(double in_seconds = 10) {
        // Ends reported before this call don't count, so a second load waits for its own outcome.
        // Call it straight after ShowGlimpse: if the load ended in frames run in between, this
        // would wait until the time ran out.
        const int before = Ends();
        return RunFramesUntil([&] { return Ends() > before; }, in_seconds);
    }
    // Holds at once if the path was requested earlier and the records weren't cleared. Paired with
    // a slow fault, it returns while that file is still on its way.
    bool RunUntilRequested(const std::string& in_path) {
        return RunFramesUntil([&] { return Server().RequestCount(in_path) > 0; });
    }
    // Recipe requests are left out, so a full load of one served glimpse counts 4 files + 1 URL
    // asset = 5.
    int AssetRequests() const {
        int count = 0;
        for (const auto& r : Server().Requests())
            if (r.path.find("/assets/") != std::string::npos || r.path == "/shared/e.jpg") ++count;
        return count;
    }
    void ExpectPanels(bool in_loading, bool in_error, bool in_closeButton, bool in_controls) {
        EXPECT_EQ(m_viewer.scene.loadingRoot->ActiveSelf(), in_loading);
        EXPECT_EQ(m_viewer.scene.errorRoot->ActiveSelf(), in_error);
        EXPECT_EQ(m_viewer.scene.closeButtonRoot->ActiveSelf(), in_closeButton);
        EXPECT_EQ(m_viewer.scene.controls->node().ActiveSelf(), in_controls);
    }
    DebugRecipeSelection& controller() { return m_viewer.controller(); }
    NativeToVelaBridge& bridge() { return m_viewer.bridge(); }

    std::optional<vela::LogCapture> m_quiet;  // keeps the load's log off stderr
    std::optional<LoopbackServer> m_server;
    ViewerHarness m_viewer;
    // Expected content of each cached asset, filled by Serve across all glimpses of a test.
    std::map<std::string, std::string> m_whole;
};

TEST_P(ViewerRoad, ShowsAGlimpseAndASecondLoadSendsNoAssetRequest) {
    const std::string root = Serve("g");
    bridge().ShowGlimpse(root);
    ASSERT_TRUE(RunUntilLoadEnds());
    EXPECT_EQ(m_viewer.channel.Names(), (Names{"velaEngineReady", "velaSceneLoaded"}));
    ExpectPanels(false, false, true, true);
    EXPECT_TRUE(controller().Paused());
    EXPECT_EQ(controller().CurrentAnimTime(), 0.0f);
    EXPECT_TRUE(controller().IsWaitingForVideo());
    // Of the four poses in the recipe, the enter and exit video ones aren't playable, which leaves
    // Complete and Intro.
    EXPECT_EQ(controller().NumSequences(), 2);
    // Faces at 2000, 5000 and 8000 ms make the three splits; the one at 1000 ms precedes every
    // pose and makes none.
    EXPECT_EQ(controller().NumSplits(), 3);
    EXPECT_EQ(controller().CurrentRecipeRootPath(), root);
    EXPECT_EQ(AssetRequests(), 5);
    ExpectOnlyWholeFiles(m_whole);

    Server().ClearRequests();
    bridge().ShowGlimpse(root);
    ASSERT_TRUE(RunUntilLoadEnds());
    EXPECT_EQ(m_viewer.channel.Names(), (Names{"velaEngineReady", "velaSceneLoaded", "velaSceneLoaded"}));
    EXPECT_EQ(AssetRequests(), 0);
    // The recipe itself is fetched again on every load, even when all its assets come from the
    // cache.
    EXPECT_EQ(Server().RequestCount("/g/recipe_default.json"), 1);

    // The spinner's ready display starts the playback of the fresh glimpse.
    std::vector<bool> pauses;
    // Added only after both loads, so the list holds just the change made by the ready display.
    controller().OnPauseChanged.Add(this, [&](bool in_paused) { pauses.push_back(in_paused); });
    m_viewer.scene.controls->VideoReadyShown();
    EXPECT_EQ(pauses, std::vector<bool>{false});
    // With the fixed step of 1/60 s, 30 frames advance the animation by 0.5 s however long they
    // really take. The tolerance below absorbs the rounding of the summed steps.
    RunFrames(30);
    EXPECT_NEAR(controller().CurrentAnimTime(), 0.5f, 1e-4f);
}

TEST_P(ViewerRoad, ServerFaultsFailTheLoadWithOnlyWholeFilesCached) {
    struct Case {
        const char* name;
        const char* path;  // below the glimpse's root
        LoopbackServer::FaultKind fault;
    };
    // The faults cover a missing recipe, a missing asset, a response that stalls and a body cut
    // short. The stalled one must also be given up within the 10 s bound of RunUntilLoadEnds.
    const Case cases[] = {
        {"recipe404", "/recipe_default.json", LoopbackServer::FaultKind::NotFound},
        {"third404", "/assets/c.bin", LoopbackServer::FaultKind::NotFound},
        {"stalled", "/assets/b.bin", LoopbackServer::FaultKind::Stall},
        {"cut", "/assets/d.png", LoopbackServer::FaultKind::CutMidBody},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the engine-ready call and the outcomes of earlier cases, so the list below holds
        // this case's calls alone.
        m_viewer.channel.calls.clear();
        // Each case has its own glimpse id, so files cached by an earlier case can't stand in for
        // the faulty one.
        const std::string root = Serve(c.name);
        Server().SetFault(std::string("/") + c.name + c.path, {c.fault});
        vela::LogCapture capture;
        bridge().ShowGlimpse(root);
        ASSERT_TRUE(RunUntilLoadEnds());
        EXPECT_EQ(m_viewer.channel.Names(), Names{"velaSceneLoadingFailed"});
        EXPECT_TRUE(capture.Contains(vela::LogType::Error,
                                     "Failed to pre-download assets required for recipe; aborting load. " + root));
        ExpectPanels(false, true, true, false);
        EXPECT_TRUE(controller().Paused());
        EXPECT_EQ(controller().CurrentAnimTime(), 0.0f);
        // What did arrive is whole; the failed file is not there to count as cached later.
        m_whole.erase(std::string(c.name) + c.path);
        // Without a recipe no asset is known, so none of this case's files may be expected. The
        // prefix test works because no case name begins with another.
        if (std::string(c.path) == "/recipe_default.json")
            for (auto it = m_whole.begin(); it != m_whole.end();)
                it = it->first.starts_with(c.name) ? m_whole.erase(it) : std::next(it);
        // How many other assets arrived before the failure depends on timing and download mode, so
        // only those found on disk are expected.
        const std::map<std::string, std::string> present = [&] {
            std::map<std::string, std::string> m;
            for (const auto& [path, body] : m_whole)
                if (fs::exists(m_persistent / "recipes" / path)) m[path] = body;
            return m;
        }();
        ExpectOnlyWholeFiles(present);
        EXPECT_FALSE(fs::exists(m_persistent / "recipes" / (std::string(c.name) + c.path)));
    }
}

TEST_P(ViewerRoad, ClearGlimpseDuringASlowAssetStopsTheLoadAndReportsTheReset) {
    const std::string root = Serve("g");
    Server().SetFault("/g/assets/b.bin", {LoopbackServer::FaultKind::Slow, 1024, 100});
    // If the cleanup never came, this would stay -1 and the reset would be compared with frame 9.
    int cleanupFrame = -1;
    m_viewer.scene.loader->OnCleanupComplete.Add(
        this, [&](kilnworks::viewer::RecipeLoaderComponent&) { cleanupFrame = vela::Time::FrameCount(); });
    bridge().ShowGlimpse(root);
    ASSERT_TRUE(RunUntilRequested("/g/assets/b.bin"));
    bridge().ClearGlimpse();
    // Checked before another frame runs: ClearGlimpse must stop the load and hide the panels
    // within the call itself.
    EXPECT_FALSE(controller().IsLoadRunning());
    EXPECT_TRUE(controller().IsLoadCancelled());
    ExpectPanels(false, false, false, false);
    ASSERT_TRUE(RunFramesUntil([&] { return m_viewer.Called("velaSceneReset"); }));
    // The reset is reported exactly ten frames after the loader's cleanup, so a cleanup in frame
    // 40 gives a reset in frame 50.
    EXPECT_EQ(m_viewer.channel.Last("velaSceneReset")->frame, cleanupFrame + 10);
    // Gives a late outcome of the cancelled load time to show up; the list below allows neither
    // loaded nor failed.
    RunFrames(30);
    EXPECT_EQ(m_viewer.channel.Names(), (Names{"velaEngineReady", "velaSceneReset"}));
    EXPECT_FALSE(fs::exists(m_persistent / "recipes/g/assets/b.bin"));
    ExpectOnlyWholeFiles(m_whole);
}

TEST_P(ViewerRoad, ANewShowGlimpseReplacesTheRunningLoadAndKeepsAPendingReset) {
    const std::string slow = Serve("slow");
    const std::string fast = Serve("fast");
    Server().SetFault("/slow/assets/b.bin", {LoopbackServer::FaultKind::Slow, 1024, 100});
    // Leaves a reset pending, since its report comes frames later; the two loads that follow must
    // not drop or double it.
    bridge().ClearGlimpse();
    bridge().ShowGlimpse(slow);
    ASSERT_TRUE(RunUntilRequested("/slow/assets/b.bin"));
    bridge().ShowGlimpse(fast);
    ASSERT_TRUE(RunUntilLoadEnds());
    // The reset may come before or after the load's end, so its presence is awaited and no order
    // is checked.
    ASSERT_TRUE(RunFramesUntil([&] { return m_viewer.Called("velaSceneReset"); }));
    RunFrames(30);
    EXPECT_EQ(m_viewer.channel.Count("velaSceneLoaded"), 1);
    // A replaced load ends silently: it is reported neither as loaded nor as failed.
    EXPECT_EQ(m_viewer.channel.Count("velaSceneLoadingFailed"), 0);
    EXPECT_EQ(m_viewer.channel.Count("velaSceneReset"), 1);
    EXPECT_EQ(controller().CurrentRecipeRootPath(), fast);
    EXPECT_EQ(controller().NumSplits(), 3);
    EXPECT_FALSE(fs::exists(m_persistent / "recipes/slow/assets/b.bin"));
}

TEST_P(ViewerRoad, ClearAssetCacheDuringALoadFailsItAndEmptiesTheCache) {
    const std::string root = Serve("g");
    Server().SetFault("/g/assets/b.bin", {LoopbackServer::FaultKind::Slow, 1024, 100});
    bridge().ShowGlimpse(root);
    ASSERT_TRUE(RunUntilRequested("/g/assets/b.bin"));
    bridge().ClearAssetCache();
    ASSERT_TRUE(RunUntilLoadEnds());
    // Unlike ClearGlimpse, clearing the cache under a load lets it end with a reported failure.
    EXPECT_EQ(m_viewer.channel.Names(), (Names{"velaEngineReady", "velaSceneLoadingFailed"}));
    EXPECT_FALSE(fs::exists(m_persistent / "recipes/g/assets/b.bin"));

    // Once cleared, the glimpse is fetched again in full.
    Server().ClearFault("/g/assets/b.bin");
    bridge().ShowGlimpse(root);
    ASSERT_TRUE(RunUntilLoadEnds());
    EXPECT_EQ(m_viewer.channel.calls.back().name, "velaSceneLoaded");
    Server().ClearRequests();
    bridge().ClearAssetCache();
    // With no load running, the folder is gone as soon as the call returns, without a frame.
    EXPECT_FALSE(fs::exists(m_persistent / "recipes"));
    bridge().ShowGlimpse(root);
    ASSERT_TRUE(RunUntilLoadEnds());
    EXPECT_EQ(m_viewer.channel.calls.back().name, "velaSceneLoaded");
    // All five assets are requested again, where a filled cache would have given 0.
    EXPECT_EQ(AssetRequests(), 5);
}

TEST_P(ViewerRoad, UrlRewritesWithTheBaseUrlsSetToTheTestServer) {
    ASSERT_TRUE(PreDownloadRecipeAssets::ApplySetting("OriginalDomain1", "http://browser.store.test"));
    ASSERT_TRUE(PreDownloadRecipeAssets::ApplySetting("OriginalDomain2", "http://download.store.test"));
    ASSERT_TRUE(PreDownloadRecipeAssets::ApplySetting("ResizeAssetDomain", "http://resize.cdn.test"));
    // Sends connections for the made-up hosts to the loopback server, which still records the host
    // name each request asked for.
    ASSERT_TRUE(PreDownloadRecipeAssets::ApplySetting("connectTo", "::127.0.0.1:" + std::to_string(Server().Port())));
    // The parallel flag is passed again beside the resize flag, so the test stays in the mode of
    // its parameter.
    m_viewer.bridge().SetLaunchArgs(Parallel() ? R"({"enableParallelDownload": true, "enableCdnTextureResize": true})"
                                               : R"({"enableCdnTextureResize": true})");
    const std::string root = Serve("assets-brightreel/g", "http://browser.store.test");
    bridge().ShowGlimpse(root);
    ASSERT_TRUE(RunUntilLoadEnds());
    EXPECT_EQ(m_viewer.channel.calls.back().name, "velaSceneLoaded");
    std::map<std::string, LoopbackServer::RequestRecord> byPath;
    for (const auto& r : Server().Requests()) byPath[r.path] = r;
    // Keyed by path, so repeats collapse: one recipe, four files and the shared image make 6.
    ASSERT_EQ(byPath.size(), 6u);
    // The glimpse was opened under the browser host, yet its recipe and meshes must be asked of
    // the download host.
    EXPECT_EQ(byPath["/assets-brightreel/g/recipe_default.json"].host, "download.store.test");
    EXPECT_EQ(byPath["/assets-brightreel/g/assets/b.bin"].host, "download.store.test");
    // Meshes keep a bare address; only textures go to the resize host with a query, their path
    // unchanged.
    EXPECT_EQ(byPath["/assets-brightreel/g/assets/b.bin"].query, "");
    for (const char* image : {"/assets-brightreel/g/assets/tex/a.png", "/assets-brightreel/g/assets/d.png"}) {
        EXPECT_EQ(byPath[image].host, "resize.cdn.test") << image;
        EXPECT_EQ(byPath[image].query, "quality=60&width=480") << image;
    }
}

INSTANTIATE_TEST_SUITE_P(DownloadModes, ViewerRoad, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& in_info) {
                             // The name ends each test's full name, so a failure shows its
                             // download mode.
                             return in_info.param ? std::string("Parallel") : std::string("Sequential");
                         });

}  // namespace
}  // namespace glimpse::test
