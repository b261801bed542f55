#pragma once
// HTTP GET requests that download into files.
//
// libcurl's multi interface runs the transfers on the network layer's own thread, so that
// receiving and writing data never costs the main thread a frame. The main thread polls the
// client once per frame (at the start of the frame, before the updates and tasks): a
// request's state changes only then, so everything the frame's code sees of it is stable
// within the frame. Requests made during a frame are handed to the transfer thread together
// at the frame's end.
//
//   std::shared_ptr<vela::HttpRequest> r = vela::HttpClient::Instance().Get(url, "cache/a.png");
//   co_await vela::WaitUntil([&] { return r->IsDone(); });
//   if (r->Succeeded()) ...
//
// A transfer writes to a temporary file of its own beside the destination and renames it into
// place only when it has succeeded, so a failed or cancelled transfer never leaves a file at
// the destination. Dropping the last reference to a running request cancels it.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vela {

// Limits applied to every new transfer.
struct HttpLimits {
    double connectTimeoutSeconds = 10;
    // A transfer slower than this many bytes per second for lowSpeedTimeSeconds fails.
    long lowSpeedLimitBytesPerSecond = 1024;
    long lowSpeedTimeSeconds = 15;
    // Parallel connections to one host (0: no limit); further requests wait for a connection.
    // Six, as web browsers keep: a few connections carry a link's full speed, and the files
    // then arrive one after another rather than all at the very end, so that each can be used
    // (decoded) while the rest still comes in.
    long maxConnectionsPerHost = 6;
    // A transfer still running after this long fails, however fast it goes (0: no limit).
    double transferTimeoutSeconds = 600;
};

class HttpClient;

namespace detail {
struct HttpTransfer;
}

class HttpRequest {
public:
    enum class State { Running, Succeeded, Failed, Cancelled };

    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;
    ~HttpRequest();

    State GetState() const { return m_state; }
    bool IsDone() const { return m_state != State::Running; }
    bool Succeeded() const { return m_state == State::Succeeded; }
    // Why it failed ("HTTP 404", the transfer error, "cancelled"); empty otherwise.
    const std::string& Error() const { return m_error; }
    // The HTTP status of the response (0 before one arrived, and for files).
    long ResponseCode() const { return m_responseCode; }
    // As of the last poll.
    std::int64_t BytesReceived() const { return m_bytesReceived; }
    // Failed because the response passed the request's maxBytes.
    bool ExceededMaxBytes() const { return m_exceededMaxBytes; }
    const std::string& Url() const { return m_url; }
    const std::filesystem::path& Destination() const { return m_destination; }

    // Stops a running transfer and removes its temporary file before it returns; nothing when
    // already done.
    void Cancel();

private:
    friend class HttpClient;
    HttpRequest() = default;
    void Finish(State in_state, std::string in_error);

    HttpClient* m_client = nullptr;  // while running
    std::shared_ptr<detail::HttpTransfer> m_transfer;
    std::string m_url;
    std::filesystem::path m_destination;
    State m_state = State::Running;
    std::string m_error;
    long m_responseCode = 0;
    std::int64_t m_bytesReceived = 0;
    bool m_exceededMaxBytes = false;
};

struct HttpGetOptions {
    // file:// URLs are refused unless allowed (remote content comes over http and https only).
    bool allowFileScheme = false;
    // The response may hold at most this many bytes (0: no limit): the transfer stops and
    // fails once it passes them, whether or not a length was announced.
    std::int64_t maxBytes = 0;
};

class HttpClient {
public:
    static HttpClient& Instance();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Starts a GET of the URL into the file (its folder must exist). A URL that cannot be
    // fetched (bad text, refused scheme) gives a request that has already failed.
    std::shared_ptr<HttpRequest> Get(const std::string& in_url, const std::filesystem::path& in_destination,
                                     const HttpGetOptions& in_options = {});

    // Brings the requests up to date with their transfers. The frame loop calls it once per
    // frame; tools without a frame loop call it themselves.
    void Poll();
    int ActiveCount() const { return static_cast<int>(m_active.size()); }

    // Cancels every running transfer whose destination lies inside the folder; returns how many.
    int CancelUnder(const std::filesystem::path& in_folder);
    void CancelAll();
    // Closes the connections kept open for reuse once nothing runs (tests and tools).
    void CloseIdleConnections();
    // Cancels every running request, ends the transfer thread and waits for it to finish
    // (its connections closed, its curl handles freed). The program calls it at shutdown;
    // the client's destruction does too. The next Get starts the thread again.
    void Stop();
    bool Running() const { return m_started; }

    const HttpLimits& Limits() const { return m_limits; }
    void SetLimits(const HttpLimits& in_limits);
    // Host routing for test and preview setups, "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT"
    // each (an empty HOST or PORT matches any): the URL keeps its host, the connection goes
    // to the other address.
    const std::vector<std::string>& ConnectTo() const { return m_connectTo; }
    void SetConnectTo(std::vector<std::string> in_rules) { m_connectTo = std::move(in_rules); }

    // Seconds the main thread spent in this client (starting, polling and cancelling requests)
    // since the last call; the benchmark reads it once per frame.
    double TakeBusySeconds();

private:
    friend class HttpRequest;
    HttpClient();
    ~HttpClient();
    void EnsureStarted();
    void Cancel(HttpRequest& inout_request);
    void WorkerLoop();
    void Wake();
    void FlushWake();
    // Hands what was queued under io_lock (held) to the transfer thread, wakes it and waits
    // until it has taken it; io_lock is held again on return.
    void SendAndWait(std::unique_lock<std::mutex>& io_lock);

    // Main thread only.
    std::vector<HttpRequest*> m_active;
    HttpLimits m_limits;
    std::vector<std::string> m_connectTo;
    double m_busySeconds = 0;
    bool m_wakePending = false;

    // Shared with the transfer thread, under m_mutex.
    std::mutex m_mutex;
    std::condition_variable m_acknowledged;
    std::vector<std::shared_ptr<detail::HttpTransfer>> m_incoming;
    std::vector<std::shared_ptr<detail::HttpTransfer>> m_cancels;
    std::vector<std::shared_ptr<detail::HttpTransfer>> m_finished;
    std::vector<std::shared_ptr<detail::HttpTransfer>> m_released;  // handed back to be freed
    std::uint64_t m_requestsSent = 0;
    std::uint64_t m_requestsAcknowledged = 0;
    long m_maxConnectionsPerHost = HttpLimits{}.maxConnectionsPerHost;
    bool m_closeIdle = false;
    bool m_stopRequested = false;

    bool m_started = false;  // the transfer thread runs (from the first Get to Stop)
    std::thread m_worker;
    int m_wakeRead = -1;
    int m_wakeWrite = -1;
};

}  // namespace vela
