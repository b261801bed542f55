// Mesh assets by storage type, built-in meshes and the quad.
#include <gtest/gtest.h>

#include "common/StringExtensions.h"
#include "platform/render/Mesh.h"
#include "recipe/SerializedMesh.h"
#include "viewer/QuadCreator.h"
#include "ViewerTestSupport.h"

namespace viewertest {
namespace {

using kilnworks::recipe::datatypes::RecipeAsset;
using kilnworks::recipe::datatypes::RecipeAssetStorageType;

// A one-triangle serialized mesh record.
const char* TriangleRecord = R"({"name": "Tri",
  "vertices": [{"x": 0, "y": 0, "z": 0}, {"x": 1, "y": 0, "z": 0}, {"x": 0, "y": 1, "z": 0}],
  "triangles": [0, 1, 2]})";

// Loads mesh assets through RecipeParser against a recipe whose base path is a temporary folder. A
// test describes an asset with Asset, passes it to Load, and then looks at three results: the
// returned flag, the meshes collected in delivered, and the log. The only mesh file on disk is the
// one-triangle record.
class MeshAssetTest : public ViewerTest {
protected:
    void SetUp() override {
        // The framework calls only the most derived SetUp, so the base's has to be called here.
        ViewerTest::SetUp();
        recipe = std::make_shared<kilnworks::recipe::Recipe>();
        recipe->AssetTable().SetBasePath(folder.Path().string());
        // Asset paths resolve under "assets" below the base path, so the asset path for this file
        // is just "tri.RMESH". The extension is upper case on disk as well, so the file opens on a
        // case-sensitive file system and the test is about recognizing the type.
        folder.Write("assets/tri.RMESH", TriangleRecord);
    }

    // An absent path and an empty one are different inputs, hence the optional. The guid text ends
    // in 7, which is the one the expected messages quote.
    RecipeAsset Asset(RecipeAssetStorageType in_type, std::optional<std::string> in_path,
                      std::optional<std::string> in_rawData = std::nullopt) {
        RecipeAsset asset;
        asset.guid = GuidText(7);
        asset.storageType = in_type;
        asset.path = std::move(in_path);
        asset.rawData = std::move(in_rawData);
        return asset;
    }

    // Loads the asset, counting the meshes handed over.
    bool Load(const RecipeAsset& in_asset) {
        // Cleared on each call, so delivered describes the latest attempt only: after two
        // successful loads it holds one mesh, not two.
        delivered.clear();
        // Tests read delivered as soon as this returns, so they rely on the callback having run by
        // then. The flag is returned separately so that a refusal can be checked for both false
        // and no mesh.
        return RecipeParser::LoadAssetMesh(recipe, in_asset, *loader,
                                           [&](std::shared_ptr<vela::Mesh> in_mesh) { delivered.push_back(in_mesh); });
    }

    TempFolder folder;
    std::vector<std::shared_ptr<vela::Mesh>> delivered;
};

struct StorageCase {
    const char* what;
    RecipeAssetStorageType type;
    const char* path;
    bool loads;
    // Read only when the load succeeds; refusals put 0 here.
    int vertexCount;       // of the delivered mesh
    // Must not be null, as the test reads its first character to see whether it is empty.
    const char* message;   // a log line the attempt must write (empty: none needed)
};

class StorageTypeTest : public MeshAssetTest, public ::testing::WithParamInterface<StorageCase> {};

TEST_P(StorageTypeTest, LoadsOrRefusesWithItsMessage) {
    const StorageCase& c = GetParam();
    const bool loaded = Load(Asset(c.type, std::string(c.path)));
    EXPECT_EQ(loaded, c.loads);
    // Fatal, because the next check indexes the first mesh.
    ASSERT_EQ(delivered.size(), c.loads ? 1u : 0u);
    if (c.loads) {
        EXPECT_EQ(delivered[0]->VertexCount(), c.vertexCount);
    }
    if (*c.message) {
        EXPECT_TRUE(log.Contains(c.message)) << c.message;
    }
}

// The guid and path are part of most messages, so those cases also check that the failing asset is
// named. "dir.v2/model" has its only dot in the folder name, so the file counts as having no
// extension. A missing .rmesh file is refused with false and does not raise. For a URL the path
// field holds the address, and the load is refused.
INSTANTIATE_TEST_SUITE_P(
    Storage, StorageTypeTest,
    ::testing::Values(
        // "Quad" never touches the disk; the same word in lower case is a file name.
        StorageCase{"QuadPath", RecipeAssetStorageType::File, "Quad", true, 4, ""},
        StorageCase{"LowerCaseQuadIsAFile", RecipeAssetStorageType::File, "quad", false, 0,
                    "File asset has unrecognized file type. 00000000-0000-0000-0000-000000000007: quad"},
        StorageCase{"UpperCaseExtension", RecipeAssetStorageType::File, "tri.RMESH", true, 3, ""},
        StorageCase{"MissingRmeshFile", RecipeAssetStorageType::File, "gone.rmesh", false, 0, ""},
        StorageCase{"Obj", RecipeAssetStorageType::File, "model.obj", false, 0,
                    "File asset has unrecognized file type. 00000000-0000-0000-0000-000000000007: model.obj"},
        StorageCase{"NoExtension", RecipeAssetStorageType::File, "dir.v2/model", false, 0,
                    "File asset has unrecognized file type."},
        StorageCase{"Fbx", RecipeAssetStorageType::File, "model.FBX", false, 0,
                    "FBX Assets not supported. Please use rmesh."},
        StorageCase{"Url", RecipeAssetStorageType::URL, "https://cdn.example/m.rmesh", false, 0,
                    "LoadAssetMeshFromURL not yet implemented. 00000000-0000-0000-0000-000000000007: "
                    "https://cdn.example/m.rmesh"},
        StorageCase{"InlineWithoutData", RecipeAssetStorageType::Inline, "p", false, 0,
                    "Inline asset has no inline data. 00000000-0000-0000-0000-000000000007: p"}),
    [](const auto& in_info) { return std::string(in_info.param.what); });

TEST_F(MeshAssetTest, InlineDataIsBase64OfTheRecordAndAnUnknownStorageTypeFallsBackToIt) {
    using kilnworks::common::extensions::StringExtensions;
    const std::string encoded = StringExtensions::EncodeTextToBase64String(TriangleRecord);
    EXPECT_TRUE(Load(Asset(RecipeAssetStorageType::Inline, std::nullopt, encoded)));
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0]->Name(), "Tri");

    // The value 7 is no known storage type. The error is logged, yet the load succeeds, because
    // the asset carries inline data for the fallback to use.
    EXPECT_TRUE(Load(Asset(static_cast<RecipeAssetStorageType>(7), std::nullopt, encoded)));
    EXPECT_EQ(delivered.size(), 1u);
    EXPECT_TRUE(log.Contains(vela::LogType::Error, "Unhandled asset storageType: 7, defaulting to Inline."));

    // Malformed base64 is bad data: it raises, and the build that asked for it fails.
    EXPECT_ANY_THROW(Load(Asset(RecipeAssetStorageType::Inline, std::nullopt, std::string("***"))));
    // Load empties the list before it calls the parser, so this shows that no mesh was handed over
    // ahead of the exception.
    EXPECT_TRUE(delivered.empty());
}

// Absent and empty paths are treated alike. Both raise, unlike a path that is present but cannot
// be loaded, which returns false.
TEST_F(MeshAssetTest, AFileAssetWithoutPathRaises) {
    EXPECT_ANY_THROW(Load(Asset(RecipeAssetStorageType::File, std::nullopt)));
    EXPECT_ANY_THROW(Load(Asset(RecipeAssetStorageType::File, std::string())));
}

TEST_F(MeshAssetTest, BuiltInMeshesAreSharedAndAnUnknownPathIsListedOnce) {
    auto cube = vela::CreateAsset<vela::Mesh>("Cube");
    loader->BuiltInMeshes.push_back({"Primitives/Cube", cube});
    EXPECT_TRUE(Load(Asset(RecipeAssetStorageType::BuiltIn, std::string("Primitives/Cube"))));
    EXPECT_TRUE(Load(Asset(RecipeAssetStorageType::BuiltIn, std::string("Primitives/Cube"))));
    ASSERT_EQ(delivered.size(), 1u);
    // Compares pointers: the caller gets the very mesh from the loader's list and not a copy, so
    // changing it would affect all its users.
    EXPECT_EQ(delivered[0], cube);

    // The second attempt finds the entry added by the first. It still fails and logs again, since
    // the entry has no mesh, but it adds no further entry: two errors, one new line in the list.
    for (int attempt = 0; attempt < 2; ++attempt) EXPECT_FALSE(Load(Asset(RecipeAssetStorageType::BuiltIn, std::string("Sphere"))));
    // Counts every error so far, so it also shows that the two cube loads logged none.
    EXPECT_EQ(log.Count(vela::LogType::Error), 2);
    EXPECT_TRUE(log.Contains(vela::LogType::Error, "BuiltIn Mesh not found. 00000000-0000-0000-0000-000000000007: Sphere"));
    // One entry for the cube and one for "Sphere". Fatal, because the checks below index the
    // second.
    ASSERT_EQ(loader->BuiltInMeshes.size(), 2u);
    EXPECT_EQ(loader->BuiltInMeshes[1].path, "Sphere");
    EXPECT_FALSE(loader->BuiltInMeshes[1].mesh);

    // A mesh assigned later to that entry is found from then on.
    loader->BuiltInMeshes[1].mesh = cube;
    EXPECT_TRUE(Load(Asset(RecipeAssetStorageType::BuiltIn, std::string("Sphere"))));
}

// Both assets are the quad, which needs no file, so success or failure depends on the guid lookup
// alone. The reference is parsed and turned back into lower-case text with dashes, and that text
// is compared exactly with the asset's.
TEST_F(MeshAssetTest, AssetsAreFoundOnlyByTheirCanonicalGuidText) {
    recipe->assets.emplace();
    auto upper = std::make_shared<RecipeAsset>(Asset(RecipeAssetStorageType::File, std::string("Quad")));
    // The reference becomes "...ab", which does not equal this "...AB", so the asset is not found
    // even though both spell the same guid.
    upper->guid = "00000000-0000-0000-0000-0000000000AB";
    auto lower = std::make_shared<RecipeAsset>(Asset(RecipeAssetStorageType::File, std::string("Quad")));
    lower->guid = "00000000-0000-0000-0000-0000000000cd";
    recipe->assets->push_back(upper);
    recipe->assets->push_back(lower);
    // Discards the mesh; only the returned flag matters here.
    auto sink = [](std::shared_ptr<vela::Mesh>) {};
    using kilnworks::common::extensions::StringExtensions;

    EXPECT_FALSE(RecipeParser::LoadAssetMesh(recipe, StringExtensions::ToGuid("{00000000-0000-0000-0000-0000000000AB}"),
                                             *loader, sink));
    EXPECT_TRUE(log.Contains(vela::LogType::Error,
                             "Could not find asset in recipe for guid: 00000000-0000-0000-0000-0000000000ab"));
    // The reference itself may be written in any form.
    EXPECT_TRUE(RecipeParser::LoadAssetMesh(recipe, StringExtensions::ToGuid("000000000000000000000000000000CD"), *loader,
                                            sink));
}

TEST_F(MeshAssetTest, GetAssetFullPathResolvesUnderTheAssetsFolderExceptTheQuad) {
    // "Quad" stands for the generated mesh, not a file, so it comes back without the base path.
    EXPECT_EQ(RecipeParser::GetAssetFullPath(recipe, Asset(RecipeAssetStorageType::File, std::string("Quad"))), "Quad");
    EXPECT_EQ(RecipeParser::GetAssetFullPath(recipe, Asset(RecipeAssetStorageType::File, std::string("m/a.rmesh"))),
              (folder.Path() / "assets" / "m/a.rmesh").string());
    // An empty path gives no result here, whereas loading such an asset raises.
    EXPECT_EQ(RecipeParser::GetAssetFullPath(recipe, Asset(RecipeAssetStorageType::File, std::string())), std::nullopt);
}

// Calls Create twice with the same size to show that each call delivers a new mesh, unlike the
// built-in ones, which are shared.
TEST(QuadCreatorTest, BuildsTheUnitQuadFacingMinusZFromTheOrigin) {
    std::vector<std::shared_ptr<vela::Mesh>> meshes;
    auto keep = [&](std::shared_ptr<vela::Mesh> in_mesh) { meshes.push_back(std::move(in_mesh)); };
    kilnworks::recipe::scenerendering::QuadCreator::Create(2, 3, keep);
    kilnworks::recipe::scenerendering::QuadCreator::Create(2, 3, keep);
    ASSERT_EQ(meshes.size(), 2u);
    EXPECT_NE(meshes[0], meshes[1]);
    const vela::Mesh& quad = *meshes[0];
    // Width runs along x and height along y, with the origin as a corner and not the center. The
    // order is origin, right, top, top right, and the triangles, normals and texture coordinates
    // all depend on it.
    EXPECT_EQ(quad.Vertices(), (std::vector<vela::Vector3>{{0, 0, 0}, {2, 0, 0}, {0, 3, 0}, {2, 3, 0}}));
    // The winding agrees with the normals. For 0, 2, 1 the edges from the origin are (0,3,0) and
    // (2,0,0), and their cross product is (0,0,-6), which points to minus z. The second triangle,
    // 2, 3, 1, gives the same direction; reversing either order would turn that half around.
    EXPECT_EQ(quad.Triangles(), (std::vector<std::int32_t>{0, 2, 1, 2, 3, 1}));
    EXPECT_EQ(quad.Normals(), (std::vector<vela::Vector3>(4, vela::Vector3{0, 0, -1})));
    // Runs from 0 to 1 whatever the size, so a texture is stretched over the 2 by 3 quad and not
    // repeated.
    EXPECT_EQ(quad.Uv(), (std::vector<vela::Vector2>{{0, 0}, {1, 0}, {0, 1}, {1, 1}}));
    EXPECT_EQ(quad.SubMeshCount(), 1);
}

}  // namespace
}  // namespace viewertest
