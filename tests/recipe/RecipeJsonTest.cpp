// Reading and writing whole recipe documents.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "recipe/RecipeJson.h"

using namespace kilnworks::recipe;
using namespace kilnworks::recipe::datatypes;

namespace {

// Checks how RecipeJson turns text into a tree of recipe records and back. The reading tests cover
// missing keys, list kinds, enumerations, key case, error messages and special float values,
// following the tree's pointers and optional lists to the member in question. Failed reads surface
// as vela::JsonReadError, whose message ErrorOf hands back for comparison. RichRecipe builds a
// tree in memory for the round trip, which writes it, reads it back and writes it again.
std::shared_ptr<Recipe> Read(std::string_view in_json) { return RecipeJson::FromJson(in_json); }

// Reads for the sake of the exception and returns its message. A read that succeeds gives "(no
// error)", so an expected failure that does not happen shows up as a text mismatch. Exceptions of
// unrelated types pass through and fail the calling test.
std::string ErrorOf(std::string_view in_json) {
    try {
        Read(in_json);
    } catch (const vela::JsonReadError& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(RecipeJson, MissingKeysKeepTheInitialValues) {
    // The empty objects still create one record per list, so the values below come from the
    // records' own initialisers.
    const auto r = Read(R"({"sceneObjects":{
        "basicNodes":[{}], "meshes":[{}], "lights":[{}], "skinnedMeshes":[{}],
        "genericReflectionProbes":[{}]},
        "glassMultiPanels":[{}], "assets":[{}], "animations":[{}], "materials":[{}]})");
    const auto& node = *r->sceneObjects->basicNodes->at(0);
    EXPECT_EQ(node.parentId, 0);
    // Missing scale and rotation stay all zero; the reader does not fill in unit scale or the
    // identity rotation (0, 0, 0, 1).
    EXPECT_EQ(node.scale, (vela::Vector3{0, 0, 0}));
    EXPECT_EQ(node.rotation, (vela::Quaternion{0, 0, 0, 0}));
    EXPECT_TRUE(node.isEnabled);
    EXPECT_FALSE(node.name.has_value());
    const auto& mesh = *r->sceneObjects->meshes->at(0);
    // This mask is unsigned, so all 32 bits set reads as 2^32 - 1 = 4294967295. The light's mask
    // below is signed and shows the same bits as -1.
    EXPECT_EQ(mesh.renderingLayerMask, 4294967295u);
    EXPECT_TRUE(mesh.isEnabled);
    // A list whose key is missing stays unset, which is different from being present and empty.
    EXPECT_FALSE(mesh.materials.has_value());
    EXPECT_EQ(r->sceneObjects->lights->at(0)->lightlayersMask, -1);
    EXPECT_FALSE(r->sceneObjects->lights->at(0)->shape);
    EXPECT_EQ(r->sceneObjects->skinnedMeshes->at(0)->rootBone, 0);
    EXPECT_EQ(r->sceneObjects->genericReflectionProbes->at(0)->type,
              RecipeReflectionProbeGeneric::Type::Planar);
    // The initial id here is -1, while parentId and rootBone start at 0, so code cannot use one
    // value to test for "not given" everywhere.
    EXPECT_EQ(r->glassMultiPanels->at(0)->applyToId, -1);
    EXPECT_EQ(r->assets->at(0)->storageType, RecipeAssetStorageType::File);
    EXPECT_EQ(r->animations->at(0)->wrapMode, RecipeAnimationWrapMode::Once);
    EXPECT_FALSE(r->animations->at(0)->markers.has_value());
    EXPECT_FALSE(r->materials->at(0)->parameters);
    EXPECT_FALSE(r->sceneObjects->cameras.has_value());
    EXPECT_FALSE(r->postProcess);
    // Text alone brings no base path, so asset paths stay relative until SetBasePath is called on
    // the table.
    EXPECT_EQ(r->AssetTable().GetBasePath(), "");
    EXPECT_FALSE(r->Name().has_value());
}

TEST(RecipeJson, EntriesAreBuiltAsTheirListsKind) {
    // The first mesh carries the keys of a skinned mesh but still becomes a plain RecipeMesh: the
    // list decides the type, not the keys found in an entry. The extra keys do not make the read
    // fail.
    const auto r = Read(R"({"sceneObjects":{"meshes":[{"bones":[1],"rootBone":4}],
        "skinnedMeshes":[{"rootBone":4,"bones":[1,2]}],
        "reflectionProbes":[{"size":{"x":1}}],"planarReflectionProbes":[{"weight":0.5}]}})");
    const auto& so = *r->sceneObjects;
    EXPECT_EQ(so.meshes->at(0)->GetTypeFullName(), "kilnworks.recipe.datatypes.RecipeMesh");
    EXPECT_EQ(so.skinnedMeshes->at(0)->bones, (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(so.reflectionProbes->at(0)->size.x, 1.0f);
    EXPECT_EQ(so.planarReflectionProbes->at(0)->weight, 0.5f);
    EXPECT_EQ(so.planarReflectionProbes->at(0)->GetTypeFullName(),
              "kilnworks.recipe.datatypes.RecipePlanarReflectionProbe");
}

TEST(RecipeJson, EnumerationsByNumberAndByName) {
    // Names match in either case, and numbers match by value: 1.0 has no fractional part and so
    // counts as 1.
    for (const char* storage : {R"("URL")", "1", R"("url")", "1.0"}) {
        const auto r = Read(std::string(R"({"assets":[{"storageType":)") + storage + "}]}");
        EXPECT_EQ(r->assets->at(0)->storageType, RecipeAssetStorageType::URL) << storage;
    }
    for (const char* type : {R"("Cube")", "1"}) {
        const auto r = Read(std::string(R"({"sceneObjects":{"genericReflectionProbes":[{"type":)") +
                            type + "}]}}");
        EXPECT_EQ(r->sceneObjects->genericReflectionProbes->at(0)->type,
                  RecipeReflectionProbeGeneric::Type::Cube);
    }
    EXPECT_EQ(Read(R"({"animations":[{"wrapMode":"PingPong"}]})")->animations->at(0)->wrapMode,
              RecipeAnimationWrapMode::PingPong);
    // An unknown name stops the read instead of falling back to Once, and the index in the message
    // counts from 0, so it points at the second animation.
    EXPECT_EQ(ErrorOf(R"({"animations":[{},{"wrapMode":"Bounce"}]})"),
              "animations[1].wrapMode: unknown enumeration name \"Bounce\"");
}

TEST(RecipeJson, KeysDifferingInCaseAndPrecedence) {
    // "ID" and "id" both address the same member, and no error is raised for the pair. The kept
    // value is 6, from the key that has the exact spelling and also comes last.
    const auto r = Read(R"({"SCENEOBJECTS":{"Meshes":[{"ID":5,"id":6,"PARENTID":-1,
        "isenabled":false,"Position":{"X":1,"y":2,"Z":3}}]},"Version":4})");
    const auto& mesh = *r->sceneObjects->meshes->at(0);
    EXPECT_EQ(mesh.id, 6);
    EXPECT_EQ(mesh.parentId, -1);
    EXPECT_FALSE(mesh.isEnabled);
    EXPECT_EQ(mesh.position, (vela::Vector3{1, 2, 3}));
    EXPECT_EQ(r->version, 4);
    // Marker keys are capitalised members; lower-case keys still match.
    const auto m = Read(R"({"animations":[{"markers":[{"timeMs":5,"value":"pose_a"}]}]})");
    EXPECT_EQ(m->animations->at(0)->markers->at(0)->TimeMs, 5);
    EXPECT_EQ(m->animations->at(0)->markers->at(0)->Value, "pose_a");
}

TEST(RecipeJson, ErrorsNameThePathByMemberNames) {
    // Each pair is a document and the whole message it must cause. Paths use the member's own
    // spelling, so "MESHES" and "Id" are reported as meshes and id. The range cases mirror each
    // other: 4294967295 fits the unsigned mesh mask but exceeds the int32 maximum 2147483647, and
    // -1 fits the light mask but not the mesh mask.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"sceneObjects":{"meshes":[{},{},{},{"id":"x"}]}})",
         "sceneObjects.meshes[3].id: expected an int32, found a string"},
        {R"({"SceneObjects":{"MESHES":[{},{},{},{"Id":{}}]}})",
         "sceneObjects.meshes[3].id: expected an int32, found an object"},
        {R"({"sceneObjects":{"lights":[{"lightlayersMask":4294967295}]}})",
         "sceneObjects.lights[0].lightlayersMask: 4294967295 is out of range for an int32"},
        {R"({"sceneObjects":{"meshes":[{"renderingLayerMask":-1}]}})",
         "sceneObjects.meshes[0].renderingLayerMask: -1 is out of range for a uint32"},
        {R"({"animations":[{"targetObjects":[{"properties":[{"keyframes":[{"value":true}]}]}]}]})",
         "animations[0].targetObjects[0].properties[0].keyframes[0].value: expected a float, "
         "found a bool"},
        {R"({"materials":[{"parameters":{"vectors":[{"value":{"w":"1"}}]}}]})",
         "materials[0].parameters.vectors[0].value.w: expected a float, found the string \"1\""},
        {R"({"sceneObjects":[]})", "sceneObjects: expected an object, found an array"},
        {R"({"version":1.5})", "version: expected an int32, found the fraction 1.5"},
    };
    for (const auto& [json, message] : cases) EXPECT_EQ(ErrorOf(json), message) << json;
    // A wrong root has no member path to report, so the message names the expected type instead.
    EXPECT_EQ(ErrorOf("[1]"),
              "the JSON root must be an object (kilnworks.recipe.Recipe), found an array");
    // The closing brace is missing. Just a fragment is compared, which leaves the rest of the
    // parser's wording free to change.
    EXPECT_NE(ErrorOf(R"({"version":1)").find("JSON syntax error"), std::string::npos);
}

TEST(RecipeJson, InfiniteTangentsAndNulls) {
    // JSON has no literals for infinity or NaN, so floats accept them as strings, although a
    // quoted number such as "1" is refused. 1e40 lies beyond the float maximum of about 3.4e38 and
    // becomes infinity rather than an error. A null leaves an optional member unset.
    const auto r = Read(R"({"animations":[{"name":null,"markers":null,"targetObjects":[{"id":1,
        "properties":[{"name":"position.x","keyframes":[
            {"timeMillis":0,"value":1,"inTangent":"-Infinity","outTangent":"Infinity"},
            {"timeMillis":1e3,"value":2,"inTangent":1e40,"outTangent":"NaN"}]}]}]}]})");
    const auto& anim = *r->animations->at(0);
    EXPECT_FALSE(anim.name.has_value());
    EXPECT_FALSE(anim.markers.has_value());
    const auto& keys = *anim.targetObjects->at(0)->properties->at(0)->keyframes;
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(keys[0].inTangent, -inf);
    EXPECT_EQ(keys[0].outTangent, inf);
    // 1e3 is written with an exponent but is a whole number, so the integer member takes it as
    // 1000.
    EXPECT_EQ(keys[1].timeMillis, 1000);
    EXPECT_EQ(keys[1].inTangent, inf);
    // NaN is unequal even to itself, so an equality check could not pass here.
    EXPECT_TRUE(std::isnan(keys[1].outTangent));
}

// A recipe that uses every record and member kind.
std::shared_ptr<Recipe> RichRecipe() {
    auto r = std::make_shared<Recipe>();
    r->version = 4;
    r->sceneObjects = std::make_shared<SceneObjects>();
    auto& so = *r->sceneObjects;
    auto node = std::make_shared<RecipeObject>();
    // The quotes make the writer escape the text and the reader undo it.
    node->name = "root \"node\"";
    node->id = 1;
    node->parentId = -1;
    // 0.1 has no exact binary form and 3e-8 is very small, so both need enough digits in the text
    // to come back as the same float.
    node->position = {0.1f, -2, 3e-8f};
    node->scale = {1, 1, 1};
    // The halves are sin 45° and cos 45°, which makes this a 90° turn about the y axis.
    node->rotation = {0, 0.70710677f, 0, 0.70710677f};
    node->layer = 5;
    node->isEnabled = false;
    // The lists are optionals that start unset; emplace creates the list and fills it in one step.
    so.basicNodes.emplace({node});
    auto mesh = std::make_shared<RecipeMesh>();
    mesh->id = 2;
    mesh->meshAsset = "0f8fad5b-d9cb-469f-a165-70867728950e";
    mesh->mesh = "Cube";
    mesh->materials = std::vector<std::string>{"a", "b"};
    mesh->renderingLayerMask = 7;
    mesh->castShadows = true;
    so.meshes.emplace({mesh});
    auto skinned = std::make_shared<RecipeSkinnedMesh>();
    skinned->rootBone = -1;
    skinned->bones = std::vector<std::int32_t>{1, 2, 3};
    so.skinnedMeshes.emplace({skinned});
    auto light = std::make_shared<RecipeLight>();
    light->type = "spot";
    light->colour = {1, 0.5f, 0.25f, 1};
    light->range = 10;
    light->spotAngle = 30;
    light->lightlayersMask = 3;
    light->useShadowMap = true;
    light->shadowMapResolution = 1024;
    // The shape is a pointer that starts null, so it has to be created before its members are set.
    light->shape = std::make_shared<RecipeLightShape>();
    light->shape->shape = "box";
    light->shape->sizeX = 2;
    so.lights.emplace({light});
    auto probe = std::make_shared<RecipeReflectionProbe>();
    probe->size = {4, 5, 6};
    probe->captureCullingMask = -1;
    so.reflectionProbes.emplace({probe});
    // This probe keeps its initial values, so untouched records go through the round trip too.
    so.planarReflectionProbes.emplace({std::make_shared<RecipePlanarReflectionProbe>()});
    auto camera = std::make_shared<RecipeCamera>();
    camera->tag = "MainCamera";
    camera->orthoSize = {1, 2};
    so.cameras.emplace({camera});
    auto generic = std::make_shared<RecipeReflectionProbeGeneric>();
    generic->type = RecipeReflectionProbeGeneric::Type::Cube;
    // Present but empty, while affectObjects is left unset; the round trip must keep the two
    // states apart.
    generic->captureObjects = std::vector<std::int32_t>{};
    so.genericReflectionProbes.emplace({generic});

    auto material = std::make_shared<RecipeMaterial>();
    material->guid = "{0F8FAD5B-D9CB-469F-A165-70867728950E}";
    material->name = "Lit";
    material->parameters = std::make_shared<RecipeMaterialParameters>();
    parameters::RecipeParamString tex;
    tex.name = "_BaseMap";
    tex.value = "guid";
    // SetParameter stores a copy, so the local records may go out of scope when this function
    // returns.
    material->parameters->SetParameter(tex);
    parameters::RecipeParamFloat fl;
    fl.name = "_Lerp";
    fl.value = 0.2f;
    material->parameters->SetParameter(fl);
    parameters::RecipeParamVector4 vec;
    vec.name = "_Color";
    vec.value = {1, 2, 3, 4};
    material->parameters->SetParameter(vec);
    // The second material has no parameters, which sends a null pointer through the writer.
    r->materials.emplace({material, std::make_shared<RecipeMaterial>()});

    auto anim = std::make_shared<RecipeAnimation>("Intro");
    anim->lengthMillis = 2500;
    anim->wrapMode = RecipeAnimationWrapMode::ClampToEnd;
    auto target = anim->GetOrCreateTargetObject(2);
    // The track is stored under the translated name position.x, and that is the name the round
    // trip looks for.
    auto track = target->AddProperty("m_LocalPosition.x");
    // The infinite tangent cannot be a JSON number and makes the writer use the string form.
    track->AddKeyframe(0, 1, 0, std::numeric_limits<float>::infinity());
    track->AddKeyframe(2500, -1, 0.5f, 0);
    // The optional list must exist before push_back can be used on it.
    anim->markers.emplace();
    anim->markers->push_back(std::make_shared<AnimMarker>(AnimMarker{0, "pose_start"}));
    anim->markers->push_back(std::make_shared<AnimMarker>(AnimMarker{2500, "pose_end"}));
    r->animations.emplace({anim});

    auto glass = std::make_shared<RecipeGlassMultiPanel>();
    glass->id = 7;
    // The second panel leaves its last member unset, so the list mixes given and missing values.
    glass->panels = std::vector<RecipeGlassPanel>{{"front", "t1"}, {"back", std::nullopt}};
    glass->rendererMaterial = "m";
    glass->applyToId = 2;
    r->glassMultiPanels.emplace({glass});

    auto asset = std::make_shared<RecipeAsset>();
    asset->guid = "0f8fad5b-d9cb-469f-a165-70867728950e";
    asset->path = "meshes/cube.rmesh";
    asset->assetType = "mesh";
    asset->storageType = RecipeAssetStorageType::BuiltIn;
    r->assets.emplace({asset});

    r->postProcess = std::make_shared<RecipePostProcess>();
    r->postProcess->features = std::vector<std::string>{"bloom"};
    r->postProcess->name = "Default";
    return r;
}

TEST(RecipeJson, WriteReadRoundTrip) {
    const auto original = RichRecipe();
    // The indented and the compact form must both read back to the same content.
    for (bool pretty : {false, true}) {
        const std::string text = RecipeJson::ToJson(*original, pretty);
        const auto back = Read(text);
        // The writer writes every member, so equal texts mean equal documents.
        EXPECT_EQ(RecipeJson::ToJson(*back, pretty), text);
        // A value lost in the first write would be absent from both texts and the comparison would
        // still hold, so some deeply nested values are checked directly.
        EXPECT_EQ(back->sceneObjects->lights->at(0)->shape->shape, "box");
        EXPECT_EQ(back->animations->at(0)->markers->at(1)->Value, "pose_end");
        EXPECT_EQ(back->animations->at(0)->targetObjects->at(0)->properties->at(0)->name,
                  "position.x");
        EXPECT_EQ(back->materials->at(0)->parameters->vectors->at(0)->value,
                  (vela::Vector4{1, 2, 3, 4}));
        EXPECT_TRUE(back->sceneObjects->genericReflectionProbes->at(0)->captureObjects.has_value());
        EXPECT_FALSE(back->sceneObjects->genericReflectionProbes->at(0)->affectObjects.has_value());
    }
    const std::string text = RecipeJson::ToJson(*original);
    // The two enumerations are written differently: wrapMode by name, storageType by number, where
    // BuiltIn is 3. The reader takes either form. The patterns contain no space after the colon,
    // so they need the compact output that ToJson gives by default.
    EXPECT_NE(text.find(R"("wrapMode":"ClampToEnd")"), std::string::npos);
    EXPECT_NE(text.find(R"("storageType":3)"), std::string::npos);
    EXPECT_NE(text.find(R"("outTangent":"Infinity")"), std::string::npos);
}

}  // namespace
