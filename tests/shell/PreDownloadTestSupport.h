#pragma once
// A glimpse served from a loopback server, a persistent data folder of the test's own, and a
// runner that drives the pre-download task through real frames within a time bound.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/core/Application.h"
#include "platform/core/Log.h"
#include "platform/net/HttpClient.h"
#include "shell/PreDownloadRecipeAssets.h"
#include "support/LoopbackServer.h"

namespace glimpse::test {

namespace fs = std::filesystem;

inline std::string MakeBody(std::size_t in_size, int in_seed) {
    std::string s(in_size, '\0');
    for (std::size_t i = 0; i < in_size; ++i) s[i] = static_cast<char>((in_seed * 31 + static_cast<int>(i) * 7) % 251);
    return s;
}

inline std::string ReadWhole(const fs::path& in_path) {
    std::ifstream in(in_path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// {"assets": [...]} from (storageType, path) pairs.
inline std::string RecipeWithAssets(const std::vector<std::pair<int, std::string>>& in_assets) {
    std::string json = R"({"assets":[)";
    for (std::size_t i = 0; i < in_assets.size(); ++i) {
        if (i) json += ",";
        json += R"({"guid":"00000000-0000-0000-0000-00000000000)" + std::to_string(i % 10) + R"(","storageType":)" +
                std::to_string(in_assets[i].first) + R"(,"path":")" + in_assets[i].second + R"(")";
        if (in_assets[i].first == 2) json += R"(,"rawData":"AAAA")";
        json += "}";
    }
    return json + "]}";
}

struct DownloadRun {
    bool finished = false;
    bool success = false;
    std::optional<std::string> cachedRecipePath;
    std::vector<std::pair<int, int>> progress;
    double seconds = 0;
};

// A persistent data folder of the running test's own (named from a prefix, the process and the
// test), made the application's with the download settings at their defaults and short transfer
// limits; CloseSandbox puts the application's folder and settings back and removes it.
class DownloadSandbox {
protected:
    // Resets the application first.
    void OpenSandbox(const std::string& in_prefix) {
        vela::Application::Instance().ResetForTests();
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : name) c = c == '/' ? '_' : c;
        m_persistent = fs::temp_directory_path() / (in_prefix + std::to_string(::getpid()) + "-" + name);
        fs::remove_all(m_persistent);
        fs::create_directories(m_persistent);
        m_savedPersistent = vela::Application::Instance().PersistentDataPath();
        vela::Application::Instance().SetPersistentDataPath(m_persistent);
        PreDownloadRecipeAssets::LoadSettings(true);
        // Short limits keep the stalled-transfer cases within seconds.
        PreDownloadRecipeAssets::ApplySetting("connectTimeoutSeconds", "2");
        PreDownloadRecipeAssets::ApplySetting("lowSpeedTimeSeconds", "1");
    }
    // Resets the application first.
    void CloseSandbox() {
        vela::Application::Instance().ResetForTests();
        PreDownloadRecipeAssets::LoadSettings(true);
        vela::Application::Instance().SetPersistentDataPath(m_savedPersistent);
        fs::remove_all(m_persistent);
    }

    // Every file in the cache is a whole copy of what was served for it: no partial or
    // temporary file.
    void ExpectOnlyWholeFiles(const std::map<std::string, std::string>& in_expected) {
        const fs::path root = m_persistent / "recipes";
        if (!fs::exists(root)) return;
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            if (!e.is_regular_file() || e.path().filename() == "recipe_default.json") continue;
            const auto it = in_expected.find(fs::relative(e.path(), root).generic_string());
            if (it == in_expected.end()) {
                ADD_FAILURE() << "unexpected file in the cache: " << e.path();
                continue;
            }
            EXPECT_EQ(ReadWhole(e.path()), it->second) << e.path();
        }
    }

    fs::path m_persistent;
    fs::path m_savedPersistent;
};

class PreDownloadFixture : public ::testing::Test, protected DownloadSandbox {
protected:
    void SetUp() override {
        m_server.emplace();
        m_quiet.emplace(true);
        OpenSandbox("glimpse-predownload-");
    }
    void TearDown() override {
        vela::HttpClient::Instance().CancelAll();
        m_server.reset();
        m_quiet.reset();
        vela::HttpClient::Instance().CloseIdleConnections();
        CloseSandbox();
    }

    // Runs FromFolder through frames (about 1 ms apart) until it ends or the time runs out.
    DownloadRun Run(const std::string& in_root, LaunchArgs in_args, bool in_force = false,
                    std::function<bool()> in_cancel = {}, double in_maxSeconds = 10,
                    std::function<void(PreDownloadRecipeAssets&)> in_eachFrame = {}) {
        DownloadRun run;
        PreDownloadRecipeAssets pre;
        const std::string cacheId = PreDownloadRecipeAssets::CacheIdOf(in_root).value_or("");
        auto progress = [&run](int in_current, int in_total) { run.progress.emplace_back(in_current, in_total); };
        const auto start = std::chrono::steady_clock::now();
        vela::TaskHandle handle = vela::Application::Instance().StartTask(
            pre.FromFolder(in_root, cacheId, in_force, in_args, progress, std::move(in_cancel)));
        while (handle.IsRunning()) {
            if (std::chrono::steady_clock::now() - start > std::chrono::duration<double>(in_maxSeconds)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            vela::Application::Instance().RunFrame();
            if (in_eachFrame) in_eachFrame(pre);
        }
        run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        run.finished = !handle.IsRunning();
        vela::TaskScheduler::Instance().Stop(handle);
        run.success = pre.Success();
        run.cachedRecipePath = pre.CachedRecipePath();
        return run;
    }

    std::string CacheFolder(const std::string& in_id) const {
        return m_persistent.string() + "/recipes/" + in_id;
    }

    LoopbackServer& Server() { return *m_server; }
    const LoopbackServer& Server() const { return *m_server; }

    std::optional<LoopbackServer> m_server;
    std::optional<vela::LogCapture> m_quiet;  // keeps the download's log off stderr
};

// The store's domains set, for the cases that map asset URLs onto them.
class StoreDomainsFixture : public PreDownloadFixture {
protected:
    void SetUp() override {
        PreDownloadFixture::SetUp();
        PreDownloadRecipeAssets::ApplySetting("OriginalDomain1", "https://browser.store.test/");
        PreDownloadRecipeAssets::ApplySetting("OriginalDomain2", "https://public.store.test/");
        PreDownloadRecipeAssets::ApplySetting("ResizeAssetDomain", "https://cdn.test/vela/");
    }
};

}  // namespace glimpse::test
