// The mapping on small documents made here: the frame conversion (positions, rotations, winding,
// computed normals, texture rows), skin weights, node matrices, strips, rotation resampling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "ImporterTestSupport.h"
#include "animation/AnimationCurves.h"
#include "importer/GltfAccessors.h"
#include "importer/GltfAnimation.h"
#include "importer/GltfImporter.h"
#include "platform/core/Math.h"
#include "platform/io/GltfReader.h"
#include "platform/io/ImageDecoder.h"
#include "platform/io/PngEncoder.h"
#include "recipe/RecipeAsset.h"
#include "recipe/RecipeMaterial.h"
#include "recipe/RecipeMaterialParameters.h"
#include "recipe/RecipeParameter.h"
#include "recipe/Recipe.h"
#include "recipe/RecipeAnimation.h"
#include "recipe/RecipeJson.h"
#include "recipe/RecipeLight.h"
#include "recipe/RecipeObject.h"
#include "recipe/SceneObjects.h"
#include "recipe/SerializedMesh.h"

namespace importertest {
namespace {

namespace gltf = vela::gltf;
using glimpse::importer::ImportResult;

// Collects the importer's output in memory, one string per path, so tests can read back what would
// have been written. The open file is a pointer into the map. Entries of a std::map do not move
// when others are added, so the pointer holds while files are added, but a copy of the sink would
// still point into the source's map.
class MemorySink final : public glimpse::importer::ImportSink {
public:
    // Opening a path again empties its entry, so a file written twice keeps its last content
    // instead of both joined.
    bool Begin(const std::string& in_path) override {
        m_current = &files[in_path];
        m_current->clear();
        return true;
    }
    // Needs a Begin first: m_current is null until then.
    bool Append(std::string_view in_bytes) override {
        m_current->append(in_bytes);
        return true;
    }
    bool Finish() override { return true; }
    std::map<std::string, std::string> files;

private:
    // Points at the entry chosen by the last Begin. Finish leaves it set, so an Append after it
    // would still reach that file.
    std::string* m_current = nullptr;
};

// Appends typed data as one buffer view and one accessor; returns the accessor.
template <class T>
int AddAccessor(gltf::Document& io_doc, const std::vector<T>& in_data, int in_componentType, int in_components) {
    // All test data shares buffer 0, which is made on the first call; every view added here refers
    // to it by that index.
    if (io_doc.buffers.empty()) io_doc.buffers.emplace_back();
    std::vector<std::uint8_t>& bytes = io_doc.buffers[0].data;
    while (bytes.size() % 4) bytes.push_back(0);
    // Taken after the padding, so each accessor starts on a multiple of four as glTF's alignment
    // rules need. Triangle() leaves 36 + 24 + 6 = 66 bytes, so an accessor added to it later
    // starts at 68.
    const std::size_t at = bytes.size();
    bytes.resize(at + in_data.size() * sizeof(T));
    std::memcpy(bytes.data() + at, in_data.data(), in_data.size() * sizeof(T));
    gltf::BufferView view;
    view.buffer = 0;
    view.byteOffset = at;
    view.byteLength = in_data.size() * sizeof(T);
    io_doc.bufferViews.push_back(view);
    gltf::Accessor acc;
    acc.bufferView = static_cast<int>(io_doc.bufferViews.size()) - 1;
    acc.componentType = in_componentType;
    acc.components = in_components;
    // Counts elements, not scalars: nine floats with three components make three positions. The
    // data length has to be a multiple of in_components, or the division drops the rest.
    acc.count = in_data.size() / static_cast<std::size_t>(in_components);
    io_doc.accessors.push_back(acc);
    return static_cast<int>(io_doc.accessors.size()) - 1;
}

// One triangle in the XY plane, counter-clockwise seen from +Z (glTF's front), on a node.
gltf::Document Triangle() {
    gltf::Document doc;
    doc.version = "2.0";
    gltf::Primitive prim;
    // T is spelled out because it cannot be deduced from a braced list. There is no NORMAL
    // attribute on purpose: the importer then has to compute the normals.
    prim.attributes["POSITION"] = AddAccessor<float>(doc, {0, 0, 0, 1, 0, 0, 0, 1, 0}, gltf::Float, 3);
    prim.attributes["TEXCOORD_0"] = AddAccessor<float>(doc, {0, 0, 1, 0, 0, 0.25f}, gltf::Float, 2);
    prim.indices = AddAccessor<std::uint16_t>(doc, {0, 1, 2}, gltf::UnsignedShort, 1);
    doc.meshes.push_back({"Tri", {prim}, 0});
    gltf::Node node;
    node.name = "Holder";
    node.mesh = 0;
    node.translation = {1, 2, 3};
    // Quaternions take half the angle: 0.25 * pi is 45 degrees, which gives the 90 degree turn,
    // about (0, 0.7071, 0, 0.7071) in x, y, z, w order.
    node.rotation = {0, std::sin(0.25 * M_PI), 0, std::cos(0.25 * M_PI)};  // 90 degrees about +Y
    doc.nodes.push_back(node);
    doc.scenes.push_back({"", {0}});
    doc.scene = 0;
    return doc;
}

// What one import gave: the status and log, the files written and the parsed recipe. The recipe
// stays null unless the status is Imported, so tests assert the status before they look into it.
struct Imported {
    ImportResult result;
    MemorySink sink;
    std::shared_ptr<kilnworks::recipe::Recipe> recipe;
};

// Runs the importer into memory and parses the recipe it wrote. The fit is off by default, so the
// tests can compare positions and scales with the document's own numbers. If an import reports
// success without writing recipe_default.json, at() throws and the test fails there.
std::unique_ptr<Imported> Import(const gltf::Document& in_doc, bool in_fit = false) {
    auto out = std::make_unique<Imported>();
    glimpse::importer::ImportOptions options;
    options.fit = in_fit;
    out->result = glimpse::importer::ImportDocument(in_doc, "Test", options, out->sink);
    if (out->result.status == ImportResult::Status::Imported)
        out->recipe = kilnworks::recipe::RecipeJson::FromJson(out->sink.files.at("recipe_default.json"));
    return out;
}

// Returns the first .rmesh in path order, parsed, or null when none was written. It does not check
// that there is just one, so it suits documents that give a single mesh.
std::shared_ptr<kilnworks::recipe::datatypes::SerializedMesh> OnlyMesh(const Imported& in_imported) {
    for (const auto& [path, text] : in_imported.sink.files)
        if (path.ends_with(".rmesh")) return kilnworks::recipe::datatypes::SerializedMesh::ParseSerializedMeshFromJson(text);
    return nullptr;
}

// Follows one triangle through the whole frame change. The node has a translation and a rotation,
// so the node transform and the vertex data are checked apart: the node's z goes from 3 to -3,
// while the vertices stay in the node's own space.
TEST(ImportMappingTest, NegatingZConvertsPositionsRotationsWindingNormalsAndTextureRows) {
    const auto imported = Import(Triangle());
    ASSERT_EQ(imported->result.status, ImportResult::Status::Imported) << imported->result.reason;
    const auto& meshes = *imported->recipe->sceneObjects->meshes;
    ASSERT_EQ(meshes.size(), 1u);
    const auto& node = *meshes[0];
    EXPECT_EQ(*node.name, "Holder");
    EXPECT_EQ(node.position, (vela::Vector3{1, 2, -3}));
    // (x, y, z, w) -> (-x, -y, z, w): the turn about Y runs the other way.
    EXPECT_NEAR(node.rotation.y, -std::sin(0.25 * M_PI), 1e-6);
    // Together with y this fixes the sign of the whole quaternion: y is negated and w is not.
    // Negating both would be the original turn again, since q and -q are the same rotation.
    EXPECT_NEAR(node.rotation.w, std::cos(0.25 * M_PI), 1e-6);

    const auto mesh = OnlyMesh(*imported);
    ASSERT_TRUE(mesh);
    // All three vertices lie at z = 0, so negating z leaves them equal (-0 compares equal to 0).
    // The node position above is what shows the negation.
    EXPECT_EQ(*mesh->vertices, (std::vector<vela::Vector3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
    // Mirroring one axis turns a triangle inside out, so the corners are listed the other way
    // round: (0, 1, 2) becomes (0, 2, 1). Without that the front face would be culled.
    EXPECT_EQ(*mesh->triangles, (std::vector<std::int32_t>{0, 2, 1}));
    // glTF's front (+Z) is the engine's -Z, towards the default camera; computed normals agree
    // with the reversed winding.
    for (const vela::Vector3& n : *mesh->normals) EXPECT_EQ(n, (vela::Vector3{0, 0, -1}));
    // Texture rows count from the other end: v = 0.25 becomes 1 - 0.25 = 0.75, and u stays as it
    // is.
    EXPECT_EQ((*mesh->uv)[2], (vela::Vector2{0, 0.75f}));
    // The document brings no normals, so the log has to say that they were made up.
    bool warned = false;
    for (const auto& e : imported->result.log) warned |= e.message.find("smooth normals were computed") != std::string::npos;
    EXPECT_TRUE(warned);
}

TEST(ImportMappingTest, StripsAndFansBecomeTriangleListsAndPointsAreLeftOut) {
    gltf::Document doc = Triangle();
    // Four indices make two strip triangles. The last index repeats vertex 0, so the three
    // vertices of the document are enough.
    doc.meshes[0].primitives[0].indices = AddAccessor<std::uint16_t>(doc, {0, 1, 2, 0}, gltf::UnsignedShort, 1);
    doc.meshes[0].primitives[0].mode = 5;  // strip: (0 1 2), then (1 0 2) as glTF orders odd triangles
    // Copied after the strip's mode and indices are set, so the points use the same data and
    // differ in mode alone. The copy is made before push_back, which may move the primitives.
    gltf::Primitive points = doc.meshes[0].primitives[0];
    points.mode = 0;
    doc.meshes[0].primitives.push_back(points);
    const auto imported = Import(doc);
    ASSERT_EQ(imported->result.status, ImportResult::Status::Imported) << imported->result.reason;
    const auto mesh = OnlyMesh(*imported);
    // Reversed: (0 2 1), and (2 0 1), the same triangle as (1 2 0).
    EXPECT_EQ(*mesh->triangles, (std::vector<std::int32_t>{0, 2, 1, 2, 0, 1}));
    // The point primitive must not leave an empty submesh behind.
    EXPECT_EQ(mesh->subMeshes->size(), 1u);
}

// Gives each vertex eight influences in two sets of four and checks which four survive. The mesh
// format holds four per vertex, so the rest are dropped and the remainder is scaled back to a sum
// of 1.
TEST(ImportMappingTest, TheStrongestFourOfEightWeightsAreKeptAndRenormalised) {
    gltf::Document doc = Triangle();
    // A reference into doc.meshes. The code below adds accessors, nodes and a skin but no mesh or
    // primitive, so it stays valid.
    auto& prim = doc.meshes[0].primitives[0];
    std::vector<std::uint8_t> j0, j1;
    std::vector<float> w0, w1;
    for (int v = 0; v < 3; ++v) {
        j0.insert(j0.end(), {0, 1, 2, 3});
        j1.insert(j1.end(), {4, 5, 6, 7});
        // The eight weights sum to 1: 0.5 in this set and 0.5 in the next. Joints 3 and 7 both
        // have 0.1, which makes a tie for the fourth place.
        w0.insert(w0.end(), {0.05f, 0.3f, 0.05f, 0.1f});
        w1.insert(w1.end(), {0.2f, 0.05f, 0.15f, 0.1f});
    }
    prim.attributes["JOINTS_0"] = AddAccessor(doc, j0, gltf::UnsignedByte, 4);
    prim.attributes["JOINTS_1"] = AddAccessor(doc, j1, gltf::UnsignedByte, 4);
    prim.attributes["WEIGHTS_0"] = AddAccessor(doc, w0, gltf::Float, 4);
    prim.attributes["WEIGHTS_1"] = AddAccessor(doc, w1, gltf::Float, 4);
    std::vector<float> ibm;
    gltf::Skin skin;
    for (int j = 0; j < 8; ++j) {
        const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        ibm.insert(ibm.end(), m, m + 16);
        gltf::Node bone;
        bone.name = "Bone" + std::to_string(j);
        doc.nodes.push_back(bone);
        // Node 0 is the mesh's own node, so joint j is node j + 1. The skin's joint list uses the
        // same numbers, while the vertex data holds j, the place in that list.
        doc.nodes[0].children.push_back(j + 1);
        skin.joints.push_back(j + 1);
    }
    // One identity matrix of 16 floats per joint, in the order of skin.joints.
    skin.inverseBindMatrices = AddAccessor(doc, ibm, gltf::Float, 16);
    // Marks the 16 components as a matrix. It changes the last accessor, so it has to follow the
    // AddAccessor call directly.
    doc.accessors.back().matrix = true;
    doc.skins.push_back(skin);
    doc.nodes[0].skin = 0;
    const auto imported = Import(doc);
    ASSERT_EQ(imported->result.status, ImportResult::Status::Imported) << imported->result.reason;
    const auto mesh = OnlyMesh(*imported);
    ASSERT_EQ(mesh->boneWeights->size(), 3u);
    const vela::BoneWeight& w = (*mesh->boneWeights)[0];
    // 0.3 (joint 1), 0.2 (joint 4), 0.15 (joint 6), 0.1 (joint 3, the first of the two 0.1s) over 0.75.
    EXPECT_EQ(w.boneIndex0, 1);
    EXPECT_EQ(w.boneIndex1, 4);
    EXPECT_EQ(w.boneIndex2, 6);
    EXPECT_EQ(w.boneIndex3, 3);
    // The kept weights sum to 0.3 + 0.2 + 0.15 + 0.1 = 0.75, so the strongest becomes 0.3 / 0.75 =
    // 0.4.
    EXPECT_NEAR(w.weight0, 0.3 / 0.75, 1e-6);
    EXPECT_NEAR(w.weight0 + w.weight1 + w.weight2 + w.weight3, 1.0, 1e-6);
    // Joints 0, 2, 5 and 7 lost their weights but stay in the skin. Bone indices are places in
    // this list, so removing an unused joint would shift the ones after it.
    EXPECT_EQ(mesh->bindposes->size(), 8u);
    const auto& skinned = *imported->recipe->sceneObjects->skinnedMeshes;
    ASSERT_EQ(skinned.size(), 1u);
    EXPECT_EQ(skinned[0]->bones->size(), 8u);
}

TEST(ImportMappingTest, AMatrixThatDoesNotDecomposeKeepsTheIdentityAndIsLogged) {
    gltf::Document doc = Triangle();
    // Column by column: the second column (0.5, 1, 0) is not perpendicular to the first (1, 0, 0),
    // and no translation, rotation and scale can give that. The last column is the translation (4,
    // 5, 6).
    doc.nodes[0].matrix = std::array<double, 16>{1, 0, 0, 0, 0.5, 1, 0, 0, 0, 0, 1, 0, 4, 5, 6, 1};  // shear
    auto imported = Import(doc);
    ASSERT_EQ(imported->result.status, ImportResult::Status::Imported) << imported->result.reason;
    const auto& node = *(*imported->recipe->sceneObjects->meshes)[0];
    // The matrix is dropped as a whole: neither its translation (4, 5, 6) nor the node's own (1,
    // 2, 3) comes through.
    EXPECT_EQ(node.position, (vela::Vector3{0, 0, 0}));
    bool logged = false;
    // Logged at the level Error although the import itself succeeds: one bad node does not stop
    // the rest.
    for (const auto& e : imported->result.log) logged |= e.level == "Error" && e.message.find("nodes[0].matrix") != std::string::npos;
    EXPECT_TRUE(logged);

    // A plain TRS matrix decomposes: translation (4, 5, 6) lands at (4, 5, -6), scale 2.
    doc.nodes[0].matrix = std::array<double, 16>{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 4, 5, 6, 1};
    // This frees the first result, and with it the recipe that node refers into, so node must not
    // be used from here on.
    imported = Import(doc);
    const auto& scaled = *(*imported->recipe->sceneObjects->meshes)[0];
    EXPECT_EQ(scaled.position, (vela::Vector3{4, 5, -6}));
    // The scale has no direction, so negating z leaves it positive on all three axes.
    EXPECT_EQ(scaled.scale, (vela::Vector3{2, 2, 2}));
}

// Materials: the base material by alpha mode and extension; glTF's packed metallic-roughness
// map converted to the channels the Lit material reads, with the factors multiplied in.
TEST(ImportMappingTest, MaterialsMapOntoTheBaseMaterialsAndTheMetallicMapIsConverted) {
    gltf::Document doc = Triangle();
    // One 2x1 texture: pixel 0 is (occlusion 10, roughness 200, metallic 100), pixel 1 (0, 0, 255).
    const std::vector<std::uint8_t> pixels = {10, 200, 100, 255, 0, 0, 255, 255};
    const auto png = vela::EncodePngRgba8(pixels, 2, 1);
    ASSERT_TRUE(png);
    gltf::Image image;
    image.name = "orm map";
    image.bytes = *png;
    doc.images.push_back(image);
    // No sampler, and image 0 as the source. All texture references below share this one texture.
    doc.textures.push_back({"", -1, 0});
    gltf::Material lit;
    lit.baseColorFactor = {0.5, 0.25, 1, 1};
    lit.metallicFactor = 0.5;
    lit.roughnessFactor = 0.5;
    lit.metallicRoughnessTexture.index = 0;
    lit.occlusionTexture.index = 0;  // packed with it
    lit.alphaMode = "MASK";
    lit.alphaCutoff = 0.3;
    lit.doubleSided = true;
    gltf::Material blend;
    blend.alphaMode = "BLEND";
    blend.baseColorTexture.index = 0;
    // Offset (0.25, 0.5), no rotation, scale (2, 3). The different numbers per axis show up a swap
    // of u and v in the expected _BaseMap_ST.
    blend.baseColorTexture.transform = gltf::TextureTransform{{0.25, 0.5}, 0, {2, 3}, std::nullopt};
    gltf::Material unlit;
    unlit.extensions = {"KHR_materials_unlit"};
    doc.materials = {lit, blend, unlit};
    doc.meshes[0].primitives[0].material = 0;
    // Gives each material a primitive of its own. The copies share the accessors of the first
    // primitive and differ in the material index.
    for (int m = 1; m < 3; ++m) {
        doc.meshes[0].primitives.push_back(doc.meshes[0].primitives[0]);
        doc.meshes[0].primitives.back().material = m;
    }
    const auto imported = Import(doc);
    ASSERT_EQ(imported->result.status, ImportResult::Status::Imported) << imported->result.reason;
    const auto& materials = *imported->recipe->materials;
    ASSERT_EQ(materials.size(), 3u);
    EXPECT_EQ(*materials[0]->name, "Lit");
    EXPECT_EQ(*materials[1]->name, "LitTransparent");
    EXPECT_EQ(*materials[2]->name, "Unlit");
    // Returns an empty optional for a missing parameter, so that a missing one cannot pass for one
    // that is set to 0, as _Cull and _Cutoff are below.
    auto floatOf = [](const kilnworks::recipe::datatypes::RecipeMaterial& in_m, const std::string& in_name) {
        for (const auto& f : *in_m.parameters->floats)
            if (*f->name == in_name) return std::optional<float>(f->value);
        return std::optional<float>();
    };
    // Follows a texture parameter to the written file: the parameter's value is an asset guid, the
    // asset with that guid has a path, and the sink holds it under "assets/". Returns an empty
    // string when the parameter or its asset is not there.
    auto textureFile = [&](const kilnworks::recipe::datatypes::RecipeMaterial& in_m, const std::string& in_name) -> std::string {
        if (!in_m.parameters->textures) return {};
        for (const auto& t : *in_m.parameters->textures)
            if (*t->name == in_name)
                for (const auto& a : *imported->recipe->assets)
                    if (*a->guid == *t->value) return "assets/" + *a->path;
        return {};
    };
    EXPECT_EQ(floatOf(*materials[0], "_Cutoff"), 0.3f);
    // Culling is 0 (off) for the double-sided material and 2 for the blended one, which keeps the
    // default of one visible side.
    EXPECT_EQ(floatOf(*materials[0], "_Cull"), 0.0f);
    // The alpha cutoff belongs to MASK; the blended material gets 0, so it discards no pixels.
    EXPECT_EQ(floatOf(*materials[1], "_Cutoff"), 0.0f);
    EXPECT_EQ(floatOf(*materials[1], "_Cull"), 2.0f);
    // The factor 0.5 is already multiplied into the pixels, so the parameter has to be 1. Leaving
    // it at 0.5 would apply it twice: 100 would end at 25 instead of 50.
    EXPECT_EQ(floatOf(*materials[0], "_Metallic"), 1.0f) << "the factor is in the map";
    EXPECT_EQ(floatOf(*materials[0], "_Smoothness"), 1.0f);

    // The converted map: metallic in R (100 * 0.5), occlusion in G (10), smoothness in A
    // (255 - 200 * 0.5).
    const std::string metal = textureFile(*materials[0], "_MetallicGlossMap");
    ASSERT_FALSE(metal.empty());
    const std::string& bytes = imported->sink.files.at(metal);
    std::vector<std::uint8_t> out;
    const vela::ImageDecodeResult decoded = vela::ImageDecoder::Decode(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), [&](int w, int h) {
            // The decoder asks for the target once it knows the size: four bytes a pixel, so 2 * 1
            // * 4 = 8 here.
            out.resize(static_cast<std::size_t>(w * h * 4));
            return out.data();
        });
    ASSERT_TRUE(decoded.Succeeded()) << decoded.message;
    EXPECT_EQ(std::vector<int>(out.begin(), out.begin() + 4), (std::vector<int>{50, 10, 0, 155}));
    // The second pixel has metallic 255 * 0.5 = 127.5, rounded up to 128, and roughness 0, which
    // is full smoothness, 255.
    EXPECT_EQ(std::vector<int>(out.begin() + 4, out.end()), (std::vector<int>{128, 0, 0, 255}));
    // Occlusion is also set as a texture of its own, although it comes from the same image as the
    // metallic map.
    EXPECT_FALSE(textureFile(*materials[0], "_OcclusionMap").empty());

    // The base colour texture of the blended material with its transform (rows flipped).
    EXPECT_EQ(imported->sink.files.at(textureFile(*materials[1], "_BaseMap")), std::string(png->begin(), png->end()));
    bool st = false;
    for (const auto& v : *materials[1]->parameters->vectors)
        if (*v->name == "_BaseMap_ST") {
            st = true;
            // The scale carries over, but v needs a new offset because rows are flipped on both
            // sides. glTF samples at 0.5 + 3 * (1 - v), and flipping the result gives 1 - 0.5 - 3
            // + 3v, so the offset is -2.5.
            EXPECT_EQ(v->value, (vela::Vector4{2, 3, 0.25f, 1 - 0.5f - 3}));
        }
    EXPECT_TRUE(st);
}

// Checks units as well as values: glTF gives angles in radians and the spot cone as a half-angle,
// while the recipe holds degrees and the full cone.
TEST(ImportMappingTest, LightsAndCamerasKeepTheirSettings) {
    gltf::Document doc = Triangle();
    gltf::Light spot;
    spot.type = "spot";
    spot.color = {1, 0.5, 0.25};
    spot.intensity = 3;
    spot.range = 12;
    spot.outerConeAngle = 0.5;
    spot.innerConeAngle = 0.25;
    doc.lights.push_back(spot);
    gltf::Camera camera;
    camera.type = "perspective";
    camera.yfov = 0.8;
    camera.znear = 0.1;
    camera.zfar = 50;
    doc.cameras.push_back(camera);
    doc.nodes[0].light = 0;  // the mesh node holds the light: it gets a child of its own
    gltf::Node cameraNode;
    cameraNode.name = "Eye";
    cameraNode.camera = 0;
    doc.nodes.push_back(cameraNode);
    // Makes the camera node (index 1) a second root; a node that no scene reaches is not part of
    // the scene.
    doc.scenes[0].nodes.push_back(1);
    const auto imported = Import(doc);
    ASSERT_EQ(imported->result.status, ImportResult::Status::Imported) << imported->result.reason;
    const auto& so = *imported->recipe->sceneObjects;
    ASSERT_EQ(so.lights->size(), 1u);
    const auto& light = *(*so.lights)[0];
    EXPECT_EQ(*light.type, "spot");
    // glTF light colours have no alpha, so the recipe's is filled with 1.
    EXPECT_EQ(light.colour, (vela::Color{1, 0.5f, 0.25f, 1}));
    EXPECT_EQ(light.intensity, 3.0f);
    EXPECT_EQ(light.range, 12.0f);
    // The outer angle is measured from the axis, so the full cone is 2 * 0.5 = 1 radian, about
    // 57.3 degrees.
    EXPECT_NEAR(light.spotAngle, 2 * 0.5 * 180 / M_PI, 1e-4);
    // The light's node is a child of the mesh object, so it moves with the node that held both in
    // glTF.
    EXPECT_EQ(light.parentId, (*so.meshes)[0]->id);
    EXPECT_EQ(imported->result.counts.lights, 1);
    ASSERT_EQ(so.cameras->size(), 1u);
    // 0.8 radians is about 45.8 degrees. yfov is the vertical angle and is not doubled, unlike the
    // spot cone.
    EXPECT_NEAR((*so.cameras)[0]->fieldOfView, 0.8 * 180 / M_PI, 1e-4);
    EXPECT_EQ((*so.cameras)[0]->farClipPlane, 50.0f);
    bool inner = false;
    // The inner cone angle is not carried over, and the log has to warn about it.
    for (const auto& e : imported->result.log) inner |= e.level == "Warning" && e.message.find("inner cone") != std::string::npos;
    EXPECT_TRUE(inner);
}

// The box's geometry compressed both ways imports to the same mesh as the plain box.
class CompressedGeometryTest : public ::testing::Test {
protected:
    // Runs before each test. It imports the plain box as the reference and reads its attributes
    // and indices as the encoders' input. A failed ASSERT here keeps the test body from running.
    void SetUp() override {
        const gltf::ReadResult read = gltf::GltfReader::ReadFile(ModelsDir() / "BoxTextured.glb");
        ASSERT_EQ(read.status, gltf::ReadResult::Status::Ok) << read.message;
        box = read.document;
        plain = Import(box);
        ASSERT_EQ(plain->result.status, ImportResult::Status::Imported) << plain->result.reason;
        // Reads through the importer's own accessor code, so strides and component types are
        // resolved before the data reaches an encoder.
        glimpse::importer::GltfAccessors acc(box);
        const gltf::Primitive& p = box.meshes[0].primitives[0];
        for (const char* name : {"POSITION", "NORMAL", "TEXCOORD_0"})
            attributes[name] = acc.ReadFloats(p.attributes.at(name), name);
        indices = acc.ReadUints(p.indices, "indices", 1);
        // Three floats to a position.
        vertexCount = attributes["POSITION"].size() / 3;
    }
    // A view over bytes appended to buffer 0.
    int AddView(gltf::Document& io_doc, const std::vector<std::uint8_t>& in_bytes) {
        std::vector<std::uint8_t>& data = io_doc.buffers[0].data;
        while (data.size() % 4) data.push_back(0);
        gltf::BufferView view;
        view.buffer = 0;
        // Read before the bytes are inserted: the size at this point is where they will start.
        view.byteOffset = data.size();
        view.byteLength = in_bytes.size();
        data.insert(data.end(), in_bytes.begin(), in_bytes.end());
        io_doc.bufferViews.push_back(view);
        return static_cast<int>(io_doc.bufferViews.size()) - 1;
    }
    // Compares vertices, normals and texture coordinates exactly and in order, so the compression
    // has to be lossless and keep the vertex order. Triangles may start at another corner, but
    // must come in the same order.
    void ExpectSameMesh(const Imported& in_imported) {
        ASSERT_EQ(in_imported.result.status, ImportResult::Status::Imported) << in_imported.result.reason;
        const auto a = OnlyMesh(*plain);
        const auto b = OnlyMesh(in_imported);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(*a->vertices, *b->vertices);
        EXPECT_EQ(*a->normals, *b->normals);
        EXPECT_EQ(*a->uv, *b->uv);
        // The index codec may rotate a triangle's corners (same winding): compare rotated so that
        // each starts at its smallest index.
        auto canonical = [](std::vector<std::int32_t> t) {
            // Turns each triangle until its smallest index is first: (5, 2, 7) becomes (2, 7, 5).
            // Rotating keeps the winding; sorting the three would hide a flipped triangle. The
            // loop ends because the smallest index reaches the front within two turns.
            for (std::size_t i = 0; i + 2 < t.size(); i += 3)
                while (t[i] > t[i + 1] || t[i] > t[i + 2]) std::rotate(t.begin() + static_cast<std::ptrdiff_t>(i),
                                                                      t.begin() + static_cast<std::ptrdiff_t>(i + 1),
                                                                      t.begin() + static_cast<std::ptrdiff_t>(i + 3));
            return t;
        };
        EXPECT_EQ(canonical(*a->triangles), canonical(*b->triangles));
    }
    // The document as read. Tests change a copy and leave this one as the source of the
    // uncompressed bytes.
    gltf::Document box;
    std::unique_ptr<Imported> plain;
    std::map<std::string, std::vector<float>> attributes;
    std::vector<std::uint32_t> indices;
    std::size_t vertexCount = 0;
};

TEST_F(CompressedGeometryTest, DracoPrimitivesAreDecoded) {
    gltf::Document doc = box;
    // Filled by the encoder with the id of each attribute inside the payload. The extension needs
    // this map to match glTF's names to the decoded attributes.
    std::map<std::string, int> ids;
    const std::vector<std::uint8_t> payload =
        gltf::EncodeDraco(vertexCount, indices, attributes, {{"POSITION", 3}, {"NORMAL", 3}, {"TEXCOORD_0", 2}}, ids);
    ASSERT_FALSE(payload.empty());
    gltf::Primitive& p = doc.meshes[0].primitives[0];
    // AddView changes buffers and views, not meshes, so p stays valid across the call.
    p.draco = gltf::DracoCompression{AddView(doc, payload), ids};
    // The accessors describe the decoded data only: no buffer views of their own.
    for (const auto& [name, index] : p.attributes) doc.accessors[static_cast<std::size_t>(index)].bufferView = -1;
    // With the views gone, an importer that ignored the extension could not read the plain data
    // and pass by accident.
    doc.accessors[static_cast<std::size_t>(p.indices)].bufferView = -1;
    doc.extensionsRequired = {"KHR_draco_mesh_compression"};
    ExpectSameMesh(*Import(doc));

    // A damaged payload fails the import, naming the primitive.
    doc.buffers[0].data.resize(doc.bufferViews.back().byteOffset + payload.size() / 2);
    // The view is cut to the same half as the buffer, so it still lies within it and the fault is
    // found in the payload, not in the view's range.
    doc.bufferViews.back().byteLength = payload.size() / 2;
    const auto broken = Import(doc);
    EXPECT_EQ(broken->result.status, ImportResult::Status::Failed);
    EXPECT_NE(broken->result.reason.find("meshes[0].primitives[0].extensions.KHR_draco_mesh_compression"), std::string::npos)
        << broken->result.reason;
}

TEST_F(CompressedGeometryTest, MeshoptBufferViewsAreDecoded) {
    gltf::Document doc = box;
    // compress below changes accessors and views but no primitive, so the accessor numbers read
    // from p stay right.
    const gltf::Primitive& p = doc.meshes[0].primitives[0];
    // Every attribute view and the index view replaced by a compressed one.
    auto compress = [&](int in_accessor, const std::string& in_mode) {
        gltf::Accessor& acc = doc.accessors[static_cast<std::size_t>(in_accessor)];
        const gltf::BufferView original = doc.bufferViews[static_cast<std::size_t>(acc.bufferView)];
        const std::size_t elementSize = static_cast<std::size_t>(gltf::ComponentSize(acc.componentType) * acc.components);
        // A byteStride of 0 means tightly packed, so the stride is the element size, for instance
        // 12 for three floats.
        const std::size_t stride = original.byteStride ? original.byteStride : elementSize;
        std::vector<std::uint8_t> raw(acc.count * stride);
        // Copies from the untouched box, beginning at the accessor's first element; that is why
        // the accessor's byteOffset becomes 0 below.
        std::memcpy(raw.data(), box.buffers[0].data.data() + original.byteOffset + acc.byteOffset, raw.size());
        if (in_mode == "TRIANGLES") {  // meshopt index data is 4 bytes an index here
            std::vector<std::uint32_t> wide(acc.count);
            for (std::size_t i = 0; i < acc.count; ++i) wide[i] = indices[i];
            raw.assign(reinterpret_cast<const std::uint8_t*>(wide.data()), reinterpret_cast<const std::uint8_t*>(wide.data()) + wide.size() * 4);
            // Has to change along with the data: the bytes are now four to an index, and reading
            // them as a narrower type would give wrong indices.
            acc.componentType = gltf::UnsignedInt;
        }
        const std::size_t s = in_mode == "TRIANGLES" ? 4 : stride;
        const std::vector<std::uint8_t> packed = gltf::EncodeMeshopt(raw, acc.count, s, in_mode);
        const int view = AddView(doc, packed);
        // Taken after AddView, since adding a view may move the others and leave an older
        // reference dangling.
        gltf::BufferView& v = doc.bufferViews[static_cast<std::size_t>(view)];
        // Records where the packed bytes lie, so it has to be filled before the next line
        // overwrites byteLength.
        v.meshopt = gltf::MeshoptCompression{0, v.byteOffset, v.byteLength, s, acc.count, in_mode, "NONE"};
        // The outer view describes the decoded data: count * stride bytes, not the packed size.
        v.byteLength = acc.count * s;
        // Index views carry no stride in glTF, so it is left at 0 for them.
        v.byteStride = in_mode == "TRIANGLES" ? 0 : s;
        acc.bufferView = view;
        acc.byteOffset = 0;
    };
    for (const auto& [name, index] : p.attributes) compress(index, "ATTRIBUTES");
    compress(p.indices, "TRIANGLES");
    doc.extensionsRequired = {"EXT_meshopt_compression"};
    ExpectSameMesh(*Import(doc));
}

// A whole turn about Y in four linear keys: the Euler keys never jump by 360 degrees and the
// recipe's curve gives the glTF rotation at any time.
TEST(ImportMappingTest, RotationsAreResampledIntoUnwrappedEulerKeys) {
    glimpse::importer::SampledChannel channel;
    channel.interpolation = "LINEAR";
    channel.components = 4;
    for (int k = 0; k <= 4; ++k) {
        // Half-angles run in steps of 45 degrees, so the turn itself, a * 2, goes up 90 degrees
        // with each key.
        const double a = k * 0.5 * M_PI / 2;  // 0, 90, 180, 270, 360 degrees: half-angles
        channel.times.push_back(static_cast<float>(k));
        const double tilt = 0.3;  // and a steady tilt about X, so that all three angles move
        // The tilt, 0.3 radians or about 17.2 degrees, is applied first and the turn about Y after
        // it, so the tilted axis is carried round.
        const vela::Quaternion q = vela::Quaternion::AngleAxis(static_cast<float>(a * 2 * 180 / M_PI), {0, 1, 0}) *
                                   vela::Quaternion::AngleAxis(static_cast<float>(tilt * 180 / M_PI), {1, 0, 0});
        channel.values.insert(channel.values.end(), {q.x, q.y, q.z, q.w});
    }
    ASSERT_TRUE(channel.Check().empty()) << channel.Check();
    const auto tracks = glimpse::importer::RotationTracks(channel);
    // One track per Euler angle, in the order x, y, z.
    ASSERT_EQ(tracks.size(), 3u);
    // The turn runs at 90 degrees a second: no pair of keys may turn faster (a wrap would).
    for (const auto& t : tracks)
        for (std::size_t i = 1; i < t.keys.size(); ++i) {
            const float seconds = (t.keys[i].timeMillis - t.keys[i - 1].timeMillis) / 1000.0f;
            // Allows 91 instead of 90 degrees a second for rounding, as key times are whole
            // milliseconds. A wrap from 360 to 0 between close keys would be far above it. Two
            // keys at the same millisecond would need equal values.
            EXPECT_LE(std::abs(t.keys[i].value - t.keys[i - 1].value), 91.0f * seconds) << t.axis << " key " << i;
        }
    // The Y angle covers the full turn from first to last key instead of ending where it began.
    // Its sign depends on the frame change, so the absolute value is compared.
    EXPECT_NEAR(std::abs(tracks[1].keys.back().value - tracks[1].keys.front().value), 360.0f, 0.01f);
    using kilnworks::common::AnimationCurves;
    // The step is chosen to miss the source keys: after 0 no sample falls on a whole second, so
    // the values between the keys are tested.
    for (double time = 0; time <= 4.0; time += 0.0123) {
        float euler[3];
        for (int axis = 0; axis < 3; ++axis) {
            const auto& keys = tracks[static_cast<std::size_t>(axis)].keys;
            // Ends as the first key not earlier than ms, so the segment runs from k - 1 to k.
            // Before the first key and after the last one the end value holds.
            std::size_t k = 0;
            const auto ms = static_cast<std::int32_t>(std::lround(time * 1000));
            while (k < keys.size() && keys[k].timeMillis < ms) ++k;
            if (k == 0) euler[axis] = keys.front().value;
            else if (k == keys.size()) euler[axis] = keys.back().value;
            else
                euler[axis] = AnimationCurves::InterpolateTimedCurveWithTangents(
                    keys[k - 1].value, keys[k - 1].timeMillis / 1000.0f, keys[k - 1].outTangent, keys[k].inTangent, keys[k].value,
                    keys[k].timeMillis / 1000.0f, static_cast<float>(time));
        }
        const std::vector<double> ref = channel.Sample(time);
        // Brings the reference into the engine's frame with the same sign change as a node's
        // rotation: x and y negated, z and w kept.
        const vela::Quaternion expected{static_cast<float>(-ref[0]), static_cast<float>(-ref[1]), static_cast<float>(ref[2]),
                                        static_cast<float>(ref[3])};
        // Compares the rotations by the angle between them, in degrees, because different Euler
        // angles can describe the same rotation.
        EXPECT_LE(vela::Quaternion::Angle(vela::Quaternion::Euler(euler[0], euler[1], euler[2]), expected), 0.5f) << "at " << time;
    }
}

namespace framing {

using glimpse::importer::ViewerFraming;

// A mesh whose bounds are the box from in_min to in_max (glTF frame), on one node.
gltf::Document Box(std::array<float, 3> in_min, std::array<float, 3> in_max) {
    gltf::Document doc;
    doc.version = "2.0";
    std::vector<float> corners;
    // The bits of k choose each corner: bit 0 is x, bit 1 is y, bit 2 is z. For k = 5 (binary 101)
    // that is max x, min y, max z.
    for (int k = 0; k < 8; ++k)
        for (int c = 0; c < 3; ++c) corners.push_back((k >> c) & 1 ? in_max[static_cast<std::size_t>(c)] : in_min[static_cast<std::size_t>(c)]);
    gltf::Primitive prim;
    prim.attributes["POSITION"] = AddAccessor<float>(doc, corners, gltf::Float, 3);
    // Two triangles are enough for a mesh. They use corner 0 (all minimum) and corner 7 (all
    // maximum), so the bounds are the full box even counting only the vertices in use.
    prim.indices = AddAccessor<std::uint16_t>(doc, {0, 1, 2, 5, 6, 7}, gltf::UnsignedShort, 1);
    doc.meshes.push_back({"Box", {prim}, 0});
    // Keeps the default transform, so the mesh's bounds are the scene's bounds.
    gltf::Node node;
    node.mesh = 0;
    doc.nodes.push_back(node);
    doc.scenes.push_back({"", {0}});
    doc.scene = 0;
    return doc;
}

// Reads one number from the settings, or one axis of a vector when in_axis is not null.
double Setting(const vela::JsonValue& in_settings, const char* in_key, const char* in_axis) {
    const vela::JsonValue* value = in_settings.Find(in_key);
    if (!value) {
        // ADD_FAILURE marks the test as failed and goes on. The fatal ASSERT macros cannot be used
        // here because the function returns a value.
        ADD_FAILURE() << "ViewerScene.json has no " << in_key;
        return 0;
    }
    return in_axis ? value->Find(in_axis)->AsDouble() : value->AsDouble();
}

}  // namespace framing

// The fit frames the scene for the viewer's default camera, whatever its shape: centred on the
// orbit target, its nearest face filling (at most) the set share of the view, no taller than twice
// the target's height (so never below the floor), and never closer than half the distance.
TEST(ImportMappingTest, TheFitFramesTheSceneForTheViewersDefaultCamera) {
    using F = glimpse::importer::ViewerFraming;
    // The numbers are the viewer's own scene settings.
    const vela::JsonValue settings =
        vela::JsonValue::Parse(ReadBytes(fs::path(GLIMPSE_CONTENT_DIR) / "resources" / "ViewerScene.json"));
    EXPECT_EQ(framing::Setting(settings, "cameraRigPosition", "x"), F::TargetX);
    EXPECT_EQ(framing::Setting(settings, "cameraRigPosition", "y"), F::TargetY);
    EXPECT_EQ(framing::Setting(settings, "cameraRigPosition", "z"), F::TargetZ);
    EXPECT_EQ(framing::Setting(settings, "cameraLocalPosition", "x"), 0.0);
    EXPECT_EQ(framing::Setting(settings, "cameraLocalPosition", "y"), 0.0);
    // The camera sits at -Distance on z from the rig and looks along +z at the target, so the face
    // nearest to it is the one with the lowest z.
    EXPECT_EQ(framing::Setting(settings, "cameraLocalPosition", "z"), -F::Distance);
    EXPECT_EQ(framing::Setting(settings, "cameraOverridesFov", nullptr), F::FieldOfView);

    // The largest half-size, at distance 1 from the camera, that the fit may fill: the tangent of
    // half the field of view times the fill share.
    const double view = F::Fill * std::tan(F::FieldOfView / 2 * M_PI / 180);
    // Names the rule that decides the scale of a case. The other rules hold too, but leave room.
    enum class Limit { View, Height, Nearness };
    const struct {
        const char* name;
        std::array<float, 3> min, max;
        Limit limit;
    } cases[] = {
        {"a wide box off the origin", {10, -3, 2}, {14, -2, 3}, Limit::View},
        {"a flat, wide panel", {-2, -0.5f, 0}, {2, 0.5f, 0}, Limit::View},
        {"a tall figure", {-0.3f, 0, -0.1f}, {0.3f, 3, 0.1f}, Limit::Height},
        {"a long rod pointing at the camera", {-0.01f, -0.01f, -5}, {0.01f, 0.01f, 5}, Limit::Nearness},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto imported = Import(framing::Box(c.min, c.max), true);
        ASSERT_EQ(imported->result.status, ImportResult::Status::Imported) << imported->result.reason;
        // The fit is not baked into the mesh: it is the scale and position of the first basic
        // node, the root above the scene.
        const auto& root = *(*imported->recipe->sceneObjects->basicNodes)[0];
        // The scale has to be uniform, or the fit would distort the model.
        EXPECT_EQ(root.scale.x, root.scale.y);
        EXPECT_EQ(root.scale.x, root.scale.z);
        const double s = root.scale.x;
        // The fitted box in the engine frame (z negated).
        std::array<double, 3> lo, hi;
        for (int k = 0; k < 3; ++k) {
            // Negating z swaps its ends: a box from z = 2 to 3 runs from -3 to -2 in the engine.
            // Taking the maximum for the low end keeps lo below hi.
            const double a = k == 2 ? -c.max[2] : c.min[static_cast<std::size_t>(k)];
            const double b = k == 2 ? -c.min[2] : c.max[static_cast<std::size_t>(k)];
            const double offset = k == 0 ? root.position.x : k == 1 ? root.position.y : root.position.z;
            lo[static_cast<std::size_t>(k)] = a * s + offset;
            hi[static_cast<std::size_t>(k)] = b * s + offset;
        }
        EXPECT_NEAR((lo[0] + hi[0]) / 2, F::TargetX, 1e-5);
        EXPECT_NEAR((lo[1] + hi[1]) / 2, F::TargetY, 1e-5);
        EXPECT_NEAR((lo[2] + hi[2]) / 2, F::TargetZ, 1e-5);
        EXPECT_GE(lo[1], -1e-5) << "below the floor";
        // How much of the view the nearest face takes, from the camera at the target - Distance.
        const double nearest = lo[2] - (F::TargetZ - F::Distance);
        // Holds for all cases: the near face may not come closer than this share of the camera
        // distance. It also keeps the division below away from zero.
        EXPECT_GE(nearest, F::NearestFace * F::Distance - 1e-5);
        // The box is centred on the target, so hi minus the target is half its size. The larger of
        // width and height counts, against one limit for both, and dividing by the distance makes
        // it comparable with view.
        const double seen = std::max(hi[0] - F::TargetX, hi[1] - F::TargetY) / nearest;
        EXPECT_LE(seen, view + 1e-5);
        // The checks above are upper or lower bounds that a model fitted far too small would also
        // pass. Here the limit expected for the case has to be reached exactly.
        switch (c.limit) {
        case Limit::View: EXPECT_NEAR(seen, view, 1e-5); break;
        // Centred at TargetY with its foot at 0, the model is exactly 2 * TargetY high.
        case Limit::Height: EXPECT_NEAR(lo[1], 0.0, 1e-5) << "a tall model stands on the floor"; break;
        // The rod reaches 5 units either way, so its near face is at Distance - 5 * s. Its tiny
        // width would allow a scale that pushes it past the camera; this limit stops it first.
        case Limit::Nearness: EXPECT_NEAR(nearest, F::NearestFace * F::Distance, 1e-5); break;
        }
        bool logged = false;
        for (const auto& e : imported->result.log)
            logged |= e.level == "Log" && e.message.find("Fitted the scene to the viewer's default framing") != std::string::npos;
        EXPECT_TRUE(logged);
    }
}

}  // namespace
}  // namespace importertest

namespace importertest {
namespace {

// The materials are made after the fit and the animations (they wait for the converted maps),
// yet the log reads and the first fault is reported as if they came first.
TEST(ImportMappingTest, MaterialsLogAndFailBeforeTheFitAndTheAnimations) {
    // Builds a document with one texture and one animation sampler, so index 0 is valid for both
    // arguments and any other index is a fault in the material or in the animation.
    auto make = [](int in_texture, int in_sampler) {
        gltf::Document doc = Triangle();
        const auto png = vela::EncodePngRgba8(std::vector<std::uint8_t>{1, 2, 3, 255}, 1, 1);
        gltf::Image image;
        image.bytes = *png;
        doc.images.push_back(image);
        // The unsupported wrap mode is there to make the material write a message to the log.
        doc.samplers.push_back({-1, -1, 33071, 33071});  // clamped: the recipe cannot hold it
        doc.textures.push_back({"", 0, 0});
        gltf::Material m;
        m.baseColorTexture.index = in_texture;
        doc.materials = {m};
        doc.meshes[0].primitives[0].material = 0;
        gltf::Animation anim;
        anim.name = "Morph";
        // Two keys, at 0 and 1 second, with one weight each.
        anim.samplers.push_back({AddAccessor<float>(doc, {0, 1}, gltf::Float, 1), AddAccessor<float>(doc, {0, 1}, gltf::Float, 1), "LINEAR"});
        // Targets node 0, whose mesh has no morph targets, so the channel yields a message about
        // the weights.
        anim.channels.push_back({in_sampler, 0, "weights"});
        doc.animations.push_back(anim);
        return doc;
    };
    {
        const auto imported = Import(make(0, 0), true);
        ASSERT_EQ(imported->result.status, ImportResult::Status::Imported) << imported->result.reason;
        const auto& log = imported->result.log;
        // Gives the place of the first message with this text, or -1 when there is none.
        auto at = [&](std::string_view in_text) {
            for (std::size_t i = 0; i < log.size(); ++i)
                if (log[i].message.find(in_text) != std::string::npos) return static_cast<int>(i);
            return -1;
        };
        const int material = at("wrap modes"), fit = at("Fitted the scene"), weights = at("morph target weights"),
                  resampled = at("were resampled");
        // Checking the first place is enough: each one after it has to be greater, so a missing
        // message, at -1, breaks the chain.
        ASSERT_GE(material, 0);
        EXPECT_LT(material, fit);
        EXPECT_LT(fit, weights);
        EXPECT_LT(weights, resampled);
    }
    {
        // A material fault and an animation fault: the material's is the one reported.
        const auto imported = Import(make(3, 9), true);
        ASSERT_EQ(imported->result.status, ImportResult::Status::Failed);
        EXPECT_NE(imported->result.reason.find("texture 3 does not exist"), std::string::npos) << imported->result.reason;
        // The reason for the failure is also the last entry of the log.
        EXPECT_EQ(imported->result.log.back().message, imported->result.reason);
        // The fit's message must not appear, since in the order the log presents, the material
        // failed before the fit.
        for (const auto& e : imported->result.log) EXPECT_EQ(e.message.find("Fitted the scene"), std::string::npos);
    }
    {
        // The animation's fault alone is still reported.
        const auto imported = Import(make(0, 9), true);
        ASSERT_EQ(imported->result.status, ImportResult::Status::Failed);
        EXPECT_NE(imported->result.reason.find("sampler 9 does not exist"), std::string::npos) << imported->result.reason;
    }
}

}  // namespace
}  // namespace importertest
