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

#include "animation/CompiledAnimation.h"
#include "animation/GlimpseAnimationSequencing.h"
#include "animation/RecipeAnimator.h"
#include "animation/RenderAnimation.h"
#include "glimpse/Command.h"
#include "glimpse/SceneDump.h"
#include "glimpse/ToolLoad.h"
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
    RendererDataOption rendererData;
    MarkerOptions markers;
};

float ParseSeconds(const std::string& in_text) {
    float value = 0;
    const char* end = in_text.data() + in_text.size();
    const auto [stop, error] = std::from_chars(in_text.data(), end, value);
    if (in_text.empty() || error != std::errc() || stop != end || !std::isfinite(value))
        throw UsageError{"--time must be a number of seconds, got: " + in_text};
    return value;
}

int RunPose(const PoseOptions& in_options) {

    if (in_options.sequence.has_value() == in_options.animation.has_value())
        throw UsageError{"give exactly one of --sequence NAME and --animation NAME"};
    if (in_options.times.empty()) throw UsageError{"give at least one --time SECONDS"};
    std::vector<float> times;
    for (const auto& text : in_options.times) times.push_back(ParseSeconds(text));

    const RenderAnimation::MarkerParameters parameters = in_options.markers.ToParameters();

    vela::LogCapture capture(true);
    const ToolLoad load = LoadRecipeForTool(in_options.recipe, in_options.rendererData.Suffix());
    const auto& loader = load.loader;

    vela::JsonWriter w = StdoutJson();
    if (!load.loaded) {
        w.BeginArray();
        WriteSceneDocument(w, load, capture.Entries());
        w.EndArray();
        EndStdoutJson(w);
        return kExitFailed;
    }

    vela::Ref<RecipeSceneController> controller = loader->GetSceneController();
    const auto sequencing = loader->Sequencing;
    // Through the controller, which rebuilds what it resolved from the sequencing.
    if (controller && in_options.markers.Any()) controller->ReInitAnims(parameters);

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
    // This command's own search context: consecutive times start their searches where the
    // previous time's ended.
    kilnworks::viewer::PoseSearchContext searches;
    if (controller) searches = controller->MakePoseSearchContext();
    for (float time : times) {
        if (sequence)
            RecipeAnimator::ApplySequence(sequence, time, controller, &searches);
        else
            RecipeAnimator::ApplyCurrentPose(time, controller, animation, &searches);
        const auto& entries = capture.Entries();
        const std::vector<vela::LogEntry> step(entries.begin() + static_cast<std::ptrdiff_t>(logged), entries.end());
        logged = entries.size();
        WriteSceneDocument(w, load, step);
    }
    w.EndArray();
    EndStdoutJson(w);
    return kExitOk;
}

CommandRegistration s_registration{
    "pose",
    "Load a recipe, apply a pose, still or animation at given times and print the scene after each, as JSON",
    [](CLI::App& in_command) -> CommandRunner {
        auto options = std::make_shared<PoseOptions>();
        AddRecipeArgument(in_command, options->recipe);
        in_command.add_option("--sequence", options->sequence, "Pose or still to apply at sequence times");
        in_command.add_option("--animation", options->animation, "Animation to apply at animation times");
        in_command.add_option("--time", options->times, "Time in seconds; repeat for successive frames")
            ->type_name("SECONDS")
            ->allow_extra_args(false);
        options->rendererData.AddTo(in_command);
        options->markers.AddTo(in_command);
        in_command.footer(
            "Prints a JSON array with one scene (as `glimpse scene` prints it) per --time, in the order given.\n"
            "Exit codes: 0 posed, 1 the load failed, 2 usage error, unknown name or unreadable recipe.");
        return [options]() -> int { return RunPose(*options); };
    }};

}  // namespace
}  // namespace glimpse
