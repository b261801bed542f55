/*
 * Forks and execs a program on a chosen CPU set, exchanges text with it over pipes and collects
 * its exit status. Start builds the object that owns the process id and the parent's pipe ends;
 * Write and ReadLines then work on those descriptors, with m_pending carrying unfinished output
 * between reads. Wait reaps the process and sets m_reaped, after which StatusBytes gives 0, so
 * memory figures must be taken before Wait. An object destroyed before that kills and reaps its
 * process.
 */
#include "load/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <thread>

namespace glimpse::bench {

std::vector<int> AllowedCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) cpus.push_back(c);
    return cpus;
}

namespace {
cpu_set_t ToSet(const std::vector<int>& in_cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : in_cpus)
        if (c >= 0 && c < CPU_SETSIZE) CPU_SET(c, &set);
    return set;
}
}  // namespace

void PinThisThread(const std::vector<int>& in_cpus) {
    if (in_cpus.empty()) return;
    const cpu_set_t set = ToSet(in_cpus);
    sched_setaffinity(0, sizeof(set), &set);
}

std::optional<ChildProcess> ChildProcess::Start(const Options& in_options, std::string* out_error) {
    auto fail = [&](const std::string& in_why) -> std::optional<ChildProcess> {
        if (out_error) *out_error = in_why + ": " + std::strerror(errno);
        return std::nullopt;
    };
    if (in_options.argv.empty()) return fail("no program");
    // Everything the child needs is made before the fork: after it only system calls run.
    std::vector<char*> argv;
    for (const std::string& a : in_options.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // With no CPUs given this is the calling thread's current mask, so an earlier PinThisThread
    // narrows what the child gets.
    const cpu_set_t set = ToSet(in_options.cpus.empty() ? AllowedCpus() : in_options.cpus);
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    // Close-on-exec keeps the parent's pipe ends out of the started program. If it held the write
    // end of its own stdin, CloseStdin would never give it end of file.
    if (in_options.pipeStdin && pipe2(in, O_CLOEXEC) != 0) return fail("pipe");
    if (in_options.pipeStdout && pipe2(out, O_CLOEXEC) != 0) return fail("pipe");
    const int err = ::open(in_options.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (err < 0 || null < 0) return fail("open " + in_options.stderrPath);
    ChildProcess child;
    // Taken before the fork, so Ended() - Started() includes the cost of fork and exec.
    child.m_started = Clock::now();
    const pid_t pid = fork();
    if (pid < 0) return fail("fork");
    if (pid == 0) {
        sched_setaffinity(0, sizeof(set), &set);
        // The copies dup2 makes on 0, 1 and 2 don't inherit close-on-exec, so just these survive
        // execvp.
        dup2(in_options.pipeStdin ? in[0] : null, 0);
        dup2(in_options.pipeStdout ? out[1] : err, 1);
        dup2(err, 2);
        execvp(argv[0], argv.data());
        // _exit skips the exit handlers and stdio buffers copied from the parent. A failed exec
        // therefore shows up as Wait returning 127, not as an error from Start.
        _exit(127);
    }
    ::close(err);
    ::close(null);
    if (in_options.pipeStdin) {
        ::close(in[0]);
        child.m_stdin = in[1];
    }
    // The parent must drop its copy of the write end, or ReadLines would never see end of file.
    if (in_options.pipeStdout) {
        ::close(out[1]);
        child.m_stdout = out[0];
    }
    child.m_pid = pid;
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& in_other) noexcept
    : m_pid(in_other.m_pid),
      m_stdin(in_other.m_stdin),
      m_stdout(in_other.m_stdout),
      m_pending(std::move(in_other.m_pending)),
      m_started(in_other.m_started),
      m_ended(in_other.m_ended),
      m_reaped(in_other.m_reaped),
      m_status(in_other.m_status) {
    // The moved-from object is still destroyed, and with its old pid it would kill the child that
    // now belongs to the new one.
    in_other.m_pid = -1;
    in_other.m_stdin = in_other.m_stdout = -1;
}

ChildProcess::~ChildProcess() {
    if (m_pid > 0 && !m_reaped) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
    if (m_stdin >= 0) ::close(m_stdin);
    if (m_stdout >= 0) ::close(m_stdout);
}

bool ChildProcess::Write(std::string_view in_text) {
    while (!in_text.empty() && m_stdin >= 0) {
        const ssize_t n = ::write(m_stdin, in_text.data(), in_text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // A pipe may take only part of the text; the loop goes on with the rest.
        in_text.remove_prefix(static_cast<std::size_t>(n));
    }
    return m_stdin >= 0;
}

void ChildProcess::CloseStdin() {
    if (m_stdin >= 0) ::close(m_stdin);
    m_stdin = -1;
}

bool ChildProcess::ReadLines(std::chrono::milliseconds in_wait, std::vector<TimedLine>& out_lines) {
    if (m_stdout < 0) return false;
    pollfd p{m_stdout, POLLIN, 0};
    int timeout = static_cast<int>(in_wait.count());
    char buffer[65536];
    for (;;) {
        const int ready = ::poll(&p, 1, timeout);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return true;
        const ssize_t n = ::read(m_stdout, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        // Lines found earlier in this same call are already in out_lines, so callers should handle
        // them even when the result is false.
        if (n <= 0) {
            ::close(m_stdout);
            m_stdout = -1;
            return false;
        }
        // Stamped once per read, so lines that arrive in one chunk share a time. With "ab\ncd"
        // read, "ab" is delivered and "cd" stays in m_pending; a following "e\n" completes it as
        // "cde".
        const Clock::time_point now = Clock::now();
        m_pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (std::size_t nl; (nl = m_pending.find('\n', start)) != std::string::npos; start = nl + 1)
            out_lines.push_back({now, m_pending.substr(start, nl - start)});
        m_pending.erase(0, start);
        timeout = 0;  // take what else is there already, then return
    }
}

int ChildProcess::Wait(std::chrono::milliseconds in_timeout) {
    if (m_pid <= 0) return -1;
    if (m_reaped) return m_status;
    const Clock::time_point deadline = Clock::now() + in_timeout;
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) break;
        if (Clock::now() > deadline) {
            ::kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
            break;
        }
        // Polling at this step means m_ended can trail the real exit by about a millisecond.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    m_ended = Clock::now();
    m_reaped = true;
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m_status;
}

std::uint64_t ChildProcess::StatusBytes(const char* in_field) const {
    if (m_pid <= 0 || m_reaped) return 0;
    std::ifstream in("/proc/" + std::to_string(m_pid) + "/status");
    // The colon stops a field from matching a longer name. For "VmRSS:   2048 kB", strtoull skips
    // the blanks, stops at the unit and yields 2048, returned as 2097152 bytes.
    const std::string prefix = std::string(in_field) + ":";
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) return std::strtoull(line.c_str() + prefix.size(), nullptr, 10) * 1024;
    return 0;
}

}  // namespace glimpse::bench
