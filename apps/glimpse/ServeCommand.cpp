// `glimpse serve DIR [--port P] [--seconds S]`: serves a published glimpse folder on
// 127.0.0.1 the way the app fetches it, so that authors can preview it.
//
// The folder is served under its own name (and at the root), and the first line on stdout is
// the glimpse's root location, ready for `ShowGlimpse`: http://127.0.0.1:P/<folder name>.
// Each request is logged on stderr. Runs until interrupted, or for S seconds.
// Exit 0 on a normal end, 1 when the port cannot be bound, 2 for a usage error.
#include <httplib.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "glimpse/Command.h"

namespace glimpse {
namespace {

std::atomic<bool> s_stop{false};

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
    double seconds = 0;  // 0: until interrupted
};

int RunServe(const ServeOptions& in_options) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path folder = fs::absolute(in_options.folder, ec).lexically_normal();
    if (ec || !fs::is_directory(folder, ec)) throw UsageError{"not a folder: " + in_options.folder};
    std::string name = folder.filename().string();
    if (name.empty()) name = folder.parent_path().filename().string();
    if (name.empty()) throw UsageError{"the folder needs a name to be served under: " + in_options.folder};
    if (in_options.port < 0 || in_options.port > 65535) throw UsageError{"bad port"};
    if (!fs::is_regular_file(folder / "recipe_default.json", ec))
        std::fprintf(stderr, "glimpse serve: warning: %s has no recipe_default.json\n", folder.string().c_str());

    httplib::Server server;
    const std::string mount = "/" + PercentEncodeSegment(name);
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

    s_stop = false;
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::thread listener([&server] { server.listen_after_bind(); });
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(in_options.seconds);
    while (!s_stop && (in_options.seconds <= 0 || std::chrono::steady_clock::now() < end))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    server.stop();
    listener.join();
    return kExitOk;
}

CommandRegistration s_serve{"serve", "Serve a published glimpse folder on 127.0.0.1", [](CLI::App& in_command) {
                                auto options = std::make_shared<ServeOptions>();
                                in_command.add_option("DIR", options->folder, "The glimpse folder (with recipe_default.json and assets/)")
                                    ->required();
                                in_command.add_option("--port", options->port, "Port on 127.0.0.1 (0: any free port)");
                                in_command.add_option("--seconds", options->seconds, "Stop after that many seconds");
                                return [options]() -> int { return RunServe(*options); };
                            }};

}  // namespace
}  // namespace glimpse
