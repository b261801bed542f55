// `glimpse serve` with the bundled example: the pre-download fetches the glimpse from it as
// the app would, and the folder's files only are served (no link leads out of it); it stops
// whenever told to, by its duration or by a signal.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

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
    // Port 0 asks for any free port, so the tests learn the real one from the printed URL. The 20
    // seconds end the child even if a test gives up early.
    explicit ServeProcess(const std::string& in_folder)
        : m_process({"serve", in_folder, "--port", "0", "--seconds", "20"}) {}
    const std::string& Root() const { return m_process.FirstLine(); }

private:
    glimpsetest::GlimpseProcess m_process;
};

TEST(ServeCommand, ServesTheExampleAsTheAppFetchesIt) {
    const std::string example = std::string(GLIMPSE_SOURCE_DIR) + "/examples/showcase";
    // Checks the example and the built program first, so a missing one is reported as such and not
    // as a failed download.
    ASSERT_TRUE(fs::is_regular_file(example + "/recipe_default.json"));
    ASSERT_TRUE(fs::exists(glimpsetest::GlimpseProgram()));
    ServeProcess serve(example);
    // With a start position of 0, rfind can only match at the beginning, so a result of 0 means
    // "starts with".
    ASSERT_EQ(serve.Root().rfind("http://127.0.0.1:", 0), 0u) << serve.Root();
    // The last part of the printed URL is the name of the served folder.
    EXPECT_EQ(serve.Root().substr(serve.Root().rfind('/')), "/showcase");

    // The application is one instance for the whole process: it is reset before and after, and its
    // data path is pointed at a scratch folder so the cache is not written into the real one.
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
    // The download is a task that moves on only as frames run, so the loop stands in for the app's
    // main loop until the task ends or ten seconds are over.
    while (task.IsRunning() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        app.RunFrame();
    }
    EXPECT_TRUE(pre.Success());
    // An ASSERT, because the path is dereferenced on the next line.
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
        // The path below the cached assets folder is looked up below the example's own:
        // recipes/showcase/assets/x/y.png is compared with assets/x/y.png.
        std::ifstream c(e.path(), std::ios::binary), o(example + "/assets/" + fs::relative(e.path(), cachedFolder).string(), std::ios::binary);
        std::stringstream sc, so;
        sc << c.rdbuf();
        so << o.rdbuf();
        EXPECT_EQ(sc.str(), so.str()) << e.path();
    }
    // Without this an empty cache folder would pass, since the loop above would compare nothing.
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
    // The saved path goes back before the scratch folder is removed, so the application does not
    // keep a path that no longer exists.
    app.SetPersistentDataPath(saved);
    fs::remove_all(persistent);
}


// `glimpse serve ARGS...` as a child process: stdout's first line (the URL) once it is there,
// then the exit code within a deadline (-1 if it is still running then: it is killed).
class ServeChild {
public:
    // Starts the program with its standard output on a pipe. If pipe fails, both members stay -1
    // and the destructor has nothing to do.
    explicit ServeChild(std::vector<std::string> in_args) {
        int out[2];
        if (::pipe(out) != 0) return;
        m_pid = ::fork();
        // From here to execv this is the child: the pipe becomes its standard output, and its
        // error output is thrown away.
        if (m_pid == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            const int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, 2);
            // If execv fails, the child leaves with 127, which differs from the 0 and 2 the tests
            // expect. _exit skips the exit handlers and stream flushing inherited from the test
            // process.
            const std::string binary = std::string(GLIMPSE_BINARY_DIR) + "/glimpse";
            // The array holds pointers only; the strings belong to binary and in_args, which live
            // until execv replaces the process.
            std::vector<char*> argv{const_cast<char*>(binary.c_str()), const_cast<char*>("serve")};
            for (auto& a : in_args) argv.push_back(a.data());
            // execv finds the end of the arguments by this null pointer.
            argv.push_back(nullptr);
            ::execv(binary.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        // The parent has closed its write end, so a child that exits without printing gives end of
        // file instead of a read that blocks forever.
        m_out = out[0];
    }
    // Kills and collects a child that Wait has not collected, so a failed test leaves no process
    // or zombie behind. The check on m_pid matters: to kill, -1 means every process the caller may
    // signal.
    ~ServeChild() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0) ::close(m_out);
    }
    // Blocks until a newline or the end of the pipe and returns the text without the newline, or
    // an empty string if the child exits silently. Reading one byte at a time leaves later output
    // in the pipe.
    std::string FirstLine() {
        std::string line;
        char c;
        while (::read(m_out, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }
    void Signal(int in_signal) { ::kill(m_pid, in_signal); }
    // Asks every 5 ms without blocking, so a child that hangs costs the test only the time given.
    int Wait(double in_seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(in_seconds);
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                // The child is collected and its id may be used again by the system, so the
                // destructor must not signal it.
                m_pid = -1;
                // Death by a signal becomes 128 plus its number, as in shells: an unhandled
                // SIGTERM (15) gives 143 and cannot pass for a clean 0.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -1;
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
};

std::string ReadAll(const fs::path& in_path) {
    std::ifstream in(in_path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Example() { return std::string(GLIMPSE_SOURCE_DIR) + "/examples/showcase"; }

TEST(ServeCommand, ADurationMustBeFiniteAndPositive) {
    // "nan" and the infinities are valid number texts, so parsing alone does not refuse them, and
    // 1e400 is beyond the range of a double, which ends near 1.8e308.
    for (const char* bad : {"0", "-1", "nan", "inf", "-inf", "1e400"}) {
        SCOPED_TRACE(bad);
        ServeChild serve({Example(), "--port", "0", "--seconds", bad});
        EXPECT_EQ(serve.FirstLine(), "");  // nothing on stdout
        // Code 2 is the refusal of the arguments; -1 would mean that it went on serving.
        EXPECT_EQ(serve.Wait(10), 2);
    }
}

TEST(ServeCommand, StopsAtOnceWhenTheDurationIsOverBeforeItListens) {
    // Durations far below the listener's start-up once lost the stop and never ended.
    for (const char* tiny : {"1e-9", "1e-6", "0.001"}) {
        SCOPED_TRACE(tiny);
        ServeChild serve({Example(), "--port", "0", "--seconds", tiny});
        // Even then the URL is printed first, and the run ends as a normal one with code 0.
        EXPECT_EQ(serve.FirstLine().rfind("http://127.0.0.1:", 0), 0u);
        EXPECT_EQ(serve.Wait(5), 0);
    }
}

TEST(ServeCommand, SigintAndSigtermStopItCleanlyAtAnyTime) {
    for (const int signal : {SIGTERM, SIGINT}) {
        // With no delay the signal arrives right after the URL is printed; 200 ms later the server
        // has had time to settle.
        for (const int delayMs : {0, 200}) {
            SCOPED_TRACE(::testing::Message() << "signal " << signal << " after " << delayMs << " ms");
            ServeChild serve({Example(), "--port", "0"});  // no duration: until signalled
            ASSERT_EQ(serve.FirstLine().rfind("http://127.0.0.1:", 0), 0u);
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            serve.Signal(signal);
            // 0 shows that the signal was handled; its default action would give 143 for SIGTERM
            // or 130 for SIGINT.
            EXPECT_EQ(serve.Wait(5), 0);
        }
    }
}

TEST(ServeCommand, FollowsNoSymbolicLinkOutOfItsFolder) {
    const fs::path scratch = fs::temp_directory_path() / ("glimpse-serve-links-" + std::to_string(::getpid()));
    fs::remove_all(scratch);
    fs::create_directories(scratch / "g/assets");
    std::ofstream(scratch / "g/recipe_default.json") << "{}";
    std::ofstream(scratch / "g/assets/inside.txt") << "inside";
    std::ofstream(scratch / "secret.txt") << "secret";
    fs::create_directories(scratch / "outside");
    std::ofstream(scratch / "outside/other.txt") << "other";
    // A relative target counts from the link's own folder: two levels up from g/assets is the
    // scratch folder, where secret.txt lies.
    fs::create_symlink("../../secret.txt", scratch / "g/assets/file-out.txt");
    // This one has an absolute target and is a folder, so the link sits in the middle of the
    // requested path, not at its end.
    fs::create_symlink(scratch / "outside", scratch / "g/assets/folder-out");
    // Links as such are not refused: this one stays inside the served folder and has to work.
    fs::create_symlink("inside.txt", scratch / "g/assets/file-in.txt");

    ServeChild serve({(scratch / "g").string(), "--port", "0", "--seconds", "20"});
    const std::string root = serve.FirstLine();
    ASSERT_EQ(root.rfind("http://127.0.0.1:", 0), 0u);
    const std::string server = root.substr(0, root.rfind('/'));
    // Gives the fetched text, or "(failed)", which none of the files contains. Every call uses the
    // same destination, but it is read only after a success, so text from an earlier fetch is not
    // taken for a new answer.
    auto fetch = [&](const std::string& in_url) {
        auto request = vela::HttpClient::Instance().Get(in_url, scratch / "fetched");
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!request->IsDone() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            vela::HttpClient::Instance().Poll();
        }
        return request->Succeeded() ? ReadAll(scratch / "fetched") : std::string("(failed)");
    };
    for (const std::string& base : {root, server}) {
        SCOPED_TRACE(base);
        EXPECT_EQ(fetch(base + "/assets/inside.txt"), "inside");
        EXPECT_EQ(fetch(base + "/assets/file-in.txt"), "inside");
        EXPECT_EQ(fetch(base + "/assets/file-out.txt"), "(failed)");
        EXPECT_EQ(fetch(base + "/assets/folder-out/other.txt"), "(failed)");
    }
    serve.Signal(SIGTERM);
    // Collects the child before the scratch folder it serves is removed.
    EXPECT_EQ(serve.Wait(5), 0);
    vela::HttpClient::Instance().CloseIdleConnections();
    fs::remove_all(scratch);
}

}  // namespace
