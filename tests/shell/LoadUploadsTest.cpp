// A load with a renderer: the scene counts as loaded (velaSceneLoaded) only once the GPU
// copies of what it draws are made, a few per frame; a clear while the uploads go on ends the
// load cleanly. Without a renderer the load reports as soon as it is built.
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "platform/core/Asset.h"
#include "platform/core/Log.h"
#include "platform/render/GpuUploads.h"
#include "platform/render/gl/GlRenderer.h"
#include "shell/PreDownloadRecipeAssets.h"
#include "shell/ViewerTestSupport.h"

namespace glimpse::test {
namespace {

namespace fs = std::filesystem;
using vela::GpuUploads;

const fs::path kShowcase = fs::path(GLIMPSE_SOURCE_DIR) / "examples/showcase";

class LoadUploadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_quiet.emplace(true);
        vela::Application::Instance().ResetForTests();
        m_persistent = fs::temp_directory_path() / ("glimpse-load-uploads-" + std::to_string(::getpid()));
        fs::remove_all(m_persistent);
        fs::create_directories(m_persistent);
        m_savedPersistent = vela::Application::Instance().PersistentDataPath();
        vela::Application::Instance().SetPersistentDataPath(m_persistent);
        PreDownloadRecipeAssets::LoadSettings(true);
    }
    void TearDown() override {
        m_viewer.TearDown();
        m_renderer.reset();
        vela::Application::Instance().ResetForTests();
        vela::UnloadUnusedAssets();
        PreDownloadRecipeAssets::LoadSettings(true);
        vela::Application::Instance().SetPersistentDataPath(m_savedPersistent);
        fs::remove_all(m_persistent);
        m_quiet.reset();
    }

    void MakeRenderer() {
        std::string error;
        auto context = vela::gl::GlContext::CreateHeadless(vela::gl::GlApi::Core33, error);
        ASSERT_TRUE(context) << error;
        m_renderer = vela::gl::GlRenderer::Create(std::move(context), error);
        ASSERT_TRUE(m_renderer) << error;
    }

    // A frame as `glimpse render` runs one while loading; true while the viewer had nothing to
    // report.
    void Frame() {
        vela::Application::Instance().RunFrame();
        if (m_renderer) m_renderer->UploadPending();
        if (GpuUploads::Loading()) ++m_waitingFrames;
    }
    bool FramesUntil(const std::function<bool()>& in_done, int in_max = 20000) {
        for (int i = 0; i < in_max && !in_done(); ++i) Frame();
        return in_done();
    }

    std::optional<vela::LogCapture> m_quiet;
    fs::path m_persistent, m_savedPersistent;
    ViewerHarness m_viewer;
    std::unique_ptr<vela::gl::GlRenderer> m_renderer;
    int m_waitingFrames = 0;
};

TEST_F(LoadUploadsTest, LoadedIsReportedOnceEverythingTheSceneDrawsIsUploaded) {
    MakeRenderer();
    // One upload a frame: the wait spans a frame per mesh and texture.
    ASSERT_TRUE(PreDownloadRecipeAssets::ApplySetting("uploadBudgetMs", "0"));
    m_viewer.Build();
    m_viewer.bridge().ShowGlimpse(kShowcase.string());
    std::size_t pendingAtReport = 1;
    bool loadingAtReport = true;
    ASSERT_TRUE(FramesUntil([&] {
        if (!m_viewer.Called("velaSceneLoaded")) return false;
        pendingAtReport = GpuUploads::Pending();
        loadingAtReport = GpuUploads::Loading();
        return true;
    }));
    EXPECT_EQ(pendingAtReport, 0u);
    EXPECT_FALSE(loadingAtReport);
    // The showcase's meshes and textures (a dozen), one a frame.
    EXPECT_GE(m_waitingFrames, 10);
    EXPECT_FALSE(m_viewer.Called("velaSceneLoadingFailed"));
}

TEST_F(LoadUploadsTest, AClearWhileUploadingEndsTheLoadAndLeavesNoUploadsBehind) {
    m_viewer.Build();
    // First a load and a clear without a renderer: what stays alive after (the viewer's own
    // assets, the built-in resources the load read).
    m_viewer.bridge().ShowGlimpse(kShowcase.string());
    ASSERT_TRUE(FramesUntil([&] { return m_viewer.Called("velaSceneLoaded"); }));
    m_viewer.bridge().ClearGlimpse();
    ASSERT_TRUE(FramesUntil([&] { return m_viewer.Called("velaSceneReset"); }));
    vela::UnloadUnusedAssets();
    const int meshes = vela::Asset::LiveCount("Mesh"), textures = vela::Asset::LiveCount("Texture2D");
    m_viewer.channel.calls.clear();

    MakeRenderer();
    ASSERT_TRUE(PreDownloadRecipeAssets::ApplySetting("uploadBudgetMs", "0"));
    m_viewer.bridge().ShowGlimpse(kShowcase.string());
    ASSERT_TRUE(FramesUntil([&] { return GpuUploads::Loading() && GpuUploads::Pending() > 3; }));
    m_viewer.bridge().ClearGlimpse();
    ASSERT_TRUE(FramesUntil([&] { return m_viewer.Called("velaSceneReset"); }));
    EXPECT_FALSE(GpuUploads::Loading());
    EXPECT_FALSE(m_viewer.Called("velaSceneLoaded"));
    vela::UnloadUnusedAssets();
    EXPECT_EQ(vela::Asset::LiveCount("Mesh"), meshes);
    EXPECT_EQ(vela::Asset::LiveCount("Texture2D"), textures);
    EXPECT_LE(m_renderer->LiveMeshCount(), meshes);
    EXPECT_LE(m_renderer->LiveTextureCount(), textures);

    // A new load afterwards goes through as usual.
    ASSERT_TRUE(PreDownloadRecipeAssets::ApplySetting("uploadBudgetMs", "8"));
    m_viewer.bridge().ShowGlimpse(kShowcase.string());
    ASSERT_TRUE(FramesUntil([&] { return m_viewer.Called("velaSceneLoaded"); }));
    EXPECT_EQ(GpuUploads::Pending(), 0u);
}

TEST_F(LoadUploadsTest, WithoutARendererTheLoadReportsWithoutWaiting) {
    m_viewer.Build();
    m_viewer.bridge().ShowGlimpse(kShowcase.string());
    ASSERT_TRUE(FramesUntil([&] { return m_viewer.Called("velaSceneLoaded"); }));
    EXPECT_EQ(m_waitingFrames, 0);
}

TEST_F(LoadUploadsTest, TheBudgetSettingTakesMillisecondsAndRefusesOthers) {
    EXPECT_EQ(GpuUploads::BudgetMs(), 8.0);  // the content file's
    EXPECT_TRUE(PreDownloadRecipeAssets::ApplySetting("uploadBudgetMs", "2.5"));
    EXPECT_EQ(GpuUploads::BudgetMs(), 2.5);
    vela::LogCapture log;
    for (const char* bad : {"-1", "fast", "1e9", "nan", ""}) EXPECT_FALSE(PreDownloadRecipeAssets::ApplySetting("uploadBudgetMs", bad)) << bad;
    EXPECT_EQ(log.Count(vela::LogType::Error), 5);
    EXPECT_EQ(GpuUploads::BudgetMs(), 2.5);
}

}  // namespace
}  // namespace glimpse::test
