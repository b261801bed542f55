// The download URL rewrites: browser links to download links, and images through the
// resizing CDN; with the base URLs empty the rewrites are off. End to end, with the base URLs
// naming hosts that the HTTP client routes to the loopback server.
#include <gtest/gtest.h>

#include "PreDownloadTestSupport.h"

namespace glimpse::test {
namespace {

// Checks the rewriting of asset URLs, first as plain string functions and then through a whole
// download. A link under the first store domain moves to the second; an image in the bucket goes
// to the CDN instead, with a width and quality query, while an image outside it keeps its host and
// gains only the query. The domains are static settings that the fixture fills before each test,
// so a test may blank or replace one without restoring it. The last test reads the server's
// request record to see which URLs were really fetched.
class PreDownloadUrl : public StoreDomainsFixture {};

TEST_F(PreDownloadUrl, TransformUrlTurnsBrowserLinksIntoDownloadLinks) {
    EXPECT_EQ(PreDownloadRecipeAssets::TransformUrl("https://browser.store.test/assets-brightreel/g/a.png"),
              "https://public.store.test/assets-brightreel/g/a.png");
    EXPECT_EQ(PreDownloadRecipeAssets::TransformUrl("https://other.test/x.png?y=1"), "https://other.test/x.png?y=1");
    // One empty domain is enough to switch the rewrite off: the second is still set here, yet the
    // browser link comes back unchanged.
    PreDownloadRecipeAssets::ApplySetting("OriginalDomain1", "");
    EXPECT_EQ(PreDownloadRecipeAssets::TransformUrl("https://browser.store.test/a.png"),
              "https://browser.store.test/a.png");
}

TEST_F(PreDownloadUrl, IsResizeableTextureLooksAtThePathExtensionOnly) {
    const PreDownloadRecipeAssets pre;
    // The match is case-sensitive, and .jpeg does not count as .jpg. For a.jpg?x=1.png the path
    // decides and not the query; a.json?f=.png fails for the same reason. Text that is no URL is
    // refused even though it ends in .png.
    const std::pair<const char*, bool> cases[] = {
        {"https://h/a.png", true},          {"https://h/a.jpg?x=1.png", true}, {"https://h/a.PNG", false},
        {"https://h/a.jpeg", false},        {"https://h/a.png/readme", false}, {"https://h/a.json?f=.png", false},
        {"https://h/dir.png/a", false},     {"not a url.png", false},          {"https://h/a.tar.jpg", true},
    };
    for (const auto& [url, expected] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(pre.IsResizeableTexture(url), expected);
    }
}

TEST_F(PreDownloadUrl, TransformAssetUrlSendsImagesOfTheBucketThroughTheCdn) {
    const PreDownloadRecipeAssets pre;
    const std::pair<const char*, const char*> cases[] = {
        // Store links of the bucket move to the CDN with width and quality.
        {"https://public.store.test/assets-brightreel/g/a.png",
         "https://cdn.test/vela/assets-brightreel/g/a.png?width=480&quality=60"},
        {"https://browser.store.test/assets-brightreel/g/a.jpg",
         "https://cdn.test/vela/assets-brightreel/g/a.jpg?width=480&quality=60"},
        // An existing query keeps its parameters apart; an explicit port goes.
        {"https://public.store.test:8443/assets-brightreel/a.png?v=3",
         "https://cdn.test/vela/assets-brightreel/a.png?v=3&width=480&quality=60"},
        // Outside the bucket: the host stays, only the query is added.
        {"https://browser.store.test/other/a.png", "https://browser.store.test/other/a.png?width=480&quality=60"},
        // Not resizeable: TransformUrl alone.
        {"https://browser.store.test/assets-brightreel/a.PNG", "https://public.store.test/assets-brightreel/a.PNG"},
        {"https://browser.store.test/assets-brightreel/m.rmesh", "https://public.store.test/assets-brightreel/m.rmesh"},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(pre.TransformAssetUrl(in), out);
    }
    vela::LogCapture log;
    pre.TransformUrlResize("https://public.store.test/assets-brightreel/a.png");
    EXPECT_TRUE(log.Contains(vela::LogType::Log,
                             "TransformUrlResize: https://cdn.test/vela/assets-brightreel/a.png?width=480&quality=60"));

    // Without a CDN the width and quality are left off too, so the link stays exactly as written.
    PreDownloadRecipeAssets::ApplySetting("ResizeAssetDomain", "");
    EXPECT_EQ(pre.TransformAssetUrl("https://public.store.test/assets-brightreel/a.png"),
              "https://public.store.test/assets-brightreel/a.png");
}

TEST_F(PreDownloadUrl, TheLoadFetchesThroughTheRewrittenUrls) {
    Server().Start();
    // Plain http hosts, all routed to the server; the port is dropped by the resize rewrite,
    // so the route matches any port.
    PreDownloadRecipeAssets::ApplySetting("OriginalDomain1", "http://browser.test/");
    PreDownloadRecipeAssets::ApplySetting("OriginalDomain2", "http://public.test/");
    PreDownloadRecipeAssets::ApplySetting("ResizeAssetDomain", "http://cdn.test/vela/");
    // The two empty fields in front of the address match any host and any port.
    PreDownloadRecipeAssets::ApplySetting("connectTo", "::127.0.0.1:" + std::to_string(Server().Port()));
    // Type 1 entries hold a full URL; type 0 entries hold a path that is fetched from assets/
    // under the glimpse's root.
    Server().Put("/g/recipe_default.json", RecipeWithAssets({{1, "http://public.test/assets-brightreel/p.png"},
                                                             {1, "http://browser.test/assets-brightreel/q.PNG"},
                                                             {0, "t.jpg"},
                                                             {0, "m.rmesh"}}));
    // The bodies of the two p.png addresses differ, so the cached file shows which one it came
    // from.
    Server().Put("/vela/assets-brightreel/p.png", "p resized");
    Server().Put("/assets-brightreel/p.png", "p");
    Server().Put("/assets-brightreel/q.PNG", "q");
    Server().Put("/g/assets/t.jpg", "t");
    Server().Put("/g/assets/m.rmesh", "m");

    using Record = LoopbackServer::RequestRecord;
    // Joins host, path and query so that one string shows the whole rewrite. The record lists
    // quality before width, although the URL is built the other way round.
    auto requests = [&] {
        std::vector<std::string> out;
        for (const Record& r : Server().Requests()) out.push_back(r.host + r.path + (r.query.empty() ? "" : "?" + r.query));
        return out;
    };
    LaunchArgs resize;
    resize.enableCdnTextureResize = true;
    ASSERT_TRUE(Run("http://browser.test/g", resize).success);
    // Comparing whole lists also fixes the order: the recipe first, then its assets as listed.
    // t.jpg lies under /g/assets, outside the bucket, so it keeps browser.test and gains only the
    // query; q.PNG and m.rmesh are not resizeable and move to public.test.
    EXPECT_EQ(requests(), (std::vector<std::string>{"public.test/g/recipe_default.json",
                                                    "cdn.test/vela/assets-brightreel/p.png?quality=60&width=480",
                                                    "public.test/assets-brightreel/q.PNG",
                                                    "browser.test/g/assets/t.jpg?quality=60&width=480",
                                                    "public.test/g/assets/m.rmesh"}));
    EXPECT_EQ(ReadWhole(m_persistent / "recipes/g/assets/p.png"), "p resized");

    Server().ClearRequests();
    // With force each file is requested again, although the first run has filled the same cache
    // folder.
    ASSERT_TRUE(Run("http://browser.test/g", LaunchArgs{}, /*force*/ true).success);
    EXPECT_EQ(requests(), (std::vector<std::string>{"public.test/g/recipe_default.json",
                                                    "public.test/assets-brightreel/p.png",
                                                    "public.test/assets-brightreel/q.PNG",
                                                    "public.test/g/assets/t.jpg", "public.test/g/assets/m.rmesh"}));
    // The cache name carries no trace of the query, so the full-size body has replaced the resized
    // one in the same file.
    EXPECT_EQ(ReadWhole(m_persistent / "recipes/g/assets/p.png"), "p");
}

}  // namespace
}  // namespace glimpse::test
