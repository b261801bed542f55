// Fuzzes the marker grammar and pose application: arbitrary markers (texts built from the
// grammar's words or raw bytes, times small or extreme) and arbitrary keys go through
// RenderAnimation::Init under two sets of parameters, every query, and ApplySequence on a small
// built scene. Beyond "no crash", the sequences must stay sound: no pose over the clip bound,
// clips of non-negative length that tile their sequence's timeline without gaps or overlaps,
// every span end inside int32, and a duration equal to the last clip's end.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "animation/CompiledAnimation.h"
#include "animation/RecipeAnimator.h"
#include "animation/RenderAnimation.h"
#include "platform/core/Application.h"
#include "platform/core/Log.h"
#include "platform/core/Node.h"
#include "recipe/Recipe.h"
#include "recipe/RecipeJson.h"
#include "viewer/RecipeLoaderComponent.h"
#include "viewer/RecipeParser.h"
#include "viewer/RecipeSceneController.h"
#include "viewer/ViewerContent.h"

namespace {

using kilnworks::recipe::datatypes::AnimMarker;
using kilnworks::recipe::datatypes::RecipeAnimation;
using kilnworks::recipe::datatypes::RecipeAnimationWrapMode;
using kilnworks::recipe::datatypes::RSequence;
using kilnworks::recipe::datatypes::RTimeSpan;
using kilnworks::viewer::PoseSearchContext;
using kilnworks::viewer::RecipeAnimator;
using kilnworks::viewer::RecipeSceneController;

// Word lists for marker texts: one entry of each list is joined, so "PoseBegin_", "A" and
// "[playEmbeddedVideo]" give "PoseBegin_A[playEmbeddedVideo]". The empty entries let a part drop
// out. Prefixes and names also build the probe text for the queries.
const char* const kPrefixes[] = {"PoseBegin_", "PoseEnd_", "Pose_", "StillBegin_", "StillEnd_", "Still_",
                                 "Sub_", "Begin_PopoutVideo", "Glass_SetFace_", "Glass_TransitionToFace_",
                                 "Audio_", ""};
// "A" and "a" differ only in case, so markers whose names match except for case can meet in one
// animation. The target also walks this whole list as query arguments.
const char* const kNames[] = {"A", "B", "a", "C", "Complete", "EnterVideo", "ExitVideo", "HoldOnVideo",
                              "EnterVideo{aspect}", "{aspect}", "1", ""};
// The empty suffix stands twice to double its share: two draws in seven leave the text without
// one.
const char* const kSuffixes[] = {"", "", "[playEmbeddedVideo]", "[PLAYPOPOUTVIDEO]", "[excludePosesOutsideComplete]",
                                 "{aspect}", "landscape"};
const char* const kProperties[] = {"position.x", "position.y", "scale.z", "rotationEuler.x", "rotationEuler.y",
                                   "active", "material._Color.r", "color.g", "intensity", "range", "bogus"};

// N comes from the array and the range includes both ends, hence N - 1. Entries can be added
// without touching this, but that changes what saved inputs decode to. Once the data runs out, the
// first entry is picked.
template <class T, std::size_t N>
const T& Pick(FuzzedDataProvider& in_data, const T (&in_items)[N]) {
    return in_items[in_data.ConsumeIntegralInRange<std::size_t>(0, N - 1)];
}

// Three of eight choices aim at int32 overflow: any value, or one within 3 of either limit. The
// rest fall on a grid of 100 from -200 to 10000, coarse enough that equal times and neat begin/end
// pairs turn up often. Exhausted data gives the int32 minimum.
std::int32_t ConsumeTime(FuzzedDataProvider& in_data) {
    switch (in_data.ConsumeIntegralInRange(0, 7)) {
        case 0: return in_data.ConsumeIntegral<std::int32_t>();
        case 1: return std::numeric_limits<std::int32_t>::max() - in_data.ConsumeIntegralInRange(0, 3);
        case 2: return std::numeric_limits<std::int32_t>::min() + in_data.ConsumeIntegralInRange(0, 3);
        default: return in_data.ConsumeIntegralInRange(-2, 100) * 100;
    }
}

std::string ConsumeMarkerText(FuzzedDataProvider& in_data) {
    // One text in ten is raw bytes, at most 24, to reach parsing that the word lists cannot.
    if (in_data.ConsumeIntegralInRange(0, 9) == 0) return in_data.ConsumeRandomLengthString(24);
    std::string text = Pick(in_data, kPrefixes);
    text += Pick(in_data, kNames);
    text += Pick(in_data, kSuffixes);
    return text;
}

// Three of ten choices are infinities or NaN and one is any finite float; the others are tenths
// from -10 to 10. Used for both key values and pose times.
float ConsumeFloat(FuzzedDataProvider& in_data) {
    switch (in_data.ConsumeIntegralInRange(0, 9)) {
        case 0: return std::numeric_limits<float>::infinity();
        case 1: return -std::numeric_limits<float>::infinity();
        case 2: return std::numeric_limits<float>::quiet_NaN();
        case 3: return in_data.ConsumeFloatingPoint<float>();
        default: return static_cast<float>(in_data.ConsumeIntegralInRange(-100, 100)) / 10.0f;
    }
}

RenderAnimation::MarkerParameters ConsumeParameters(FuzzedDataProvider& in_data) {
    RenderAnimation::MarkerParameters p;
    // Covers the unset size 0x0, wide 1920x1080, tall 1080x1920 and square 800x800, so texts
    // holding {aspect} meet each shape.
    const int aspect = in_data.ConsumeIntegralInRange(0, 3);
    p.resolutionX = aspect == 1 ? 1920 : aspect == 2 ? 1080 : aspect == 3 ? 800 : 0;
    p.resolutionY = aspect == 1 ? 1080 : aspect == 2 ? 1920 : aspect == 3 ? 800 : 0;
    p.playEmbeddedVideo = in_data.ConsumeBool();
    p.playPopoutVideo = in_data.ConsumeBool();
    p.excludePosesOutsideComplete = in_data.ConsumeBool();
    return p;
}

// Aborts instead of using assert, so the checks also hold in builds with NDEBUG and the fuzzer
// reports them as crashes.
void Check(bool in_condition) {
    if (!in_condition) std::abort();
}

void CheckSequence(const RSequence& in_sequence) {
    Check(in_sequence.Clips.size() <= RenderAnimation::MaxClipsPerPose);
    Check(!in_sequence.Clips.empty());
    // Kept in 64 bits, as are the ends below, so that an end past int32 is caught instead of
    // wrapping in the check itself.
    std::int64_t expectedStart = 0;
    for (const auto& clip : in_sequence.Clips) {
        Check(clip != nullptr);
        Check(clip->TimeSpan.Length >= 0 && clip->SubSpan.Length >= 0);
        // A clip plays its part of the source at unchanged speed, so both spans have one length.
        Check(clip->TimeSpan.Length == clip->SubSpan.Length);
        // Equality rules out gaps and overlaps alike: clips of 300 and 200 must start at 0 and
        // 300, and DurationMs must then be 500. Zero-length clips pass.
        Check(clip->TimeSpan.Start == expectedStart);
        const std::int64_t timeEnd = static_cast<std::int64_t>(clip->TimeSpan.Start) + clip->TimeSpan.Length;
        const std::int64_t subEnd = static_cast<std::int64_t>(clip->SubSpan.Start) + clip->SubSpan.Length;
        Check(timeEnd <= std::numeric_limits<std::int32_t>::max());
        Check(subEnd <= std::numeric_limits<std::int32_t>::max());
        expectedStart = timeEnd;
    }
    Check(in_sequence.DurationMs == expectedStart);
}

// A built scene with nodes bound to ids 1 and 2, made once; each input swaps in its animation.
struct Scene {
    // Stays empty if the scene could not be generated; the target then skips pose application and
    // runs only the queries.
    vela::Ref<RecipeSceneController> controller;
    std::shared_ptr<kilnworks::recipe::Recipe> recipe;
};

Scene& SharedScene() {
    static Scene s_scene = [] {
        Scene scene;
        vela::Logger::Default().SetLogEnabled(false);
        vela::Ref<vela::Node> loaderNode = vela::Node::Create("Recipe Loader");
        auto loader = loaderNode->AddComponent<kilnworks::viewer::RecipeLoaderComponent>();
        kilnworks::viewer::ViewerContent::SetupLoader(*loader);
        // Must precede RunFrame, so the frame already sees the flag off and the scene comes from
        // the explicit call below.
        loader->AllowAutoLoad = false;
        vela::Application::Instance().RunFrame();
        scene.recipe = kilnworks::recipe::RecipeJson::FromJson(
            R"({"sceneObjects": {"basicNodes": [{"name": "One", "id": 1, "parentId": -1},
                                                {"name": "Two", "id": 2, "parentId": 1}]}})");
        auto root = kilnworks::viewer::RecipeParser::GenerateSceneFromRecipe(scene.recipe, *loader);
        if (root) scene.controller = root->GetComponent<RecipeSceneController>();
        return scene;
    }();
    return s_scene;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    Scene& scene = SharedScene();

    auto anim = std::make_shared<RecipeAnimation>(std::string(in.ConsumeBool() ? "Take" : "take"));
    anim->lengthMillis = in.ConsumeIntegralInRange(-10, 20000);
    anim->wrapMode = static_cast<RecipeAnimationWrapMode>(in.ConsumeIntegralInRange(0, 4));
    anim->markers.emplace();
    const int markerCount = in.ConsumeIntegralInRange(0, 48);
    for (int i = 0; i < markerCount; ++i) {
        // One entry in 32 is null, and further down one marker in 32 keeps its Value unset, which
        // is not the same as an empty text.
        if (in.ConsumeIntegralInRange(0, 31) == 0) {
            anim->markers->push_back(nullptr);
            continue;
        }
        auto marker = std::make_shared<AnimMarker>();
        marker->TimeMs = ConsumeTime(in);
        if (in.ConsumeIntegralInRange(0, 31) != 0) marker->Value = ConsumeMarkerText(in);
        anim->markers->push_back(marker);
    }
    const int targetCount = in.ConsumeIntegralInRange(0, 3);
    for (int t = 0; t < targetCount; ++t) {
        // Ids 1 and 2 name nodes of the shared scene, while 0 and 3 name none. An id can be drawn
        // more than once, as can a property within one target.
        auto target = anim->GetOrCreateTargetObject(in.ConsumeIntegralInRange(0, 3));
        const int trackCount = in.ConsumeIntegralInRange(0, 3);
        for (int k = 0; k < trackCount; ++k) {
            auto track = target->AddProperty(Pick(in, kProperties));
            const int keyCount = in.ConsumeIntegralInRange(0, 12);
            for (int j = 0; j < keyCount; ++j)
                track->AddKeyframe(ConsumeTime(in), ConsumeFloat(in), ConsumeFloat(in), ConsumeFloat(in));
        }
    }

    // Both sets are drawn even when the first goes unused, so the bytes that follow keep their
    // meaning whatever withParameters says.
    const auto first = ConsumeParameters(in);
    const auto second = ConsumeParameters(in);
    const bool withParameters = in.ConsumeBool();
    std::string probe = Pick(in, kPrefixes);
    probe += Pick(in, kNames);

    RenderAnimation render;
    render.Init(anim, withParameters ? std::optional(first) : std::nullopt);
    // Runs on the same object with no animation and other parameters. The checks and queries below
    // see the state after this call, not after the first.
    render.Init(nullptr, second);

    for (const auto& pose : render.AnimatedPoses()) CheckSequence(*pose);
    for (const auto& still : render.Stills()) CheckSequence(*still);

    std::string material;
    (void)render.GetMarker(probe);
    (void)render.GetMarkerStartsWith(probe);
    (void)render.GetVideoPlaybackTimeSpan();
    (void)render.GetVideoPlaybackHoldTimeSpan();
    (void)render.GetPopoutVideoTimeSequenceRelative(probe, material);
    // These marker queries are only required not to crash; the six video spans are also checked.
    for (const char* name : kNames) {
        (void)render.GetMarkerTimeSequenceRelative(name, probe);
        (void)render.GetTimeSpanBetweenMarkersSequenceRelative(probe, std::string("PoseEnd_") + name, name);
        const RTimeSpan spans[] = {render.GetEnterVideoTimeSpanSequenceRelative(name, second),
                                   render.GetExitVideoTimeSpanSequenceRelative(name, std::nullopt),
                                   render.GetHoldOnVideoTimeSpanSequenceRelative(name, second),
                                   render.GetEnterPopoutVideoTimeSpanSequenceRelative(name, second),
                                   render.GetExitPopoutVideoTimeSpanSequenceRelative(name, second),
                                   render.GetHoldOnPopoutVideoTimeSpanSequenceRelative(name, second)};
        // Unlike clips, these spans may have a negative length, so the end is tested against both
        // int32 limits.
        for (const RTimeSpan& span : spans)
            Check(static_cast<std::int64_t>(span.Start) + span.Length <= std::numeric_limits<std::int32_t>::max() &&
                  static_cast<std::int64_t>(span.Start) + span.Length >= std::numeric_limits<std::int32_t>::min());
    }

    // Pose application over the shared scene, with the input's animation in its recipe.
    if (scene.controller && scene.recipe) {
        // The animation has to be in the recipe before the compiled animations are built, and it
        // is the only one there.
        scene.recipe->animations.emplace();
        scene.recipe->animations->push_back(anim);
        scene.controller->BuildCompiledAnimations();
        PoseSearchContext searches = scene.controller->MakePoseSearchContext();
        // The two drawn times can be infinite or NaN; 0 and 1e9 are tried for every input.
        const float times[] = {0.0f, ConsumeFloat(in), ConsumeFloat(in), 1e9f};
        for (const auto& pose : render.AnimatedPoses())
            for (float t : times) {
                RecipeAnimator::ApplySequence(pose.get(), t, scene.controller.Get(), &searches);
                RecipeAnimator::ApplySequenceLiteral(pose.get(), t, scene.controller.Get());
            }
        // Outside the pose loop, so it runs even when the markers gave no pose. Wrapping works on
        // a copy, and ApplyCurrentPose gets the raw time.
        for (float t : times) {
            float time = t;
            bool reversed = false;
            RecipeAnimator::UpdateCurrentTimeWrapping(anim.get(), time, reversed);
            RecipeAnimator::ApplyCurrentPose(t, scene.controller.Get(), anim.get(), &searches);
        }
        // The scene outlives this input, so compiled animations and then their source are removed,
        // leaving none for the next run.
        scene.controller->DropCompiledAnimations();
        scene.recipe->animations.reset();
    }
    return 0;
}
