// The download road against a loopback server: both modes, the cache's layout, the second
// load, faults that end the load without leaving partial files, cancellation, clearing the
// cache during a load, unreadable recipes and refused locations.
#include <gtest/gtest.h>

#include "PreDownloadTestSupport.h"
#include "platform/net/Url.h"

namespace glimpse::test {
namespace {

using Fault = LoopbackServer::Fault;
using FaultKind = LoopbackServer::FaultKind;

// Run's arguments for one of the two download modes; the parameterized tests pass GetParam(),
// where false is sequential and true is parallel.
LaunchArgs Mode(bool in_parallel) {
    LaunchArgs args;
    args.enableParallelDownload = in_parallel;
    return args;
}

// A glimpse at /g with three File assets (two share a file name), a URL asset, and entries
// that are never fetched (inline, built-in, videos).
class PreDownloadRoad : public PreDownloadFixture, public ::testing::WithParamInterface<bool> {
protected:
    // The base fixture goes first, since Server() is used right after it. Each body has its own
    // size and seed, so a mix-up of the two b.png files shows in their content. The videos are
    // served too: a load that asked for one would get an answer, and only the request counts would
    // show it.
    void SetUp() override {
        PreDownloadFixture::SetUp();
        m_bodies = {{"/g/assets/a.png", MakeBody(64 * 1024, 1)},
                    {"/g/assets/tex/b.png", MakeBody(10 * 1024, 2)},
                    {"/g/assets/tex2/b.png", MakeBody(12 * 1024, 3)},
                    {"/ext/c.jpg", MakeBody(20 * 1024, 4)}};
        for (const auto& [path, body] : m_bodies) Server().Put(path, body);
        Server().Put("/g/assets/movie.mp4", "video");
        Server().Put("/ext/v.mp4", "video");
    }
    // Start has to come before the recipe is built, because the URL assets contain BaseUrl(),
    // which needs the port. Of the nine entries four are fetched: a.png, tex/b.png, tex2/b.png and
    // c.jpg, hence the 4 in the progress and request checks. Tests that need a fault on an asset
    // set it before calling this.
    void Serve() {
        Server().Start();
        Server().Put("/g/recipe_default.json",
                     RecipeWithAssets({{0, "a.png"},
                                       {2, ""},
                                       {0, "tex/b.png"},
                                       {3, "Primitives/Quad"},
                                       {0, "Quad"},  // the loader's built-in quad
                                       {0, "tex2/b.png"},
                                       {0, "movie.mp4"},
                                       {1, Server().BaseUrl() + "/ext/v.mp4"},
                                       {1, Server().BaseUrl() + "/ext/c.jpg"}}));
    }
    std::string Root() const { return Server().BaseUrl() + "/g"; }
    // Served path -> path below the cache root.
    std::map<std::string, std::string> Cached() const {
        // c.jpg is served from /ext but cached in the glimpse's own assets folder under its file
        // name. The map is also used after loads that ended early, when some of these files are
        // absent, so it lists what may be there and not what must be.
        return {{"g/assets/a.png", m_bodies.at("/g/assets/a.png")},
                {"g/assets/tex/b.png", m_bodies.at("/g/assets/tex/b.png")},
                {"g/assets/tex2/b.png", m_bodies.at("/g/assets/tex2/b.png")},
                {"g/assets/c.jpg", m_bodies.at("/ext/c.jpg")}};
    }
    // Counts everything but the recipe since the last ClearRequests, so a request to an unexpected
    // path raises it as well.
    int AssetRequests() const { return Server().TotalRequests() - Server().RequestCount("/g/recipe_default.json"); }

    // Served path to body; the expected cache contents are taken from here.
    std::map<std::string, std::string> m_bodies;
};

// Checks one full load from four sides: the files on disk, the requests the server saw, the
// progress reports and the log.
TEST_P(PreDownloadRoad, FetchesTheRecipeAndEveryFileAssetIntoTheCache) {
    Serve();
    vela::LogCapture log;
    const DownloadRun run = Run(Root(), Mode(GetParam()));
    ASSERT_TRUE(run.finished);
    ASSERT_TRUE(run.success);
    const std::string folder = CacheFolder("/g");
    EXPECT_EQ(run.cachedRecipePath, folder + "/recipe_default.json");
    EXPECT_EQ(ReadWhole(*run.cachedRecipePath), ReadWhole(m_persistent / "recipes/g/recipe_default.json"));

    // Subfolders are kept: the two b.png stay apart; the URL asset goes under its file name.
    const fs::path assets = m_persistent / "recipes/g/assets";
    EXPECT_EQ(ReadWhole(assets / "a.png"), m_bodies["/g/assets/a.png"]);
    EXPECT_EQ(ReadWhole(assets / "tex/b.png"), m_bodies["/g/assets/tex/b.png"]);
    EXPECT_EQ(ReadWhole(assets / "tex2/b.png"), m_bodies["/g/assets/tex2/b.png"]);
    EXPECT_EQ(ReadWhole(assets / "c.jpg"), m_bodies["/ext/c.jpg"]);
    ExpectOnlyWholeFiles(Cached());

    // Each asset once; videos, inline and built-in assets never.
    EXPECT_EQ(Server().RequestCount("/g/recipe_default.json"), 1);
    EXPECT_EQ(AssetRequests(), 4);
    // Counts cannot be negative, so a sum of 0 means that none of the three was requested.
    EXPECT_EQ(Server().RequestCount("/g/assets/movie.mp4") + Server().RequestCount("/ext/v.mp4") +
                  Server().RequestCount("/g/assets/Quad"),
              0);

    // Stops the test here if there were no reports, since back() on an empty vector is undefined.
    ASSERT_FALSE(run.progress.empty());
    EXPECT_EQ(run.progress.back(), std::make_pair(4, 4));
    // Pairs are finished and total. One after another the counts are exact; in parallel there are
    // still four reports ending at 4 of 4, but neighbours may show the same count, so only a
    // falling count is an error.
    if (!GetParam()) {
        EXPECT_EQ(run.progress, (std::vector<std::pair<int, int>>{{1, 4}, {2, 4}, {3, 4}, {4, 4}}));
    } else {
        EXPECT_EQ(run.progress.size(), 4u);
        for (std::size_t i = 1; i < run.progress.size(); ++i) EXPECT_LE(run.progress[i - 1].first, run.progress[i].first);
    }
    EXPECT_TRUE(log.Contains(vela::LogType::Log, "recipe.json download success: " + folder));
    EXPECT_TRUE(log.Contains(vela::LogType::Log, "Asset download success: " + Root() + "/assets/tex/b.png -> " +
                                                     (fs::path(folder + "/assets") / "tex/b.png").string()));
    EXPECT_TRUE(log.Contains(vela::LogType::Log, "Successfully downloaded all recipe assets"));
}

// The recipe is requested on each load, while assets already in the cache are skipped unless the
// load is forced.
TEST_P(PreDownloadRoad, ASecondLoadFetchesOnlyTheRecipe) {
    Serve();
    ASSERT_TRUE(Run(Root(), Mode(GetParam())).success);
    Server().ClearRequests();
    // A changed recipe document is fetched again; the cached assets are not.
    Server().Put("/g/recipe_default.json", ReadWhole(m_persistent / "recipes/g/recipe_default.json") + " ");
    // The added space leaves the JSON valid but changes its last byte, so finding it in the cached
    // file below proves that the new document replaced the old one.
    const DownloadRun second = Run(Root(), Mode(GetParam()));
    ASSERT_TRUE(second.success);
    EXPECT_EQ(Server().RequestCount("/g/recipe_default.json"), 1);
    EXPECT_EQ(AssetRequests(), 0);
    // Cached assets count as finished: the reports run from 1 to 4 in both modes although no asset
    // is transferred.
    EXPECT_EQ(second.progress, (std::vector<std::pair<int, int>>{{1, 4}, {2, 4}, {3, 4}, {4, 4}}));
    EXPECT_EQ(ReadWhole(*second.cachedRecipePath).back(), ' ');

    Server().ClearRequests();
    // Forced, the same four assets are fetched again although they are all in the cache.
    ASSERT_TRUE(Run(Root(), Mode(GetParam()), /*force*/ true).success);
    EXPECT_EQ(AssetRequests(), 4);
}

// Each fault must end the load in time, name the failed item in the log and leave nothing of it in
// the cache. A failed recipe also stops the load before any asset is requested.
TEST_P(PreDownloadRoad, FaultsEndTheLoadAndLeaveOnlyWholeFiles) {
    struct Case {
        const char* name;
        std::string path;
        FaultKind fault;
        std::string logLine;  // filled below, needs the port
    };
    for (Case c : {Case{"404 on the recipe", "/g/recipe_default.json", FaultKind::NotFound, ""},
                   Case{"404 on the third asset", "/g/assets/tex2/b.png", FaultKind::NotFound, ""},
                   Case{"stalled response", "/g/assets/a.png", FaultKind::Stall, ""},
                   Case{"connection cut mid-body", "/g/assets/tex/b.png", FaultKind::CutMidBody, ""}}) {
        SCOPED_TRACE(c.name);
        // gtest sets the fixture up once per test, so each case renews it by hand to start with an
        // empty cache. Otherwise a.png, cached during the tex2/b.png case, would not be requested
        // in the next one and its stall would never happen.
        TearDown();
        SetUp();
        Server().SetFault(c.path, Fault{c.fault});
        Serve();
        vela::LogCapture log;
        const DownloadRun run = Run(Root(), Mode(GetParam()));
        ASSERT_TRUE(run.finished);
        EXPECT_FALSE(run.success);
        EXPECT_FALSE(run.cachedRecipePath);
        EXPECT_LT(run.seconds, 5.0);  // the stall ends by the low-speed limit
        if (c.path == "/g/recipe_default.json") {
            EXPECT_TRUE(log.Contains(vela::LogType::Log, "recipe.json download failed, aborting: " + CacheFolder("/g")));
            EXPECT_EQ(AssetRequests(), 0);
        } else {
            EXPECT_TRUE(log.Contains(vela::LogType::Log, "Download failed, aborting: " + Server().BaseUrl() + c.path));
            // The served path without its leading slash is the path below recipes:
            // /g/assets/tex/b.png becomes g/assets/tex/b.png.
            EXPECT_FALSE(fs::exists(m_persistent / "recipes" / c.path.substr(1)));
        }
        EXPECT_FALSE(log.Contains("Successfully downloaded all recipe assets"));
        ExpectOnlyWholeFiles(Cached());
        // Sequential only, because in parallel it is not fixed which other assets finished before
        // the failure. Here a.png and tex/b.png came first and are cached, so the repeated load
        // requests two: tex2/b.png and c.jpg.
        if (!GetParam() && c.path == "/g/assets/tex2/b.png") {
            // What came before the failure stays cached: the next load asks for the rest only.
            Server().ClearFault(c.path);
            Server().ClearRequests();
            ASSERT_TRUE(Run(Root(), Mode(false)).success);
            EXPECT_EQ(Server().RequestCount("/g/assets/a.png") + Server().RequestCount("/g/assets/tex/b.png"), 0);
            EXPECT_EQ(AssetRequests(), 2);
        }
    }
}

TEST_P(PreDownloadRoad, CancelDuringASlowAssetStopsItsTransfer) {
    Server().SetFault("/g/assets/a.png", Fault{FaultKind::Slow, 2048, 50});
    Serve();
    vela::LogCapture log;
    bool cancel = false;
    // The callback sets the flag and the predicate hands it to the load. Waiting for a request to
    // a.png as well as an active transfer keeps the recipe's own transfer from triggering the
    // cancel too early.
    const DownloadRun run = Run(Root(), Mode(GetParam()), false, [&] { return cancel; }, 10,
                                [&](PreDownloadRecipeAssets&) {
                                    // Cancel once the slow body is arriving.
                                    for (const auto& r : Server().Requests())
                                        if (r.path == "/g/assets/a.png" && vela::HttpClient::Instance().ActiveCount() > 0)
                                            cancel = true;
                                });
    ASSERT_TRUE(run.finished);
    EXPECT_FALSE(run.success);
    EXPECT_LT(run.seconds, 1.5);  // the whole body would take 1.6 s
    EXPECT_TRUE(log.Contains(vela::LogType::Log, "User cancelled recipe download - aborting"));
    EXPECT_EQ(vela::HttpClient::Instance().ActiveCount(), 0);
    EXPECT_FALSE(fs::exists(m_persistent / "recipes/g/assets/a.png"));
    ExpectOnlyWholeFiles(Cached());
}

TEST_P(PreDownloadRoad, StoppingTheTaskCancelsItsTransfers) {
    Server().SetFault("/g/assets/a.png", Fault{FaultKind::Slow, 2048, 50});
    Serve();
    // The load flow's clear stops the task: its requests go with it.
    const DownloadRun run = Run(Root(), Mode(GetParam()), false, {}, 0.3);
    EXPECT_FALSE(run.finished);
    EXPECT_FALSE(run.success);
    EXPECT_EQ(vela::HttpClient::Instance().ActiveCount(), 0);
    ExpectOnlyWholeFiles(Cached());
    EXPECT_FALSE(fs::exists(m_persistent / "recipes/g/assets/a.png"));
}

// The clear is called on a second PreDownloadRecipeAssets object while another one is loading, so
// it has to reach transfers that it did not start itself. Removing the folder first would let a
// running transfer write into it again.
TEST_P(PreDownloadRoad, ClearingTheCacheDuringALoadCancelsItFirst) {
    Server().SetFault("/g/assets/a.png", Fault{FaultKind::Slow, 2048, 50});
    Serve();
    vela::LogCapture log;
    bool cleared = false;
    const DownloadRun run = Run(Root(), Mode(GetParam()), false, {}, 10, [&](PreDownloadRecipeAssets&) {
        // The callback runs repeatedly and the request count stays above 0, so the flag limits the
        // clear to one call. The two checks inside the block run right after it: transfers and
        // folder must be gone by the time the call returns, not some time later.
        if (!cleared && Server().RequestCount("/g/assets/a.png") > 0) {
            PreDownloadRecipeAssets().ClearAssetCacheIfNeeded();
            cleared = true;
            EXPECT_EQ(vela::HttpClient::Instance().ActiveCount(), 0);
            EXPECT_FALSE(fs::exists(m_persistent / "recipes"));
        }
    });
    // Without this the test could pass with the checks in the callback never run.
    ASSERT_TRUE(cleared);
    ASSERT_TRUE(run.finished);
    EXPECT_FALSE(run.success);
    EXPECT_TRUE(log.Contains(vela::LogType::Log, "Successfully cleared recipe cache"));
    // The load sees the cancelled transfer as a failed download of a.png. The empty map below then
    // requires that its ending puts no asset back into the cleared cache.
    EXPECT_TRUE(log.Contains(vela::LogType::Log, "Download failed, aborting: " + Root() + "/assets/a.png"));
    ExpectOnlyWholeFiles({});
}

// Runs each TEST_P twice and gives the runs readable endings, Sequential and Parallel, in place of
// index numbers.
INSTANTIATE_TEST_SUITE_P(Modes, PreDownloadRoad, ::testing::Values(false, true),
                         [](const auto& in_info) { return in_info.param ? "Parallel" : "Sequential"; });

// Three ways to be unreadable: broken JSON, valid JSON whose assets value is a number, and an
// empty body. The asset count is never reset between them, so 0 holds for the whole loop.
TEST_F(PreDownloadFixture, ARecipeThatDoesNotParseEndsTheLoad) {
    Server().Put("/g/assets/a.png", "a");
    Server().Start();
    for (const char* text : {"{not json", R"({"assets": 5})", ""}) {
        SCOPED_TRACE(text);
        Server().Put("/g/recipe_default.json", text);
        vela::LogCapture log;
        const DownloadRun run = Run(Server().BaseUrl() + "/g", LaunchArgs{});
        ASSERT_TRUE(run.finished);
        EXPECT_FALSE(run.success);
        EXPECT_TRUE(log.Contains(vela::LogType::Error, "recipe.json could not be read, aborting: "));
        EXPECT_EQ(Server().RequestCount("/g/assets/a.png"), 0);
    }
}

// Two stages of refusal: a bad root is stopped before any request, a bad asset path after the
// recipe has been read but before the first asset is fetched.
TEST_F(PreDownloadFixture, LocationsAndAssetPathsThatCouldLeaveTheCacheFailTheLoad) {
    Server().Start();
    const std::string base = Server().BaseUrl();
    // The root's last segment names the cache folder, so "/g/" gives an empty name, "/g/." would
    // mean the recipes folder itself and "/g/.." the folder above it. The others have no slash or
    // an unsupported scheme. Each logs exactly one error.
    for (const std::string& root : {std::string("glimpse-without-slash"), base + "/g/", base + "/g/.", base + "/g/..",
                                    std::string("ftp://127.0.0.1/g"), std::string("data:text/plain,x")}) {
        SCOPED_TRACE(root);
        vela::LogCapture log;
        const DownloadRun run = Run(root, LaunchArgs{});
        ASSERT_TRUE(run.finished);
        EXPECT_FALSE(run.success);
        EXPECT_EQ(log.Count(vela::LogType::Error), 1);
    }
    EXPECT_EQ(Server().TotalRequests(), 0);

    Server().Put("/evil.png", "evil");
    Server().Put("/g/assets/ok.png", "ok");
    // ok.png stands first in each recipe and must not be fetched either, as the single request
    // below shows. The list covers climbing out, absolute paths, empty and "." segments,
    // backslashes as separators, and URLs whose last segment is ".." or empty.
    for (const auto& [type, path] : std::vector<std::pair<int, std::string>>{
             {0, "../../evil.png"}, {0, "/tmp/evil.png"}, {0, "tex//evil.png"}, {0, "./evil.png"},
             {0, "tex\\\\..\\\\..\\\\evil.png"}, {1, base + "/x/.."}, {1, base + "/x/"}}) {
        SCOPED_TRACE(path);
        Server().Put("/g/recipe_default.json", RecipeWithAssets({{0, "ok.png"}, {type, path}}));
        Server().ClearRequests();
        vela::LogCapture log;
        const DownloadRun run = Run(base + "/g", LaunchArgs{});
        ASSERT_TRUE(run.finished);
        EXPECT_FALSE(run.success);
        EXPECT_TRUE(log.Contains(vela::LogType::Error, "Asset path refused"));
        EXPECT_EQ(Server().TotalRequests(), 1);  // the recipe only
        // Walks the whole persistent folder and not just the glimpse's cache: from
        // recipes/g/assets, "../../evil.png" would land in recipes itself.
        for (const auto& e : fs::recursive_directory_iterator(m_persistent))
            EXPECT_NE(e.path().filename(), "evil.png") << e.path();
    }
}

TEST_F(PreDownloadFixture, LocalFoldersAreReadAsFiles) {
    // The space in the folder name makes the plain path and the encoded URL differ, which the four
    // spellings of the root below depend on.
    const fs::path glimpse = m_persistent / "published" / "local glimpse";
    fs::create_directories(glimpse / "assets/tex");
    std::ofstream(glimpse / "recipe_default.json") << RecipeWithAssets({{0, "tex/a.png"}, {0, "b.jpg"}});
    const std::string a = MakeBody(5000, 7), b = MakeBody(3000, 8);
    std::ofstream(glimpse / "assets/tex/a.png", std::ios::binary) << a;
    std::ofstream(glimpse / "assets/b.jpg", std::ios::binary) << b;

    const std::string absolute = glimpse.string();
    const std::string relative = fs::relative(glimpse, fs::current_path()).string();
    const std::string fileUrl = vela::Url::FromFilePath(glimpse)->ToString();
    ASSERT_NE(fileUrl.find("local%20glimpse"), std::string::npos);
    // The cache id is the root's own last segment, encoded or not.
    for (const auto& [root, id] : {std::pair{absolute, "local glimpse"}, std::pair{relative, "local glimpse"},
                                   std::pair{fileUrl, "local%20glimpse"},
                                   std::pair{"file://" + absolute, "local glimpse"}}) {
        SCOPED_TRACE(root);
        // Emptied for each spelling, since three of them share the id "local glimpse" and could
        // otherwise pass on files left by the one before.
        fs::remove_all(m_persistent / "recipes");
        for (bool parallel : {false, true}) {
            // Forced, so the parallel run reads the source again instead of accepting what the
            // sequential run has just cached.
            const DownloadRun run = Run(root, Mode(parallel), true);
            ASSERT_TRUE(run.success);
            EXPECT_EQ(ReadWhole(m_persistent / "recipes" / id / "assets/tex/a.png"), a);
            EXPECT_EQ(ReadWhole(m_persistent / "recipes" / id / "assets/b.jpg"), b);
        }
    }
    // b.jpg is still in the cache from the loop, but a forced load goes back to the source and
    // fails. The log names the asset by its plain path, not by the file URL used to read it.
    fs::remove(glimpse / "assets/b.jpg");
    vela::LogCapture log;
    EXPECT_FALSE(Run(absolute, LaunchArgs{}, true).success);
    EXPECT_TRUE(log.Contains(vela::LogType::Log, "Download failed, aborting: " + absolute + "/assets/b.jpg"));
}

// With no recipes folder the call does nothing and logs nothing. With one it removes the folder
// and its contents but leaves the persistent folder around it.
TEST_F(PreDownloadFixture, ClearAssetCacheIfNeeded) {
    vela::LogCapture log;
    PreDownloadRecipeAssets().ClearAssetCacheIfNeeded();
    EXPECT_TRUE(log.Entries().empty());
    fs::create_directories(m_persistent / "recipes/g/assets/tex");
    std::ofstream(m_persistent / "recipes/g/assets/tex/a.png") << "a";
    PreDownloadRecipeAssets().ClearAssetCacheIfNeeded();
    EXPECT_TRUE(log.Contains(vela::LogType::Log, "Successfully cleared recipe cache"));
    EXPECT_FALSE(fs::exists(m_persistent / "recipes"));
    EXPECT_TRUE(fs::exists(m_persistent));
}

}  // namespace
}  // namespace glimpse::test
