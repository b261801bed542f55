// `glimpse scene` prints every value each material slot holds, with its textures named by
// where they came from.
#include <gtest/gtest.h>

#include "common/StringExtensions.h"
#include "platform/io/JsonValue.h"
#include "RecipeMaterialTableTestSupport.h"
#include "support/GlimpseRun.h"

namespace viewertest {
namespace {

using kilnworks::common::extensions::StringExtensions;

// Runs the program's scene command on a recipe and checks the JSON it prints for each material
// slot of one mesh. The recipe and its image go to a temporary folder, the printed text is parsed
// into one document, and the helpers find the mesh's node in it and turn arrays into comparable
// numbers. The exit code has to be checked before parsing, since a failed run need not print JSON.
// What the helpers return as pointers refers into that document, which must outlive them.
std::string RunScene(const TempFolder& in_folder, const fs::path& in_recipe, int& out_exitCode) {
    const glimpsetest::GlimpseRun run = glimpsetest::RunGlimpse("scene " + glimpsetest::Quote(in_recipe), in_folder.Path());
    out_exitCode = run.exitCode;
    return run.out;
}

const vela::JsonValue* FindNode(const vela::JsonValue& in_node, std::string_view in_name) {
    // The node itself is tested before its children, depth first, so the first of several equal
    // names wins. Both "name" and "children" must be present on each node visited, leaves
    // included, because the results are dereferenced unchecked.
    if (in_node.Find("name")->AsString() == in_name) return &in_node;
    for (const auto& child : in_node.Find("children")->AsArray())
        if (const auto* found = FindNode(child, in_name)) return found;
    return nullptr;
}

std::vector<double> Numbers(const vela::JsonValue& in_array) {
    std::vector<double> out;
    // Whole numbers are read as doubles too, so a printed 1 compares equal to 1.0.
    for (const auto& v : in_array.AsArray()) out.push_back(v.AsDouble());
    return out;
}

TEST(SceneDumpMaterials, EachSlotListsItsShaderTexturesFloatsVectorsAndColours) {
    TempFolder folder;
    const std::vector<std::uint8_t> png = CheckerPngBytes();
    folder.Write("assets/faces/checker.png", std::string(png.begin(), png.end()));
    // The same image bytes serve as file and as inline data, so differences in the dump come from
    // how a texture is stored.
    const std::string inlinePng = StringExtensions::EncodeToBase64String(png);
    // The textures cover a file, a built-in, an inline image and an inline cubemap. The middle
    // material's GUID is missing from the materials list on purpose.
    const fs::path recipe = folder.Write("recipe_default.json", R"({
      "sceneObjects": {"meshes": [{"name": "Box", "id": 2, "parentId": -1, "meshAsset": ")" + GuidText(1) + R"(",
                                   "materials": [")" + GuidText(50) + R"(", ")" + GuidText(99) + R"(", ")" + GuidText(51) + R"("]}]},
      "materials": [
        {"guid": ")" + GuidText(50) + R"(", "name": "Painted Wood", "parameters": {
           "textures": [{"name": "_MainTex", "value": ")" + GuidText(20) + R"("},
                        {"name": "_BumpMap", "value": ")" + GuidText(21) + R"("},
                        {"name": "_OcclusionMap", "value": ")" + GuidText(22) + R"("}],
           "floats": [{"name": "_Glossiness", "value": 0.125}],
           "vectors": [{"name": "_Color", "value": {"x": 1, "y": 0.5, "z": 0.25, "w": 1}},
                       {"name": "_BaseMap_ST", "value": {"x": 2, "y": 2, "z": 0, "w": 0}}]}},
        {"guid": ")" + GuidText(51) + R"(", "name": "Glass", "parameters": {
           "textures": [{"name": "_BaseMap", "value": ")" + GuidText(23) + R"("}]}}],
      "assets": [
        {"guid": ")" + GuidText(1) + R"(", "path": "Quad", "storageType": "File"},
        {"guid": ")" + GuidText(20) + R"(", "path": "faces/checker.png", "storageType": "File"},
        {"guid": ")" + GuidText(21) + R"(", "path": "Textures/FlatNormal", "storageType": "BuiltIn"},
        {"guid": ")" + GuidText(22) + R"(", "rawData": ")" + inlinePng + R"(", "storageType": "Inline"},
        {"guid": ")" + GuidText(23) + R"(", "rawData": ")" + inlinePng + R"(", "storageType": "Inline",
         "assetType": "image|cubemap"}]})");
    // Starts as a failure, so a code that was never filled in cannot pass for success.
    int exitCode = -1;
    const std::string out = RunScene(folder, recipe, exitCode);
    ASSERT_EQ(exitCode, 0) << out;
    const vela::JsonValue doc = vela::JsonValue::Parse(out);
    const vela::JsonValue* box = FindNode(*doc.Find("root"), "Box");
    ASSERT_TRUE(box);
    const vela::JsonValue* renderer = nullptr;
    for (const auto& c : box->Find("components")->AsArray())
        if (c.Find("type")->AsString() == "MeshRenderer") renderer = &c;
    ASSERT_TRUE(renderer);
    const auto& slots = renderer->Find("materials")->AsArray();
    // The unknown material keeps its slot, so Glass stays at index 2 and does not move up.
    ASSERT_EQ(slots.size(), 3u);
    EXPECT_TRUE(slots[1].IsNull());  // a GUID the recipe does not list

    const vela::JsonValue& wood = slots[0];
    EXPECT_EQ(wood.Find("name")->AsString(), "Painted Wood");  // no binding: the default material, Lit
    EXPECT_EQ(wood.Find("shader")->AsString(), "Lit");  // the base material it was copied from
    const vela::JsonValue& textures = *wood.Find("textures");
    // The recipe calls this texture _MainTex; the dump lists it under the shader's own name. In
    // the same way _Glossiness comes out as _Smoothness and _Color as _BaseColor.
    const vela::JsonValue& baseMap = *textures.Find("_BaseMap");
    EXPECT_EQ(baseMap.Find("name")->AsString(), "checker.png");
    EXPECT_EQ(baseMap.Find("width")->AsInt(), 64);
    EXPECT_EQ(baseMap.Find("height")->AsInt(), 64);
    EXPECT_EQ(baseMap.Find("kind")->AsString(), "2d");
    EXPECT_EQ(textures.Find("_BumpMap")->Find("name")->AsString(), "Textures/FlatNormal");
    // Inline data has no path to be named by, so its GUID is used instead.
    EXPECT_EQ(textures.Find("_OcclusionMap")->Find("name")->AsString(), "inline:" + GuidText(22));
    // A texture property that was never set is printed as null and not left out.
    EXPECT_TRUE(textures.Find("_EmissionMap")->IsNull());
    EXPECT_EQ(wood.Find("floats")->Find("_Smoothness")->AsDouble(), 0.125);
    EXPECT_EQ(wood.Find("floats")->Find("_Metallic")->AsDouble(), 0.0);  // declared, untouched
    // The recipe gives this as a vector, yet it is listed among the colours, with x, y, z, w in
    // order: 1, 0.5, 0.25, 1. _BaseMap_ST stays among the vectors.
    EXPECT_EQ(Numbers(*wood.Find("colors")->Find("_BaseColor")), (std::vector<double>{1, 0.5, 0.25, 1}));
    EXPECT_EQ(Numbers(*wood.Find("vectors")->Find("_BaseMap_ST")), (std::vector<double>{2, 2, 0, 0}));
    // The recipe's own name must not appear beside the translated one.
    EXPECT_FALSE(wood.Find("colors")->Find("_Color"));

    const vela::JsonValue& glass = slots[2];
    EXPECT_EQ(glass.Find("shader")->AsString(), "Glass");
    const vela::JsonValue& cube = *glass.Find("textures")->Find("_BaseMap");
    EXPECT_EQ(cube.Find("kind")->AsString(), "cube");
    // A face is a quarter as wide as the 64-pixel image it was cut from: 64 / 4 = 16.
    EXPECT_EQ(cube.Find("width")->AsInt(), 16);
    EXPECT_TRUE(glass.Find("textures")->Find("_NextMap")->IsNull());
    EXPECT_EQ(glass.Find("floats")->Find("_Lerp")->AsDouble(), 0.0);
}

}  // namespace
}  // namespace viewertest
