// Bounds of the download road: responses past maxRecipeBytes / maxAssetBytes (with a length,
// without one, endless), transfers that stay just above the low-speed limit, recipes that do
// not parse, and the settings' own checks. Each case ends the load with a logged error and
// leaves no partial or unreadable file in the cache.
#include <gtest/gtest.h>

#include "PreDownloadTestSupport.h"

namespace glimpse::test {
namespace {

using Fault = LoopbackServer::Fault;
using FaultKind = LoopbackServer::FaultKind;

class PreDownloadBounds : public PreDownloadFixture {
protected:
    // Every regular file below the cache (paths relative to it).
    std::vector<std::string> CacheFiles() const {
        std::vector<std::string> files;
        const fs::path root = m_persistent / "recipes";
        if (!fs::exists(root)) return files;
        for (const auto& e : fs::recursive_directory_iterator(root))
            if (e.is_regular_file()) files.push_back(fs::relative(e.path(), root).generic_string());
        std::sort(files.begin(), files.end());
        return files;
    }
};

TEST_F(PreDownloadBounds, ARecipePastMaxRecipeBytesFailsTheLoadAndLeavesNothing) {
    // A recipe of 256 KiB against a limit of 64 KiB: announced, unannounced, and endless.
    const std::string big = MakeBody(256 * 1024, 7);
    Server().Start();
    for (const FaultKind kind : {FaultKind::None, FaultKind::NoLength, FaultKind::Endless}) {
        SCOPED_TRACE(static_cast<int>(kind));
        ASSERT_TRUE(PreDownloadRecipeAssets::ApplySetting("maxRecipeBytes", "65536"));
        Server().Put("/g/recipe_default.json", big);
        Server().SetFault("/g/recipe_default.json", Fault{kind});
        vela::LogCapture log;
        const DownloadRun run = Run(Server().BaseUrl() + "/g", LaunchArgs{});
        ASSERT_TRUE(run.finished);
        EXPECT_FALSE(run.success);
        EXPECT_LT(run.seconds, 5.0);
        EXPECT_TRUE(log.Contains(vela::LogType::Error, "recipe.json is larger than maxRecipeBytes (65536 bytes)"));
        EXPECT_TRUE(log.Contains(vela::LogType::Log, "recipe.json download failed, aborting: " + CacheFolder("/g")));
        EXPECT_EQ(CacheFiles(), std::vector<std::string>{});
    }
}

TEST_F(PreDownloadBounds, TheDefaultLimitEndsAnEndlessRecipe) {
    // No setting changed: the 64 MiB default stops a stream that never ends.
    Server().Start();
    Server().Put("/g/recipe_default.json", std::string(1 << 20, ' '));
    Server().SetFault("/g/recipe_default.json", Fault{FaultKind::Endless});
    vela::LogCapture log;
    const DownloadRun run = Run(Server().BaseUrl() + "/g", LaunchArgs{}, false, {}, 30);
    ASSERT_TRUE(run.finished);
    EXPECT_FALSE(run.success);
    EXPECT_TRUE(log.Contains(vela::LogType::Error, "recipe.json is larger than maxRecipeBytes (67108864 bytes)"));
    EXPECT_EQ(CacheFiles(), std::vector<std::string>{});
}

TEST_F(PreDownloadBounds, AnAssetPastMaxAssetBytesFailsTheLoadAndKeepsTheWholeAssetsBeforeIt) {
    for (const bool parallel : {false, true}) {
        for (const FaultKind kind : {FaultKind::None, FaultKind::NoLength, FaultKind::Endless}) {
            SCOPED_TRACE(::testing::Message() << "parallel " << parallel << " kind " << static_cast<int>(kind));
            TearDown();
            SetUp();
            ASSERT_TRUE(PreDownloadRecipeAssets::ApplySetting("maxAssetBytes", "100000"));
            const std::string small = MakeBody(50'000, 1);
            Server().Put("/g/assets/a.png", small);
            Server().Put("/g/assets/b.png", MakeBody(400'000, 2));
            Server().SetFault("/g/assets/b.png", Fault{kind});
            Server().Put("/g/recipe_default.json", RecipeWithAssets({{0, "a.png"}, {0, "b.png"}}));
            Server().Start();
            LaunchArgs args;
            args.enableParallelDownload = parallel;
            vela::LogCapture log;
            const DownloadRun run = Run(Server().BaseUrl() + "/g", args);
            ASSERT_TRUE(run.finished);
            EXPECT_FALSE(run.success);
            EXPECT_TRUE(log.Contains(vela::LogType::Error, "Asset larger than maxAssetBytes (100000 bytes): " +
                                                               Server().BaseUrl() + "/g/assets/b.png"));
            EXPECT_TRUE(log.Contains(vela::LogType::Log, "Download failed, aborting: " + Server().BaseUrl() + "/g/assets/b.png"));
            // The recipe and the complete asset stay; nothing of the stopped one does.
            if (parallel) {
                // In parallel the first asset may or may not have finished before the failure.
                for (const std::string& file : CacheFiles())
                    EXPECT_TRUE(file == "g/recipe_default.json" || file == "g/assets/a.png") << file;
            } else {
                EXPECT_EQ(CacheFiles(), (std::vector<std::string>{"g/assets/a.png", "g/recipe_default.json"}));
            }
            ExpectOnlyWholeFiles({{"g/assets/a.png", small}});
        }
    }
}

TEST_F(PreDownloadBounds, ATransferJustAboveTheLowSpeedLimitEndsAfterTransferTimeoutSeconds) {
    // 4 KiB every 100 ms keeps well above 1024 B/s; the whole body would take about 25 s.
    ASSERT_TRUE(PreDownloadRecipeAssets::ApplySetting("transferTimeoutSeconds", "1"));
    Server().Put("/g/assets/a.png", MakeBody(1 << 20, 3));
    Server().SetFault("/g/assets/a.png", Fault{FaultKind::Slow, 4096, 100});
    Server().Put("/g/recipe_default.json", RecipeWithAssets({{0, "a.png"}}));
    Server().Start();
    vela::LogCapture log;
    const DownloadRun run = Run(Server().BaseUrl() + "/g", LaunchArgs{});
    ASSERT_TRUE(run.finished);
    EXPECT_FALSE(run.success);
    EXPECT_LT(run.seconds, 4.0);
    EXPECT_TRUE(log.Contains(vela::LogType::Log, "Download failed, aborting: " + Server().BaseUrl() + "/g/assets/a.png"));
    EXPECT_EQ(CacheFiles(), std::vector<std::string>{"g/recipe_default.json"});
}

TEST_F(PreDownloadBounds, ARecipeThatDoesNotParseIsRemovedFromTheCache) {
    Server().Start();
    // A recipe nested far past the depth limit is one of them.
    const std::string deep = "{\"x\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
    for (const std::string& text : {std::string("{not json"), deep}) {
        Server().Put("/g/recipe_default.json", text);
        vela::LogCapture log;
        const DownloadRun run = Run(Server().BaseUrl() + "/g", LaunchArgs{});
        ASSERT_TRUE(run.finished);
        EXPECT_FALSE(run.success);
        EXPECT_TRUE(log.Contains(vela::LogType::Error, "recipe.json could not be read, aborting: "));
        EXPECT_EQ(CacheFiles(), std::vector<std::string>{});
    }
}

TEST_F(PreDownloadBounds, TheBoundSettingsRefuseValuesThatCannotBeLimits) {
    for (const char* key : {"maxRecipeBytes", "maxAssetBytes"}) {
        for (const char* bad : {"0", "-1", "1.5", "nan", "inf", "1e30", "", "12kB"}) {
            SCOPED_TRACE(::testing::Message() << key << "=" << bad);
            EXPECT_FALSE(PreDownloadRecipeAssets::ApplySetting(key, bad));
        }
        EXPECT_TRUE(PreDownloadRecipeAssets::ApplySetting(key, "1"));
    }
    for (const char* bad : {"-1", "nan", "inf"}) EXPECT_FALSE(PreDownloadRecipeAssets::ApplySetting("transferTimeoutSeconds", bad));
    ASSERT_TRUE(PreDownloadRecipeAssets::ApplySetting("transferTimeoutSeconds", "0"));  // none
    EXPECT_EQ(vela::HttpClient::Instance().Limits().transferTimeoutSeconds, 0);
    PreDownloadRecipeAssets::LoadSettings(true);
    EXPECT_EQ(vela::HttpClient::Instance().Limits().transferTimeoutSeconds, 600);
}

}  // namespace
}  // namespace glimpse::test
