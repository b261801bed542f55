// `glimpse pose RECIPE (--sequence NAME | --animation NAME) --time SECONDS [--time SECONDS ...]
//  [--renderer-data[=SUFFIX]] [--resolution WxH] [--embedded-video] [--popout-video]
//  [--exclude-outside-complete]`: loads the recipe the way `glimpse scene` does, applies the
// named pose or still at each sequence time (or the named animation at each animation time),
// in the order given, to the same scene as successive frames would (no frame runs between
// them), and prints one scene dump per time:
//
// [{"loaded", "recipe", "root" (NODE), "postProcessProfile", "log"}, ...]
//
// The first dump's log holds the load's lines and its step's; each later one its step's only.
// Exit 0 loaded, 1 the load failed (a one-element array with the failed load's dump), 2 usage
// error (also an unknown sequence or animation name) or unreadable recipe.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "animation/GlimpseAnimationSequencing.h"
#include "animation/RecipeAnimator.h"
#include "animation/RenderAnimation.h"
#include "glimpse/Command.h"
#include "glimpse/SceneDump.h"
#include "platform/core/Application.h"
#include "platform/core/Log.h"
#include "platform/core/Node.h"
#include "platform/core/Resources.h"
#include "platform/io/JsonWriter.h"
#include "platform/render/Volume.h"
#include "recipe/Recipe.h"
#include "viewer/RecipeLoaderComponent.h"
#include "viewer/RecipeSceneController.h"
#include "viewer/ViewerContent.h"

namespace glimpse {
namespace {

using kilnworks::viewer::RecipeAnimator;
using kilnworks::viewer::RecipeLoaderComponent;
using kilnworks::viewer::RecipeSceneController;

struct PoseOptions {
    std::string recipe;
    std::optional<std::string> sequence;
    std::optional<std::string> animation;
    std::vector<std::string> times;
    std::optional<std::string> rendererData;  // present: --renderer-data was given (suffix, maybe empty)
    std::optional<std::string> resolution;
    bool embeddedVideo = false;
    bool popoutVideo = false;
    bool excludeOutsideComplete = false;

    bool HasMarkerOptions() const { return resolution || embeddedVideo || popoutVideo || excludeOutsideComplete; }
};

bool ParseInt32(std::string_view in_text, std::int32_t& out_value) {
    if (in_text.empty()) return false;
    const auto [end, error] = std::from_chars(in_text.data(), in_text.data() + in_text.size(), out_value);
    return error == std::errc() && end == in_text.data() + in_text.size();
}

void ParseResolution(const std::string& in_text, std::int32_t& out_x, std::int32_t& out_y) {
    const std::size_t x = in_text.find_first_of("xX");
    if (x == std::string::npos || !ParseInt32(std::string_view(in_text).substr(0, x), out_x) ||
        !ParseInt32(std::string_view(in_text).substr(x + 1), out_y) || out_x < 0 || out_y < 0)
        throw UsageError{"--resolution must be WxH with whole numbers of pixels, got: " + in_text};
}

float ParseSeconds(const std::string& in_text) {
    float value = 0;
    const char* end = in_text.data() + in_text.size();
    const auto [stop, error] = std::from_chars(in_text.data(), end, value);
    if (in_text.empty() || error != std::errc() || stop != end || !std::isfinite(value))
        throw UsageError{"--time must be a number of seconds, got: " + in_text};
    return value;
}

// The object `glimpse scene` prints, with the given log lines.
void WriteSceneDump(vela::JsonWriter& w, RecipeLoaderComponent& in_loader, bool in_loaded,
                    const std::filesystem::path& in_recipePath, const std::vector<vela::LogEntry>& in_log) {
    w.BeginObject();
    w.Key("loaded").Bool(in_loaded);
    w.Key("recipe").String(in_recipePath.filename().string());
    w.Key("root");
    if (in_loader.Root) {
        vela::Ref<RecipeSceneController> controller = in_loader.GetSceneController();
        WriteNode(w, *in_loader.Root, controller ? controller->Scene().get() : nullptr);
    } else {
        w.Null();
    }
    w.Key("postProcessProfile");
    if (in_loader.PostProcessingVolume && in_loader.PostProcessingVolume->SharedProfile())
        w.String(in_loader.PostProcessingVolume->SharedProfile()->Name());
    else
        w.Null();
    w.Key("log");
    WriteLog(w, in_log);
    w.EndObject();
}

int RunPose(const PoseOptions& in_options) {
    namespace fs = std::filesystem;

    if (in_options.sequence.has_value() == in_options.animation.has_value())
        throw UsageError{"give exactly one of --sequence NAME and --animation NAME"};
    if (in_options.times.empty()) throw UsageError{"give at least one --time SECONDS"};
    std::vector<float> times;
    for (const auto& text : in_options.times) times.push_back(ParseSeconds(text));

    RenderAnimation::MarkerParameters parameters;
    if (in_options.resolution) ParseResolution(*in_options.resolution, parameters.resolutionX, parameters.resolutionY);
    parameters.playEmbeddedVideo = in_options.embeddedVideo;
    parameters.playPopoutVideo = in_options.popoutVideo;
    parameters.excludePosesOutsideComplete = in_options.excludeOutsideComplete;

    const fs::path recipePath(in_options.recipe);
    std::error_code ec;
    if (!fs::is_regular_file(recipePath, ec)) throw UsageError{"cannot read recipe file: " + in_options.recipe};

    // The loader is set up as `glimpse scene` sets it up.
    vela::LogCapture capture(true);
    auto& app = vela::Application::Instance();
    app.SetDataPath(vela::Resources::ContentRoot());
    app.SetCommandLineArgs({"glimpse", in_options.recipe});

    vela::Ref<vela::Node> loaderNode = vela::Node::Create("Recipe Loader");
    vela::Ref<RecipeLoaderComponent> loader = loaderNode->AddComponent<RecipeLoaderComponent>();
    kilnworks::viewer::ViewerContent::SetupLoader(*loader);
    loader->AllowAutoLoad = false;
    if (in_options.rendererData) loader->useRendererData = true;
    app.RunFrame();

    bool loaded = false;
    try {
        loaded = loader->PerformLoad(recipePath, in_options.rendererData.value_or(""));
    } catch (const std::exception& e) {
        throw UsageError{e.what()};
    }

    vela::JsonWriter w(2);
    if (!loaded) {
        w.BeginArray();
        WriteSceneDump(w, *loader, false, recipePath, capture.Entries());
        w.EndArray();
        std::cout << w.Str() << "\n";
        return kExitFailed;
    }

    vela::Ref<RecipeSceneController> controller = loader->GetSceneController();
    const auto sequencing = loader->Sequencing;
    if (sequencing && in_options.HasMarkerOptions()) sequencing->ReInitAnims(parameters);

    std::shared_ptr<kilnworks::recipe::datatypes::RSequence> sequence;
    std::shared_ptr<kilnworks::recipe::datatypes::RecipeAnimation> animation;
    if (in_options.sequence) {
        if (sequencing) {
            sequence = sequencing->GetAnimatedPose(*in_options.sequence).second;
            if (!sequence) sequence = sequencing->GetStill(*in_options.sequence).second;
        }
        if (!sequence) throw UsageError{"no pose or still named " + *in_options.sequence};
    } else {
        if (controller && controller->Recipe()) animation = controller->Recipe()->GetAnimation(*in_options.animation);
        if (!animation) throw UsageError{"no animation named " + *in_options.animation};
    }

    w.BeginArray();
    std::size_t logged = 0;  // entries already printed
    for (float time : times) {
        if (sequence)
            RecipeAnimator::ApplySequence(sequence, time, controller);
        else
            RecipeAnimator::ApplyCurrentPose(time, controller, animation);
        const auto& entries = capture.Entries();
        const std::vector<vela::LogEntry> step(entries.begin() + static_cast<std::ptrdiff_t>(logged), entries.end());
        logged = entries.size();
        WriteSceneDump(w, *loader, true, recipePath, step);
    }
    w.EndArray();
    std::cout << w.Str() << "\n";
    return kExitOk;
}

CommandRegistration s_registration{
    "pose",
    "Load a recipe, apply a pose, still or animation at given times and print the scene after each, as JSON",
    [](CLI::App& in_command) -> CommandRunner {
        auto options = std::make_shared<PoseOptions>();
        in_command.add_option("RECIPE", options->recipe, "Recipe JSON file (e.g. recipe_default.json)")->required();
        in_command.add_option("--sequence", options->sequence, "Pose or still to apply at sequence times");
        in_command.add_option("--animation", options->animation, "Animation to apply at animation times");
        in_command.add_option("--time", options->times, "Time in seconds; repeat for successive frames")
            ->type_name("SECONDS")
            ->allow_extra_args(false);
        auto* rendererData = in_command.add_option(
            "--renderer-data", "Also merge rendererData{SUFFIX}.json (or rendererData.json) from the recipe's folder");
        rendererData->expected(0, 1)->type_name("[=SUFFIX]");
        in_command.add_option("--resolution", options->resolution, "Screen size the markers see, e.g. 1080x1920")
            ->type_name("WxH");
        in_command.add_flag("--embedded-video", options->embeddedVideo, "Markers see the embedded video played");
        in_command.add_flag("--popout-video", options->popoutVideo, "Markers see the pop-out video played");
        in_command.add_flag("--exclude-outside-complete", options->excludeOutsideComplete,
                            "Drop poses outside the \"Complete\" pose");
        in_command.footer(
            "Prints a JSON array with one scene (as `glimpse scene` prints it) per --time, in the order given.\n"
            "Exit codes: 0 posed, 1 the load failed, 2 usage error, unknown name or unreadable recipe.");
        return [options, rendererData]() -> int {
            if (rendererData->count() > 0) {
                const auto& results = rendererData->results();
                options->rendererData = results.empty() ? std::string() : results.back();
            }
            return RunPose(*options);
        };
    }};

}  // namespace
}  // namespace glimpse
