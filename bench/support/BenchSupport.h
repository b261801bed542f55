#pragma once
// Pieces the benchmark programs share: a measured run in a forked child of its own (so that its
// peak memory is its own), the process's peak resident size, and the default of medians of five
// runs. Header only: a folder under bench/ with no source of its own makes no program.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace benchsupport {

// Runs in_work in a child process; returns what it wrote to the pipe.
template <class F>
std::string InChild(F in_work) {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::string out = in_work();
        const char* p = out.data();
        std::size_t left = out.size();
        while (left > 0) {
            const ssize_t k = write(fds[1], p, left);
            if (k <= 0) break;
            p += k;
            left -= static_cast<std::size_t>(k);
        }
        _exit(0);
    }
    close(fds[1]);
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t k = read(fds[0], buf, sizeof buf);
        if (k <= 0) break;
        out.append(buf, static_cast<std::size_t>(k));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "child failed\n");
    return out;
}

// The peak resident size of this process so far, in KiB.
inline long MaxRssKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// benchmark::Initialize with medians of five runs unless the command line sets the repetitions:
// a goal should not hang on one noisy run.
inline void InitializeWithMedians(int in_argc, char** in_argv) {
    static std::string s_repetitions = "--benchmark_repetitions=5";
    static std::string s_aggregates = "--benchmark_report_aggregates_only=true";
    static std::vector<char*> s_args;
    s_args.assign(in_argv, in_argv + in_argc);
    bool given = false;
    for (int i = 1; i < in_argc; ++i) given |= std::string(in_argv[i]).rfind("--benchmark_repetitions", 0) == 0;
    if (!given) {
        s_args.push_back(s_repetitions.data());
        s_args.push_back(s_aggregates.data());
    }
    int count = static_cast<int>(s_args.size());
    benchmark::Initialize(&count, s_args.data());
}

}  // namespace benchsupport
