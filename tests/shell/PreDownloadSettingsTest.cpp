// The download settings (the content file's defaults and per-run overrides) and the launch
// options' JSON form.
#include <gtest/gtest.h>

#include "PreDownloadTestSupport.h"
#include "platform/io/JsonReadError.h"

namespace glimpse::test {
namespace {

// Checks how download settings and launch options are read from text. Settings are shared static
// state: ApplySetting changes one, the HTTP client's limits follow at once, and the fixture's
// teardown reloads the defaults so that overrides do not reach the next test. LaunchArgs goes
// through JSON both ways, and malformed input throws instead of falling back to defaults.
TEST_F(PreDownloadFixture, SettingsComeFromTheContentFileAndCanBeOverridden) {
    // The fixture has already cut the connect timeout to 2 s and the low-speed time to 1 s, so the
    // defaults show only after this reload.
    ASSERT_TRUE(PreDownloadRecipeAssets::LoadSettings(true));
    EXPECT_EQ(PreDownloadRecipeAssets::OriginalDomain1, "");
    EXPECT_EQ(PreDownloadRecipeAssets::OriginalDomain2, "");
    EXPECT_EQ(PreDownloadRecipeAssets::ResizeAssetDomain, "");
    const vela::HttpLimits defaults = vela::HttpClient::Instance().Limits();
    EXPECT_EQ(defaults.connectTimeoutSeconds, 10);
    EXPECT_EQ(defaults.lowSpeedLimitBytesPerSecond, 1024);
    EXPECT_EQ(defaults.lowSpeedTimeSeconds, 15);

    vela::LogCapture log;
    EXPECT_TRUE(PreDownloadRecipeAssets::ApplySetting("ResizeAssetDomain", "https://cdn.test/vela/"));
    EXPECT_TRUE(PreDownloadRecipeAssets::ApplySetting("connectTimeoutSeconds", "2.5"));
    EXPECT_TRUE(PreDownloadRecipeAssets::ApplySetting("lowSpeedLimitBytesPerSecond", "512"));
    EXPECT_EQ(PreDownloadRecipeAssets::ResizeAssetDomain, "https://cdn.test/vela/");
    EXPECT_EQ(vela::HttpClient::Instance().Limits().connectTimeoutSeconds, 2.5);
    EXPECT_EQ(vela::HttpClient::Instance().Limits().lowSpeedLimitBytesPerSecond, 512);
    EXPECT_TRUE(log.Entries().empty());

    // Each refusal has its own reason: no number at all, a negative one, a number with text after
    // it, and an unknown name. Each logs one error, hence the four below.
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"connectTimeoutSeconds", "ten"}, {"lowSpeedTimeSeconds", "-1"}, {"lowSpeedTimeSeconds", "3s"},
             {"NoSuchSetting", "1"}}) {
        SCOPED_TRACE(key + "=" + value);
        EXPECT_FALSE(PreDownloadRecipeAssets::ApplySetting(key, value));
    }
    EXPECT_EQ(log.Count(vela::LogType::Error), 4);
    // The refused "ten" has left the earlier override in place.
    EXPECT_EQ(vela::HttpClient::Instance().Limits().connectTimeoutSeconds, 2.5);
}

TEST(LaunchArgs, ReadsTheHostsJson) {
    struct Case {
        const char* json;
        bool parallel;
        bool resize;
    };
    // Absent and null both read as false, and an unknown name is skipped even when its value is an
    // array.
    const Case cases[] = {
        {"{}", false, false},
        {R"({"enableCdnTextureResize": true})", false, true},
        {R"({"enableParallelDownload": true, "enableCdnTextureResize": false, "other": [1, 2]})", true, false},
        {R"({"enableParallelDownload": null})", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const LaunchArgs args = LaunchArgs::FromJson(c.json);
        EXPECT_EQ(args.enableParallelDownload, c.parallel);
        EXPECT_EQ(args.enableCdnTextureResize, c.resize);
    }
    // Flags are not coerced: 1 and "yes" are errors, and so is a root that is not an object.
    for (const char* bad : {"", "not json", "[true]", R"({"enableParallelDownload": "yes"})",
                            R"({"enableParallelDownload": 1})"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(LaunchArgs::FromJson(bad), vela::JsonReadError);
    }
}

TEST(LaunchArgs, WritesCompactJsonInFieldOrder) {
    LaunchArgs args;
    args.enableCdnTextureResize = true;
    EXPECT_EQ(args.ToJson(), R"({"enableParallelDownload":false,"enableCdnTextureResize":true})");
    EXPECT_EQ(LaunchArgs::FromJson(args.ToJson()).enableCdnTextureResize, true);
}

}  // namespace
}  // namespace glimpse::test
