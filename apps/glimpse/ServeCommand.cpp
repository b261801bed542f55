// `glimpse serve DIR [--port P] [--seconds S]`: serves a published glimpse folder on
// 127.0.0.1 the way the app fetches it, so that authors can preview it.
//
// The folder is served under its own name (and at the root), and the first line on stdout is
// the glimpse's root location, ready for `ShowGlimpse`: http://127.0.0.1:P/<folder name>.
// Each request is logged on stderr. Runs until SIGINT or SIGTERM, or for S seconds (finite and
// positive). Nothing is served through a symbolic link that leads out of DIR.
// Exit 0 on a normal end, 1 when the port cannot be bound, 2 for a usage error.
#include <httplib.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cmath>
#include <filesystem>
#include <optional>
#include <thread>

#include "glimpse/Command.h"

namespace glimpse {
namespace {

std::atomic<bool> s_stop{false};

// Enough workers for a parallel download of a whole glimpse (curl --parallel-max 64, the
// viewer's connections per host) at once.
constexpr std::size_t kServeThreads = 96;

void OnSignal(int) { s_stop = true; }

std::string PercentEncodeSegment(const std::string& in_text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : in_text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

struct ServeOptions {
    std::string folder;
    int port = 8000;
    std::optional<double> seconds;  // none: until signalled
};

namespace fs = std::filesystem;

bool IsInside(const fs::path& in_path, const fs::path& in_folder) {
    auto p = in_path.begin();
    for (auto f = in_folder.begin(); f != in_folder.end(); ++f, ++p) {
        if (f->empty() && std::next(f) == in_folder.end()) return true;
        if (p == in_path.end() || *p != *f) return false;
    }
    return true;
}

// True when the request would be answered with a file or folder that lies outside the served
// folder once symbolic links are followed (for either of the two mounts).
bool LeadsOutside(const std::string& in_requestPath, const std::string& in_mount, const fs::path& in_realFolder) {
    std::vector<std::string> candidates{in_requestPath};
    if (in_requestPath == in_mount || in_requestPath.starts_with(in_mount + "/"))
        candidates.push_back(in_requestPath.substr(in_mount.size()));
    for (const std::string& candidate : candidates) {
        std::error_code ec;
        const fs::path target = fs::weakly_canonical(in_realFolder / fs::path(candidate).relative_path(), ec);
        if (ec) return true;
        if (!IsInside(target, in_realFolder) && fs::exists(target, ec)) return true;
    }
    return false;
}

int RunServe(const ServeOptions& in_options) {
    // First of all, so that a signal stops the server whenever it comes.
    s_stop = false;
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    if (in_options.seconds && !(std::isfinite(*in_options.seconds) && *in_options.seconds > 0))
        throw UsageError{"--seconds must be a finite number above 0"};
    std::error_code ec;
    const fs::path folder = fs::absolute(in_options.folder, ec).lexically_normal();
    if (ec || !fs::is_directory(folder, ec)) throw UsageError{"not a folder: " + in_options.folder};
    std::string name = folder.filename().string();
    if (name.empty()) name = folder.parent_path().filename().string();
    if (name.empty()) throw UsageError{"the folder needs a name to be served under: " + in_options.folder};
    if (in_options.port < 0 || in_options.port > 65535) throw UsageError{"bad port"};
    if (!fs::is_regular_file(folder / "recipe_default.json", ec))
        std::fprintf(stderr, "glimpse serve: warning: %s has no recipe_default.json\n", folder.string().c_str());

    const fs::path realFolder = fs::canonical(folder, ec);
    if (ec) throw UsageError{"not a folder: " + in_options.folder};

    httplib::Server server;
    // One worker holds a keep-alive connection until it idles out, so a pool the size of the
    // cores with the library's 5 s idle time made parallel downloads beyond it wait in 5 s
    // waves (a 61-file glimpse took 20 s and the viewer's low-speed limit failed the load).
    server.new_task_queue = [] { return new httplib::ThreadPool(kServeThreads); };
    server.set_keep_alive_timeout(1);
    const std::string mount = "/" + PercentEncodeSegment(name);
    server.set_pre_routing_handler([&](const httplib::Request& in_req, httplib::Response& out_res) {
        if (!LeadsOutside(in_req.path, "/" + name, realFolder)) return httplib::Server::HandlerResponse::Unhandled;
        out_res.status = 404;
        return httplib::Server::HandlerResponse::Handled;
    });
    if (!server.set_mount_point(mount, folder.string()) || !server.set_mount_point("/", folder.string()))
        throw UsageError{"cannot serve " + folder.string()};
    server.set_logger([](const httplib::Request& in_req, const httplib::Response& in_res) {
        std::fprintf(stderr, "%s %s %d\n", in_req.method.c_str(), in_req.path.c_str(), in_res.status);
    });
    int socket = -1;
    server.set_socket_options([&socket](socket_t in_sock) {
        httplib::default_socket_options(in_sock);
        socket = in_sock;
    });
    int port = in_options.port;
    if (port == 0) {
        port = server.bind_to_any_port("127.0.0.1");
    } else if (!server.bind_to_port("127.0.0.1", port)) {
        port = -1;
    }
    if (port <= 0) {
        std::fprintf(stderr, "glimpse serve: cannot listen on 127.0.0.1:%d\n", in_options.port);
        return kExitFailed;
    }
    // The library's listen backlog is small; the app's parallel download opens many
    // connections at once.
    if (socket >= 0) ::listen(socket, 1024);

    std::printf("http://127.0.0.1:%d%s\n", port, mount.c_str());
    std::fflush(stdout);

    std::atomic<bool> listenerDone{false};
    std::thread listener([&server, &listenerDone] {
        server.listen_after_bind();
        listenerDone = true;
    });
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    while (!s_stop && !listenerDone && (!in_options.seconds || elapsed() < *in_options.seconds))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A stop before the listener is running would be lost: repeat it until the listener ends.
    while (!listenerDone) {
        server.stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    listener.join();
    return kExitOk;
}

CommandRegistration s_serve{"serve", "Serve a published glimpse folder on 127.0.0.1", [](CLI::App& in_command) {
                                auto options = std::make_shared<ServeOptions>();
                                in_command.add_option("DIR", options->folder, "The glimpse folder (with recipe_default.json and assets/)")
                                    ->required();
                                in_command.add_option("--port", options->port, "Port on 127.0.0.1 (0: any free port)");
                                in_command.add_option("--seconds", options->seconds, "Stop after that many seconds (finite, above 0)");
                                return [options]() -> int { return RunServe(*options); };
                            }};

}  // namespace
}  // namespace glimpse
