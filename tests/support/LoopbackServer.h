#pragma once
// An HTTP server on 127.0.0.1 for tests and benchmarks, with fault injection per path.
//
//   glimpse::test::LoopbackServer server;          // a free port, its own threads
//   server.Put("/g/recipe_default.json", text);
//   server.SetFault("/g/assets/b.png", {LoopbackServer::FaultKind::NotFound});
//   server.Start();
//   ... server.BaseUrl() + "/g" ...
//   server.RequestCount("/g/assets/a.png");
//
// Every wait inside the server (stalls, slow bodies, delays) ends when the server stops, so
// the destructor returns promptly whatever the clients do.
#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace glimpse::test {

class LoopbackServer {
public:
    enum class FaultKind {
        None,
        NotFound,    // 404
        Stall,       // headers and the first bytes, then nothing until the server stops
        CutMidBody,  // half of the body, then the connection closes
        Slow,        // the body in chunks of chunkBytes every chunkDelayMs
        NoLength,    // the body chunked, without a Content-Length
        Endless,     // chunks of the body, repeated at full speed until the client goes away
    };
    struct Fault {
        FaultKind kind = FaultKind::None;
        std::size_t chunkBytes = 1024;
        int chunkDelayMs = 100;
    };
    struct RequestRecord {
        std::string path;
        std::string query;  // without "?"
        std::string host;   // the Host header
    };

    struct Options {
        int threads = 16;
        // Wait before every response (the benchmark's latency).
        int responseDelayMs = 0;
        // Keep connections open between requests (false: one request per connection).
        bool keepAlive = false;
    };

    LoopbackServer() : LoopbackServer(Options{}) {}
    explicit LoopbackServer(Options in_options) : m_options(in_options) {}
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;
    ~LoopbackServer() { Stop(); }

    // Content by path ("/a/b.png"); replaces earlier content of that path.
    void Put(const std::string& in_path, std::string in_body) {
        std::lock_guard lock(m_mutex);
        m_bodies[in_path] = std::move(in_body);
    }
    void SetFault(const std::string& in_path, Fault in_fault) {
        std::lock_guard lock(m_mutex);
        m_faults[in_path] = in_fault;
    }
    void ClearFault(const std::string& in_path) {
        std::lock_guard lock(m_mutex);
        m_faults.erase(in_path);
    }

    void Start() {
        const int threads = m_options.threads;
        m_server.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
        m_server.set_keep_alive_max_count(m_options.keepAlive ? 1000 : 1);
        m_server.set_keep_alive_timeout(1);
        m_server.Get(".*", [this](const httplib::Request& in_req, httplib::Response& out_res) { Handle(in_req, out_res); });
        m_server.set_socket_options([this](socket_t in_sock) {
            httplib::default_socket_options(in_sock);
            m_socket = in_sock;
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        if (m_port <= 0) throw std::runtime_error("loopback server: no free port");
        // The library listens with a backlog of 5: a burst of parallel connections would
        // overflow it and wait for SYN retransmission (a second or more). Listening again
        // raises it.
        if (m_socket >= 0) ::listen(m_socket, 1024);
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    void Stop() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable()) {
            m_server.stop();
            m_thread.join();
        }
    }

    int Port() const { return m_port; }
    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(m_port); }

    std::vector<RequestRecord> Requests() const {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    int RequestCount(const std::string& in_path) const {
        std::lock_guard lock(m_mutex);
        return static_cast<int>(std::count_if(m_requests.begin(), m_requests.end(),
                                              [&](const RequestRecord& r) { return r.path == in_path; }));
    }
    int TotalRequests() const {
        std::lock_guard lock(m_mutex);
        return static_cast<int>(m_requests.size());
    }
    void ClearRequests() {
        std::lock_guard lock(m_mutex);
        m_requests.clear();
    }
    // Responses whose body was cut short by a client that went away (a cancelled transfer).
    int AbandonedResponses() const { return m_abandoned.load(); }

private:
    // Waits up to the time unless the server stops first; false once it is stopping.
    bool Sleep(int in_ms) {
        std::unique_lock lock(m_mutex);
        return !m_wake.wait_for(lock, std::chrono::milliseconds(in_ms), [this] { return m_stopping; });
    }

    void Handle(const httplib::Request& in_req, httplib::Response& out_res) {
        std::string body;
        Fault fault;
        bool found = false;
        {
            std::lock_guard lock(m_mutex);
            std::string query;
            for (const auto& [key, value] : in_req.params) query += (query.empty() ? "" : "&") + key + "=" + value;
            m_requests.push_back({in_req.path, query, in_req.get_header_value("Host")});
            if (auto f = m_faults.find(in_req.path); f != m_faults.end()) fault = f->second;
            if (auto b = m_bodies.find(in_req.path); b != m_bodies.end()) {
                body = b->second;
                found = true;
            }
        }
        if (m_options.responseDelayMs > 0 && !Sleep(m_options.responseDelayMs)) return;
        if (!found || fault.kind == FaultKind::NotFound) {
            out_res.status = 404;
            out_res.set_content("not found", "text/plain");
            return;
        }
        if (fault.kind == FaultKind::None) {
            out_res.set_content(body, "application/octet-stream");
            return;
        }
        auto shared = std::make_shared<std::string>(std::move(body));
        if (fault.kind == FaultKind::NoLength || fault.kind == FaultKind::Endless) {
            if (shared->empty()) shared->assign(64 * 1024, 'x');
            const bool endless = fault.kind == FaultKind::Endless;
            out_res.set_chunked_content_provider(
                "application/octet-stream",
                [this, shared, endless](std::size_t in_offset, httplib::DataSink& inout_sink) {
                    const std::string& data = *shared;
                    if (!endless && in_offset >= data.size()) {
                        inout_sink.done();
                        return true;
                    }
                    const std::size_t from = endless ? 0 : in_offset;
                    if (!inout_sink.write(data.data() + from, data.size() - from)) {
                        ++m_abandoned;
                        return false;
                    }
                    std::lock_guard lock(m_mutex);
                    return !m_stopping;
                });
            return;
        }
        out_res.set_content_provider(
            shared->size(), "application/octet-stream",
            [this, shared, fault](std::size_t in_offset, std::size_t in_length, httplib::DataSink& inout_sink) {
                const std::string& data = *shared;
                switch (fault.kind) {
                    case FaultKind::Stall: {
                        if (in_offset == 0) inout_sink.write(data.data(), std::min<std::size_t>(64, in_length));
                        Sleep(60'000);
                        return false;
                    }
                    case FaultKind::CutMidBody: {
                        const std::size_t half = data.size() / 2;
                        if (in_offset < half) {
                            inout_sink.write(data.data() + in_offset, half - in_offset);
                            return true;
                        }
                        return false;
                    }
                    case FaultKind::Slow: {
                        const std::size_t n = std::min(fault.chunkBytes, in_length);
                        if (!inout_sink.write(data.data() + in_offset, n)) {
                            ++m_abandoned;
                            return false;
                        }
                        if (in_offset + n < data.size() && !Sleep(fault.chunkDelayMs)) return false;
                        return true;
                    }
                    default: return false;
                }
            });
    }

    Options m_options;
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    socket_t m_socket = -1;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::map<std::string, std::string> m_bodies;
    std::map<std::string, Fault> m_faults;
    std::vector<RequestRecord> m_requests;
    std::atomic<int> m_abandoned{0};
};

}  // namespace glimpse::test
