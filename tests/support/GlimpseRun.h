#pragma once
// Runs the built `glimpse` program for the end-to-end tests of its commands: stdout and stderr
// captured through files in a scratch folder of the test's, stdin empty unless given. A suite
// that includes this header gets the program built before it (see CMakeLists.txt).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace glimpsetest {

struct GlimpseRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// How RunGlimpse starts the program beyond its arguments.
struct RunOptions {
    std::optional<std::string> stdinText;     // empty stdin when unset
    std::filesystem::path workingDirectory;   // the test's own when empty
    int timeoutSeconds = 0;                   // a stuck program is killed after this (0: never)
};

inline std::string ReadWholeFile(const std::filesystem::path& in_path) {
    std::ifstream in(in_path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A path as one shell word.
inline std::string Quote(const std::filesystem::path& in_path) {
    std::string word = "'";
    word += in_path.string();
    word += '\'';
    return word;
}

// The program of this build folder.
inline std::filesystem::path GlimpseProgram() {
    const std::filesystem::path program = std::filesystem::path(GLIMPSE_BINARY_DIR) / "glimpse";
    if (!std::filesystem::exists(program)) ADD_FAILURE() << "build the glimpse program first: " << program;
    return program;
}

// in_arguments are shell words after the program (quote paths with Quote).
inline GlimpseRun RunGlimpse(const std::string& in_arguments, const std::filesystem::path& in_scratch,
                             const RunOptions& in_options = {}) {
    namespace fs = std::filesystem;
    const fs::path program = GlimpseProgram();
    const fs::path out = in_scratch / "stdout.txt";
    const fs::path err = in_scratch / "stderr.txt";
    std::string input = "/dev/null";
    if (in_options.stdinText) {
        const fs::path file = in_scratch / "stdin.txt";
        std::ofstream(file, std::ios::binary) << *in_options.stdinText;
        input = file.string();
    }
    std::string command;
    if (!in_options.workingDirectory.empty()) command += "cd " + Quote(in_options.workingDirectory) + " && ";
    if (in_options.timeoutSeconds > 0) command += "timeout " + std::to_string(in_options.timeoutSeconds) + " ";
    command += Quote(program) + " " + in_arguments + " >" + Quote(out) + " 2>" + Quote(err) + " <" + Quote(input);
    const int status = std::system(command.c_str());
    GlimpseRun result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = ReadWholeFile(out);
    result.err = ReadWholeFile(err);
    return result;
}

// The program running beside the test: started with its arguments; stdout either read up to
// its first line (a server's address) or dropped; stdin either empty or a pipe the test writes
// to and keeps open. Stopped with SIGTERM and waited for when this goes, if still running.
class GlimpseProcess {
public:
    struct Options {
        bool readFirstLine = true;
        bool stdinPipe = false;
    };

    explicit GlimpseProcess(const std::vector<std::string>& in_arguments) : GlimpseProcess(in_arguments, Options{}) {}
    GlimpseProcess(const std::vector<std::string>& in_arguments, const Options& in_options) {
        const std::string program = GlimpseProgram().string();
        std::vector<std::string> words{program};
        words.insert(words.end(), in_arguments.begin(), in_arguments.end());
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        int out[2] = {-1, -1};
        int in[2] = {-1, -1};
        if (in_options.readFirstLine && ::pipe(out) != 0) return;
        if (in_options.stdinPipe && ::pipe(in) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only async-signal-safe calls between fork and exec.
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(in[0] >= 0 ? in[0] : null, 0);
            ::dup2(out[1] >= 0 ? out[1] : null, 1);
            for (int fd : {in[0], in[1], out[0], out[1], null})
                if (fd > 2) ::close(fd);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        if (in[0] >= 0) ::close(in[0]);
        m_stdin = in[1];
        if (out[0] >= 0) {
            ::close(out[1]);
            char c;
            while (::read(out[0], &c, 1) == 1 && c != '\n') m_firstLine += c;
            ::close(out[0]);
        }
    }
    GlimpseProcess(const GlimpseProcess&) = delete;
    GlimpseProcess& operator=(const GlimpseProcess&) = delete;
    ~GlimpseProcess() {
        CloseStdin();
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    const std::string& FirstLine() const { return m_firstLine; }
    bool Started() const { return m_pid > 0; }

    bool WriteStdin(const std::string& in_text) {
        return m_stdin >= 0 && ::write(m_stdin, in_text.data(), in_text.size()) == static_cast<ssize_t>(in_text.size());
    }
    void CloseStdin() {
        if (m_stdin >= 0) ::close(m_stdin);
        m_stdin = -1;
    }
    // Waits up to in_seconds for the program to end by itself: its exit code, or -1 when it was
    // still running (it is then killed) or did not exit normally.
    int Wait(int in_seconds) {
        if (m_pid <= 0) return -1;
        int status = 0;
        pid_t ended = 0;
        for (int waited = 0; (ended = ::waitpid(m_pid, &status, WNOHANG)) == 0 && waited < in_seconds * 50; ++waited)
            ::usleep(20000);
        if (ended == 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
            return -1;
        }
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
    std::string m_firstLine;
};

}  // namespace glimpsetest
