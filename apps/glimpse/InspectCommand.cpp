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
#include "shell/VideoPlayer.h"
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
    std::optional<std::string> rendererData;  // present: --renderer-data was given (suffix, maybe empty)
    std::optional<std::string> resolution;
    bool embeddedVideo = false;
    bool popoutVideo = false;
    bool excludeOutsideComplete = false;
    std::optional<double> videoLength;
    std::string videoMode = "full";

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
    if (in_options.resolution) ParseResolution(*in_options.resolution, width, height);
    vela::Screen::SetScreenSize(width, height);
    SilentHostChannel silent;
    vela::HostChannel* previous = vela::HostChannel::Current();
    vela::HostChannel::SetCurrent(&silent);

    vela::Ref<vela::Node> node = vela::Node::Create("Viewer");
    node->SetActive(false);
    vela::Ref<DebugRecipeSelection> controller = node->AddComponent<DebugRecipeSelection>();
    controller->loader = in_loader;
    controller->SetVideoMode(ParseVideoMode(in_options.videoMode));
    node->SetActive(true);  // the controller's start-up halves the screen
    controller->RebuildPlayableSequences();
    if (in_options.videoLength) {
        vela::Ref<VideoPlayer> player = vela::Node::Create("Video")->AddComponent<VideoPlayer>();
        controller->UseVideoPlayer(player);
        player->Prepare(*in_options.videoLength);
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
    namespace fs = std::filesystem;
    using kilnworks::viewer::RecipeLoaderComponent;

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

    vela::Ref<kilnworks::viewer::RecipeSceneController> controller;
    if (loaded) controller = loader->GetSceneController();
    const auto& sequencing = loader->Sequencing;
    // The parameters the RenderAnimations were last built with.
    RenderAnimation::MarkerParameters inForce;
    inForce.excludePosesOutsideComplete = loader->excludePosesOutsideComplete;
    if (loaded && sequencing && in_options.HasMarkerOptions()) {
        sequencing->ReInitAnims(parameters);
        inForce = parameters;
    }

    vela::JsonWriter w(2);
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
    w.Key("log");
    WriteLog(w, capture.Entries());
    w.EndObject();
    std::cout << w.Str() << "\n";
    return loaded ? kExitOk : kExitFailed;
}

CommandRegistration s_registration{
    "inspect",
    "Load a recipe and print the poses, stills and video spans its markers make, as JSON",
    [](CLI::App& in_command) -> CommandRunner {
        auto options = std::make_shared<InspectOptions>();
        in_command.add_option("RECIPE", options->recipe, "Recipe JSON file (e.g. recipe_default.json)")->required();
        auto* rendererData = in_command.add_option(
            "--renderer-data", "Also merge rendererData{SUFFIX}.json (or rendererData.json) from the recipe's folder");
        rendererData->expected(0, 1)->type_name("[=SUFFIX]");
        in_command.add_option("--resolution", options->resolution, "Screen size the markers see, e.g. 1080x1920")
            ->type_name("WxH");
        in_command.add_flag("--embedded-video", options->embeddedVideo, "Markers see the embedded video played");
        in_command.add_flag("--popout-video", options->popoutVideo, "Markers see the pop-out video played");
        in_command.add_flag("--exclude-outside-complete", options->excludeOutsideComplete,
                            "Drop poses outside the \"Complete\" pose");
        in_command.add_option("--video-length", options->videoLength, "Timeline with a prepared video of that length")
            ->type_name("SECONDS")
            ->check(CLI::NonNegativeNumber);
        in_command.add_option("--video-mode", options->videoMode, "Video mode of the timeline: none, short or full (default)")
            ->type_name("none|short|full");
        in_command.footer(
            "Prints {\"animations\": [...], \"timeline\": {...}, \"log\": [...]}. Any marker option rebuilds the sequencing with\n"
            "those parameters; without them the loader's parameters apply (aspect \"invalid\").\n"
            "Exit codes: 0 loaded, 1 the load failed, 2 usage error or unreadable recipe.");
        return [options, rendererData]() -> int {
            if (rendererData->count() > 0) {
                const auto& results = rendererData->results();
                options->rendererData = results.empty() ? std::string() : results.back();
            }
            return RunInspect(*options);
        };
    }};

}  // namespace
}  // namespace glimpse
