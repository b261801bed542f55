// `glimpse scene RECIPE [--renderer-data[=SUFFIX]]`: loads the recipe the way the viewer does
// and prints, as one JSON document, what the loader built.
//
// {"loaded", "recipe" (file name), "root" (NODE or null), "postProcessProfile" (name or null),
//  "log": [{"level", "message"}]}
// Exit 0 when the load built a scene, 1 when it did not, 2 for a usage error or a recipe (or
// renderer-data) file that cannot be read or parsed; stdout then stays empty.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "glimpse/Command.h"
#include "glimpse/SceneDump.h"
#include "platform/core/Application.h"
#include "platform/core/Log.h"
#include "platform/core/Node.h"
#include "platform/core/Resources.h"
#include "platform/io/JsonWriter.h"
#include "platform/render/Volume.h"
#include "viewer/RecipeLoaderComponent.h"
#include "viewer/RecipeSceneController.h"
#include "viewer/ViewerContent.h"

namespace glimpse {
namespace {

struct SceneOptions {
    std::string recipe;
    std::optional<std::string> rendererData;  // present: --renderer-data was given (suffix, maybe empty)
};

int RunScene(const SceneOptions& in_options) {
    namespace fs = std::filesystem;
    using kilnworks::viewer::RecipeLoaderComponent;

    const fs::path recipePath(in_options.recipe);
    std::error_code ec;
    if (!fs::is_regular_file(recipePath, ec)) throw UsageError{"cannot read recipe file: " + in_options.recipe};

    vela::LogCapture capture(true);
    auto& app = vela::Application::Instance();
    // The viewer's data folder is its content folder; the auto-load would see the recipe as
    // the first argument after the program.
    app.SetDataPath(vela::Resources::ContentRoot());
    app.SetCommandLineArgs({"glimpse", in_options.recipe});

    vela::Ref<vela::Node> loaderNode = vela::Node::Create("Recipe Loader");
    vela::Ref<RecipeLoaderComponent> loader = loaderNode->AddComponent<RecipeLoaderComponent>();
    kilnworks::viewer::ViewerContent::SetupLoader(*loader);
    loader->AllowAutoLoad = false;  // this command loads exactly the file it was given
    if (in_options.rendererData) loader->useRendererData = true;
    // One frame: the loader remembers the volume's authored profile before its first update.
    app.RunFrame();

    bool loaded = false;
    try {
        loaded = loader->PerformLoad(recipePath, in_options.rendererData.value_or(""));
    } catch (const std::exception& e) {
        throw UsageError{e.what()};
    }

    vela::JsonWriter w(2);
    w.BeginObject();
    w.Key("loaded").Bool(loaded);
    w.Key("recipe").String(recipePath.filename().string());
    w.Key("root");
    if (loader->Root) {
        vela::Ref<kilnworks::viewer::RecipeSceneController> controller = loader->GetSceneController();
        WriteNode(w, *loader->Root, controller ? controller->Scene().get() : nullptr);
    } else {
        w.Null();
    }
    w.Key("postProcessProfile");
    if (loader->PostProcessingVolume && loader->PostProcessingVolume->SharedProfile())
        w.String(loader->PostProcessingVolume->SharedProfile()->Name());
    else
        w.Null();
    w.Key("log");
    WriteLog(w, capture.Entries());
    w.EndObject();
    std::cout << w.Str() << "\n";
    return loaded ? kExitOk : kExitFailed;
}

CommandRegistration s_registration{
    "scene",
    "Load a recipe as the viewer does and print the scene it builds as JSON",
    [](CLI::App& in_command) -> CommandRunner {
        auto options = std::make_shared<SceneOptions>();
        in_command.add_option("RECIPE", options->recipe, "Recipe JSON file (e.g. recipe_default.json)")->required();
        auto* rendererData = in_command.add_option(
            "--renderer-data", "Also merge rendererData{SUFFIX}.json (or rendererData.json) from the recipe's folder");
        rendererData->expected(0, 1)->type_name("[=SUFFIX]");
        in_command.footer(
            "Prints {\"loaded\", \"recipe\", \"root\", \"postProcessProfile\", \"log\"}.\n"
            "Exit codes: 0 a scene was built, 1 the build failed, 2 usage error or unreadable recipe.");
        return [options, rendererData]() -> int {
            if (rendererData->count() > 0) {
                const auto& results = rendererData->results();
                options->rendererData = results.empty() ? std::string() : results.back();
            }
            return RunScene(*options);
        };
    }};

}  // namespace
}  // namespace glimpse
