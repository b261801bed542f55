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

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/io/JsonWriter.h"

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

// The commands' JSON output: written to stdout as it is produced (memory stays bounded
// whatever the document's size), two spaces per level. Make one only once every exit-2
// decision is taken, so that stdout stays empty then; EndStdoutJson ends the document.
inline vela::JsonWriter StdoutJson() {
    return vela::JsonWriter(2, [](std::string_view in_text) { std::fwrite(in_text.data(), 1, in_text.size(), stdout); });
}
inline void EndStdoutJson(vela::JsonWriter& inout_writer) {
    inout_writer.Flush();
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

// The RECIPE argument of the commands that load one.
inline CLI::Option* AddRecipeArgument(CLI::App& inout_command, std::string& out_recipe) {
    return inout_command.add_option("RECIPE", out_recipe, "Recipe JSON file (e.g. recipe_default.json)")->required();
}

struct CommandRegistration {
    CommandRegistration(std::string in_name, std::string in_description, CommandSetup in_setup) {
        CommandRegistry().push_back({std::move(in_name), std::move(in_description), std::move(in_setup)});
    }
};

}  // namespace glimpse
