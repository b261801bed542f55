#pragma once
// A child program for the load benchmark: started on a chosen set of CPUs, with its stdin and
// stdout as pipes, its stdout read as lines stamped with the time they arrived, and its memory
// read from /proc while it runs.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace glimpse::bench {

using Clock = std::chrono::steady_clock;

// The CPUs this process may run on, in ascending order.
std::vector<int> AllowedCpus();
// Restricts the calling thread to those CPUs (empty: leaves it as it is).
void PinThisThread(const std::vector<int>& in_cpus);

struct TimedLine {
    Clock::time_point arrived;
    std::string text;
};

class ChildProcess {
public:
    struct Options {
        std::vector<std::string> argv;  // argv[0] is the program (looked up in PATH without a slash)
        std::vector<int> cpus;          // empty: the CPUs of this process
        bool pipeStdin = false;
        bool pipeStdout = false;
        std::string stderrPath = "/dev/null";  // stdout too, when it is not piped
    };

    // Starts the program; nullopt (with out_error) when it cannot be started.
    static std::optional<ChildProcess> Start(const Options& in_options, std::string* out_error = nullptr);

    ChildProcess(ChildProcess&& in_other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ~ChildProcess();  // kills and reaps it if it still runs

    pid_t Pid() const { return m_pid; }
    Clock::time_point Started() const { return m_started; }

    // Writes to its stdin; false once it is closed.
    bool Write(std::string_view in_text);
    void CloseStdin();

    // Appends the complete lines that arrive within in_wait (returns as soon as some arrived);
    // false once stdout has ended.
    bool ReadLines(std::chrono::milliseconds in_wait, std::vector<TimedLine>& out_lines);

    // Waits for the end (killing it past in_timeout); its exit status, -1 when it was killed
    // or ended by a signal. Sets the time it ended.
    int Wait(std::chrono::milliseconds in_timeout);
    Clock::time_point Ended() const { return m_ended; }

    // A "kB" field of /proc/<pid>/status ("VmRSS", "VmHWM") in bytes; 0 when unreadable.
    std::uint64_t StatusBytes(const char* in_field) const;

private:
    ChildProcess() = default;
    pid_t m_pid = -1;
    int m_stdin = -1, m_stdout = -1;
    std::string m_pending;
    Clock::time_point m_started{}, m_ended{};
    bool m_reaped = false;
    int m_status = -1;
};

}  // namespace glimpse::bench
