// `glimpse serve` with the bundled example: the pre-download fetches the glimpse from it as
// the app would, and the folder's files only are served.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/core/Application.h"
#include "platform/core/Log.h"
#include "platform/net/HttpClient.h"
#include "shell/PreDownloadRecipeAssets.h"
#include "support/GlimpseRun.h"

namespace {

namespace fs = std::filesystem;

// `glimpse serve` as a child process that stops by itself after a few seconds; the first line
// it prints is the root URL.
class ServeProcess {
public:
    explicit ServeProcess(const std::string& in_folder)
        : m_process({"serve", in_folder, "--port", "0", "--seconds", "20"}) {}
    const std::string& Root() const { return m_process.FirstLine(); }

private:
    glimpsetest::GlimpseProcess m_process;
};

TEST(ServeCommand, ServesTheExampleAsTheAppFetchesIt) {
    const std::string example = std::string(GLIMPSE_SOURCE_DIR) + "/examples/showcase";
    ASSERT_TRUE(fs::is_regular_file(example + "/recipe_default.json"));
    ASSERT_TRUE(fs::exists(glimpsetest::GlimpseProgram()));
    ServeProcess serve(example);
    ASSERT_EQ(serve.Root().rfind("http://127.0.0.1:", 0), 0u) << serve.Root();
    EXPECT_EQ(serve.Root().substr(serve.Root().rfind('/')), "/showcase");

    auto& app = vela::Application::Instance();
    app.ResetForTests();
    const fs::path persistent = fs::temp_directory_path() / ("glimpse-serve-test-" + std::to_string(::getpid()));
    fs::remove_all(persistent);
    const fs::path saved = app.PersistentDataPath();
    app.SetPersistentDataPath(persistent);

    vela::LogCapture log(false);
    PreDownloadRecipeAssets pre;
    LaunchArgs args;
    args.enableParallelDownload = true;
    vela::TaskHandle task = app.StartTask(pre.FromFolder(serve.Root(), "/showcase", false, args, {}, {}));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (task.IsRunning() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        app.RunFrame();
    }
    EXPECT_TRUE(pre.Success());
    ASSERT_TRUE(pre.CachedRecipePath());
    std::ifstream a(*pre.CachedRecipePath()), b(example + "/recipe_default.json");
    std::stringstream sa, sb;
    sa << a.rdbuf();
    sb << b.rdbuf();
    EXPECT_EQ(sa.str(), sb.str());
    // Every cached asset is a whole copy of the example's file.
    int cachedAssets = 0;
    const fs::path cachedFolder = persistent / "recipes/showcase/assets";
    for (const auto& e : fs::recursive_directory_iterator(cachedFolder)) {
        if (!e.is_regular_file()) continue;
        ++cachedAssets;
        std::ifstream c(e.path(), std::ios::binary), o(example + "/assets/" + fs::relative(e.path(), cachedFolder).string(), std::ios::binary);
        std::stringstream sc, so;
        sc << c.rdbuf();
        so << o.rdbuf();
        EXPECT_EQ(sc.str(), so.str()) << e.path();
    }
    EXPECT_GT(cachedAssets, 0);

    // Nothing outside the folder.
    auto escape = vela::HttpClient::Instance().Get(serve.Root() + "/%2e%2e/%2e%2e/README.md", persistent / "escape");
    while (!escape->IsDone() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        vela::HttpClient::Instance().Poll();
    }
    EXPECT_FALSE(escape->Succeeded());

    vela::HttpClient::Instance().CloseIdleConnections();
    app.ResetForTests();
    app.SetPersistentDataPath(saved);
    fs::remove_all(persistent);
}

}  // namespace
