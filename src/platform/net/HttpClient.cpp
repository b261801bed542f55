#include "platform/net/HttpClient.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <unordered_map>

#include <fmt/format.h>

#include "platform/core/Application.h"
#include "platform/net/Url.h"

namespace vela {

namespace fs = std::filesystem;

namespace detail {

// One transfer. Its curl handle and file belong to the transfer thread once handed over; the
// result fields are written there and read by the main thread under the client's mutex.
struct HttpTransfer {
    CURL* easy = nullptr;
    curl_slist* connectTo = nullptr;
    fs::path destination;
    fs::path temporary;
    std::FILE* file = nullptr;
    bool isFile = false;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    std::atomic<std::int64_t> bytes{0};

    // Set by the main thread before the transfer is handed over.
    std::string url;
    bool allowFileScheme = false;
    std::int64_t maxBytes = 0;
    bool exceededMaxBytes = false;
    HttpLimits limits;
    std::vector<std::string> connectRules;

    HttpRequest* owner = nullptr;  // main thread only
    HttpRequest::State state = HttpRequest::State::Running;
    std::string error;
    long responseCode = 0;

    ~HttpTransfer() {
        if (easy) curl_easy_cleanup(easy);
        curl_slist_free_all(connectTo);
        DiscardTemporaryFile();
    }

    // On the transfer thread: the curl handle with every option.
    bool Setup() {
        easy = curl_easy_init();
        if (!easy) return false;
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, allowFileScheme ? "http,https,file" : "http,https");
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_USERAGENT, "glimpse-viewer");
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connectTimeoutSeconds * 1000.0));
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, limits.lowSpeedLimitBytesPerSecond);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, limits.lowSpeedTimeSeconds);
        if (limits.transferTimeoutSeconds > 0)
            curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.transferTimeoutSeconds * 1000.0));
        // An announced length past the limit fails before any byte is written.
        if (maxBytes > 0) curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBytes));
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 64L * 1024L);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpTransfer::Write);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(easy, CURLOPT_PRIVATE, this);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
        // libcurl reads the routing list when it connects: it lives as long as the transfer.
        for (const std::string& rule : connectRules) connectTo = curl_slist_append(connectTo, rule.c_str());
        if (connectTo) curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connectTo);
        return true;
    }

    bool OpenTemporaryFile() {
        if (file) return true;
        // Unique per transfer ("x" refuses an existing file), beside the destination so that
        // the final rename stays on one file system.
        static std::atomic<std::uint64_t> s_next{1};
        const fs::path folder = destination.parent_path();
        for (int attempt = 0; attempt < 100; ++attempt) {
            temporary = folder / fmt::format(".{}.part-{}-{}", destination.filename().string(), ::getpid(), s_next++);
            file = std::fopen(temporary.c_str(), "wbx");
            if (file) return true;
            if (errno != EEXIST) break;
        }
        temporary.clear();
        return false;
    }

    void DiscardTemporaryFile() {
        if (file) {
            std::fclose(file);
            file = nullptr;
        }
        if (!temporary.empty()) {
            std::error_code ec;
            fs::remove(temporary, ec);
            temporary.clear();
        }
    }

    static std::size_t Write(char* in_data, std::size_t in_size, std::size_t in_count, void* in_transfer) {
        auto* t = static_cast<HttpTransfer*>(in_transfer);
        const std::size_t n = in_size * in_count;
        // Counted as it arrives: a response without a length (or lying about it) stops here.
        if (t->maxBytes > 0 && t->bytes.load() + static_cast<std::int64_t>(n) > t->maxBytes) {
            t->exceededMaxBytes = true;
            return 0;
        }
        if (!t->OpenTemporaryFile()) return 0;  // a short count fails the transfer
        if (std::fwrite(in_data, 1, n, t->file) != n) return 0;
        t->bytes += static_cast<std::int64_t>(n);
        return n;
    }

    // On the transfer thread, when curl has finished with it: the file moves into place.
    void Complete(CURLcode in_result) {
        long code = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
        std::string failure;
        if (in_result == CURLE_FILESIZE_EXCEEDED) exceededMaxBytes = true;
        if (exceededMaxBytes) {
            failure = "the response is larger than the limit of " + std::to_string(maxBytes) + " bytes";
        } else if (in_result != CURLE_OK) {
            failure = in_result == CURLE_HTTP_RETURNED_ERROR ? "HTTP " + std::to_string(code)
                      : errorBuffer[0]                       ? std::string(errorBuffer)
                                                             : curl_easy_strerror(in_result);
        } else if (!isFile && (code < 200 || code > 299)) {
            failure = "HTTP " + std::to_string(code);
        }
        // An empty body still makes a file.
        if (failure.empty() && !OpenTemporaryFile()) failure = "cannot create the temporary file";
        if (failure.empty()) {
            const bool written = std::fflush(file) == 0 && !std::ferror(file);
            const bool closed = std::fclose(file) == 0;
            file = nullptr;
            std::error_code ec;
            if (!written || !closed) {
                failure = "cannot write the file";
            } else {
                fs::rename(temporary, destination, ec);
                if (ec) failure = "cannot move the file into place: " + ec.message();
                else temporary.clear();
            }
        }
        if (!failure.empty()) DiscardTemporaryFile();
        responseCode = code;
        error = failure;
        state = failure.empty() ? HttpRequest::State::Succeeded : HttpRequest::State::Failed;
    }
};

}  // namespace detail

namespace {

using Clock = std::chrono::steady_clock;

// Adds the time between its construction and destruction to a counter.
struct BusyTimer {
    double& total;
    Clock::time_point start = Clock::now();
    explicit BusyTimer(double& inout_total) : total(inout_total) {}
    ~BusyTimer() { total += std::chrono::duration<double>(Clock::now() - start).count(); }
};

bool IsInside(const fs::path& in_path, const fs::path& in_folder) {
    std::error_code ec;
    const fs::path path = fs::absolute(in_path, ec).lexically_normal();
    const fs::path folder = fs::absolute(in_folder, ec).lexically_normal();
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty() && std::next(f) == folder.end()) return true;  // "a/b/" ends in ""
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

}  // namespace

// --- HttpRequest ---

HttpRequest::~HttpRequest() { Cancel(); }

void HttpRequest::Cancel() {
    if (m_state != State::Running) return;
    if (m_client) m_client->Cancel(*this);
    Finish(State::Cancelled, "cancelled");
}

void HttpRequest::Finish(State in_state, std::string in_error) {
    m_state = in_state;
    m_error = std::move(in_error);
}

// --- HttpClient ---

HttpClient& HttpClient::Instance() {
    // Destroyed at the end of the program, which stops and joins its thread (when the program
    // has not stopped it before).
    static HttpClient s_instance;
    return s_instance;
}

HttpClient::HttpClient() { curl_global_init(CURL_GLOBAL_DEFAULT); }

HttpClient::~HttpClient() {
    Stop();
    curl_global_cleanup();
}

void HttpClient::Stop() {
    if (!m_started) return;
    CancelAll();
    {
        std::lock_guard lock(m_mutex);
        m_stopRequested = true;
    }
    Wake();  // without a wake pipe the thread sees the request within its poll timeout
    if (m_worker.joinable()) m_worker.join();
    {
        std::lock_guard lock(m_mutex);
        m_incoming.clear();
        m_cancels.clear();
        m_finished.clear();
        m_released.clear();
        m_stopRequested = false;
        m_closeIdle = false;
    }
    if (m_wakeRead >= 0) ::close(m_wakeRead);
    if (m_wakeWrite >= 0) ::close(m_wakeWrite);
    m_wakeRead = m_wakeWrite = -1;
    m_wakePending = false;
    m_started = false;
}

void HttpClient::SetLimits(const HttpLimits& in_limits) {
    m_limits = in_limits;
    {
        std::lock_guard lock(m_mutex);
        m_maxConnectionsPerHost = std::max(0L, in_limits.maxConnectionsPerHost);
    }
    Wake();
}

void HttpClient::EnsureStarted() {
    // Re-added after a test reset cleared the hooks.
    Event<>& poll = Application::Instance().OnBeforeUpdate;
    if (!poll.Contains(this)) poll.Add(this, [this] { Poll(); });
    Event<>& frameEnd = Application::Instance().OnRender;
    if (!frameEnd.Contains(this)) frameEnd.Add(this, [this] { FlushWake(); });
    if (m_started) return;
    m_started = true;
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
        m_wakeRead = fds[0];
        m_wakeWrite = fds[1];
    }
    m_worker = std::thread([this] { WorkerLoop(); });
}

void HttpClient::Wake() {
    if (m_wakeWrite < 0) return;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wakeWrite, &byte, 1);  // full pipe: already awake
}

std::shared_ptr<HttpRequest> HttpClient::Get(const std::string& in_url, const fs::path& in_destination,
                                             const HttpGetOptions& in_options) {
    BusyTimer timer(m_busySeconds);
    std::shared_ptr<HttpRequest> request(new HttpRequest());
    request->m_url = in_url;
    request->m_destination = in_destination;

    // libcurl checks the rest of the URL when the transfer starts.
    const std::string scheme = vela::Url::SchemeOf(in_url).value_or("");
    const bool allowed = scheme == "http" || scheme == "https" || (scheme == "file" && in_options.allowFileScheme);
    if (!allowed) {
        request->Finish(HttpRequest::State::Failed, scheme.empty() ? "not a URL" : "scheme not allowed: " + scheme);
        return request;
    }
    if (in_destination.empty() || in_destination.filename().empty()) {
        request->Finish(HttpRequest::State::Failed, "no destination file");
        return request;
    }

    // The curl handle is made on the transfer thread: starting a request costs the main
    // thread only this record.
    auto transfer = std::make_shared<detail::HttpTransfer>();
    transfer->url = in_url;
    transfer->destination = in_destination;
    transfer->isFile = scheme == "file";
    transfer->allowFileScheme = in_options.allowFileScheme;
    transfer->maxBytes = std::max<std::int64_t>(0, in_options.maxBytes);
    transfer->limits = m_limits;
    transfer->connectRules = m_connectTo;

    EnsureStarted();
    transfer->owner = request.get();
    request->m_transfer = transfer;
    request->m_client = this;
    {
        std::lock_guard lock(m_mutex);
        m_incoming.push_back(std::move(transfer));
    }
    // The transfer thread is woken once for all the requests of a frame, at its end (or at the
    // next poll), rather than contending for the queue with every one of them.
    m_wakePending = true;
    m_active.push_back(request.get());
    return request;
}

void HttpClient::FlushWake() {
    if (!m_wakePending) return;
    BusyTimer timer(m_busySeconds);
    m_wakePending = false;
    Wake();
}

void HttpClient::Poll() {
    FlushWake();
    if (m_active.empty()) return;
    BusyTimer timer(m_busySeconds);
    std::vector<std::shared_ptr<detail::HttpTransfer>> finished;
    {
        std::lock_guard lock(m_mutex);
        finished.swap(m_finished);
        for (const auto& t : finished) {
            HttpRequest* r = t->owner;
            if (!r) continue;
            r->m_responseCode = t->responseCode;
            r->m_exceededMaxBytes = t->exceededMaxBytes;
            r->m_bytesReceived = t->bytes;
            r->Finish(t->state, t->error);
        }
    }
    for (const auto& t : finished) {
        if (HttpRequest* r = t->owner) {
            r->m_client = nullptr;
            r->m_transfer.reset();
            t->owner = nullptr;
            std::erase(m_active, r);
        }
    }
    // Freeing a curl handle is the transfer thread's work too.
    {
        std::lock_guard lock(m_mutex);
        for (auto& t : finished) m_released.push_back(std::move(t));
    }
    for (HttpRequest* r : m_active) r->m_bytesReceived = r->m_transfer->bytes;
}

void HttpClient::SendAndWait(std::unique_lock<std::mutex>& io_lock) {
    const std::uint64_t ticket = ++m_requestsSent;
    io_lock.unlock();
    m_wakePending = false;
    Wake();
    io_lock.lock();
    m_acknowledged.wait(io_lock, [&] { return m_requestsAcknowledged >= ticket; });
}

void HttpClient::Cancel(HttpRequest& inout_request) {
    BusyTimer timer(m_busySeconds);
    std::shared_ptr<detail::HttpTransfer> transfer = std::move(inout_request.m_transfer);
    inout_request.m_client = nullptr;
    std::erase(m_active, &inout_request);
    if (!transfer) return;
    transfer->owner = nullptr;
    // The transfer thread removes it and its temporary file; wait for that, so that the
    // caller may delete the folder right after.
    std::unique_lock lock(m_mutex);
    std::erase(m_finished, transfer);
    m_cancels.push_back(transfer);
    SendAndWait(lock);
}

int HttpClient::CancelUnder(const fs::path& in_folder) {
    std::vector<HttpRequest*> inside;
    for (HttpRequest* r : m_active)
        if (IsInside(r->m_destination, in_folder)) inside.push_back(r);
    for (HttpRequest* r : inside) r->Cancel();
    return static_cast<int>(inside.size());
}

void HttpClient::CancelAll() {
    std::vector<HttpRequest*> all = m_active;
    for (HttpRequest* r : all) r->Cancel();
}

void HttpClient::CloseIdleConnections() {
    if (!m_started) return;
    std::unique_lock lock(m_mutex);
    m_closeIdle = true;
    SendAndWait(lock);
}

double HttpClient::TakeBusySeconds() { return std::exchange(m_busySeconds, 0.0); }

void HttpClient::WorkerLoop() {
    // A batch thread does not preempt the thread that woke it: handing the requests over must
    // not cost the main thread its frame (measured: 2-6 ms without this).
    sched_param param{};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &param);
    CURLM* multi = curl_multi_init();
    long appliedLimit = -1;
    std::unordered_map<CURL*, std::shared_ptr<detail::HttpTransfer>> running;
    for (;;) {
        std::vector<std::shared_ptr<detail::HttpTransfer>> incoming, cancels, released;
        bool closeIdle = false;
        bool stop = false;
        std::uint64_t ticket = 0;
        long limit = 0;
        {
            std::lock_guard lock(m_mutex);
            stop = m_stopRequested;
            incoming.swap(m_incoming);
            cancels.swap(m_cancels);
            released.swap(m_released);
            closeIdle = std::exchange(m_closeIdle, false);
            ticket = m_requestsSent;
            limit = m_maxConnectionsPerHost;
        }
        if (stop) {
            // Whatever still runs is dropped with its temporary file; the handles go first.
            for (auto& [easy, transfer] : running) curl_multi_remove_handle(multi, easy);
            running.clear();
            curl_multi_cleanup(multi);
            {
                std::lock_guard lock(m_mutex);
                m_requestsAcknowledged = std::max(m_requestsAcknowledged, ticket);
            }
            m_acknowledged.notify_all();
            return;
        }
        if (limit != appliedLimit) {
            curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, limit);
            appliedLimit = limit;
        }
        for (auto& t : incoming) {
            if (!t->Setup() || curl_multi_add_handle(multi, t->easy) != CURLM_OK) {
                std::lock_guard lock(m_mutex);
                t->state = HttpRequest::State::Failed;
                t->error = "cannot start a transfer";
                m_finished.push_back(t);
                continue;
            }
            running.emplace(t->easy, t);
        }
        for (auto& t : cancels) {
            if (t->easy && running.erase(t->easy)) curl_multi_remove_handle(multi, t->easy);
            t->DiscardTemporaryFile();
        }
        if (closeIdle && running.empty()) {
            curl_multi_cleanup(multi);
            multi = curl_multi_init();
            appliedLimit = -1;
            curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, limit);
            appliedLimit = limit;
        }
        {
            std::lock_guard lock(m_mutex);
            m_requestsAcknowledged = std::max(m_requestsAcknowledged, ticket);
        }
        m_acknowledged.notify_all();

        int stillRunning = 0;
        curl_multi_perform(multi, &stillRunning);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg != CURLMSG_DONE) continue;
            CURL* easy = message->easy_handle;
            const CURLcode result = message->data.result;
            auto it = running.find(easy);
            curl_multi_remove_handle(multi, easy);
            if (it == running.end()) continue;
            std::shared_ptr<detail::HttpTransfer> t = std::move(it->second);
            running.erase(it);
            t->Complete(result);
            std::lock_guard lock(m_mutex);
            m_finished.push_back(std::move(t));
        }

        curl_waitfd wake{m_wakeRead, CURL_WAIT_POLLIN, 0};
        curl_multi_poll(multi, m_wakeRead >= 0 ? &wake : nullptr, m_wakeRead >= 0 ? 1u : 0u, 100, nullptr);
        if (m_wakeRead >= 0) {
            char drain[64];
            while (::read(m_wakeRead, drain, sizeof drain) > 0) {
            }
        }
    }
}

}  // namespace vela
