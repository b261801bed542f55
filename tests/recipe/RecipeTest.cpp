// Lookups, enumeration, merging and descriptive texts of the recipe document.
#include <gtest/gtest.h>

#include "recipe/RecipeJson.h"
#include "recipe/RecipeVersion.h"

using namespace kilnworks::recipe;
using namespace kilnworks::recipe::datatypes;

namespace {

std::shared_ptr<Recipe> Read(std::string_view in_json) { return RecipeJson::FromJson(in_json); }

// Flattens the walk over the scene objects into their ids, so a test can compare the whole order
// in one go. Each element is dereferenced, so the lists must hold no null entries.
std::vector<std::int32_t> Ids(const SceneObjects& in_objects) {
    std::vector<std::int32_t> ids;
    for (const auto& o : in_objects.EnumerateAllObjects()) ids.push_back(o->id);
    return ids;
}

TEST(Recipe, EnumerationFollowsTheKindOrderNotTheFieldOrder) {
    // The tens digit numbers the kinds in walk order: cameras 10, lights 20, skinned meshes 30,
    // and so on up to basic nodes 80. The JSON lists them in a different order, so the result
    // can't come from the field order. Two cameras and two basic nodes show that entries keep
    // their stored order within a kind.
    const auto r = Read(R"({"sceneObjects":{
        "basicNodes":[{"id":80},{"id":81}], "meshes":[{"id":40}], "skinnedMeshes":[{"id":30}],
        "lights":[{"id":20}], "reflectionProbes":[{"id":50}], "planarReflectionProbes":[{"id":60}],
        "cameras":[{"id":10},{"id":11}], "genericReflectionProbes":[{"id":70}]}})");
    EXPECT_EQ(Ids(*r->sceneObjects), (std::vector<std::int32_t>{10, 11, 20, 30, 40, 50, 60, 70, 80, 81}));
}

TEST(Recipe, GetRecipeObjectByIdPrefersTheEarlierKind) {
    // Id 7 is in three lists and cameras come first in the walk, so the camera wins although its
    // list stands last in the JSON. Id 8 is a mesh and a basic node, and the mesh comes earlier.
    const auto r = Read(R"({"sceneObjects":{"basicNodes":[{"id":7,"name":"node"},{"id":8}],
        "meshes":[{"id":7,"name":"mesh"},{"id":8,"name":"mesh8"}],"cameras":[{"id":7,"name":"cam"}]},
        "glassMultiPanels":[{"id":9}]})");
    EXPECT_EQ(r->GetRecipeObjectById(7)->name, "cam");
    EXPECT_EQ(r->GetRecipeObjectById(8)->name, "mesh8");
    EXPECT_EQ(r->GetRecipeObjectById(9), nullptr);  // glass panels are not scene objects here
    EXPECT_EQ(r->GetRecipeObjectById(0), nullptr);

    const auto empty = Read("{}");
    for (int id : {0, -1, 7}) EXPECT_EQ(empty->GetRecipeObjectById(id), nullptr);
}

TEST(Recipe, EnumerationIsLazyAndRefusesAChangedList) {
    SceneObjects so;
    so.cameras.emplace({std::make_shared<RecipeCamera>()});
    auto all = so.EnumerateAllObjects();
    auto it = all.begin();
    ASSERT_NE(it, all.end());
    // A later list changed before the walk reaches it is seen.
    auto node = std::make_shared<RecipeObject>();
    node->id = 99;
    // Basic nodes are the last kind, so the walk reaches this list only after the camera. Finding
    // id 99 there means that lists are looked up on arrival and not gathered at begin().
    so.basicNodes.emplace({node});
    ++it;
    ASSERT_NE(it, all.end());
    EXPECT_EQ((*it)->id, 99);

    // The list under the walk grows: the next step fails instead of reading freed memory.
    SceneObjects grow;
    grow.meshes.emplace({std::make_shared<RecipeMesh>(), std::make_shared<RecipeMesh>()});
    auto walk = grow.EnumerateAllObjects();
    auto w = walk.begin();
    // push_back may move the vector's storage, which would leave a plain iterator dangling. The
    // walk stands on the first of two meshes, so it has to notice the change before it steps to
    // the second.
    grow.meshes->push_back(std::make_shared<RecipeMesh>());
    EXPECT_THROW(++w, CollectionModifiedError);
}

TEST(Recipe, TryEnumerateListOfAnAbsentList) {
    SceneObjects::List<RecipeLight> absent;
    // An absent list gives an empty sequence, so callers can loop without testing the optional
    // first.
    auto seq = SceneObjects::TryEnumerateList(absent);
    EXPECT_EQ(seq.begin(), seq.end());
}

TEST(Recipe, GetAnimationIgnoresLetterCase) {
    const auto r = Read(R"({"animations":[{"name":"Intro","lengthMillis":1},{"name":"intro",
        "lengthMillis":2},{"name":"Été"},{},{"name":"STRASSE"}]})");
    EXPECT_EQ(r->GetAnimation("INTRO")->lengthMillis, 1);  // first in stored order
    EXPECT_EQ(r->GetAnimation("intro")->lengthMillis, 1);
    EXPECT_EQ(r->GetAnimation("éTÉ")->name, "Été");
    EXPECT_EQ(r->GetAnimation(std::nullopt)->name, std::nullopt);  // two absent names match
    EXPECT_EQ(r->GetAnimation("Intr"), nullptr);
    EXPECT_EQ(r->GetAnimation("Straße"), nullptr);  // simple folding: no ß -> ss
    EXPECT_EQ(Read("{}")->GetAnimation("Intro"), nullptr);
}

TEST(Recipe, GetRecipeMaterialComparesGuidValues) {
    // The stored texts use different spellings: braces and capitals, no GUID at all, and digits
    // without dashes. The lookups pass parsed values, so they match by value and not by text.
    const auto r = Read(R"({"materials":[{"name":"upper","guid":"{0F8FAD5B-D9CB-469F-A165-70867728950E}"},
        {"name":"bad","guid":"not a guid"},{"name":"plain","guid":"6ba7b8109dad11d180b400c04fd430c8"}]})");
    EXPECT_EQ(r->GetRecipeMaterial(*vela::Guid::TryParse("0f8fad5b-d9cb-469f-a165-70867728950e"))->name,
              "upper");
    EXPECT_EQ(r->GetRecipeMaterial(*vela::Guid::TryParse("6ba7b810-9dad-11d1-80b4-00c04fd430c8"))->name,
              "plain");
    // A text that doesn't parse as a GUID counts as the empty one, so asking for the empty GUID
    // finds this material.
    EXPECT_EQ(r->GetRecipeMaterial(vela::Guid::Empty())->name, "bad");
    EXPECT_EQ(r->GetRecipeMaterial(*vela::Guid::TryParse("11111111-1111-1111-1111-111111111111")),
              nullptr);
    EXPECT_EQ(Read("{}")->GetRecipeMaterial(vela::Guid::Empty()), nullptr);
}

TEST(Recipe, MergeAppendsSceneObjectsAsTheSameInstances) {
    // The two recipes cover the three cases for a list: meshes in both, basicNodes only in the
    // receiver, and cameras, skinned meshes and generic probes only in the source.
    const auto a = Read(R"({"sceneObjects":{"meshes":[{"id":1}],"basicNodes":[{"id":2}]},
        "animations":[{"name":"Idle"}]})");
    const auto b = Read(R"({"sceneObjects":{"meshes":[{"id":1}],"skinnedMeshes":[{"id":3}],
        "genericReflectionProbes":[{"id":4}],"cameras":[{"id":5}]}})");
    a->MergeFrom(b);
    const auto& so = *a->sceneObjects;
    ASSERT_EQ(so.meshes->size(), 2u);  // a duplicate id is appended too
    // Comparing shared pointers compares addresses, so this proves shared ownership and not equal
    // content. After a merge, a change to the object through one recipe shows in the other.
    EXPECT_EQ(so.meshes->at(1), b->sceneObjects->meshes->at(0));
    EXPECT_EQ(so.skinnedMeshes->at(0), b->sceneObjects->skinnedMeshes->at(0));
    EXPECT_EQ(so.genericReflectionProbes->at(0)->id, 4);
    EXPECT_EQ(so.cameras->at(0)->id, 5);
    EXPECT_EQ(so.basicNodes->size(), 1u);
    ASSERT_EQ(a->animations->size(), 1u);  // b has no animations: unchanged
}

TEST(Recipe, MergeOfAnAnimationWithTheSameNameTakesOnlyItsTargets) {
    const auto a = Read(R"({"animations":[{"name":"loop","lengthMillis":100,"wrapMode":"Loop",
        "markers":[{"TimeMs":0,"Value":"a"}],"targetObjects":[{"id":1}]}]})");
    // Both "Loop" and "LOOP" match the receiver's "loop" without regard to case, while "Other" is
    // new. The differing length, wrap mode and empty marker list would show if they were taken
    // over.
    const auto b = Read(R"({"animations":[{"name":"Loop","lengthMillis":999,"wrapMode":"Once",
        "markers":[],"targetObjects":[{"id":1},{"id":2}]},{"name":"Other"},{"name":"LOOP"}]})");
    a->MergeFrom(b);
    ASSERT_EQ(a->animations->size(), 2u);
    const auto& loop = *a->animations->at(0);
    EXPECT_EQ(loop.name, "loop");
    // One target of its own plus two from "Loop" make three; "LOOP" has none to add. Id 1 now
    // occurs twice, since targets are appended without looking for duplicates.
    ASSERT_EQ(loop.targetObjects->size(), 3u);
    EXPECT_EQ(loop.targetObjects->at(1), b->animations->at(0)->targetObjects->at(0));
    EXPECT_EQ(loop.targetObjects->at(2)->id, 2);
    EXPECT_EQ(loop.lengthMillis, 100);
    EXPECT_EQ(loop.wrapMode, RecipeAnimationWrapMode::Loop);
    EXPECT_EQ(loop.markers->size(), 1u);
    EXPECT_EQ(a->animations->at(1), b->animations->at(1));  // a new name is appended itself
}

TEST(Recipe, MergeIgnoresEverythingElse) {
    const auto a = Read(R"({"version":1,"materials":[{"guid":"a"}],"assets":[{"guid":"a"}],
        "glassMultiPanels":[{"id":1}],"postProcess":{"name":"mine"}})");
    // The base path isn't part of the JSON, so it is set by hand on both sides to show whose
    // survives.
    a->AssetTable().SetBasePath("/mine");
    const auto b = Read(R"({"version":4,"materials":[{"guid":"b"}],"assets":[{"guid":"b"}],
        "glassMultiPanels":[{"id":2}],"postProcess":{"name":"theirs"},"animations":[{"name":"x"}],
        "sceneObjects":{"meshes":[{"id":3}]}})");
    b->AssetTable().SetBasePath("/theirs");
    b->SetName("rendererData.json");
    a->MergeFrom(b);
    EXPECT_EQ(a->version, 1);
    EXPECT_EQ(a->materials->size(), 1u);
    EXPECT_EQ(a->materials->at(0)->guid, "a");
    EXPECT_EQ(a->assets->at(0)->guid, "a");
    EXPECT_EQ(a->glassMultiPanels->at(0)->id, 1);
    EXPECT_EQ(a->postProcess->name, "mine");
    EXPECT_EQ(a->AssetTable().GetBasePath(), "/mine");
    EXPECT_FALSE(a->Name().has_value());
    // The receiver had no scene objects and no animations: both are created.
    ASSERT_TRUE(a->sceneObjects);
    EXPECT_EQ(a->sceneObjects->meshes->at(0)->id, 3);
    EXPECT_EQ(a->animations->at(0)->name, "x");
    a->MergeFrom(std::shared_ptr<Recipe>());  // absent: nothing
    EXPECT_EQ(a->animations->size(), 1u);
}

TEST(Recipe, DescriptiveTexts) {
    const auto r = Read(R"({"sceneObjects":{
        "basicNodes":[{"name":"n","id":1,"parentId":-1,"position":{"x":1,"y":2.5,"z":-3},
                       "scale":{"x":1,"y":1,"z":1},"rotation":{"w":1}}],
        "meshes":[{"id":2,"meshAsset":"g","mesh":"Cube","materials":["m1","m2"]}],
        "skinnedMeshes":[{"id":3,"rootBone":4,"bones":[4,5]}],
        "lights":[{"id":5,"type":"spot","colour":{"r":1,"g":0.5,"b":0,"a":1},"range":10,
                   "spotAngle":45,"shape":{"shape":"box"}},{"id":6}]}})");
    const auto& so = *r->sceneObjects;
    EXPECT_EQ(so.basicNodes->at(0)->ToString(),
              "kilnworks.recipe.datatypes.RecipeObject{ name:n, id:1, parentId:-1, "
              "position:(1, 2.5, -3), scale:(1, 1, 1), rotation:(0, 0, 0, 1) }");
    // What a missing member prints as: an empty name, parent 0 and zero vectors. The scale is zero
    // too, not one.
    const std::string base0 = "name:, id:2, parentId:0, position:(0, 0, 0), scale:(0, 0, 0), "
                              "rotation:(0, 0, 0, 0)";
    EXPECT_EQ(so.meshes->at(0)->ToString(), "kilnworks.recipe.datatypes.RecipeMesh{ " + base0 +
                                                ", meshAsset:g, mesh:Cube, materials:{m1, m2} }");
    // GetInternalsString is the part between the braces, without the type name. An absent list
    // prints as null, but an absent text prints as nothing.
    EXPECT_EQ(so.skinnedMeshes->at(0)->GetInternalsString(),
              "name:, id:3, parentId:0, position:(0, 0, 0), scale:(0, 0, 0), rotation:(0, 0, 0, 0), "
              "meshAsset:, mesh:, materials:null, rootBone:4, bones:{4, 5}");
    // Cutting at the first "type:" drops the base members. The shape prints as its type name only,
    // so the "box" inside it doesn't appear.
    EXPECT_EQ(so.lights->at(0)->GetInternalsString().substr(
                  so.lights->at(0)->GetInternalsString().find("type:")),
              "type:spot, colour:(1, 0.5, 0, 1), range:10, spotAngle:45, "
              "shape:kilnworks.recipe.datatypes.RecipeLightShape, shadow:off, cookie:");
    EXPECT_NE(so.lights->at(1)->ToString().find("shape:, shadow:off"), std::string::npos);
    EXPECT_EQ(so.lights->at(1)->ToString().rfind("kilnworks.recipe.datatypes.RecipeLight{ ", 0), 0u);
}

TEST(Recipe, ConstantsAndVersions) {
    EXPECT_EQ(Recipe::RendererDataFileName, "rendererData.json");
    EXPECT_EQ(fmt::format(fmt::runtime(Recipe::RendererDataFileNameSuffixFormat), "_hd"),
              "rendererData_hd.json");
    // Count stands one past the last version, so a version added at the end has to be reflected
    // here.
    EXPECT_EQ(static_cast<int>(RecipeVersion::Count) - 1,
              static_cast<int>(RecipeVersion::ReflectionProbeData));
    EXPECT_EQ(RecipeVersionAnnotations[1].valid.fromVersion, RecipeVersion::MultipleGlassUIs);
}

}  // namespace
