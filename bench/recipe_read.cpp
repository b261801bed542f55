// Reading a large recipe into the document model, against simdjson's raw DOM parse of the
// same text (the reader's floor: it parses with that DOM, then walks the field tables).
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "recipe/RecipeJson.h"
#include "support/BenchSupport.h"

using namespace kilnworks::recipe;
using namespace kilnworks::recipe::datatypes;

namespace {

// 10,000 scene objects of every kind and 2,000 tracks of 100 keys (20 animations x 10
// targets x 10 properties).
std::shared_ptr<Recipe> MakeRecipe() {
    // The index modulo 8 picks the kind, so 10,000 objects give 2,500 meshes, 1,250 each of
    // skinned meshes, lights, cameras and reflection probes, and 2,500 plain nodes.
    auto r = std::make_shared<Recipe>();
    r->version = 4;
    r->sceneObjects = std::make_shared<SceneObjects>();
    auto& so = *r->sceneObjects;
    for (int i = 0; i < 10000; ++i) {
        // Ids start at 1, so parent id 0 matches no object and the first ten are roots. Object 57
        // gets id 58 and parent id 5, which is object_4. A parent id is always smaller than the
        // object's own id, so the hierarchy has no cycles.
        auto fill = [i](RecipeObject& o) {
            o.name = "object_" + std::to_string(i);
            o.id = i + 1;
            o.parentId = i / 10;
            o.position = {i * 0.25f, -i * 0.125f, 1.5f};
            o.scale = {1, 1, 1};
            // The two non-zero parts are the sine and cosine of 22.5 degrees, so the quaternion
            // has unit length.
            o.rotation = {0, 0.38268343f, 0, 0.9238795f};
            o.layer = i % 8;
        };
        switch (i % 8) {
            case 0:
            case 1: {
                auto m = std::make_shared<RecipeMesh>();
                fill(*m);
                m->meshAsset = "0f8fad5b-d9cb-469f-a165-70867728950e";
                m->mesh = "mesh_" + std::to_string(i);
                m->materials = std::vector<std::string>{"6ba7b810-9dad-11d1-80b4-00c04fd430c8"};
                m->castShadows = true;
                // The list is created when its first object arrives, because push_back needs an
                // engaged optional. The other kinds follow the same pattern.
                if (!so.meshes) so.meshes.emplace();
                so.meshes->push_back(m);
                break;
            }
            case 2: {
                auto m = std::make_shared<RecipeSkinnedMesh>();
                fill(*m);
                m->rootBone = i - 1;
                m->bones = std::vector<std::int32_t>{i - 1, i - 2, i - 3, i - 4};
                if (!so.skinnedMeshes) so.skinnedMeshes.emplace();
                so.skinnedMeshes->push_back(m);
                break;
            }
            case 3: {
                auto l = std::make_shared<RecipeLight>();
                fill(*l);
                l->type = "spot";
                l->colour = {1, 0.9f, 0.8f, 1};
                l->range = 12.5f;
                l->spotAngle = 35;
                l->intensity = 3.2f;
                l->shape = std::make_shared<RecipeLightShape>();
                l->shape->shape = "cone";
                if (!so.lights) so.lights.emplace();
                so.lights->push_back(l);
                break;
            }
            case 4: {
                auto c = std::make_shared<RecipeCamera>();
                fill(*c);
                c->fieldOfView = 60;
                c->nearClipPlane = 0.1f;
                c->farClipPlane = 500;
                if (!so.cameras) so.cameras.emplace();
                so.cameras->push_back(c);
                break;
            }
            case 5: {
                auto p = std::make_shared<RecipeReflectionProbe>();
                fill(*p);
                p->size = {10, 4, 10};
                p->farClip = 100;
                if (!so.reflectionProbes) so.reflectionProbes.emplace();
                so.reflectionProbes->push_back(p);
                break;
            }
            // Remainders 6 and 7 land here.
            default: {
                auto n = std::make_shared<RecipeObject>();
                fill(*n);
                if (!so.basicNodes) so.basicNodes.emplace();
                so.basicNodes->push_back(n);
            }
        }
    }
    static const char* kProperties[] = {"position.x", "position.y", "position.z", "scale.x",
                                        "scale.y",    "scale.z",    "rotationEuler.x",
                                        "rotationEuler.y", "rotationEuler.z", "isEnabled"};
    r->animations.emplace();
    for (int a = 0; a < 20; ++a) {
        auto anim = std::make_shared<RecipeAnimation>("animation_" + std::to_string(a));
        anim->lengthMillis = 9900;
        anim->wrapMode = RecipeAnimationWrapMode::Loop;
        anim->markers.emplace();
        anim->markers->push_back(std::make_shared<AnimMarker>(AnimMarker{0, "pose_start"}));
        // The second marker sits at the animation's full length, which is also the time of the
        // last key in its tracks.
        anim->markers->push_back(std::make_shared<AnimMarker>(AnimMarker{9900, "pose_start_end"}));
        for (int t = 0; t < 10; ++t) {
            // Ids run from 1 to 200 without repeats over the 20 animations, and each belongs to a
            // scene object made above. Animation 3 with target 4 gives id 35, which is object_34.
            auto target = anim->GetOrCreateTargetObject(a * 10 + t + 1);
            for (const char* property : kProperties) {
                auto track = target->AddProperty(property);
                for (int k = 0; k < 100; ++k) {
                    // Times run from 0 to 9900 in steps of 100. The last two arguments cycle with
                    // periods 7 and 5, so their combination repeats after 35 keys and the text is
                    // not one key written over and over.
                    track->AddKeyframe(k * 100, 0.5f + k * 0.01f, 0.1f * (k % 7), -0.2f * (k % 5));
                }
            }
        }
        r->animations->push_back(anim);
    }
    return r;
}

// The text is built on the first call and kept until the process ends, so both benchmarks read
// identical bytes and the returned reference stays valid.
const std::string& Text() {
    static const std::string text = RecipeJson::ToJson(*MakeRecipe());
    return text;
}

// The recipe is destroyed at the end of each iteration, so the measured time covers freeing the
// model as well as building it.
void BM_RecipeRead(benchmark::State& state) {
    const std::string& text = Text();
    for (auto _ : state) {
        auto recipe = RecipeJson::FromJson(text);
        benchmark::DoNotOptimize(recipe.get());
    }
    // This total makes the library publish the bytes_per_second counter, which Collector picks up
    // for the goal line.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RecipeRead)->Unit(benchmark::kMillisecond);

void BM_RawDomParse(benchmark::State& state) {
    // simdjson reads a little past the end of its input, so the text is copied once into a padded
    // buffer, outside the timed loop.
    const simdjson::padded_string padded(Text());
    // One parser serves all iterations, so its buffers are reused after the first parse. The
    // element points into the parser and is valid until the next parse.
    simdjson::dom::parser parser;
    for (auto _ : state) {
        simdjson::dom::element root;
        if (parser.parse(padded).get(root)) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(root);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * padded.size()));
}
BENCHMARK(BM_RawDomParse)->Unit(benchmark::kMillisecond);

// Keeps each run's throughput so that the goal line uses this run's numbers.
class Collector : public benchmark::ConsoleReporter {
public:
    // Aggregates arrive here as runs of their own, with names such as BM_RecipeRead_median.
    // Repetitions sharing a name overwrite one another, so the last one stays. The base call still
    // prints the usual table.
    void ReportRuns(const std::vector<Run>& in_runs) override {
        for (const Run& run : in_runs) {
            const auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end()) rates[run.benchmark_name()] = it->second;
        }
        ConsoleReporter::ReportRuns(in_runs);
    }
    std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
    benchsupport::InitializeWithMedians(argc, argv);
    // Asking for the size builds the text now, before a benchmark runs, so neither benchmark
    // carries that cost.
    std::printf("recipe text: %.1f MB\n", static_cast<double>(Text().size()) / 1e6);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    // The median is preferred, and a run without repetitions falls back to the plain name. A
    // benchmark that was filtered out yields 0, because operator[] inserts a zero for a missing
    // name.
    auto rate = [&](const std::string& in_name) {
        const auto median = collector.rates.find(in_name + "_median");
        return (median != collector.rates.end() ? median->second : collector.rates[in_name]) / 1e6;
    };
    const double read = rate("BM_RecipeRead");
    const double raw = rate("BM_RawDomParse");
    std::printf("recipe read %.0f MB/s, raw DOM parse %.0f MB/s\n", read, raw);
    // With no raw figure the percentage is 0 and the goal is missed, instead of dividing by zero.
    // Reading at 600 MB/s against 1000 MB/s gives 60 and passes. The comparison uses the unrounded
    // value, so 49.6 prints as 50% with MISS.
    const double percent = raw > 0 ? 100.0 * read / raw : 0.0;
    std::printf("GOAL recipe_read_vs_raw: %.0f%% (goal >= 50%%) %s\n", percent,
                percent >= 50.0 ? "PASS" : "MISS");
    return 0;
}
