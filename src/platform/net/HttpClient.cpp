#include "platform/net/HttpClient.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "platform/core/Application.h"
#include "platform/net/Url.h"

namespace vela {

namespace fs = std::filesystem;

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
    if (m_client) m_client->Remove(*this);
    DiscardTemporaryFile();
    Finish(State::Cancelled, "cancelled");
}

bool HttpRequest::OpenTemporaryFile() {
    if (m_file) return true;
    // Unique per transfer ("x" refuses an existing file), beside the destination so that the
    // final rename stays on one file system.
    const fs::path folder = m_destination.parent_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = "." + m_destination.filename().string() + ".part-" + std::to_string(::getpid()) +
                                 "-" + std::to_string(m_client ? m_client->m_nextTemporary++ : attempt);
        m_temporary = folder / name;
        m_file = std::fopen(m_temporary.c_str(), "wbx");
        if (m_file) return true;
        if (errno != EEXIST) break;
    }
    m_temporary.clear();
    return false;
}

void HttpRequest::DiscardTemporaryFile() {
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    if (!m_temporary.empty()) {
        std::error_code ec;
        fs::remove(m_temporary, ec);
        m_temporary.clear();
    }
}

void HttpRequest::Finish(State in_state, std::string in_error) {
    m_state = in_state;
    m_error = std::move(in_error);
}

std::size_t HttpRequest::WriteCallback(char* in_data, std::size_t in_size, std::size_t in_count, void* in_request) {
    auto* request = static_cast<HttpRequest*>(in_request);
    const std::size_t bytes = in_size * in_count;
    if (!request->OpenTemporaryFile()) return 0;  // a short count fails the transfer
    if (std::fwrite(in_data, 1, bytes, request->m_file) != bytes) return 0;
    request->m_bytesReceived += static_cast<std::int64_t>(bytes);
    return bytes;
}

// --- HttpClient ---

HttpClient& HttpClient::Instance() {
    // Never destroyed: requests may outlive static destruction order.
    static HttpClient* s_instance = new HttpClient();
    return *s_instance;
}

HttpClient::HttpClient() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    m_multi = curl_multi_init();
    SetLimits(m_limits);
}

void HttpClient::SetLimits(const HttpLimits& in_limits) {
    m_limits = in_limits;
    curl_multi_setopt(m_multi, CURLMOPT_MAX_HOST_CONNECTIONS, std::max(0L, m_limits.maxConnectionsPerHost));
}

void HttpClient::EnsureFrameHook() {
    // Re-added after a test reset cleared the hooks. The poll runs at the end of the frame.
    Event<>& hook = Application::Instance().OnRender;
    if (!hook.Contains(this)) hook.Add(this, [this] { Poll(); });
}

std::shared_ptr<HttpRequest> HttpClient::Get(const std::string& in_url, const fs::path& in_destination,
                                             const HttpGetOptions& in_options) {
    BusyTimer timer(m_busySeconds);
    std::shared_ptr<HttpRequest> request(new HttpRequest());
    request->m_url = in_url;
    request->m_destination = in_destination;

    const std::optional<Url> url = Url::Parse(in_url);
    const std::string scheme = url ? url->Scheme() : "";
    const bool allowed = scheme == "http" || scheme == "https" || (scheme == "file" && in_options.allowFileScheme);
    if (!url || !allowed) {
        request->Finish(HttpRequest::State::Failed, url ? "scheme not allowed: " + scheme : "not a URL");
        return request;
    }
    if (in_destination.empty() || in_destination.filename().empty()) {
        request->Finish(HttpRequest::State::Failed, "no destination file");
        return request;
    }
    request->m_isFile = scheme == "file";

    CURL* easy = curl_easy_init();
    if (!easy) {
        request->Finish(HttpRequest::State::Failed, "cannot start a transfer");
        return request;
    }
    curl_easy_setopt(easy, CURLOPT_URL, in_url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, in_options.allowFileScheme ? "http,https,file" : "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "glimpse-viewer");
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_limits.connectTimeoutSeconds * 1000.0));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, m_limits.lowSpeedLimitBytesPerSecond);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, m_limits.lowSpeedTimeSeconds);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 64L * 1024L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpRequest::WriteCallback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, request.get());
    curl_easy_setopt(easy, CURLOPT_PRIVATE, request.get());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, request->m_errorBuffer);
    curl_slist* connectTo = nullptr;
    for (const std::string& rule : m_connectTo) connectTo = curl_slist_append(connectTo, rule.c_str());
    // libcurl reads the list when it connects: it lives as long as the transfer.
    if (connectTo) curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connectTo);
    request->m_connectTo = connectTo;
    const CURLMcode added = curl_multi_add_handle(m_multi, easy);
    if (added != CURLM_OK) {
        curl_easy_cleanup(easy);
        curl_slist_free_all(connectTo);
        request->m_connectTo = nullptr;
        request->Finish(HttpRequest::State::Failed, curl_multi_strerror(added));
        return request;
    }
    request->m_client = this;
    request->m_easy = easy;
    m_active.push_back(request.get());
    EnsureFrameHook();
    return request;
}

void HttpClient::Remove(HttpRequest& inout_request) {
    if (inout_request.m_easy) {
        CURL* easy = static_cast<CURL*>(inout_request.m_easy);
        curl_multi_remove_handle(m_multi, easy);
        curl_easy_cleanup(easy);
        inout_request.m_easy = nullptr;
    }
    curl_slist_free_all(static_cast<curl_slist*>(inout_request.m_connectTo));
    inout_request.m_connectTo = nullptr;
    inout_request.m_client = nullptr;
    std::erase(m_active, &inout_request);
}

void HttpClient::Complete(HttpRequest& inout_request, int in_result) {
    CURL* easy = static_cast<CURL*>(inout_request.m_easy);
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    inout_request.m_responseCode = code;
    const CURLcode result = static_cast<CURLcode>(in_result);
    std::string error;
    if (result != CURLE_OK) {
        error = inout_request.m_errorBuffer[0] ? std::string(inout_request.m_errorBuffer) : curl_easy_strerror(result);
        if (result == CURLE_HTTP_RETURNED_ERROR) error = "HTTP " + std::to_string(code);
    } else if (!inout_request.m_isFile && (code < 200 || code > 299)) {
        error = "HTTP " + std::to_string(code);
    }
    // An empty body still makes a file.
    if (error.empty() && !inout_request.OpenTemporaryFile()) error = "cannot create the temporary file";
    Remove(inout_request);
    if (error.empty()) {
        const bool written = std::fflush(inout_request.m_file) == 0 && !std::ferror(inout_request.m_file);
        const bool closed = std::fclose(inout_request.m_file) == 0;
        inout_request.m_file = nullptr;
        std::error_code ec;
        if (!written || !closed) {
            error = "cannot write the file";
        } else {
            fs::rename(inout_request.m_temporary, inout_request.m_destination, ec);
            if (ec) error = "cannot move the file into place: " + ec.message();
            else inout_request.m_temporary.clear();
        }
    }
    if (!error.empty()) {
        inout_request.DiscardTemporaryFile();
        inout_request.Finish(HttpRequest::State::Failed, std::move(error));
    } else {
        inout_request.Finish(HttpRequest::State::Succeeded, {});
    }
}

void HttpClient::Poll() {
    if (m_active.empty()) return;
    BusyTimer timer(m_busySeconds);
    int running = 0;
    curl_multi_perform(m_multi, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(m_multi, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        HttpRequest* request = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &request);
        const CURLcode result = message->data.result;
        if (request) Complete(*request, result);
    }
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
    if (!m_active.empty()) return;
    curl_multi_cleanup(m_multi);
    m_multi = curl_multi_init();
    SetLimits(m_limits);
}

double HttpClient::TakeBusySeconds() { return std::exchange(m_busySeconds, 0.0); }

}  // namespace vela
