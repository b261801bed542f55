// The download plan: where a glimpse's recipe and assets come from and where they go in the
// cache, decided before any transfer (root kinds, URL rewrites, cache paths, what is cached).
#include <gtest/gtest.h>

#include "PreDownloadTestSupport.h"
#include "recipe/Recipe.h"
#include "recipe/RecipeJson.h"

namespace glimpse::test {
namespace {

using Plan = PreDownloadRecipeAssets::DownloadPlan;

// Puts a small file where a plan expects an asset, so that PlanAssets finds it cached. The stream
// is a temporary that closes at the end of its statement, so the bytes are on disk before the next
// plan looks.
void WriteCacheFile(const fs::path& in_path) {
    fs::create_directories(in_path.parent_path());
    std::ofstream(in_path, std::ios::binary) << "cached";
}

// Planning only: no server is started here, so the hosts in these tests are never contacted and
// the expected URLs can be compared as plain strings.
class PreDownloadPlan : public StoreDomainsFixture {
protected:
    std::string Persistent() const { return vela::Application::Instance().PersistentDataPath().string(); }
};

// base keeps the root's own address, while recipeRequestUrl is what would be fetched:
// browser.store.test stays in base and becomes public.store.test in the request. A loopback
// address passes through unchanged, and both spellings of a local folder end in the same base and
// file URL.
TEST_F(PreDownloadPlan, TheRootDecidesWhereTheRecipeComesFromAndWhereItGoes) {
    struct Case {
        const char* root;
        Plan::RootKind kind;
        const char* base;
        const char* recipeUrl;
    };
    const Case cases[] = {
        {"https://browser.store.test/assets-brightreel/g", Plan::RootKind::Remote,
         "https://browser.store.test/assets-brightreel/g",
         "https://public.store.test/assets-brightreel/g/recipe_default.json"},
        {"http://127.0.0.1:9/x/g", Plan::RootKind::Remote, "http://127.0.0.1:9/x/g",
         "http://127.0.0.1:9/x/g/recipe_default.json"},
        {"/srv/glimpses/g", Plan::RootKind::Local, "/srv/glimpses/g", "file:///srv/glimpses/g/recipe_default.json"},
        {"file:///srv/glimpses/g", Plan::RootKind::Local, "/srv/glimpses/g",
         "file:///srv/glimpses/g/recipe_default.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root);
        const std::optional<Plan> plan = PreDownloadRecipeAssets::PlanRoot(c.root, "/g");
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->rootKind, c.kind);
        EXPECT_EQ(plan->base, c.base);
        EXPECT_EQ(plan->recipeRequestUrl, c.recipeUrl);
        // The second argument keeps its leading slash, so "/recipes/" joined with "/g" gives
        // "/recipes//g". The fields are compared as text, so the doubled slash belongs to the
        // expected value.
        EXPECT_EQ(plan->cacheFolder, Persistent() + "/recipes//g");
        EXPECT_EQ(plan->cachedRecipePath, Persistent() + "/recipes//g/recipe_default.json");
        EXPECT_EQ(plan->assetsFolder, Persistent() + "/recipes//g/assets");
        EXPECT_TRUE(plan->assets.empty());
    }

    // The capture opens after the good roots, so the count of 3 below covers just these three
    // refusals, one error each: an unsupported scheme, then "/.." as cache folder with a normal
    // and a matching root.
    vela::LogCapture log;
    EXPECT_FALSE(PreDownloadRecipeAssets::PlanRoot("ftp://h/g", "/g"));
    EXPECT_TRUE(log.Contains(vela::LogType::Error, "Unsupported glimpse location, aborting: ftp://h/g"));
    EXPECT_FALSE(PreDownloadRecipeAssets::PlanRoot("https://h/g", "/.."));
    EXPECT_FALSE(PreDownloadRecipeAssets::PlanRoot("https://h/..", "/.."));
    EXPECT_EQ(log.Count(vela::LogType::Error), 3);
}

// Of the nine entries three are planned, in recipe order: a.png, b.rmesh and e.jpg. The two
// videos, the Quad name, the inline entry, the built-in one and the empty path yield no asset.
TEST_F(PreDownloadPlan, EachFileAssetGetsItsRequestItsCachePathAndWhetherItIsCached) {
    const auto recipe = kilnworks::recipe::RecipeJson::FromJson(R"({"assets": [
        {"guid": "00000000-0000-0000-0000-000000000001", "storageType": 0, "path": "tex/a.png"},
        {"guid": "00000000-0000-0000-0000-000000000002", "storageType": 0, "path": "mesh/b.rmesh"},
        {"guid": "00000000-0000-0000-0000-000000000003", "storageType": 1, "path": "https://browser.store.test/assets-brightreel/shared/e.jpg"},
        {"guid": "00000000-0000-0000-0000-000000000004", "storageType": 1, "path": "https://other.test/clip.mp4"},
        {"guid": "00000000-0000-0000-0000-000000000005", "storageType": 0, "path": "video/v.mp4"},
        {"guid": "00000000-0000-0000-0000-000000000006", "storageType": 0, "path": "Quad"},
        {"guid": "00000000-0000-0000-0000-000000000007", "storageType": 2, "path": "inline.png", "rawData": "AAAA"},
        {"guid": "00000000-0000-0000-0000-000000000008", "storageType": 3, "path": "Textures/White"},
        {"guid": "00000000-0000-0000-0000-000000000009", "storageType": 0, "path": ""}]})");
    const std::string root = "https://browser.store.test/assets-brightreel/g";
    std::optional<Plan> plan = PreDownloadRecipeAssets::PlanRoot(root, "/g");
    ASSERT_TRUE(plan);
    // Must come before PlanAssets, which sets the cached flag. Only the mesh is on disk, so it
    // alone is expected as cached in the first plan.
    WriteCacheFile(plan->assetsFolder + "/mesh/b.rmesh");

    struct Expected {
        const char* entry;
        const char* requestUrl;
        bool resized;
        const char* cachePath;  // below the assets folder
        bool cached;
    };
    // Reads plan by reference, so it checks what the latest PlanAssets call left there. The size
    // check returns from the lambda alone, which keeps the loop from indexing past the assets but
    // lets the test go on.
    auto expectPlan = [&](const std::vector<Expected>& in_expected) {
        ASSERT_EQ(plan->assets.size(), in_expected.size());
        for (std::size_t i = 0; i < in_expected.size(); ++i) {
            SCOPED_TRACE(in_expected[i].entry);
            const Plan::Asset& a = plan->assets[i];
            EXPECT_EQ(a.entry, in_expected[i].entry);
            EXPECT_EQ(a.requestUrl, in_expected[i].requestUrl);
            EXPECT_EQ(a.resized, in_expected[i].resized);
            // Compared as paths, not text, so the doubled slash inside assetsFolder makes no
            // difference here.
            EXPECT_EQ(a.cachePath, fs::path(plan->assetsFolder) / in_expected[i].cachePath);
            EXPECT_EQ(a.cached, in_expected[i].cached);
        }
    };

    const PreDownloadRecipeAssets pre;
    vela::LogCapture log;
    // A URL asset is cached under its last segment alone: shared/e.jpg becomes e.jpg directly
    // below the assets folder, while File assets keep their subfolders.
    ASSERT_TRUE(pre.PlanAssets(*plan, *recipe, false, LaunchArgs{}));
    expectPlan({
        {"https://browser.store.test/assets-brightreel/g/assets/tex/a.png",
         "https://public.store.test/assets-brightreel/g/assets/tex/a.png", false, "tex/a.png", false},
        {"https://browser.store.test/assets-brightreel/g/assets/mesh/b.rmesh",
         "https://public.store.test/assets-brightreel/g/assets/mesh/b.rmesh", false, "mesh/b.rmesh", true},
        {"https://browser.store.test/assets-brightreel/shared/e.jpg",
         "https://public.store.test/assets-brightreel/shared/e.jpg", false, "e.jpg", false},
    });

    // Resizing goes through the CDN for the images; planning it logs nothing (the request does).
    LaunchArgs resize;
    resize.enableCdnTextureResize = true;
    // The same plan is filled again and must still hold three assets, so PlanAssets replaces the
    // list instead of appending. With true as third argument b.rmesh is no longer reported as
    // cached, although its file is still there. The resized images keep the cache paths of the
    // unresized ones; only the request changes, and the mesh is not resized.
    ASSERT_TRUE(pre.PlanAssets(*plan, *recipe, true, resize));
    expectPlan({
        {"https://browser.store.test/assets-brightreel/g/assets/tex/a.png",
         "https://cdn.test/vela/assets-brightreel/g/assets/tex/a.png?width=480&quality=60", true, "tex/a.png", false},
        {"https://browser.store.test/assets-brightreel/g/assets/mesh/b.rmesh",
         "https://public.store.test/assets-brightreel/g/assets/mesh/b.rmesh", false, "mesh/b.rmesh", false},
        {"https://browser.store.test/assets-brightreel/shared/e.jpg",
         "https://cdn.test/vela/assets-brightreel/shared/e.jpg?width=480&quality=60", true, "e.jpg", false},
    });
    EXPECT_TRUE(log.Entries().empty());

    // A local root reads its File assets through file URLs; URL assets stay remote.
    std::optional<Plan> local = PreDownloadRecipeAssets::PlanRoot("/srv/glimpses/g", "/g");
    ASSERT_TRUE(local);
    ASSERT_TRUE(pre.PlanAssets(*local, *recipe, false, LaunchArgs{}));
    // Index 0 is the File asset tex/a.png and index 2 the URL asset e.jpg, the same order as in
    // the remote plan.
    ASSERT_EQ(local->assets.size(), 3u);
    EXPECT_EQ(local->assets[0].requestUrl, "file:///srv/glimpses/g/assets/tex/a.png");
    EXPECT_EQ(local->assets[2].requestUrl, "https://public.store.test/assets-brightreel/shared/e.jpg");
}

TEST_F(PreDownloadPlan, AnAssetPathThatWouldLeaveTheCacheFailsThePlan) {
    for (const char* path : {"../evil.png", "/etc/passwd", "a/../../b.png", "https://h/.."}) {
        SCOPED_TRACE(path);
        // The prefix picks the storage type: 1 for a URL asset, 0 for a File asset.
        const int storageType = std::string_view(path).starts_with("https:") ? 1 : 0;
        const auto recipe = kilnworks::recipe::RecipeJson::FromJson(
            RecipeWithAssets({{0, "fine.png"}, {storageType, path}}));
        std::optional<Plan> plan = PreDownloadRecipeAssets::PlanRoot("https://h/g", "/g");
        ASSERT_TRUE(plan);
        vela::LogCapture log;
        EXPECT_FALSE(PreDownloadRecipeAssets().PlanAssets(*plan, *recipe, false, LaunchArgs{}));
        EXPECT_TRUE(log.Contains(vela::LogType::Error, "Asset path refused, it would leave the cache, aborting"));
    }
}

}  // namespace
}  // namespace glimpse::test
