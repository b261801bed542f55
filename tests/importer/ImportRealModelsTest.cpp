// Every real model imports, loads through `glimpse scene` without a warning, keeps the file's
// counts, gives one pose per animation, and poses its bones as the glTF animation does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "ImporterTestSupport.h"
#include "importer/GltfAccessors.h"
#include "platform/core/Math.h"
#include "platform/io/GltfReader.h"

namespace importertest {
namespace {

namespace gltf = vela::gltf;
using vela::JsonValue;

// The glTF animation's rotation of a node at a time, straight from the file's keys (slerp for
// LINEAR, the earlier key for STEP), converted to the engine frame.
std::optional<vela::Quaternion> ReferenceRotation(const gltf::Document& in_doc, const gltf::Animation& in_anim, int in_node,
                                                  float in_time) {
    // Only the first rotation channel that targets the node counts, because the loop returns from
    // inside its body.
    glimpse::importer::GltfAccessors acc(in_doc);
    for (const gltf::AnimationChannel& ch : in_anim.channels) {
        if (ch.node != in_node || ch.path != "rotation") continue;
        // A channel's sampler number indexes this animation's own samplers, so it means nothing in
        // another animation.
        const gltf::AnimationSampler& s = in_anim.samplers[static_cast<std::size_t>(ch.sampler)];
        const std::vector<float> t = acc.ReadFloats(s.input, "input", 1);
        const std::vector<float> q = acc.ReadFloats(s.output, "output", 4);
        // A cubic spline stores three values per key, so the four-floats-per-key lookup below
        // would pick the wrong ones. The check is an EXPECT because gtest's ASSERT macros cannot
        // be used in a function that returns a value.
        EXPECT_NE(s.interpolation, "CUBICSPLINE") << "the reference does not evaluate cubic splines";
        // Key k fills four consecutive floats in x, y, z, w order: key 2 is q[8] to q[11].
        auto key = [&](std::size_t k) { return vela::Quaternion{q[k * 4], q[k * 4 + 1], q[k * 4 + 2], q[k * 4 + 3]}; };
        vela::Quaternion r;
        // Times outside the keys hold the first or last rotation. A sampler with a single key ends
        // here or in the next branch, so the search below has at least two keys.
        if (in_time <= t.front()) r = key(0);
        else if (in_time >= t.back()) r = key(t.size() - 1);
        else {
            // Finds the last key at or before in_time. With keys at 0, 0.5 and 1 s and a time of
            // 0.7, k stops at 1 and u is 0.2 / 0.5 = 0.4. The scan cannot run off the end, since
            // in_time is below the last key.
            std::size_t k = 0;
            while (t[k + 1] <= in_time) ++k;
            const float u = (in_time - t[k]) / (t[k + 1] - t[k]);
            r = s.interpolation == "STEP" ? key(k) : vela::Quaternion::Slerp(key(k), key(k + 1), u);
        }
        // Flipping the Z axis mirrors the rotation: x and y change sign while z and w stay.
        // Interpolating first and mirroring afterwards gives the same rotation as mirroring the
        // keys.
        return vela::Quaternion{-r.x, -r.y, r.z, r.w};
    }
    // No value means the animation has no rotation channel for the node, which lets the caller
    // skip it instead of comparing it with a made-up rest rotation.
    return std::nullopt;
}

// The fallback has to spell unnamed nodes as the tool's output does ("Node3" for index 3), because
// names are the link between the file's nodes and the posed tree.
std::string NodeName(const gltf::Document& in_doc, std::size_t in_i) {
    return in_doc.nodes[in_i].name.empty() ? "Node" + std::to_string(in_i) : in_doc.nodes[in_i].name;
}

// Keeps a list per name so that a duplicate shows up as a size above one. The pointers refer into
// the parsed tree, which must outlive the map.
void CollectNodes(const JsonValue& in_node, std::map<std::string, std::vector<const JsonValue*>>& out_byName) {
    out_byName[in_node.Find("name")->AsString()].push_back(&in_node);
    for (const JsonValue& child : in_node.Find("children")->AsArray()) CollectNodes(child, out_byName);
}

// Searches depth first, a node's own components before its children, and stops at the first
// renderer of either kind.
const JsonValue* FindRenderer(const JsonValue& in_node) {
    for (const JsonValue& c : in_node.Find("components")->AsArray()) {
        const std::string& type = c.Find("type")->AsString();
        if (type == "SkinnedMeshRenderer" || type == "MeshRenderer") return &c;
    }
    for (const JsonValue& child : in_node.Find("children")->AsArray())
        if (const JsonValue* found = FindRenderer(child)) return found;
    return nullptr;
}

// The parameter is a file name inside ModelsDir(). gtest builds a new fixture for each test, so no
// model sees another's output folder.
class ImportRealModelsTest : public ::testing::TestWithParam<const char*> {
protected:
    glimpsetest::GlimpseRun Run(const std::string& in_args) { return glimpsetest::RunGlimpse(in_args, folder.Path()); }
    TempFolder folder;
};

TEST_P(ImportRealModelsTest, ImportsLoadsAndPosesAsTheFileSays) {
    const fs::path model = ModelsDir() / GetParam();
    const fs::path out = folder.Path() / "glimpse";
    // Everything later reads what this run writes to the output folder, hence the ASSERT on its
    // exit code.
    const glimpsetest::GlimpseRun imported = Run("import " + glimpsetest::Quote(model) + " --out " + glimpsetest::Quote(out));
    ASSERT_EQ(imported.exitCode, 0) << imported.err << imported.out;
    const JsonValue report = JsonValue::Parse(imported.out);
    EXPECT_TRUE(report.Find("imported")->AsBool());
    EXPECT_EQ(report.Find("recipe")->AsString(), (out / "recipe_default.json").string());
    // The import may log warnings here; only entries at level "Error" fail. The scene's log below
    // is held to a stricter rule.
    for (const JsonValue& e : report.Find("log")->AsArray()) EXPECT_NE(e.Find("level")->AsString(), "Error") << e.Find("message")->AsString();

    // The test reads the source file itself, and this document is what the tool's counts, names
    // and rotations are measured against.
    const gltf::ReadResult read = gltf::GltfReader::ReadFile(model);
    ASSERT_EQ(read.status, gltf::ReadResult::Status::Ok) << read.message;
    const gltf::Document& doc = read.document;

    // The scene loads with no warning or error.
    const glimpsetest::GlimpseRun scene = Run("scene " + glimpsetest::Quote(out / "recipe_default.json"));
    ASSERT_EQ(scene.exitCode, 0) << scene.err;
    const JsonValue dump = JsonValue::Parse(scene.out);
    for (const JsonValue& e : dump.Find("log")->AsArray())
        EXPECT_EQ(e.Find("level")->AsString(), "Log") << e.Find("message")->AsString();

    // Counts as the file says (each of these models has one mesh).
    ASSERT_EQ(doc.meshes.size(), 1u);
    std::size_t vertices = 0, indices = 0;
    for (const gltf::Primitive& p : doc.meshes[0].primitives) {
        vertices += doc.accessors[static_cast<std::size_t>(p.attributes.at("POSITION"))].count;
        // A primitive without indices draws its vertices in order, so it is expected to get one
        // index per vertex: 24 positions and no index accessor add 24 to both totals.
        indices += p.indices >= 0 ? doc.accessors[static_cast<std::size_t>(p.indices)].count
                                  : doc.accessors[static_cast<std::size_t>(p.attributes.at("POSITION"))].count;
    }
    EXPECT_EQ(report.Find("counts")->Find("vertices")->AsDouble(), static_cast<double>(vertices));
    const JsonValue* renderer = FindRenderer(*dump.Find("root"));
    ASSERT_TRUE(renderer);
    // All primitives are expected in one mesh, one submesh each, so the vertex and index totals
    // are sums over the primitives.
    EXPECT_EQ(renderer->Find("mesh")->Find("vertexCount")->AsDouble(), static_cast<double>(vertices));
    EXPECT_EQ(renderer->Find("mesh")->Find("indexCount")->AsDouble(), static_cast<double>(indices));
    EXPECT_EQ(renderer->Find("mesh")->Find("subMeshCount")->AsDouble(), static_cast<double>(doc.meshes[0].primitives.size()));
    if (!doc.skins.empty()) {
        // FindRenderer accepts both renderer types, so a skinned model that came out as a plain
        // mesh is caught only here.
        EXPECT_EQ(renderer->Find("type")->AsString(), "SkinnedMeshRenderer");
        EXPECT_EQ(renderer->Find("bones")->Size(), doc.skins[0].joints.size());
        EXPECT_EQ(report.Find("counts")->Find("skins")->AsDouble(), 1.0);
    }
    // Material textures: the base colour texture of each primitive's material is bound.
    const auto& materials = renderer->Find("materials")->AsArray();
    // The loop indexes materials and primitives with the same p, so their sizes must agree first.
    ASSERT_EQ(materials.size(), doc.meshes[0].primitives.size());
    for (std::size_t p = 0; p < materials.size(); ++p) {
        const int m = doc.meshes[0].primitives[p].material;
        // A negative material or texture index means there is none; the first test also keeps m
        // from being used as an index when it is negative.
        const bool textured = m >= 0 && doc.materials[static_cast<std::size_t>(m)].baseColorTexture.index >= 0;
        // The "_BaseMap" entry must exist even for an untextured material, where its value is JSON
        // null.
        const JsonValue* baseMap = materials[p].Find("textures")->Find("_BaseMap");
        ASSERT_TRUE(baseMap);
        EXPECT_EQ(!baseMap->IsNull(), textured) << "primitive " << p;
        if (textured) {
            EXPECT_GT(baseMap->Find("width")->AsDouble(), 0.0);
        }
    }

    // One pose per animation, as long as the animation.
    const glimpsetest::GlimpseRun inspect = Run("inspect " + glimpsetest::Quote(out / "recipe_default.json"));
    ASSERT_EQ(inspect.exitCode, 0) << inspect.err;
    const JsonValue inspected = JsonValue::Parse(inspect.out);
    const auto& animations = inspected.Find("animations")->AsArray();
    // From here on, entry a of the tool's list is taken to be animation a of the file, so the
    // order must match as well as the count.
    ASSERT_EQ(animations.size(), doc.animations.size());
    glimpse::importer::GltfAccessors acc(doc);
    for (std::size_t a = 0; a < doc.animations.size(); ++a) {
        float length = 0;
        for (const gltf::AnimationSampler& s : doc.animations[a].samplers) {
            const std::vector<float> t = acc.ReadFloats(s.input, "input", 1);
            // Key times ascend, so the last one is a sampler's end; the animation lasts as long as
            // its longest sampler.
            length = std::max(length, t.back());
        }
        // Lengths are compared in whole milliseconds: a last key at 0.70833 s gives 708.
        const double lengthMs = std::round(length * 1000);
        EXPECT_EQ(animations[a].Find("lengthMillis")->AsDouble(), lengthMs);
        const auto& poses = animations[a].Find("poses")->AsArray();
        ASSERT_EQ(poses.size(), 1u);
        EXPECT_EQ(poses[0].Find("durationMs")->AsDouble(), lengthMs);
        const std::string expectedName = doc.animations[a].name.empty() ? "Animation" + std::to_string(a) : doc.animations[a].name;
        EXPECT_EQ(poses[0].Find("name")->AsString(), expectedName);
    }

    // The pose at two times: the bones move, and their rotations are the glTF animation's.
    double worstError = 0;
    std::map<std::string, int> nameCount;
    // Counts the names after the fallback is applied, so a real name equal to a generated one also
    // counts as a duplicate.
    for (std::size_t i = 0; i < doc.nodes.size(); ++i) ++nameCount[NodeName(doc, i)];
    for (std::size_t a = 0; a < doc.animations.size(); ++a) {
        const std::string name = animations[a].Find("name")->AsString();
        // Both times are rounded to whole milliseconds, so the six decimals of std::to_string
        // carry them to the tool and the reference is evaluated at the same moment. For 708 ms,
        // 212.4 becomes 0.212 s and 495.6 becomes 0.496 s.
        const float t1 = std::round(static_cast<float>(animations[a].Find("lengthMillis")->AsDouble()) * 0.3f) / 1000.0f;
        const float t2 = std::round(static_cast<float>(animations[a].Find("lengthMillis")->AsDouble()) * 0.7f) / 1000.0f;
        const glimpsetest::GlimpseRun pose = Run("pose " + glimpsetest::Quote(out / "recipe_default.json") + " --animation '" +
                                                name + "' --time " + std::to_string(t1) + " --time " + std::to_string(t2));
        ASSERT_EQ(pose.exitCode, 0) << pose.err;
        const JsonValue posed = JsonValue::Parse(pose.out);
        ASSERT_EQ(posed.Size(), 2u);
        // These maps point into posed, which lives until the end of this pass of the loop.
        std::map<std::string, std::vector<const JsonValue*>> at1, at2;
        CollectNodes(*posed[0].Find("root"), at1);
        CollectNodes(*posed[1].Find("root"), at2);
        int compared = 0;
        double largestMove = 0, referenceMove = 0;
        for (std::size_t n = 0; n < doc.nodes.size(); ++n) {
            const std::string nodeName = NodeName(doc, n);
            // A shared name does not tell which node is meant, so it is skipped. Looking up an
            // absent name adds an empty list, which the size test skips too.
            if (nameCount[nodeName] != 1 || at1[nodeName].size() != 1) continue;
            const auto q1 = ReferenceRotation(doc, doc.animations[a], static_cast<int>(n), t1);
            const auto q2 = ReferenceRotation(doc, doc.animations[a], static_cast<int>(n), t2);
            // Whether a rotation exists depends on the node and the animation, not on the time, so
            // q2 has a value whenever q1 has.
            if (!q1) continue;
            auto rotationOf = [](const JsonValue& node) {
                const JsonValue& r = *node.Find("rotation");
                return vela::Quaternion{static_cast<float>(r[0].AsDouble()), static_cast<float>(r[1].AsDouble()),
                                        static_cast<float>(r[2].AsDouble()), static_cast<float>(r[3].AsDouble())};
            };
            const vela::Quaternion got1 = rotationOf(*at1[nodeName][0]);
            const vela::Quaternion got2 = rotationOf(*at2[nodeName][0]);
            EXPECT_LE(vela::Quaternion::Angle(got1, *q1), 0.5f) << name << " " << nodeName << " at " << t1;
            EXPECT_LE(vela::Quaternion::Angle(got2, *q2), 0.5f) << name << " " << nodeName << " at " << t2;
            // largestMove comes from the tool's poses and referenceMove from the file's keys; the
            // check after the loop demands movement of the first only when the second shows it.
            largestMove = std::max(largestMove, static_cast<double>(vela::Quaternion::Angle(got1, got2)));
            worstError = std::max({worstError, static_cast<double>(vela::Quaternion::Angle(got1, *q1)),
                                   static_cast<double>(vela::Quaternion::Angle(got2, *q2))});
            referenceMove = std::max(referenceMove, static_cast<double>(vela::Quaternion::Angle(*q1, *q2)));
            ++compared;
        }
        // Without this, an animation whose nodes were all skipped would pass with nothing
        // compared.
        EXPECT_GT(compared, 0) << name;
        // A held pose (greenman's "0_pose" has one key) moves nothing; every other one does.
        if (referenceMove > 1.0) {
            EXPECT_GT(largestMove, 1.0) << name << ": no bone moved between the two times";
        }
    }
    RecordProperty("worst_rotation_error_degrees", std::to_string(worstError));
    std::printf("%s: worst bone rotation error %.4f degrees\n", GetParam(), worstError);
}

INSTANTIATE_TEST_SUITE_P(Models, ImportRealModelsTest,
                         ::testing::Values("CesiumMan.glb", "Fox.glb", "SimpleSkin.gltf", "greenman.glb", "BoxTextured.glb"),
                         [](const ::testing::TestParamInfo<const char*>& in_info) {
                             // gtest allows only letters, digits and underscores in a
                             // parameterised name, so the extension is cut: "Fox.glb" becomes
                             // "Fox". Two models with the same stem would clash.
                             std::string n = in_info.param;
                             return n.substr(0, n.find('.'));
                         });

}  // namespace
}  // namespace importertest

namespace importertest {
namespace {

// examples/fox is what examples/make_fox.py writes: the same import gives the same files.
TEST(ImportExampleTest, TheFoxExampleIsWhatTheImportWrites) {
    TempFolder folder;
    const fs::path out = folder.Path() / "fox";
    // The comparison is byte for byte, so the name and compression options have to be those the
    // example was made with.
    const glimpsetest::GlimpseRun r = glimpsetest::RunGlimpse(
        "import " + glimpsetest::Quote(ModelsDir() / "Fox.glb") + " --out " + glimpsetest::Quote(out) + " --name Fox --compress",
        folder.Path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const fs::path example = fs::path(GLIMPSE_SOURCE_DIR) / "examples/fox";
    EXPECT_EQ(ReadBytes(out / "recipe_default.json"), ReadBytes(example / "recipe_default.json"))
        << "run python3 examples/make_fox.py";
    // The fresh import drives the loop: each asset it writes needs an identical file of the same
    // name in the example.
    for (const auto& entry : fs::directory_iterator(out / "assets"))
        EXPECT_EQ(ReadBytes(entry.path()), ReadBytes(example / "assets" / entry.path().filename())) << entry.path().filename();
    // These files are not compared with the import's output; they only have to be present beside
    // the example.
    for (const char* licence : {"LICENSE-CC0-1.0.txt", "LICENSE-CC-BY-4.0.txt", "NOTICE.md"})
        EXPECT_TRUE(fs::exists(example / licence)) << licence;
}

}  // namespace
}  // namespace importertest
