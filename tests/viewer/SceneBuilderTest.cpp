// The scene builder: node names, transforms, kind order, parenting, bones, templates and the
// post-processing profile.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "platform/render/Camera.h"
#include "platform/render/MeshRenderer.h"
#include "platform/render/SkinnedMeshRenderer.h"
#include "viewer/RecipeGlassMultiPanelRenderer.h"
#include "viewer/RecipePostProcessTable.h"
#include "ViewerTestSupport.h"

namespace viewertest {
namespace {

using kilnworks::viewer::scenecomponents::RecipeGlassMultiPanelRenderer;
using kilnworks::viewer::scenecomponents::RecipePostProcessTable;

// The quad needs no file, so meshes and skinned meshes get renderers without assets on disk.
const std::string QuadAsset = R"({"guid": ")" + GuidText(1) + R"(", "path": "Quad", "storageType": "File"})";
// A fragment of a record without its braces, to be spliced in beside other fields. The empty
// materials list has to stay: a mesh record without one ends the build, as a FailedBuildTest case
// shows.
const std::string QuadRef = R"("meshAsset": ")" + GuidText(1) + R"(", "materials": [])";

// Lists direct children in child order and does not descend, so a node that was moved under
// another one drops out of the root's list.
std::vector<std::string> ChildNames(const vela::Node& in_node) {
    std::vector<std::string> names;
    for (int i = 0; i < in_node.ChildCount(); ++i) names.push_back(in_node.GetChild(i)->Name());
    return names;
}

class SceneBuilderTest : public ViewerTest {};

TEST_F(SceneBuilderTest, RootIsNamedAfterTheRecipeAndSitsUnderTheLoaderWithAController) {
    auto root = Build(R"({"sceneObjects": {}})", "my_recipe.json");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->Name(), "my_recipe.json");
    EXPECT_EQ(root->Parent(), loaderNode);
    auto controller = root->GetComponent<RecipeSceneController>();
    ASSERT_TRUE(controller);
    // The controller holds the very recipe object the fixture built from, which the comparison
    // checks.
    EXPECT_EQ(controller->Recipe(), recipe);
    ASSERT_TRUE(controller->HasScene());
    // An empty sceneObjects still yields a scene with a table; the table just has no bindings.
    EXPECT_TRUE(controller->Scene()->recipeSceneBindings.empty());
}

TEST_F(SceneBuilderTest, NodesGetTheirNameOrTheKindsFallbackName) {
    // Camera, probe and glass fallbacks format the (empty) name itself.
    auto root = Build(R"({
      "sceneObjects": {
        "basicNodes": [ {"id": 5, "parentId": -1}, {"name": "", "id": 6, "parentId": -1},
                        {"name": "Named", "id": 1, "parentId": -1} ],
        "meshes": [ {"id": 7, "parentId": -1, )" + QuadRef + R"(} ],
        "skinnedMeshes": [ {"name": "", "id": 8, "parentId": -1, )" + QuadRef + R"(} ],
        "lights": [ {"id": 9, "parentId": -1, "type": "point"}, {"id": 10, "parentId": -1} ],
        "cameras": [ {"id": 11, "parentId": -1}, {"name": "", "id": 12, "parentId": -1} ],
        "reflectionProbes": [ {"id": 13, "parentId": -1} ]
      },
      "glassMultiPanels": [ {"id": 14, "parentId": -1} ],
      "assets": [ )" + QuadAsset + R"( ]
    })");
    ASSERT_TRUE(root);
    // A basic node falls back to its bare id, and an empty name counts like an absent one. The
    // doubled spaces are expected: "Camera " + empty name + " 11", and likewise "Light  10" for a
    // light with no type. Probe and glass names carry no id, so they end in a space.
    EXPECT_EQ(ChildNames(*root),
              (std::vector<std::string>{"5", "6", "Named", "Mesh 7", "SkinnedMesh 8", "Light point 9", "Light  10",
                                        "Camera  11", "Camera  12", "ReflectionProbe ", "GlassMultiPanel "}));
}

TEST_F(SceneBuilderTest, BindingsFollowTheKindOrderAndCarryTheRecipeTransform) {
    // The recipe lists the kinds in roughly the reverse of the expected order, while the ids 1 to
    // 7 are numbered in that order. An ascending id list therefore proves that the builder, and
    // not the JSON, sets the sequence.
    auto root = Build(R"({
      "sceneObjects": {
        "reflectionProbes": [ {"name": "P", "id": 6, "parentId": -1} ],
        "cameras": [ {"name": "C", "id": 5, "parentId": -1} ],
        "lights": [ {"name": "L", "id": 4, "parentId": -1, "type": "point"} ],
        "skinnedMeshes": [ {"name": "S", "id": 3, "parentId": -1, )" + QuadRef + R"(} ],
        "meshes": [ {"name": "M", "id": 2, "parentId": -1, )" + QuadRef + R"(} ],
        "basicNodes": [ {"name": "B", "id": 1, "parentId": -1, "layer": 4,
                         "position": {"x": 1, "y": 2, "z": 3}, "scale": {"x": 2, "y": 2, "z": 2},
                         "rotation": {"x": 0, "y": 0.7071068, "z": 0, "w": 0.7071068}} ]
      },
      "glassMultiPanels": [ {"name": "G", "id": 7, "parentId": -1} ],
      "assets": [ )" + QuadAsset + R"( ]
    })");
    ASSERT_TRUE(root);
    std::vector<int> ids;
    for (const auto& binding : Bindings(root).recipeSceneBindings) ids.push_back(binding->GetRecipeObjectId());
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));

    // Position, scale and layer are compared exactly because small integers survive the trip
    // through float. The rotation, a quarter turn about y, gets a tolerance.
    auto b = Bindings(root).FindSceneNode(1);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->LocalPosition(), (vela::Vector3{1, 2, 3}));
    EXPECT_EQ(b->LocalScale(), (vela::Vector3{2, 2, 2}));
    EXPECT_NEAR(b->LocalRotation().y, 0.7071068f, 1e-6f);
    EXPECT_EQ(b->Layer(), 4);
    // A camera node carries no camera; a glass panel its renderer, listed in the table.
    EXPECT_FALSE(Bindings(root).FindSceneNode(5)->GetComponent<vela::Camera>());
    auto glass = Bindings(root).FindSceneNode(7)->GetComponent<RecipeGlassMultiPanelRenderer>();
    ASSERT_TRUE(glass);
    // The table must list the same renderer object the node carries, not a second one.
    ASSERT_EQ(Bindings(root).glassMultiPanelRenderers.size(), 1u);
    EXPECT_EQ(Bindings(root).glassMultiPanelRenderers[0], glass);
}

TEST_F(SceneBuilderTest, ParentingRunsAfterAllNodesExistAndKeepsLocalValues) {
    // Children are listed before their parents, and Child Mesh belongs to another kind than its
    // parent. Setting parents while nodes are still being created would miss some of these links.
    auto root = Build(R"({
      "sceneObjects": {
        "meshes": [ {"name": "Child Mesh", "id": 10, "parentId": 2,
                     "position": {"x": 0, "y": 1, "z": 0}, "scale": {"x": 1, "y": 1, "z": 1}, )" +
                      QuadRef + R"(} ],
        "basicNodes": [
          {"name": "Grandchild", "id": 3, "parentId": 2, "scale": {"x": 1, "y": 1, "z": 1}},
          {"name": "Parent", "id": 2, "parentId": 1, "position": {"x": 5, "y": 0, "z": 0},
           "scale": {"x": 2, "y": 2, "z": 2}},
          {"name": "Top", "id": 1, "parentId": -1, "scale": {"x": 1, "y": 1, "z": 1}},
          {"name": "Orphan", "id": 4, "parentId": 5},
          {"name": "No Parent Key", "id": 6}
        ]
      },
      "assets": [ )" + QuadAsset + R"( ]
    })");
    ASSERT_TRUE(root);
    auto& table = Bindings(root);
    auto parent = table.FindSceneNode(2);
    EXPECT_EQ(table.FindSceneNode(10)->Parent(), parent);
    EXPECT_EQ(table.FindSceneNode(3)->Parent(), parent);
    EXPECT_EQ(parent->Parent(), table.FindSceneNode(1));
    // Local values are read as relative to the new parent.
    EXPECT_EQ(table.FindSceneNode(10)->LocalPosition(), (vela::Vector3{0, 1, 0}));
    // Parent sits at x = 5 with scale 2 under an unscaled Top, so the child's local (0, 1, 0)
    // lands at (5 + 0, 2 * 1, 0) in the world.
    EXPECT_EQ(table.FindSceneNode(10)->Position(), (vela::Vector3{5, 2, 0}));

    // No node has id 5, so the orphan stays where it was created, under the root, and the build
    // goes on with a warning.
    EXPECT_EQ(table.FindSceneNode(4)->Parent(), root);
    EXPECT_TRUE(log.Contains(vela::LogType::Warning, "Error, parent not found for entry Orphan id:4 parentId5"));
    // A missing parentId key means parent 0, not the root.
    EXPECT_TRUE(log.Contains(vela::LogType::Warning, "Error, parent not found for entry No Parent Key id:6 parentId0"));
    // Grandchild, Parent and Child Mesh have left the root for their own parents; the rest keep
    // the order of their records.
    EXPECT_EQ(ChildNames(*root), (std::vector<std::string>{"Top", "Orphan", "No Parent Key"}));
}

TEST_F(SceneBuilderTest, ASelfParentIsRefusedWithoutEndingTheBuild) {
    auto root = Build(R"({"sceneObjects": {"basicNodes": [ {"name": "Loop", "id": 1, "parentId": 1} ]}})");
    ASSERT_TRUE(root);
    // The node does exist by the time its own id is looked up, so this is not the missing-parent
    // case: the link is refused and the node stays under the root.
    EXPECT_EQ(Bindings(root).FindSceneNode(1)->Parent(), root);
    // At least one error is required; the exact number is left open.
    EXPECT_GE(log.Count(vela::LogType::Error), 1);
}

TEST_F(SceneBuilderTest, InactiveNodesAreBoundParentedAndGivenTheirMesh) {
    // isEnabled false must switch the node off without skipping later steps: the lookup by id, the
    // parent link and the mesh are checked on the inactive node.
    auto root = Build(R"({
      "sceneObjects": {
        "basicNodes": [ {"name": "Parent", "id": 1, "parentId": -1} ],
        "meshes": [ {"name": "Hidden", "id": 2, "parentId": 1, "isEnabled": false, )" + QuadRef + R"(} ]
      },
      "assets": [ )" + QuadAsset + R"( ]
    })");
    ASSERT_TRUE(root);
    auto hidden = Bindings(root).FindSceneNode(2);
    ASSERT_TRUE(hidden);
    // ActiveSelf is the node's own flag, so an active parent does not hide the result.
    EXPECT_FALSE(hidden->ActiveSelf());
    EXPECT_EQ(hidden->Parent(), Bindings(root).FindSceneNode(1));
    auto renderer = hidden->GetComponent<vela::MeshRenderer>();
    ASSERT_TRUE(renderer);
    EXPECT_TRUE(renderer->SharedMesh());
}

TEST_F(SceneBuilderTest, DuplicateIdsResolveToTheNodeCreatedFirst) {
    // The mesh is created after the basic node of the same id, whatever the enumeration order.
    auto root = Build(R"({
      "sceneObjects": {
        "meshes": [ {"name": "Mesh Four", "id": 4, "parentId": -1, )" + QuadRef + R"(} ],
        "basicNodes": [ {"name": "Node Four", "id": 4, "parentId": -1},
                        {"name": "Child", "id": 8, "parentId": 4} ]
      },
      "assets": [ )" + QuadAsset + R"( ]
    })");
    ASSERT_TRUE(root);
    auto& table = Bindings(root);
    // Three lookups have to agree on the earlier binding: the node by id, the parent of a child
    // that names the id, and the recipe object. If one of them took the last match, Child would
    // hang under a different node than the one the table reports.
    EXPECT_EQ(table.FindSceneNode(4)->Name(), "Node Four");
    EXPECT_EQ(table.FindSceneNode(8)->Parent()->Name(), "Node Four");
    EXPECT_EQ(*table.FindRecipeObject(4)->name, "Node Four");
}

TEST_F(SceneBuilderTest, BindingLookupsByInstanceId) {
    auto root = Build(R"({"sceneObjects": {"basicNodes": [ {"name": "A", "id": 1, "parentId": -1},
                                                           {"name": "B", "id": 2, "parentId": -1} ]}})");
    ASSERT_TRUE(root);
    auto& table = Bindings(root);
    auto a = table.FindSceneNode(1);
    EXPECT_TRUE(table.ContainsVelaId(a->GetInstanceID()));
    // Translates from the engine's instance id back to the recipe id, the reverse of
    // FindSceneNode.
    EXPECT_EQ(table.GetRecipeObjectIdFromVelaId(a->GetInstanceID()), 1);
    EXPECT_FALSE(table.ContainsVelaId(root->GetInstanceID()));
    // The root has no binding of its own, because it stands for the recipe and not for an object
    // in it. A failed lookup answers -1.
    EXPECT_EQ(table.GetRecipeObjectIdFromVelaId(root->GetInstanceID()), -1);
    EXPECT_EQ(table.FindRecipeObjectBinding(-1), nullptr);
    // With both nodes alive, no binding has instance id -1, so this is a plain miss. The same call
    // gives another answer further down, once a node is destroyed.
    EXPECT_EQ(table.GetRecipeObjectIdFromVelaId(-1), -1);

    // A destroyed node reads as instance id -1, which a lookup of -1 then matches.
    vela::DestroyImmediate(table.FindSceneNode(2));
    // Index 1 is B, the second record. Its binding stays in the table after the node is gone.
    EXPECT_EQ(table.recipeSceneBindings[1]->GetSceneNodeInstanceId(), -1);
    EXPECT_EQ(table.GetRecipeObjectIdFromVelaId(-1), 2);

    // A second recipe on the same controller starts an empty table.
    auto controller = root->GetComponent<RecipeSceneController>();
    // From here on the scene is fetched through the controller again, because table refers to the
    // one that SetRecipe replaces, even though the recipe is the same.
    controller->SetRecipe(recipe);
    EXPECT_FALSE(controller->Scene()->FindRecipeObjectBinding(1));
    controller->SetRecipe(nullptr);
    EXPECT_FALSE(controller->HasScene());
    // Without a scene the answer is a null pointer and not an empty list, so callers have to test
    // it before use.
    EXPECT_EQ(controller->GetAllGlassRenderers(), nullptr);
}

TEST_F(SceneBuilderTest, PlanarAndGenericProbesGetNoNode) {
    auto root = Build(R"({
      "sceneObjects": {
        "planarReflectionProbes": [ {"name": "Floor", "id": 1, "parentId": -1} ],
        "genericReflectionProbes": [ {"name": "Generic", "id": 2, "parentId": -1} ],
        "basicNodes": [ {"name": "On Floor", "id": 3, "parentId": 1} ]
      }
    })");
    ASSERT_TRUE(root);
    // On Floor names a probe as its parent. As the probe has no node, the link fails like one to
    // an unknown id and the child remains under the root.
    EXPECT_EQ(ChildNames(*root), (std::vector<std::string>{"On Floor"}));
    EXPECT_TRUE(log.Contains(vela::LogType::Warning, "parent not found for entry On Floor id:3 parentId1"));
}

TEST_F(SceneBuilderTest, MeshRendererTakesTheRecordsSettingsAndOneSlotPerMaterial) {
    // Three materials are requested but only 50 and 52 are defined, which leaves a gap in the
    // middle of the list.
    auto root = Build(R"({
      "sceneObjects": {
        "meshes": [ {"name": "M", "id": 1, "parentId": -1, "meshAsset": ")" + GuidText(1) + R"(",
                     "materials": [")" + GuidText(50) + R"(", ")" + GuidText(51) + R"(", ")" + GuidText(52) + R"("],
                     "renderingLayerMask": 6, "castShadows": true},
                    {"name": "Defaults", "id": 2, "parentId": -1, )" + QuadRef + R"(} ]
      },
      "materials": [ {"guid": ")" + GuidText(50) + R"(", "name": "A", "parameters": {}},
                     {"guid": ")" + GuidText(52) + R"(", "name": "C", "parameters": {}} ],
      "assets": [ )" + QuadAsset + R"( ]
    })");
    ASSERT_TRUE(root);
    auto renderer = Bindings(root).FindSceneNode(1)->GetComponent<vela::MeshRenderer>();
    ASSERT_TRUE(renderer);
    // The missing material keeps its slot, so the third material is not shifted into the second
    // place.
    EXPECT_EQ(renderer->SharedMaterials().size(), 3u);
    EXPECT_EQ(renderer->RenderingLayerMask(), 6u);
    EXPECT_TRUE(renderer->CastShadows());
    EXPECT_TRUE(log.Contains(vela::LogType::Warning, "Material not found: " + GuidText(51)));
    EXPECT_FALSE(log.Contains(vela::LogType::Warning, "Material not found: " + GuidText(50)));

    auto defaults = Bindings(root).FindSceneNode(2)->GetComponent<vela::MeshRenderer>();
    // 4294967295 is 2^32 - 1, all 32 layer bits set: without a mask in the record the renderer is
    // on every rendering layer.
    EXPECT_EQ(defaults->RenderingLayerMask(), 4294967295u);
    EXPECT_FALSE(defaults->CastShadows());
    EXPECT_TRUE(defaults->SharedMaterials().empty());
}

TEST_F(SceneBuilderTest, AMeshWhoseAssetFailsKeepsItsNodeWithoutRenderer) {
    auto root = Build(R"({"sceneObjects": {"meshes": [ {"name": "Lost", "id": 1, "parentId": -1,
                          "meshAsset": ")" + GuidText(9) + R"("} ]}})");
    ASSERT_TRUE(root);
    auto node = Bindings(root).FindSceneNode(1);
    ASSERT_TRUE(node);
    EXPECT_FALSE(node->GetComponent<vela::MeshRenderer>());
    // A guid with no asset entry logs two errors, one from the asset lookup and one from the mesh
    // load, and the build still finishes. Corrupt mesh data is treated differently and ends the
    // build, as the FailedBuildTest cases check.
    EXPECT_TRUE(log.Contains(vela::LogType::Error, "Could not find asset in recipe for guid: " + GuidText(9)));
    EXPECT_TRUE(log.Contains(vela::LogType::Error, "Could not load Mesh asset: " + GuidText(9)));
}

struct FailedBuildCase {
    const char* what;
    // A complete recipe, where the other tests splice fragments into a shared one.
    std::string json;
};

class FailedBuildTest : public ViewerTest, public ::testing::WithParamInterface<FailedBuildCase> {};

TEST_P(FailedBuildTest, EndsTheBuildLogsTheErrorAndDestroysThePartialSceneAtOnce) {
    UseTemplates();
    auto root = Build(GetParam().json);
    EXPECT_FALSE(root);
    // Checked directly after Build returns, so cleanup that waits for a later frame would fail
    // here.
    EXPECT_EQ(loaderNode->ChildCount(), 0);
    EXPECT_EQ(log.Count(vela::LogType::Exception), 1);
    // Also catches a controller that was detached from the loader but not destroyed, which the
    // child count alone would miss.
    EXPECT_FALSE(vela::Scene::Active().FindObjectOfType<RecipeSceneController>(true));
}

// Two of the recipes put a valid basic node in front of the bad record. As basic nodes are created
// first, the build has already made part of the scene when it fails, which gives the cleanup
// something to remove.
INSTANTIATE_TEST_SUITE_P(
    Errors, FailedBuildTest,
    ::testing::Values(
        FailedBuildCase{"no sceneObjects", R"({"materials": []})"},
        FailedBuildCase{"mesh without materials list",
                        R"({"sceneObjects": {"basicNodes": [{"id": 1, "parentId": -1}],
                              "meshes": [{"id": 2, "parentId": -1, "meshAsset": ")" + GuidText(1) + R"("}]},
                            "assets": [)" + QuadAsset + "]}"},
        FailedBuildCase{"bones on a skinned mesh whose mesh did not load",
                        R"({"sceneObjects": {"basicNodes": [{"id": 1, "parentId": -1}],
                              "skinnedMeshes": [{"id": 2, "parentId": -1, "bones": [1], "materials": []}]}})"},
        FailedBuildCase{"file asset without path",
                        R"({"sceneObjects": {"meshes": [{"id": 2, "parentId": -1, "meshAsset": ")" + GuidText(3) +
                            R"(", "materials": []}]}, "assets": [{"guid": ")" + GuidText(3) + R"(", "storageType": 0}]})"},
        // Corrupt mesh data ends the build rather than leaving a node without its mesh.
        FailedBuildCase{"inline mesh that is not base64",
                        R"({"sceneObjects": {"meshes": [{"id": 2, "parentId": -1, "meshAsset": ")" + GuidText(4) +
                            R"(", "materials": []}]}, "assets": [{"guid": ")" + GuidText(4) +
                            R"(", "storageType": "Inline", "rawData": "%%%%"}]})"},
        FailedBuildCase{"inline mesh that is not JSON",  // base64 of "not json"
                        R"({"sceneObjects": {"meshes": [{"id": 2, "parentId": -1, "meshAsset": ")" + GuidText(4) +
                            R"(", "materials": []}]}, "assets": [{"guid": ")" + GuidText(4) +
                            R"(", "storageType": "Inline", "rawData": "bm90IGpzb24="}]})"},
        FailedBuildCase{"inline mesh with a corrupt compressed record",  // length 10, then no gzip member
                        R"({"sceneObjects": {"meshes": [{"id": 2, "parentId": -1, "meshAsset": ")" + GuidText(4) +
                            R"(", "materials": []}]}, "assets": [{"guid": ")" + GuidText(4) +
                            R"(", "storageType": "Inline", "rawData": "eyJjb21wcmVzc2VkRGF0YSI6ICJDZ0FBQUdkaGNtSmhaMlVoIn0="}]})"}),
    [](const auto& in_info) {
        // Test names cannot hold spaces or dashes, so "no sceneObjects" becomes "no_sceneObjects".
        // The descriptions must still differ after this replacement, because duplicate names in a
        // suite are rejected.
        std::string name = in_info.param.what;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

// ---- bones ----

class BonesTest : public ViewerTest {
protected:
    // Builds a chain Hips 1, Spine 2, Head 3 and a skinned mesh with id 10, whose extra fields
    // come from the caller without a leading comma. A failed build returns an empty reference, so
    // the caller's ASSERT_TRUE reports it before the root is used.
    vela::Ref<vela::SkinnedMeshRenderer> BuildSkin(const std::string& in_skinFields) {
        root = Build(R"({
          "sceneObjects": {
            "basicNodes": [ {"name": "Hips", "id": 1, "parentId": -1}, {"name": "Spine", "id": 2, "parentId": 1},
                            {"name": "Head", "id": 3, "parentId": 2} ],
            "skinnedMeshes": [ {"name": "Skin", "id": 10, "parentId": -1, )" + QuadRef + ", " + in_skinFields + R"(} ]
          },
          "assets": [ )" + QuadAsset + R"( ]
        })");
        if (!root) return {};
        return Bindings(root).FindSceneNode(10)->GetComponent<vela::SkinnedMeshRenderer>();
    }
    // Holds the root of the latest build; a second BuildSkin in the same test replaces it.
    vela::Ref<vela::Node> root;
};

TEST_F(BonesTest, AssignsRootBoneAndBonesInOrder) {
    // The bone ids refer to basic nodes of the same recipe, so index 2 of the array resolves to id
    // 3, Head.
    auto skin = BuildSkin(R"("rootBone": 1, "bones": [1, 2, 3])");
    ASSERT_TRUE(skin);
    EXPECT_EQ(skin->RootBone()->Name(), "Hips");
    ASSERT_EQ(skin->Bones().size(), 3u);
    EXPECT_EQ(skin->Bones()[2]->Name(), "Head");
    EXPECT_TRUE(log.Contains(vela::LogType::Log, "Assigning bone array to mesh success: Skin id:10"));
}

TEST_F(BonesTest, AMissingBoneStopsFillingButTheArrayKeepsItsLength) {
    auto skin = BuildSkin(R"("rootBone": 1, "bones": [1, 99, 3])");
    ASSERT_TRUE(skin);
    // The array is sized from the record before it is filled: ids 1, 99, 3 give Hips and two empty
    // entries. Keeping the length matters because skin weights address bones by index.
    ASSERT_EQ(skin->Bones().size(), 3u);
    EXPECT_EQ(skin->Bones()[0]->Name(), "Hips");
    EXPECT_FALSE(skin->Bones()[1]);
    EXPECT_FALSE(skin->Bones()[2]);  // found, but after the gap
    EXPECT_TRUE(log.Contains(vela::LogType::Error, "Error. Could not find bone for mesh Skin id:10 boneId:99"));
    // The success line is logged even though two entries are empty, so it does not mean that the
    // bones were found.
    EXPECT_TRUE(log.Contains(vela::LogType::Log, "Assigning bone array to mesh success: Skin id:10"));
}

TEST_F(BonesTest, AMissingRootBoneIsLoggedAndTheBonesStillAssigned) {
    auto skin = BuildSkin(R"("rootBone": 50, "bones": [2])");
    ASSERT_TRUE(skin);
    EXPECT_FALSE(skin->RootBone());
    EXPECT_TRUE(log.Contains(vela::LogType::Error, "Error. Could not find root bone for mesh Skin id:10 rootBoneId:50"));
    // The root bone and the bone array are resolved separately, so a failure in the first leaves
    // the second intact.
    ASSERT_EQ(skin->Bones().size(), 1u);
    EXPECT_EQ(skin->Bones()[0]->Name(), "Spine");
}

TEST_F(BonesTest, ANegativeRootBoneOrNoBonesLeaveTheRendererAlone) {
    // A negative id means that no root bone is wanted and logs no error, unlike the unknown id 50
    // in the test above.
    auto skin = BuildSkin(R"("rootBone": -1, "bones": [3])");
    ASSERT_TRUE(skin);
    EXPECT_FALSE(skin->RootBone());
    EXPECT_EQ(log.Count(vela::LogType::Error), 0);

    // Drops the success line of the first build, which would otherwise make the last check of this
    // test fail.
    log.Clear();
    skin = BuildSkin(R"("rootBone": 1)");
    ASSERT_TRUE(skin);
    EXPECT_FALSE(skin->RootBone());  // records without bones are left alone, root bone included
    EXPECT_TRUE(skin->Bones().empty());
    EXPECT_FALSE(log.Contains("Assigning bone array"));
}

// ---- post-processing profile ----

struct ProfileCase {
    // Used unchanged as the test name, so it is limited to letters and digits.
    const char* what;
    // Raw JSON, pasted in as the member's value, so it needs its own braces.
    const char* postProcess;  // the recipe's "postProcess" member, or nullptr for none
    const char* expected;     // profile name the volume ends with
};

class ProfileChoiceTest : public ViewerTest, public ::testing::WithParamInterface<ProfileCase> {};

TEST_P(ProfileChoiceTest, PicksTheTablesFirstMatchOrTheDefault) {
    UseVolume();
    auto table = vela::CreateAsset<RecipePostProcessTable>();
    // The table ends up as Studio, Twin, Empty and a second Twin. Empty is bound to no profile,
    // which covers a name that matches but has nothing to apply.
    table->GetOrCreateBinding(std::string("Studio"), vela::CreateAsset<vela::VolumeProfile>("Studio"));
    table->GetOrCreateBinding(std::string("Twin"), vela::CreateAsset<vela::VolumeProfile>("Twin first"));
    table->GetOrCreateBinding(std::string("Empty"), nullptr);
    // GetOrCreateBinding finds the first "Twin" again, so the second one is appended by hand.
    EXPECT_EQ(table->GetOrCreateBinding(std::string("Twin"), nullptr)->volumeProfile->Name(), "Twin first");
    table->profileBindings->push_back(std::make_shared<RecipePostProcessTable::Binding>(
        RecipePostProcessTable::Binding{std::string("Twin"), vela::CreateAsset<vela::VolumeProfile>("Twin second")}));
    // The loader needs the table before Build runs, since the profile is picked during the build.
    loader->RecipePostProcessTable = table;

    // The outer brace is left open here and closed after the optional member. The Studio case
    // gives {"sceneObjects": {}, "postProcess": {"name": "Studio"}}.
    std::string json = R"({"sceneObjects": {})";
    if (GetParam().postProcess) json += std::string(R"(, "postProcess": )") + GetParam().postProcess;
    json += "}";
    // Starting from a foreign profile shows that the build writes the volume in the default cases
    // too; a builder that left it alone would end with "Left Over".
    volume->SetSharedProfile(vela::CreateAsset<vela::VolumeProfile>("Left Over"));
    ASSERT_TRUE(Build(json));
    ASSERT_TRUE(volume->SharedProfile());
    EXPECT_EQ(volume->SharedProfile()->Name(), GetParam().expected);
    // A matching name could belong to a copy, so here and for Studio the object itself is
    // compared.
    if (std::string(GetParam().expected) == "Authored") {
        EXPECT_EQ(volume->SharedProfile(), defaultProfile);
    }
    if (std::string(GetParam().expected) == "Studio") {
        EXPECT_EQ(volume->SharedProfile(), table->FindBinding(std::string("Studio"))->volumeProfile);
    }
}

// Four cases end at the default by different routes: no postProcess, a name not in the table, no
// name at all, and a binding without a profile. Of the two Twin bindings, the earlier one wins.
INSTANTIATE_TEST_SUITE_P(
    Profiles, ProfileChoiceTest,
    ::testing::Values(ProfileCase{"NoPostProcess", nullptr, "Authored"},
                      ProfileCase{"UnknownName", R"({"name": "Sepia"})", "Authored"},
                      ProfileCase{"NoName", R"({"features": ["bloom"]})", "Authored"},
                      ProfileCase{"BindingWithoutProfile", R"({"name": "Empty"})", "Authored"},
                      ProfileCase{"Listed", R"({"name": "Studio"})", "Studio"},
                      ProfileCase{"DuplicateNameTakesTheFirst", R"({"name": "Twin"})", "Twin first"}),
    [](const auto& in_info) { return std::string(in_info.param.what); });

TEST_F(SceneBuilderTest, WithoutATableTheDefaultProfileAndWithoutAVolumeNothing) {
    UseVolume();
    // Clearing the profile first means that the default can only have come from the build.
    volume->SetSharedProfile(nullptr);
    ASSERT_TRUE(Build(R"({"sceneObjects": {}, "postProcess": {"name": "Studio"}})"));
    EXPECT_EQ(volume->SharedProfile(), defaultProfile);

    // The fixture still holds the volume after the loader loses it, so the test can see that the
    // build succeeds and leaves its profile empty.
    loader->PostProcessingVolume = nullptr;
    volume->SetSharedProfile(nullptr);
    ASSERT_TRUE(Build(R"({"sceneObjects": {}, "postProcess": {"name": "Studio"}})"));
    EXPECT_FALSE(volume->SharedProfile());
}

}  // namespace
}  // namespace viewertest
