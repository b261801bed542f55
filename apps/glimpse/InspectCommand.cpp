// `glimpse inspect RECIPE [--renderer-data[=SUFFIX]] [--resolution WxH] [--embedded-video]
//  [--popout-video] [--exclude-outside-complete] [--video-length SECONDS]
//  [--video-mode none|short|full]`: loads the recipe the way `glimpse scene`
// does and prints what its markers make, so that authors can check their poses and spans.
//
// {"animations": [{"name", "lengthMillis", "wrapMode", "poses": [SEQ], "stills": [SEQ],
//                  "videoPlayback": SPAN, "videoHold": SPAN}],
//  "timeline": {"playable": [names], "longest", "current", "enterVideo": SPAN, "exitVideo": SPAN,
//               "splits": [{"originalMs", "videoAdjustedMs", "endVideoAdjustedMs"}],
//               "durationSeconds", "totalDurationSeconds"},
//  "log": [{"level", "message"}]}
// SEQ = {"name", "durationMs", "clips": [{"animation", "timeSpan": SPAN, "subSpan": SPAN}]};
// poses also carry "enterVideo", "exitVideo", "holdOnVideo", "enterPopoutVideo",
// "exitPopoutVideo", "holdOnPopoutVideo" for the marker parameters in force. SPAN = [start,
// length] in ms. Without marker options the parameters are the loader's; with any of them the
// sequencing is rebuilt with them. Every animation of the recipe is listed, in document order.
// The timeline is the viewer controller's after a load, computed once "animations" is written,
// for the device screen --resolution gives (default 1080x1920, halved as the controller does
// at start-up); --video-length stands for a prepared video of that length (none without it).
// Exit 0 loaded, 1 the load failed (no animations, the log), 2 usage error or unreadable recipe.
#include <charconv>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "animation/GlimpseAnimationSequencing.h"
#include "animation/RenderAnimation.h"
#include "glimpse/Command.h"
#include "glimpse/ToolLoad.h"
#include "glimpse/SceneDump.h"
#include "platform/core/Application.h"
#include "platform/core/Log.h"
#include "platform/core/Node.h"
#include "platform/core/Resources.h"
#include "platform/core/Screen.h"
#include "platform/host/HostChannel.h"
#include "platform/io/JsonWriter.h"
#include "recipe/Recipe.h"
#include "shell/DebugRecipeSelection.h"
#include "platform/media/VideoPlayer.h"
#include "viewer/RecipeLoaderComponent.h"
#include "viewer/RecipeSceneController.h"
#include "viewer/ViewerContent.h"

namespace glimpse {
namespace {

using kilnworks::recipe::datatypes::RecipeAnimation;
using kilnworks::recipe::datatypes::RecipeAnimationWrapMode;
using kilnworks::recipe::datatypes::RSequence;
using kilnworks::recipe::datatypes::RTimeSpan;

struct InspectOptions {
    std::string recipe;
    RendererDataOption rendererData;
    MarkerOptions markers;
    std::optional<double> videoLength;
    std::string videoMode = "full";
};

const char* WrapModeName(RecipeAnimationWrapMode in_mode) {
    switch (in_mode) {
        case RecipeAnimationWrapMode::Once: return "Once";
        case RecipeAnimationWrapMode::Loop: return "Loop";
        case RecipeAnimationWrapMode::PingPong: return "PingPong";
        case RecipeAnimationWrapMode::ClampToEnd: return "ClampToEnd";
    }
    return "Once";
}

void WriteSpan(vela::JsonWriter& w, const RTimeSpan& in_span) {
    w.BeginArray();
    w.Int(in_span.Start);
    w.Int(in_span.Length);
    w.EndArray();
}

void WriteOptionalText(vela::JsonWriter& w, const std::optional<std::string>& in_text) {
    if (in_text)
        w.String(*in_text);
    else
        w.Null();
}

void WriteSequence(vela::JsonWriter& w, const RSequence& in_sequence, const RenderAnimation* in_owner,
                   const std::optional<RenderAnimation::MarkerParameters>& in_parameters) {
    w.BeginObject();
    w.Key("name");
    WriteOptionalText(w, in_sequence.Name);
    w.Key("durationMs").Int(in_sequence.DurationMs);
    w.Key("clips").BeginArray();
    for (const auto& clip : in_sequence.Clips) {
        w.BeginObject();
        w.Key("animation");
        WriteOptionalText(w, clip->AnimationName);
        w.Key("timeSpan");
        WriteSpan(w, clip->TimeSpan);
        w.Key("subSpan");
        WriteSpan(w, clip->SubSpan);
        w.EndObject();
    }
    w.EndArray();
    if (in_owner) {
        const std::string name = in_sequence.Name.value_or("");
        w.Key("enterVideo");
        WriteSpan(w, in_owner->GetEnterVideoTimeSpanSequenceRelative(name, in_parameters));
        w.Key("exitVideo");
        WriteSpan(w, in_owner->GetExitVideoTimeSpanSequenceRelative(name, in_parameters));
        w.Key("holdOnVideo");
        WriteSpan(w, in_owner->GetHoldOnVideoTimeSpanSequenceRelative(name, in_parameters));
        w.Key("enterPopoutVideo");
        WriteSpan(w, in_owner->GetEnterPopoutVideoTimeSpanSequenceRelative(name, in_parameters));
        w.Key("exitPopoutVideo");
        WriteSpan(w, in_owner->GetExitPopoutVideoTimeSpanSequenceRelative(name, in_parameters));
        w.Key("holdOnPopoutVideo");
        WriteSpan(w, in_owner->GetHoldOnPopoutVideoTimeSpanSequenceRelative(name, in_parameters));
    }
    w.EndObject();
}

void WriteAnimation(vela::JsonWriter& w, const RecipeAnimation& in_animation, const RenderAnimation* in_render,
                    const std::optional<RenderAnimation::MarkerParameters>& in_parameters) {
    w.BeginObject();
    w.Key("name");
    WriteOptionalText(w, in_animation.name);
    w.Key("lengthMillis").Int(in_animation.lengthMillis);
    w.Key("wrapMode").String(WrapModeName(in_animation.wrapMode));
    // An animation without markers has no RenderAnimation: no sequences, no spans.
    w.Key("poses").BeginArray();
    if (in_render)
        for (const auto& pose : in_render->AnimatedPoses()) WriteSequence(w, *pose, in_render, in_parameters);
    w.EndArray();
    w.Key("stills").BeginArray();
    if (in_render)
        for (const auto& still : in_render->Stills()) WriteSequence(w, *still, nullptr, in_parameters);
    w.EndArray();
    w.Key("videoPlayback");
    WriteSpan(w, in_render ? in_render->GetVideoPlaybackTimeSpan() : RTimeSpan::Empty);
    w.Key("videoHold");
    WriteSpan(w, in_render ? in_render->GetVideoPlaybackHoldTimeSpan() : RTimeSpan::Empty);
    w.EndObject();
}

// Host callbacks of the controller go nowhere here.
class SilentHostChannel : public vela::HostChannel {
public:
    void Call(std::string_view, const std::vector<std::string>&) override {}
};

DebugRecipeSelection::VideoMode ParseVideoMode(const std::string& in_text) {
    if (in_text == "none") return DebugRecipeSelection::VideoMode::None;
    if (in_text == "short") return DebugRecipeSelection::VideoMode::Short;
    if (in_text == "full") return DebugRecipeSelection::VideoMode::Full;
    throw UsageError{"--video-mode must be none, short or full, got: " + in_text};
}

void WriteTimeline(vela::JsonWriter& w, const vela::Ref<kilnworks::viewer::RecipeLoaderComponent>& in_loader,
                   const InspectOptions& in_options) {
    std::int32_t width = 1080, height = 1920;
    if (in_options.markers.resolution) ParseResolution(*in_options.markers.resolution, width, height);
    vela::Screen::SetScreenSize(width, height);
    SilentHostChannel silent;
    vela::HostChannel* previous = vela::HostChannel::Current();
    vela::HostChannel::SetCurrent(&silent);

    vela::Ref<vela::Node> node = vela::Node::Create("Viewer");
    node->SetActive(false);
    vela::Ref<DebugRecipeSelection> controller = node->AddComponent<DebugRecipeSelection>();
    controller->loader = in_loader;
    controller->SetStartVideoMode(ParseVideoMode(in_options.videoMode));
    node->SetActive(true);  // the controller's start-up halves the screen
    controller->RebuildPlayableSequences();
    if (in_options.videoLength) {
        vela::Ref<vela::VideoPlayer> player = vela::Node::Create("Video")->AddComponent<vela::VideoPlayer>();
        controller->UseVideoPlayer(player);
        player->PrepareStandIn(*in_options.videoLength);
    }

    w.Key("timeline").BeginObject();
    w.Key("playable").BeginArray();
    for (const auto& pose : controller->Poses()) WriteOptionalText(w, pose->Name);
    w.EndArray();
    w.Key("longest");
    const int longest = controller->LongestSequenceIdx();
    if (longest >= 0)
        WriteOptionalText(w, controller->Poses()[static_cast<std::size_t>(longest)]->Name);
    else
        w.Null();
    w.Key("current");
    if (controller->ActiveSequence())
        WriteOptionalText(w, controller->ActiveSequence()->Name);
    else
        w.Null();
    w.Key("enterVideo");
    WriteSpan(w, controller->EnterVideoTimeSpan());
    w.Key("exitVideo");
    WriteSpan(w, controller->ExitVideoTimeSpan());
    w.Key("splits").BeginArray();
    for (const auto& split : controller->ActiveSplits()) {
        w.BeginObject();
        w.Key("originalMs").Int(split.originalMs);
        w.Key("videoAdjustedMs").Int(split.videoAdjustedMs);
        w.Key("endVideoAdjustedMs").Int(split.endVideoAdjustedMs);
        w.EndObject();
    }
    w.EndArray();
    w.Key("durationSeconds").Float(controller->GetCurrentSequenceDuration());
    w.Key("totalDurationSeconds").Float(controller->GetCurrentSequenceTotalDuration());
    w.EndObject();
    vela::HostChannel::SetCurrent(previous);
}

int RunInspect(const InspectOptions& in_options) {
    using kilnworks::viewer::RecipeLoaderComponent;

    const RenderAnimation::MarkerParameters parameters = in_options.markers.ToParameters();
    // Every usage error before the first byte of the (streamed) output.
    (void)ParseVideoMode(in_options.videoMode);

    vela::LogCapture capture(true);
    const ToolLoad load = LoadRecipeForTool(in_options.recipe, in_options.rendererData.Suffix());
    const auto& loader = load.loader;
    const bool loaded = load.loaded;

    vela::Ref<kilnworks::viewer::RecipeSceneController> controller;
    if (loaded) controller = loader->GetSceneController();
    const auto& sequencing = loader->Sequencing;
    // The parameters the RenderAnimations were last built with.
    RenderAnimation::MarkerParameters inForce;
    inForce.excludePosesOutsideComplete = loader->excludePosesOutsideComplete;
    if (loaded && controller && sequencing && in_options.markers.Any()) {
        controller->ReInitAnims(parameters);
        inForce = parameters;
    }

    vela::JsonWriter w = StdoutJson();
    w.BeginObject();
    w.Key("animations").BeginArray();
    if (loaded && controller && controller->Recipe() && controller->Recipe()->animations) {
        for (const auto& animation : *controller->Recipe()->animations) {
            if (!animation) continue;
            const RenderAnimation* render = nullptr;
            if (sequencing)
                for (const auto& candidate : sequencing->RenderAnims())
                    if (candidate->Animation() == animation) {
                        render = candidate.get();
                        break;
                    }
            WriteAnimation(w, *animation, render, inForce);
        }
    }
    w.EndArray();
    WriteTimeline(w, loader, in_options);
    EndObjectWithLog(w, capture.Entries());
    EndStdoutJson(w);
    return loaded ? kExitOk : kExitFailed;
}

CommandRegistration s_registration{
    "inspect",
    "Load a recipe and print the poses, stills and video spans its markers make, as JSON",
    [](CLI::App& in_command) -> CommandRunner {
        auto options = std::make_shared<InspectOptions>();
        AddRecipeArgument(in_command, options->recipe);
        options->rendererData.AddTo(in_command);
        options->markers.AddTo(in_command);
        in_command.add_option("--video-length", options->videoLength, "Timeline with a prepared video of that length")
            ->type_name("SECONDS")
            ->check(CLI::NonNegativeNumber);
        in_command.add_option("--video-mode", options->videoMode, "Video mode of the timeline: none, short or full (default)")
            ->type_name("none|short|full");
        in_command.footer(
            "Prints {\"animations\": [...], \"timeline\": {...}, \"log\": [...]}. Any marker option rebuilds the sequencing with\n"
            "those parameters; without them the loader's parameters apply (aspect \"invalid\").\n"
            "Exit codes: 0 loaded, 1 the load failed, 2 usage error or unreadable recipe.");
        return [options]() -> int { return RunInspect(*options); };
    }};

}  // namespace
}  // namespace glimpse
