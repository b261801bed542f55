// bench_apply_pose: applying a pose every frame, through the resolved per-frame form and
// through the literal reference (stored-order linear key search, names and bindings looked up
// per track), side by side in one run.
//
// The scene is built in memory: 1,000 animated objects with 9 transform tracks each, once with
// 10,000 sorted keys per track and once with 10. Frame k samples the one-clip sequence at
// (k mod 997) / 997 of its length, so the times sweep the whole track. Heap allocations are
// counted around every resolved frame after the first (which sizes the search context; the
// resolved form is built with the scene, as the loader does).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <string>

#include "animation/CompiledAnimation.h"
#include "animation/RecipeAnimator.h"
#include "platform/core/Application.h"
#include "platform/core/Log.h"
#include "platform/core/Node.h"
#include "recipe/Recipe.h"
#include "recipe/RecipeObject.h"
#include "viewer/RecipeSceneBindingTable.h"
#include "viewer/RecipeSceneController.h"

// ---- allocation counting ---------------------------------------------------------------

namespace {
std::atomic<long long> g_allocations{0};
}

// The replacement pair is malloc/free on both sides; the compiler cannot see that through the
// replaced operators.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t in_size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(in_size ? in_size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t in_size) { return operator new(in_size); }
void operator delete(void* in_p) noexcept { std::free(in_p); }
void operator delete[](void* in_p) noexcept { std::free(in_p); }
void operator delete(void* in_p, std::size_t) noexcept { std::free(in_p); }
void operator delete[](void* in_p, std::size_t) noexcept { std::free(in_p); }
#pragma GCC diagnostic pop

namespace {

using kilnworks::recipe::Recipe;
using kilnworks::recipe::datatypes::RAnimationClip;
using kilnworks::recipe::datatypes::RecipeAnimation;
using kilnworks::recipe::datatypes::RSequence;
using kilnworks::viewer::PoseSearchContext;
using kilnworks::viewer::RecipeAnimator;
using kilnworks::viewer::RecipeSceneBinding;
using kilnworks::viewer::RecipeSceneController;

constexpr int kObjects = 1000;
constexpr int kTracksPerObject = 9;
constexpr int kTracks = kObjects * kTracksPerObject;
constexpr int kFramePeriod = 997;

struct PoseScene {
    vela::Ref<vela::Node> root;
    vela::Ref<RecipeSceneController> controller;
    std::shared_ptr<Recipe> recipe;
    RSequence sequence;
    int keysPerTrack = 0;
    float lengthSeconds = 0;
};

std::unique_ptr<PoseScene> BuildScene(int in_keysPerTrack) {
    vela::Application::Instance().ResetForTests();
    auto scene = std::make_unique<PoseScene>();
    scene->keysPerTrack = in_keysPerTrack;
    scene->root = vela::Node::Create("Root");
    scene->controller = scene->root->AddComponent<RecipeSceneController>();
    scene->recipe = std::make_shared<Recipe>();
    scene->controller->SetRecipe(scene->recipe);

    // Keys 10 ms apart (10,000 keys: 100 s; 10 keys: 0.1 s).
    constexpr int kStepMs = 10;
    const int lengthMs = (in_keysPerTrack - 1) * kStepMs;
    auto animation = std::make_shared<RecipeAnimation>("pose");
    animation->lengthMillis = lengthMs;
    scene->recipe->animations.emplace();
    scene->recipe->animations->push_back(animation);

    static const char* const kNames[kTracksPerObject] = {"position.x", "position.y", "position.z",
                                                         "rotationEuler.x", "rotationEuler.y", "rotationEuler.z",
                                                         "scale.x", "scale.y", "scale.z"};
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (int id = 0; id < kObjects; ++id) {
        vela::Ref<vela::Node> node = vela::Node::Create("Object" + std::to_string(id));
        node->SetParent(scene->root, false);
        auto binding = std::make_shared<RecipeSceneBinding>();
        binding->recipeObject = std::make_shared<kilnworks::recipe::datatypes::RecipeObject>();
        binding->recipeObject->id = id;
        binding->sceneNode = node;
        scene->controller->Scene()->recipeSceneBindings.push_back(binding);

        auto target = animation->GetOrCreateTargetObject(id);
        for (const char* name : kNames) {
            auto track = target->AddProperty(name);
            track->keyframes->reserve(static_cast<std::size_t>(in_keysPerTrack));
            for (int k = 0; k < in_keysPerTrack; ++k)
                track->AddKeyframe(k * kStepMs, value(rng), value(rng), value(rng));
        }
    }
    auto clip = std::make_shared<RAnimationClip>();
    clip->Name = "all";
    clip->AnimationName = "pose";
    clip->TimeSpan = {0, lengthMs};
    clip->SubSpan = {0, lengthMs};
    scene->sequence.Name = "pose";
    scene->sequence.AddClip(clip);
    scene->lengthSeconds = static_cast<float>(lengthMs) / 1000.0f;
    // As the loader does once the scene is built.
    scene->controller->BuildCompiledAnimations();
    return scene;
}

float FrameTime(const PoseScene& in_scene, long long in_frame) {
    return static_cast<float>(in_frame % kFramePeriod) / static_cast<float>(kFramePeriod) * in_scene.lengthSeconds;
}

struct Measured {
    double nsPerTrack = 0;
    double allocationsPerFrame = 0;
};
Measured g_resolved[2];
Measured g_literal[2];
std::unique_ptr<PoseScene> g_scene;

PoseScene& SceneWith(int in_keys) {
    if (!g_scene || g_scene->keysPerTrack != in_keys) {
        g_scene.reset();
        g_scene = BuildScene(in_keys);
    }
    return *g_scene;
}

void BM_ApplyPose(benchmark::State& state, bool in_literal) {
    const int keys = static_cast<int>(state.range(0));
    PoseScene& scene = SceneWith(keys);
    RecipeSceneController* controller = scene.controller.Get();
    // The player's own search context; its first frame sizes it and is not measured.
    PoseSearchContext searches = controller->MakePoseSearchContext();
    RecipeAnimator::ApplySequence(&scene.sequence, 0.0f, controller, &searches);

    long long frame = 0;
    long long allocations = 0;
    double seconds = 0;
    for (auto _ : state) {
        const float t = FrameTime(scene, frame++);
        const long long before = g_allocations.load(std::memory_order_relaxed);
        const auto start = std::chrono::steady_clock::now();
        if (in_literal)
            RecipeAnimator::ApplySequenceLiteral(&scene.sequence, t, controller);
        else
            RecipeAnimator::ApplySequence(&scene.sequence, t, controller, &searches);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        allocations += g_allocations.load(std::memory_order_relaxed) - before;
    }
    Measured m;
    m.nsPerTrack = seconds * 1e9 / static_cast<double>(frame) / kTracks;
    m.allocationsPerFrame = static_cast<double>(allocations) / static_cast<double>(frame);
    (in_literal ? g_literal : g_resolved)[keys == 10 ? 1 : 0] = m;
    state.counters["ns_per_track"] = m.nsPerTrack;
    state.counters["allocs_per_frame"] = m.allocationsPerFrame;
}

void BM_Resolved(benchmark::State& state) { BM_ApplyPose(state, false); }
void BM_Literal(benchmark::State& state) { BM_ApplyPose(state, true); }

// Resolved and literal of one key count run back to back on the same scene.
BENCHMARK(BM_Resolved)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Literal)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Resolved)->Arg(10)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_Literal)->Arg(10)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    vela::LogCapture quiet(true);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_scene.reset();

    const double speedup = g_literal[0].nsPerTrack / g_resolved[0].nsPerTrack;
    const double ratio10 = g_resolved[1].nsPerTrack / g_literal[1].nsPerTrack;
    const double allocs = std::max(g_resolved[0].allocationsPerFrame, g_resolved[1].allocationsPerFrame);
    std::printf("ns per track per frame: 10000 keys resolved %.2f literal %.2f; 10 keys resolved %.2f literal %.2f\n",
                g_resolved[0].nsPerTrack, g_literal[0].nsPerTrack, g_resolved[1].nsPerTrack, g_literal[1].nsPerTrack);
    std::printf("GOAL speedup_10000_keys: %.1fx (goal >= 50x) %s\n", speedup, speedup >= 50 ? "PASS" : "MISS");
    std::printf("GOAL time_ratio_10_keys: %.3f (goal <= 1.10) %s\n", ratio10, ratio10 <= 1.10 ? "PASS" : "MISS");
    std::printf("GOAL allocations_per_frame: %.3f (goal == 0) %s\n", allocs, allocs == 0 ? "PASS" : "MISS");
    return 0;
}
