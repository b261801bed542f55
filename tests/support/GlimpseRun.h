#pragma once
// Runs the built `glimpse` program for the end-to-end tests of its commands: stdin empty,
// stdout and stderr captured through files in a scratch folder of the test's.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace glimpsetest {

struct GlimpseRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

inline std::string ReadWholeFile(const std::filesystem::path& in_path) {
    std::ifstream in(in_path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A path as one shell word.
inline std::string Quote(const std::filesystem::path& in_path) { return "'" + in_path.string() + "'"; }

// in_arguments are shell words after the program (quote paths with Quote).
inline GlimpseRun RunGlimpse(const std::string& in_arguments, const std::filesystem::path& in_scratch) {
    namespace fs = std::filesystem;
    const fs::path program = fs::path(GLIMPSE_BINARY_DIR) / "glimpse";
    if (!fs::exists(program)) ADD_FAILURE() << "build the glimpse program first: " << program;
    const fs::path out = in_scratch / "stdout.txt";
    const fs::path err = in_scratch / "stderr.txt";
    const std::string command =
        Quote(program) + " " + in_arguments + " >" + Quote(out) + " 2>" + Quote(err) + " </dev/null";
    const int status = std::system(command.c_str());
    GlimpseRun result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = ReadWholeFile(out);
    result.err = ReadWholeFile(err);
    return result;
}

}  // namespace glimpsetest
