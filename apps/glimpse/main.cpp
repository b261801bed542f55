// glimpse: the viewer's command line program.
#include <cstdio>
#include <iostream>

#include "glimpse/Command.h"
#include "platform/core/Application.h"
#include "platform/core/ContentFolder.h"
#include "platform/core/Resources.h"

namespace glimpse {
std::vector<CommandInfo>& CommandRegistry() {
    // Built on the first call, so registrations made by static objects in other source files find
    // a ready list whatever order those files are initialised in.
    static std::vector<CommandInfo> s_commands;
    return s_commands;
}
}  // namespace glimpse

int main(int argc, char** argv) {
    using namespace glimpse;
    CLI::App app{"glimpse: viewer and authoring tools for glimpses (animated 3D presentations)", "glimpse"};
    app.require_subcommand(1);
    std::vector<std::pair<CLI::App*, CommandRunner>> runners;
    for (auto& info : CommandRegistry()) {
        CLI::App* cmd = app.add_subcommand(info.name, info.description);
        // Setup adds the command's options before parsing and returns the runner, which is called
        // only if that command was chosen. The runner has to keep the option storage alive, as
        // parsing writes into it later.
        runners.emplace_back(cmd, info.setup(*cmd));
    }
    try {
        // The help exceptions derive from ParseError, so their handlers must stay ahead of the
        // general one.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return kExitOk;
    } catch (const CLI::CallForAllHelp&) {
        std::cout << app.help("", CLI::AppFormatMode::All);
        return kExitOk;
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) {
            // --help on a subcommand.
            for (auto& [cmd, run] : runners)
                if (cmd->parsed()) {
                    std::cout << cmd->help();
                    return kExitOk;
                }
            std::cout << app.help();
            return kExitOk;
        }
        std::fprintf(stderr, "glimpse: %s\n", e.what());
        return kExitUnreadable;
    }
    for (auto& [cmd, run] : runners) {
        if (!cmd->parsed()) continue;
        // Every command but `serve` (which only hands out a folder's files) builds viewer scenes.
        if (cmd->get_name() != "serve") {
            const vela::ContentFolderLookup content = vela::FindContentFolder();
            if (content.folder.empty()) {
                std::fprintf(stderr, "glimpse %s: %s\n", cmd->get_name().c_str(), content.error.c_str());
                return kExitUnreadable;
            }
            // Must come before run(), because LoadRecipeForTool reads the content root back from
            // Resources.
            vela::Resources::SetContentRoot(content.folder);
            vela::Application::Instance().SetDataPath(content.folder);
        }
        try {
            return run();
        } catch (const UsageError& e) {
            std::fprintf(stderr, "glimpse %s: %s\n", cmd->get_name().c_str(), e.reason.c_str());
            return kExitUnreadable;
        }
    }
    // require_subcommand(1) makes parsing fail when no command is given, so normally the loop has
    // returned before this.
    return kExitUnreadable;
}
