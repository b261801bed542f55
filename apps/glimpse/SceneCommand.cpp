// `glimpse scene RECIPE [--renderer-data[=SUFFIX]]`: loads the recipe the way the viewer does
// and prints, as one JSON document, what the loader built.
//
// {"loaded", "recipe" (file name), "root" (NODE or null), "postProcessProfile" (name or null),
//  "log": [{"level", "message"}]}
// Exit 0 when the load built a scene, 1 when it did not, 2 for a usage error or a recipe (or
// renderer-data) file that cannot be read or parsed; stdout then stays empty.
#include <iostream>
#include <memory>
#include <string>

#include "glimpse/Command.h"
#include "glimpse/ToolLoad.h"
#include "platform/core/Log.h"
#include "platform/io/JsonWriter.h"

namespace glimpse {
namespace {

struct SceneOptions {
    std::string recipe;
    RendererDataOption rendererData;
};

int RunScene(const SceneOptions& in_options) {
    vela::LogCapture capture(true);
    const ToolLoad load = LoadRecipeForTool(in_options.recipe, in_options.rendererData.Suffix());
    vela::JsonWriter w = StdoutJson();
    WriteSceneDocument(w, load, capture.Entries());
    EndStdoutJson(w);
    return load.loaded ? kExitOk : kExitFailed;
}

CommandRegistration s_registration{
    "scene",
    "Load a recipe as the viewer does and print the scene it builds as JSON",
    [](CLI::App& in_command) -> CommandRunner {
        auto options = std::make_shared<SceneOptions>();
        AddRecipeArgument(in_command, options->recipe);
        options->rendererData.AddTo(in_command);
        in_command.footer(
            "Prints {\"loaded\", \"recipe\", \"root\", \"postProcessProfile\", \"log\"}.\n"
            "Exit codes: 0 a scene was built, 1 the build failed, 2 usage error or unreadable recipe.");
        return [options]() -> int { return RunScene(*options); };
    }};

}  // namespace
}  // namespace glimpse
