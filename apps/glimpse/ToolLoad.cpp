/*
 * Turns command-line text into load settings, loads one recipe through the viewer's own loader and
 * writes the result as JSON. The option structs register themselves with AddTo before parsing and
 * are read with Suffix or ToParameters after it. LoadRecipeForTool then prepares the application
 * and a loader node, runs a frame and performs the load; its ToolLoad is what WriteSceneDocument
 * reads. Bad input is reported by throwing UsageError, while a load that merely fails comes back
 * with loaded set to false.
 */
#include "glimpse/ToolLoad.h"

#include <charconv>
#include <exception>
#include <string_view>
#include <system_error>

#include "glimpse/Command.h"
#include "glimpse/SceneDump.h"
#include "platform/core/Application.h"
#include "platform/core/Node.h"
#include "platform/core/Resources.h"
#include "platform/render/Volume.h"
#include "viewer/RecipeSceneController.h"
#include "viewer/ViewerContent.h"

namespace glimpse {

namespace {
// Succeeds only when the number takes up the whole text: "1080p" stops at the p and fails, as do a
// leading space, a plus sign and a value beyond 32 bits. A minus sign is accepted, so callers must
// check the range.
bool ParseWhole(std::string_view in_text, std::int32_t& out_value) {
    if (in_text.empty()) return false;
    const auto [end, error] = std::from_chars(in_text.data(), in_text.data() + in_text.size(), out_value);
    return error == std::errc() && end == in_text.data() + in_text.size();
}
}  // namespace

void ParseResolution(const std::string& in_text, std::int32_t& out_width, std::int32_t& out_height,
                     bool in_allowZero) {
    // "1080x1920" splits at index 4 into 1080 and 1920. Only the first x separates, so "10x20x30"
    // fails because "20x30" is not a whole number. The outputs may already be changed when the
    // error is thrown.
    const std::size_t x = in_text.find_first_of("xX");
    const std::int32_t least = in_allowZero ? 0 : 1;
    if (x == std::string::npos || !ParseWhole(std::string_view(in_text).substr(0, x), out_width) ||
        !ParseWhole(std::string_view(in_text).substr(x + 1), out_height) || out_width < least || out_height < least)
        throw UsageError{std::string("--resolution must be WxH with ") +
                         (in_allowZero ? "whole numbers of pixels" : "positive whole numbers") + ", got: " + in_text};
}

void RendererDataOption::AddTo(CLI::App& inout_command) {
    option = inout_command.add_option(
        "--renderer-data", "Also merge rendererData{SUFFIX}.json (or rendererData.json) from the recipe's folder");
    option->expected(0, 1)->type_name("[=SUFFIX]");
}

std::optional<std::string> RendererDataOption::Suffix() const {
    // nullopt means the option was absent, an empty string that it came without a suffix.
    // LoadRecipeForTool switches on renderer data by presence, so the two must stay distinct.
    if (!option || option->count() == 0) return std::nullopt;
    const auto& results = option->results();
    return results.empty() ? std::string() : results.back();  // "--renderer-data=" is "--renderer-data"
}

void MarkerOptions::AddTo(CLI::App& inout_command) {
    inout_command.add_option("--resolution", resolution, "Screen size the markers see, e.g. 1080x1920")
        ->type_name("WxH");
    inout_command.add_flag("--embedded-video", embeddedVideo, "Markers see the embedded video played");
    inout_command.add_flag("--popout-video", popoutVideo, "Markers see the pop-out video played");
    inout_command.add_flag("--exclude-outside-complete", excludeOutsideComplete,
                           "Drop poses outside the \"Complete\" pose");
}

RenderAnimation::MarkerParameters MarkerOptions::ToParameters() const {
    RenderAnimation::MarkerParameters parameters;
    // Without --resolution the parameters keep their own default size. Zero sizes are accepted
    // here, and malformed text throws UsageError.
    if (resolution) ParseResolution(*resolution, parameters.resolutionX, parameters.resolutionY);
    parameters.playEmbeddedVideo = embeddedVideo;
    parameters.playPopoutVideo = popoutVideo;
    parameters.excludePosesOutsideComplete = excludeOutsideComplete;
    return parameters;
}

ToolLoad LoadRecipeForTool(const std::string& in_recipe, const std::optional<std::string>& in_rendererData) {
    using kilnworks::viewer::RecipeLoaderComponent;
    ToolLoad load;
    load.recipePath = in_recipe;
    std::error_code ec;
    // The error_code overload returns false instead of throwing, so a missing file, a folder and a
    // failed lookup all end in the same usage error, before any application state is touched.
    if (!std::filesystem::is_regular_file(load.recipePath, ec)) throw UsageError{"cannot read recipe file: " + in_recipe};

    auto& app = vela::Application::Instance();
    // The viewer's data folder is its content folder; the auto-load would see the recipe as
    // the first argument after the program.
    app.SetDataPath(vela::Resources::ContentRoot());
    app.SetCommandLineArgs({"glimpse", in_recipe});

    vela::Ref<vela::Node> loaderNode = vela::Node::Create("Recipe Loader");
    load.loader = loaderNode->AddComponent<RecipeLoaderComponent>();
    kilnworks::viewer::ViewerContent::SetupLoader(*load.loader);
    load.loader->AllowAutoLoad = false;  // the tools load exactly the file they were given
    if (in_rendererData) load.loader->useRendererData = true;
    // One frame: the loader remembers the volume's authored profile before its first update.
    app.RunFrame();

    try {
        // A missing option and an empty suffix both arrive as ""; useRendererData tells them
        // apart. A false result is kept in loaded, while an exception becomes a UsageError.
        load.loaded = load.loader->PerformLoad(load.recipePath, in_rendererData.value_or(""));
    } catch (const std::exception& e) {
        throw UsageError{e.what()};
    }
    return load;
}

void WriteSceneDocument(vela::JsonWriter& w, const ToolLoad& in_load, const std::vector<vela::LogEntry>& in_log) {
    // Dereferenced without a test, so in_load must come from a completed LoadRecipeForTool.
    auto& loader = *in_load.loader;
    w.BeginObject();
    w.Key("loaded").Bool(in_load.loaded);
    w.Key("recipe").String(in_load.recipePath.filename().string());
    w.Key("root");
    // Depends on the loader's root, not on loaded, so whatever root exists after a failed load is
    // still written.
    if (loader.Root) {
        vela::Ref<kilnworks::viewer::RecipeSceneController> controller = loader.GetSceneController();
        // Without a controller the binding table is null, and every node's id is then written as
        // null.
        WriteNode(w, *loader.Root, controller ? controller->Scene().get() : nullptr);
    } else {
        w.Null();
    }
    w.Key("postProcessProfile");
    if (loader.PostProcessingVolume && loader.PostProcessingVolume->SharedProfile())
        w.String(loader.PostProcessingVolume->SharedProfile()->Name());
    else
        w.Null();
    EndObjectWithLog(w, in_log);
}

}  // namespace glimpse
