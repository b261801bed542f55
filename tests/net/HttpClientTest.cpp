// The HTTP client against a loopback server: downloads into files, failures that leave
// nothing behind, cancellation, parallel transfers, file URLs and host routing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/net/HttpClient.h"
#include "support/LoopbackServer.h"

namespace {

namespace fs = std::filesystem;
using glimpse::test::LoopbackServer;
using vela::HttpClient;
using vela::HttpRequest;

// Byte i is the seed plus i * 7 % 251, wrapped into a char: i = 35 adds 245, i = 36 adds 252 % 251
// = 1. As 7 and 251 share no factor, the pattern repeats only every 251 bytes, which is out of
// step with power-of-two buffers, so a block that is lost, doubled or swapped changes the
// comparison.
std::string Body(std::size_t in_size, char in_seed) {
    std::string s(in_size, '\0');
    for (std::size_t i = 0; i < in_size; ++i) s[i] = static_cast<char>(in_seed + static_cast<char>(i * 7 % 251));
    return s;
}

// A file that cannot be opened reads as an empty string, the same as an empty file. Where that
// difference matters the tests list the folder with FilesIn instead.
std::string ReadFile(const fs::path& in_path) {
    std::ifstream in(in_path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Gives paths relative to the folder, subfolders included, but lists regular files only, so an
// empty folder does not count. Sorting is needed because directory iteration has no set order and
// the tests compare whole lists.
std::vector<std::string> FilesIn(const fs::path& in_folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(in_folder))
        if (e.is_regular_file()) names.push_back(fs::relative(e.path(), in_folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

// Each test gets a fresh fixture and so its own server, but the client is one instance shared by
// the whole process: whatever a test changes on it has to be put back in TearDown. SetUp does not
// start the server; each test does that after adding its own files and faults.
class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep test processes that run at the same time out of each
        // other's folders.
        m_folder = fs::temp_directory_path() / ("glimpse-http-" + std::to_string(::getpid()) + "-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        // Taken before the limits below are changed, so that TearDown can restore what the client
        // had.
        m_saved = HttpClient::Instance().Limits();
        vela::HttpLimits limits = m_saved;
        // Short limits keep the failure cases quick: a stalled transfer is given up after about a
        // second.
        limits.connectTimeoutSeconds = 2;
        limits.lowSpeedTimeSeconds = 1;
        HttpClient::Instance().SetLimits(limits);
        m_server.Put("/a.bin", m_a);
        m_server.Put("/empty", "");
    }
    // The order matters: transfers are cancelled first, so that none is still writing when the
    // folder is removed at the end, and the server stops before the idle connections to it are
    // dropped.
    void TearDown() override {
        HttpClient::Instance().CancelAll();
        HttpClient::Instance().SetLimits(m_saved);
        // An empty list takes away the routing set by the ConnectTo test, which would otherwise
        // send later requests to a server that is gone.
        HttpClient::Instance().SetConnectTo({});
        m_server.Stop();
        HttpClient::Instance().CloseIdleConnections();
        fs::remove_all(m_folder);
    }

    // Polls the client the way the frame loop does, for at most the time given.
    static bool PollUntil(const std::function<bool()>& in_done, double in_seconds = 5) {
        // A steady clock, so a change of the system time cannot stretch or cut the wait.
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(in_seconds);
        // The condition is tested before the deadline, so one that already holds returns true
        // without a single Poll, and one met during the last sleep still counts.
        while (!in_done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            HttpClient::Instance().Poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    // Waits up to five seconds for the end of the request, whether it succeeds or not, so callers
    // check Succeeded themselves. EXPECT is used because ASSERT returns without a value and cannot
    // stand in a function that returns one.
    std::shared_ptr<HttpRequest> Fetch(const std::string& in_path, const std::string& in_file) {
        auto r = HttpClient::Instance().Get(m_server.BaseUrl() + in_path, m_folder / in_file);
        EXPECT_TRUE(PollUntil([&] { return r->IsDone(); }));
        return r;
    }

    LoopbackServer m_server;
    fs::path m_folder;
    vela::HttpLimits m_saved;
    // 204,800 bytes, built before SetUp registers them with the server.
    const std::string m_a = Body(200 * 1024, 'a');
};

TEST_F(HttpClientTest, DownloadsIntoTheFileAndLeavesNothingElse) {
    m_server.Start();
    auto r = Fetch("/a.bin", "a.bin");
    ASSERT_TRUE(r->Succeeded()) << r->Error();
    EXPECT_EQ(r->ResponseCode(), 200);
    EXPECT_EQ(r->BytesReceived(), static_cast<std::int64_t>(m_a.size()));
    EXPECT_EQ(ReadFile(m_folder / "a.bin"), m_a);
    // An empty body is a file too.
    auto e = Fetch("/empty", "empty");
    ASSERT_TRUE(e->Succeeded()) << e->Error();
    // The exact list also shows that no temporary file stays behind next to the two results.
    EXPECT_EQ(FilesIn(m_folder), (std::vector<std::string>{"a.bin", "empty"}));
    EXPECT_EQ(HttpClient::Instance().ActiveCount(), 0);
}

TEST_F(HttpClientTest, FailuresLeaveTheDestinationAsItWas) {
    m_server.Put("/stall.bin", m_a);
    m_server.Put("/cut.bin", m_a);
    // The faults are set before the server starts, so the first request already meets them.
    m_server.SetFault("/stall.bin", {LoopbackServer::FaultKind::Stall});
    m_server.SetFault("/cut.bin", {LoopbackServer::FaultKind::CutMidBody});
    m_server.Start();
    struct Case {
        std::string url;
    };
    // A port with nothing listening: taken from a server that has stopped.
    std::string closedPort;
    {
        LoopbackServer gone;
        gone.Start();
        // The URL is copied out while the server still runs; the end of the block then destroys
        // it, and its port is free again.
        closedPort = gone.BaseUrl();
    }
    const std::string base = m_server.BaseUrl();
    // The file URL names the destination itself, which exists on each pass, so that case fails
    // because of its scheme and not because of a missing file.
    const std::string urls[] = {
        base + "/missing.bin",      // 404
        base + "/cut.bin",          // the connection ends mid-body
        base + "/stall.bin",        // no bytes for longer than the low-speed time
        closedPort + "/a.bin",      // connection refused
        "ftp://127.0.0.1/a.bin",    // a scheme that is not fetched
        "file://" + (m_folder / "old").string(),  // files only when allowed
        "not a url",
    };
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        // Written anew for each URL, so every case starts from the same existing destination. The
        // stream is a temporary: it is closed, and its text on disk, before Get is called.
        std::ofstream(m_folder / "old") << "old";
        auto r = HttpClient::Instance().Get(url, m_folder / "old");
        ASSERT_TRUE(PollUntil([&] { return r->IsDone(); }));
        EXPECT_EQ(r->GetState(), HttpRequest::State::Failed);
        EXPECT_FALSE(r->Error().empty());
        EXPECT_EQ(ReadFile(m_folder / "old"), "old");
        // A partly received body must not stay behind either, under any name.
        EXPECT_EQ(FilesIn(m_folder), std::vector<std::string>{"old"});
    }
    // The stall ends by the low-speed limit (1 s here), not by the server.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 4.0);
}

TEST_F(HttpClientTest, CancellingStopsTheTransferAndRemovesItsFile) {
    m_server.Put("/slow.bin", m_a);
    m_server.SetFault("/slow.bin", {LoopbackServer::FaultKind::Slow, 4096, 20});
    m_server.Start();
    auto& http = HttpClient::Instance();
    auto slow = http.Get(m_server.BaseUrl() + "/slow.bin", m_folder / "slow.bin");
    // Waits for the first bytes, so that the cancel below hits a transfer under way whose
    // temporary file exists.
    ASSERT_TRUE(PollUntil([&] { return slow->BytesReceived() > 0; }));
    EXPECT_FALSE(slow->IsDone());
    EXPECT_EQ(FilesIn(m_folder).size(), 1u);  // its temporary file
    // No Poll follows before the checks: state, file and active count must all be right when
    // Cancel returns.
    slow->Cancel();
    EXPECT_EQ(slow->GetState(), HttpRequest::State::Cancelled);
    EXPECT_TRUE(FilesIn(m_folder).empty());
    EXPECT_EQ(http.ActiveCount(), 0);

    // Dropping the last reference cancels too; CancelUnder only touches its folder.
    fs::create_directories(m_folder / "in");
    // The name begins with "in" on purpose: a plain text comparison of the paths would take
    // "inside/z.bin" to lie under "in" and cancel the sibling too.
    fs::create_directories(m_folder / "inside");
    auto dropped = http.Get(m_server.BaseUrl() + "/slow.bin", m_folder / "x.bin");
    auto inside = http.Get(m_server.BaseUrl() + "/slow.bin", m_folder / "in" / "y.bin");
    auto sibling = http.Get(m_server.BaseUrl() + "/slow.bin", m_folder / "inside" / "z.bin");
    EXPECT_EQ(http.ActiveCount(), 3);
    // This was the test's only reference, so the count must fall from 3 to 2 at once, without a
    // Poll.
    dropped.reset();
    EXPECT_EQ(http.ActiveCount(), 2);
    // The result is the number of requests cancelled: y.bin alone.
    EXPECT_EQ(http.CancelUnder(m_folder / "in"), 1);
    EXPECT_EQ(inside->GetState(), HttpRequest::State::Cancelled);
    EXPECT_FALSE(sibling->IsDone());
    sibling.reset();
    EXPECT_TRUE(FilesIn(m_folder).empty());
}

TEST_F(HttpClientTest, StopEndsTheTransferThreadMidTransferAndTheNextGetStartsItAgain) {
    m_server.Put("/slow.bin", m_a);
    m_server.SetFault("/slow.bin", {LoopbackServer::FaultKind::Slow, 4096, 20});
    m_server.Start();
    auto& http = HttpClient::Instance();
    auto slow = http.Get(m_server.BaseUrl() + "/slow.bin", m_folder / "slow.bin");
    // Makes sure the thread is busy with a body when Stop is called, not idle or still connecting.
    ASSERT_TRUE(PollUntil([&] { return slow->BytesReceived() > 0; }));
    ASSERT_TRUE(http.Running());
    const auto start = std::chrono::steady_clock::now();
    http.Stop();  // joins the thread: the slow transfer must not hold it up
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_FALSE(http.Running());
    // Stop settles the request as well, so a holder that waits for IsDone is not left waiting.
    EXPECT_EQ(slow->GetState(), HttpRequest::State::Cancelled);
    EXPECT_EQ(http.ActiveCount(), 0);
    EXPECT_TRUE(FilesIn(m_folder).empty());
    http.Stop();  // stopping a stopped client: nothing

    // Nothing starts the client explicitly here; the Get inside Fetch has to bring the thread
    // back.
    auto again = Fetch("/a.bin", "a.bin");
    EXPECT_TRUE(http.Running());
    ASSERT_TRUE(again->Succeeded()) << again->Error();
    EXPECT_EQ(ReadFile(m_folder / "a.bin"), m_a);
}

TEST_F(HttpClientTest, ManyTransfersAtOnce) {
    const int n = 40;
    // Size and seed both depend on i, from 16,384 bytes for 0 to 16,423 for 39, so a body that
    // ends up in another request's file is noticed.
    for (int i = 0; i < n; ++i) m_server.Put("/p/" + std::to_string(i), Body(16 * 1024 + i, static_cast<char>(i)));
    m_server.Start();
    std::vector<std::shared_ptr<HttpRequest>> requests;
    // All 40 requests are made before the first Poll, so they are pending together.
    for (int i = 0; i < n; ++i)
        requests.push_back(HttpClient::Instance().Get(m_server.BaseUrl() + "/p/" + std::to_string(i),
                                                      m_folder / std::to_string(i)));
    // The five seconds are for the whole batch, not for each request.
    ASSERT_TRUE(PollUntil([&] {
        return std::all_of(requests.begin(), requests.end(), [](const auto& r) { return r->IsDone(); });
    }));
    for (int i = 0; i < n; ++i) {
        ASSERT_TRUE(requests[static_cast<std::size_t>(i)]->Succeeded()) << i;
        EXPECT_EQ(ReadFile(m_folder / std::to_string(i)), Body(16 * 1024 + i, static_cast<char>(i))) << i;
    }
    // Exactly one request per file: nothing was fetched twice or tried again.
    EXPECT_EQ(m_server.TotalRequests(), n);
}

// The server is never started here: file URLs are read from disk. The permission goes with each
// request through its options; without it the same kind of URL fails, as the failure test shows.
TEST_F(HttpClientTest, FileUrlsWhenAllowed) {
    std::ofstream(m_folder / "source.bin", std::ios::binary) << m_a;
    vela::HttpGetOptions options;
    options.allowFileScheme = true;
    auto r = HttpClient::Instance().Get("file://" + (m_folder / "source.bin").string(), m_folder / "copy.bin", options);
    ASSERT_TRUE(PollUntil([&] { return r->IsDone(); }));
    ASSERT_TRUE(r->Succeeded()) << r->Error();
    EXPECT_EQ(ReadFile(m_folder / "copy.bin"), m_a);
    // A missing source fails like any other request and must not create an empty destination.
    auto missing = HttpClient::Instance().Get("file://" + (m_folder / "nope").string(), m_folder / "nope2", options);
    ASSERT_TRUE(PollUntil([&] { return missing->IsDone(); }));
    EXPECT_FALSE(missing->Succeeded());
    EXPECT_FALSE(fs::exists(m_folder / "nope2"));
}

TEST_F(HttpClientTest, ConnectToRoutesNamedHostsToTheServer) {
    m_server.Start();
    // The two fields before the address, host and port, are left empty, so the entry is not tied
    // to a name. It sends the request for cdn.test to the loopback port, and the name is never
    // looked up.
    HttpClient::Instance().SetConnectTo({"::127.0.0.1:" + std::to_string(m_server.Port())});
    auto r = HttpClient::Instance().Get("http://cdn.test/a.bin", m_folder / "a.bin");
    ASSERT_TRUE(PollUntil([&] { return r->IsDone(); }));
    ASSERT_TRUE(r->Succeeded()) << r->Error();
    // An ASSERT, because the next line reads element 0.
    ASSERT_EQ(m_server.Requests().size(), 1u);
    // Only the connection is redirected: the server must still be told the host from the URL, not
    // the address that was dialled.
    EXPECT_EQ(m_server.Requests()[0].host, "cdn.test");
}

}  // namespace
