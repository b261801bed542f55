#pragma once
// Each subcommand of `glimpse` registers itself from its own source file:
//
//   static glimpse::CommandRegistration s_reg{"scene", "Print the scene a recipe builds",
//       [](CLI::App& cmd) { ...add options...; return [=]() -> int { ...run...; }; }};
//
// Exit codes, shared by every command: 0 success, 1 the input was read and the operation
// failed, 2 the input cannot be read or the command line is wrong (stdout then stays empty and
// stderr carries a one-line reason).
#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

namespace glimpse {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUnreadable = 2;

// Thrown by a command to end with exit 2 and a one-line reason on stderr.
struct UsageError {
    std::string reason;
};

using CommandRunner = std::function<int()>;
using CommandSetup = std::function<CommandRunner(CLI::App& in_command)>;

struct CommandInfo {
    std::string name;
    std::string description;
    CommandSetup setup;
};

std::vector<CommandInfo>& CommandRegistry();

struct CommandRegistration {
    CommandRegistration(std::string in_name, std::string in_description, CommandSetup in_setup) {
        CommandRegistry().push_back({std::move(in_name), std::move(in_description), std::move(in_setup)});
    }
};

}  // namespace glimpse
