// `glimpse cues RECIPE --sequence NAME [--fps F] [--renderer-data[=SUFFIX]]`: loads the recipe
// the way `glimpse scene` does, plays one pose or still from start to end through the recipe
// viewer debug component's clock at a fixed step of 1/F seconds, and prints the audio cues it
// played, so that authors can check their "Audio_" markers against the viewer's audio table.
//
// {"sequence", "cues": [{"timeSeconds" (the debug clock on the frame the cue played), "clip",
//  "marker" (the marker's text)}], "log": [{"level", "message"}]}
// The cues go to the silent recording device: they are listed, not heard.
// Exit 0 played, 1 the load failed (the log, no cues), 2 usage error, unreadable recipe or an
// unknown --sequence name.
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
#include "animation/RecipeAudioTable.h"
#include "animation/RecipeViewerDebugComponent.h"
#include "animation/RenderAnimation.h"
#include "glimpse/Command.h"
#include "glimpse/ToolLoad.h"
#include "glimpse/SceneDump.h"
#include "platform/core/Application.h"
#include "platform/core/Log.h"
#include "platform/core/Node.h"
#include "platform/core/Resources.h"
#include "platform/core/Time.h"
#include "platform/io/JsonWriter.h"
#include "platform/io/TextCase.h"
#include "platform/media/AudioDevice.h"
#include "platform/media/AudioSource.h"
#include "viewer/RecipeLoaderComponent.h"
#include "viewer/RecipeSceneController.h"
#include "viewer/ViewerContent.h"

namespace glimpse {
namespace {

using kilnworks::viewer::animgraph::GlimpseAnimationSequencing;
using kilnworks::viewer::scenecomponents::RecipeAudioTable;
using kilnworks::viewer::scenecomponents::RecipeViewerDebugComponent;

// A long sequence at a high rate stops here (logged) rather than running for hours.
constexpr std::int64_t kMaxFrames = 2'000'000;

struct CuesOptions {
    std::string recipe;
    std::string sequence;
    float fps = 60.0f;
    RendererDataOption rendererData;
};

struct Selection {
    RecipeViewerDebugComponent::SequenceType type = RecipeViewerDebugComponent::SequenceType::Pose;
    std::int32_t index = -1;
};

bool EqualsIgnoreCase(std::string_view a, std::string_view b) { return vela::EqualsIgnoringAsciiCase(a, b); }

// The exact name first, poses before stills; then the name in any letter case.
Selection FindSequence(const GlimpseAnimationSequencing& in_sequencing, const std::string& in_name) {
    using Type = RecipeViewerDebugComponent::SequenceType;
    const std::pair<Type, const std::vector<GlimpseAnimationSequencing::SequencePtr>*> lists[] = {
        {Type::Pose, &in_sequencing.CachedPoses()}, {Type::Still, &in_sequencing.CachedStills()}};
    for (bool exact : {true, false})
        for (const auto& [type, list] : lists)
            for (std::size_t i = 0; i < list->size(); ++i) {
                const auto& name = (*list)[i]->Name;
                if (name && (exact ? *name == in_name : EqualsIgnoreCase(*name, in_name)))
                    return {type, static_cast<std::int32_t>(i)};
            }
    return {};
}

// The stored text of the first "Audio_" marker that names the clip.
std::string MarkerText(const GlimpseAnimationSequencing& in_sequencing, const std::string& in_clipName) {
    for (const auto& render : in_sequencing.RenderAnims()) {
        if (!render) continue;
        for (const auto& [marker, alias] : render->MarkerAliases()) {
            if (!alias.starts_with("Audio_") || !marker->Value) continue;
            const std::string& stored = *marker->Value;
            if (stored.size() >= 6 && std::string_view(stored).substr(6) == in_clipName) return stored;
        }
    }
    return "Audio_" + in_clipName;
}

struct PlayedCue {
    float timeSeconds;
    std::string clip;
    std::string marker;
};

int RunCues(const CuesOptions& in_options) {
    using kilnworks::viewer::RecipeLoaderComponent;

    if (!(in_options.fps > 0.0f) || !std::isfinite(in_options.fps) || in_options.fps > 10000.0f)
        throw UsageError{"--fps must be a number of frames per second above 0 and at most 10000"};
    vela::LogCapture capture(true);
    const ToolLoad load = LoadRecipeForTool(in_options.recipe, in_options.rendererData.Suffix());
    const auto& loader = load.loader;
    const bool loaded = load.loaded;

    std::string sequenceName = in_options.sequence;
    std::vector<PlayedCue> cues;
    if (loaded) {
        // A recipe without markers has no sequencing, and so no sequence of any name.
        const Selection selection =
            loader->Sequencing ? FindSequence(*loader->Sequencing, in_options.sequence) : Selection{};
        if (selection.index < 0) throw UsageError{"unknown --sequence name: " + in_options.sequence};
        const GlimpseAnimationSequencing& sequencing = *loader->Sequencing;

        vela::AudioDevice& device = vela::AudioDevice::UseSilentDevice();
        vela::Ref<vela::Node> debugNode = vela::Node::Create("Recipe Viewer Debug");
        vela::Ref<vela::AudioSource> source = debugNode->AddComponent<vela::AudioSource>();
        vela::Ref<RecipeViewerDebugComponent> debug = debugNode->AddComponent<RecipeViewerDebugComponent>();
        debug->audioSource = source;
        debug->audioTable = vela::Resources::Load<RecipeAudioTable>(RecipeAudioTable::ResourceName);
        if (!debug->audioTable)
            vela::Debug::LogWarningFormat("Audio table {0} not found; no cue can play",
                                          std::string(RecipeAudioTable::ResourceName));
        // As the component does when a recipe has loaded: find the scene, then select.
        debug->GetSceneController();
        debug->SelectedSequenceType = selection.type;
        debug->SetCurrentSequenceIdx(selection.index);
        const auto sequence = debug->GetCurrentSequence();
        sequenceName = sequence && sequence->Name ? *sequence->Name : in_options.sequence;
        const float duration = debug->GetCurrentSequenceDuration();

        const float step = 1.0f / in_options.fps;
        vela::Time::SetFixedStep(step);
        device.ClearPlayed();
        std::int64_t frames = 0;
        do {
            vela::Application::Instance().RunFrame();
            ++frames;
            const float clock = debug->CurrentAnimTime();
            // What the device played this frame, with the marker of the cue that played it:
            // the table binding's name may differ from the clip's own name.
            for (const auto& played : device.Played()) {
                std::string bindingName = played.clipName;
                if (debug->AudioMarkers())
                    for (const auto& cue : *debug->AudioMarkers())
                        if (cue.clip == played.clip) {
                            bindingName = cue.name;
                            break;
                        }
                cues.push_back({clock, played.clipName, MarkerText(sequencing, bindingName)});
            }
            device.ClearPlayed();
            if (clock >= duration) break;
            if (frames >= kMaxFrames) {
                vela::Debug::LogWarningFormat("Stopped after {0} frames at {1} s of {2} s", frames, clock, duration);
                break;
            }
        } while (true);
        vela::Time::SetFixedStep(std::nullopt);
    }

    vela::JsonWriter w = StdoutJson();
    w.BeginObject();
    w.Key("sequence").String(sequenceName);
    w.Key("cues").BeginArray();
    for (const auto& cue : cues) {
        w.BeginObject();
        w.Key("timeSeconds").Float(cue.timeSeconds);
        w.Key("clip").String(cue.clip);
        w.Key("marker").String(cue.marker);
        w.EndObject();
    }
    w.EndArray();
    EndObjectWithLog(w, capture.Entries());
    EndStdoutJson(w);
    return loaded ? kExitOk : kExitFailed;
}

CommandRegistration s_registration{
    "cues",
    "Play a pose or still through the recipe viewer debug clock and print the audio cues it plays, as JSON",
    [](CLI::App& in_command) -> CommandRunner {
        auto options = std::make_shared<CuesOptions>();
        AddRecipeArgument(in_command, options->recipe);
        in_command.add_option("--sequence", options->sequence, "Name of the pose or still to play")->required();
        in_command.add_option("--fps", options->fps, "Frames per second of the fixed clock step")
            ->default_val(60.0f);
        options->rendererData.AddTo(in_command);
        in_command.footer(
            "Prints {\"sequence\", \"cues\": [{\"timeSeconds\", \"clip\", \"marker\"}], \"log\": [...]}.\n"
            "Clips come from the viewer's audio table; nothing is heard.\n"
            "Exit codes: 0 played, 1 the load failed, 2 usage error, unreadable recipe or unknown sequence.");
        return [options]() -> int { return RunCues(*options); };
    }};

}  // namespace
}  // namespace glimpse
