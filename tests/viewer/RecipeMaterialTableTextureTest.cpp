// Textures of the material table: by storage type, cached per load, failures not remembered,
// cubemaps refused where a 2D texture is needed, built-in paths, and asset files of a cached
// recipe kept inside its folder.
#include <gtest/gtest.h>

#include "common/StringExtensions.h"
#include "platform/render/MeshRenderer.h"
#include "recipe/RecipeAsset.h"
#include "viewer/RecipeAssetFileGuard.h"
#include "RecipeMaterialTableTestSupport.h"

namespace viewertest {
namespace {

using kilnworks::common::extensions::StringExtensions;
using kilnworks::recipe::datatypes::RecipeAssetStorageType;
using kilnworks::viewer::RecipeAssetFileGuard;

// The GUID value for the number that Asset writes as text: Asset(7, ...) is looked up with G(7).
vela::Guid G(int in_n) { return *vela::Guid::TryParse(GuidText(in_n)); }

// Encodes the same 64 x 64 image that the file cases write to disk, so all storage types can be
// checked against one size.
std::string CheckerBase64() { return StringExtensions::EncodeToBase64String(CheckerPngBytes()); }

void WriteBytes(const fs::path& in_path, const std::vector<std::uint8_t>& in_bytes) {
    // An output stream does not create missing folders. The stream below is a temporary, closed at
    // the end of its statement, so the bytes are on file before a loader opens it.
    fs::create_directories(in_path.parent_path());
    std::ofstream(in_path, std::ios::binary).write(reinterpret_cast<const char*>(in_bytes.data()),
                                                   static_cast<std::streamsize>(in_bytes.size()));
}

class TextureTableTest : public MaterialTableTest {
protected:
    // A recipe with no objects and these assets.
    bool LoadAssets(const std::string& in_assets, const std::string& in_materials = "") {
        return Load(R"({"sceneObjects": {}, "assets": [)" + in_assets + R"(], "materials": [)" + in_materials + "]}");
    }
    // The second argument is a run of JSON fields without the surrounding braces: Asset(7, "path":
    // "a.png") gives an object with the guid of number 7 followed by that path. Several results
    // are joined with commas by the caller.
    static std::string Asset(int in_n, const std::string& in_rest) {
        return R"({"guid": ")" + GuidText(in_n) + R"(", )" + in_rest + "}";
    }
};

// ---- storage types ----

struct StorageCase {
    const char* what;
    std::string assetFields;  // besides the guid
    std::string fileInAssets;  // a file to write below the assets folder, or empty
    std::string expectedName;
};

class TextureStorageTest : public TextureTableTest, public ::testing::WithParamInterface<StorageCase> {};

TEST_P(TextureStorageTest, LoadsOnceNamedByWhereItCameFrom) {
    const StorageCase& c = GetParam();
    // Written below "assets" in the folder that receives the recipe, since that is where relative
    // asset paths are resolved.
    if (!c.fileInAssets.empty()) WriteBytes(folder.Path() / "assets" / c.fileInAssets, CheckerPngBytes());
    ASSERT_TRUE(LoadAssets(Asset(7, c.assetFields)));
    // Drops what the load itself logged, so the error count below covers the texture lookup alone.
    log.Clear();
    // FindTextureByGuid can also return a cubemap, so the cast is part of the check: it fails for
    // anything but a 2D texture.
    auto texture = std::dynamic_pointer_cast<vela::Texture2D>(table->FindTextureByGuid(G(7)));
    ASSERT_TRUE(texture) << ::testing::PrintToString(log.Entries().size());
    EXPECT_EQ(texture->Width(), 64);
    EXPECT_EQ(texture->Height(), 64);
    EXPECT_EQ(texture->Name(), c.expectedName);
    EXPECT_EQ(log.Count(vela::LogType::Error), 0);

    log.Clear();
    // The same pointer, no new loading message and a single list entry together show that the
    // second lookup was answered from the table's list and that nothing was decoded again.
    EXPECT_EQ(table->FindTextureByGuid(G(7)), texture);
    EXPECT_FALSE(log.Contains("Loading Texture..."));
    EXPECT_EQ(table->RecipeInstanceTextures()->size(), 1u);
}

// Files and downloads are named by the last part of their path, so "tex/checker.png" gives
// "checker.png". Inline data has no path, and its name is made from "inline:" and the GUID.
INSTANTIATE_TEST_SUITE_P(
    StorageTypes, TextureStorageTest,
    ::testing::Values(
        StorageCase{"File", R"("path": "tex/checker.png", "storageType": "File", "assetType": "image")", "tex/checker.png",
                    "checker.png"},
        // The download stored it under the URL's file name.
        StorageCase{"URL", R"("path": "https://cdn.example.com/a/b/checker.png", "storageType": "URL")", "checker.png",
                    "checker.png"},
        StorageCase{"Inline", R"("rawData": ")" + CheckerBase64() + R"(", "storageType": "Inline")", "",
                    "inline:" + GuidText(7)}),
    [](const auto& in_info) { return std::string(in_info.param.what); });

TEST_F(TextureTableTest, AnUnknownStorageTypeIsReadAsInlineAfterAnError) {
    ASSERT_TRUE(LoadAssets(Asset(7, R"("rawData": ")" + CheckerBase64() + R"(", "storageType": "Inline")")));
    // Changed on the loaded recipe and before the first lookup, because a texture already in the
    // table's list would be returned without looking at the storage type. The 7 in the expected
    // message is this enum value, not the asset's number.
    loader->SceneController->Recipe()->GetAsset(G(7))->storageType = static_cast<RecipeAssetStorageType>(7);
    auto texture = table->FindTextureByGuid(G(7));
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->Width(), 64);
    EXPECT_TRUE(log.Contains(vela::LogType::Error, "Unhandled texture asset storageType: 7, defaulting to Inline."));
}

TEST_F(TextureTableTest, AFailureIsLoggedAndNotRemembered) {
    // No file is written yet, so the recipe loads while its texture is still missing: the asset is
    // first opened by the lookup below.
    ASSERT_TRUE(LoadAssets(Asset(7, R"("path": "late.png", "storageType": "File")")));
    log.Clear();
    EXPECT_FALSE(table->FindTextureByGuid(G(7)));
    EXPECT_TRUE(log.Contains(vela::LogType::Warning, "Texture asset file not found: "));
    EXPECT_TRUE(log.Contains(vela::LogType::Error, "Texture failed to load for Guid: " + GuidText(7) +
                                                       ". Storage type: File, Path: late.png"));
    // A failed lookup leaves no entry behind. An empty one would be found by the next lookup and
    // hide a file that arrives later.
    EXPECT_FALSE(table->RecipeInstanceTextures() && !table->RecipeInstanceTextures()->empty());

    // The file appears without a new load or a clean-up, so success now can only come from trying
    // again.
    WriteBytes(folder.Path() / "assets/late.png", CheckerPngBytes());
    EXPECT_TRUE(table->FindTextureByGuid(G(7)));
}

struct BadDataCase {
    const char* what;
    std::string assetFields;
    std::string storageName;
};

class TextureBadDataTest : public TextureTableTest, public ::testing::WithParamInterface<BadDataCase> {};

// The different causes end in the same error. The expected text stops after the storage type, so
// what the message says about the path is not checked here.
TEST_P(TextureBadDataTest, GivesNoTextureWithTheFailedError) {
    ASSERT_TRUE(LoadAssets(Asset(7, GetParam().assetFields)));
    log.Clear();
    EXPECT_FALSE(table->FindTextureByGuid(G(7)));
    EXPECT_TRUE(log.Contains(vela::LogType::Error, "Texture failed to load for Guid: " + GuidText(7) +
                                                       ". Storage type: " + GetParam().storageName));
}

// The cases fail at different steps: text that does not decode, text that decodes but holds no
// image, no data at all, and a path made only of spaces.
INSTANTIATE_TEST_SUITE_P(
    BadData, TextureBadDataTest,
    ::testing::Values(BadDataCase{"NotBase64", R"("rawData": "this is not base64!", "storageType": "Inline")", "Inline"},
                      BadDataCase{"NotAnImage", R"("rawData": "aGVsbG8gd29ybGQ=", "storageType": "Inline")", "Inline"},
                      BadDataCase{"NoData", R"("storageType": "Inline")", "Inline"},
                      BadDataCase{"BlankPath", R"("path": "   ", "storageType": "File")", "File"}),
    [](const auto& in_info) { return std::string(in_info.param.what); });

// ---- GUIDs ----

TEST_F(TextureTableTest, TextureAssetsAreFoundOnlyByTheCanonicalGuidText) {
    // The material's texture parameter names the asset; the asset's guid is written in upper case.
    const std::string upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    // Parameter and asset carry the identical upper-case text, and the image data is valid, so
    // only the GUID lookup can fail. The parameter is turned into a GUID and searched by its
    // lower-case text, which the asset's own spelling does not match. Material instances behave
    // differently: they are found in spite of upper case.
    ASSERT_TRUE(Load(R"({"sceneObjects": {},
        "assets": [{"guid": ")" + upper + R"(", "rawData": ")" + CheckerBase64() + R"(", "storageType": "Inline"}],
        "materials": [{"guid": ")" + GuidText(50) + R"(", "name": "Lit", "parameters": {
            "textures": [{"name": "_MainTex", "value": ")" + upper + R"("}]}}]})"));
    auto binding = InstanceOf(GuidText(50));
    ASSERT_TRUE(binding && binding->materialInstance);
    EXPECT_TRUE(log.Contains(vela::LogType::Error, "Texture not found for Guid: 0f8fad5b-d9cb-469f-a165-70867728950e"));
    // The property (reached through its alias) is set to no texture.
    EXPECT_TRUE(binding->materialInstance->HasProperty("_BaseMap"));
    EXPECT_FALSE(binding->materialInstance->GetTexture("_BaseMap"));
}

TEST_F(TextureTableTest, WithoutAScenControllerThereIsNoRecipeToLookIn) {
    // Nothing has been loaded in this test, so there is no scene controller yet. The lookup logs
    // that cause first-hand and also the general message that the texture was not found, and
    // returns nothing instead of throwing.
    EXPECT_FALSE(table->FindTextureByGuid(G(7)));
    EXPECT_TRUE(log.Contains(vela::LogType::Error, "No RecipeSceneController found. Cannot find recipe."));
    EXPECT_TRUE(log.Contains(vela::LogType::Error, "Texture not found for Guid: " + GuidText(7)));
}

// ---- cubemaps and 2D textures ----

TEST_F(TextureTableTest, ACubemapAssetIsATextureButNotATexture2D) {
    // The asset type combines two flags, and the cubemap flag decides the class of the result even
    // though the image is the same one used for 2D textures.
    ASSERT_TRUE(LoadAssets(Asset(7, R"("rawData": ")" + CheckerBase64() + R"(", "storageType": "Inline", "assetType": "image|cubemap")"),
                           R"({"guid": ")" + GuidText(50) + R"(", "name": "Lit", "parameters": {
                                "textures": [{"name": "_BaseMap", "value": ")" + GuidText(7) + R"("}]}})"));
    auto cubemap = std::dynamic_pointer_cast<vela::Cubemap>(table->FindTextureByGuid(G(7)));
    ASSERT_TRUE(cubemap);
    // A face is a quarter of the image's width: 64 / 4 = 16.
    EXPECT_EQ(cubemap->FaceSize(), 16);
    // The material got the same object that the table handed out above, so cubemaps share the
    // per-load list with other textures.
    EXPECT_EQ(InstanceOf(GuidText(50))->materialInstance->GetTexture("_BaseMap"), cubemap);

    log.Clear();
    // The 2D lookup refuses a texture of the wrong class with its own message, so the caller gets
    // null and not a cubemap to misread.
    EXPECT_FALSE(table->FindTexture2DByGuid(G(7)));
    EXPECT_TRUE(log.Contains(vela::LogType::Error, "Texture is not a Texture2D. " + GuidText(7)));
}

// ---- built-in textures ----

TEST_F(TextureTableTest, BuiltInPathsFindTheirTextureOrAreBoundToTheDefault) {
    auto known = vela::CreateAsset<vela::Texture2D>(2, 2, "Textures/Known");
    auto fallback = vela::CreateAsset<vela::Texture2D>(2, 2, "Textures/Default");
    // Starts a list holding only the known path, so the count checked below depends on this test
    // alone.
    table->BuiltInTextures.emplace();
    table->BuiltInTextures->push_back({std::string("Textures/Known"), known});
    table->defaultTexture = fallback;
    ASSERT_TRUE(LoadAssets(Asset(7, R"("path": "Textures/Known", "storageType": "BuiltIn")") + ", " +
                           Asset(8, R"("path": "Textures/Nowhere", "storageType": "BuiltIn")")));
    EXPECT_EQ(table->FindTextureByGuid(G(7)), known);
    EXPECT_EQ(known->Name(), "Textures/Known");
    EXPECT_EQ(table->FindTextureByGuid(G(8)), fallback);
    // The known path added nothing and the unknown one added itself with the fallback: 1 + 1 = 2.
    ASSERT_EQ(table->BuiltInTextures->size(), 2u);
    EXPECT_EQ(table->BuiltInTextures->back().path, "Textures/Nowhere");
    EXPECT_EQ(fallback->Name(), "Textures/Default");  // authored content keeps its name

    // The binding stays after a clean-up; changing the default later does not move it.
    table->Cleanup();
    // With no default left, the fallback returned below can only come from the stored binding.
    table->defaultTexture = nullptr;
    EXPECT_EQ(table->GetBuiltInTexture(std::string("Textures/Nowhere")), fallback);
}

TEST_F(TextureTableTest, WithoutADefaultTextureAnUnknownBuiltInFailsEveryTime) {
    ASSERT_TRUE(LoadAssets(Asset(8, R"("path": "Textures/Nowhere", "storageType": "BuiltIn")")));
    const std::string failed =
        "Texture failed to load for Guid: " + GuidText(8) + ". Storage type: BuiltIn, Path: Textures/Nowhere";
    // Two rounds, because the first one already binds the path, with no texture. The second finds
    // that entry and still has to fail with the same error, not return quietly.
    for (int attempt = 0; attempt < 2; ++attempt) {
        log.Clear();
        EXPECT_FALSE(table->FindTextureByGuid(G(8)));
        EXPECT_TRUE(log.Contains(vela::LogType::Error, failed)) << attempt;
    }
    // The path is bound once, not once per attempt.
    EXPECT_EQ(table->BuiltInTextures->size(), 1u);
}

// ---- asset files of cached recipes ----

TEST(RecipeAssetFileGuard, PathsThatStayInsideTheirFolder) {
    struct Case {
        const char* path;
        bool inside;
    };
    // Only a whole ".." component climbs, so "a..b.png" and "..." are ordinary names.
    // "sub/../../a.png" goes down one level, back to the folder and then above it, and is refused.
    // "sub/.." ends on the folder itself, which does not count as inside. Backslashes and drive
    // letters are judged the same way on each platform, so a recipe written for Windows gets the
    // same answer elsewhere.
    for (const Case& c : {Case{"a.png", true}, Case{"sub/dir/a.png", true}, Case{"a..b.png", true}, Case{"...", true},
                          Case{"./a.png", true}, Case{"..", false}, Case{"../a.png", false}, Case{"sub/../../a.png", false},
                          Case{"sub/..", false}, Case{"..\\a.png", false}, Case{"sub\\..\\..\\a.png", false},
                          Case{"/etc/passwd", false}, Case{"\\\\server\\share\\a.png", false}, Case{"C:/a.png", false},
                          Case{"c:\\a.png", false}})
        EXPECT_EQ(RecipeAssetFileGuard::StaysInsideFolder(c.path), c.inside) << c.path;
}

// Points the application's persistent data at a temporary folder, so a test decides by the place
// of a recipe whether it counts as cached.
class CachedRecipeTest : public TextureTableTest {
protected:
    void SetUp() override {
        TextureTableTest::SetUp();
        // The application object is shared by the whole process, so the old path is kept and put
        // back in TearDown. Otherwise later tests would use a folder that is deleted along with
        // this fixture.
        m_previousPersistent = vela::Application::Instance().PersistentDataPath();
        vela::Application::Instance().SetPersistentDataPath(persistent.Path());
    }
    void TearDown() override {
        vela::Application::Instance().SetPersistentDataPath(m_previousPersistent);
        TextureTableTest::TearDown();
    }

    // Writes the recipe text into the folder and loads it from there.
    bool LoadFrom(const fs::path& in_folder, const std::string& in_assets) {
        fs::create_directories(in_folder / "assets");  // a path through it must resolve
        const fs::path file = in_folder / "recipe_default.json";
        // Node 2 takes its mesh from asset 9, so in_assets has to describe that GUID. The stream
        // is a temporary and is closed before the loader reads the file.
        std::ofstream(file) << R"({"sceneObjects": {"meshes": [{"name": "Mesh", "id": 2, "parentId": -1, "meshAsset": ")" +
                                   GuidText(9) + R"(", "materials": []}]}, "assets": [)" + in_assets + "]}";
        return loader->PerformLoad(file, "");
    }

    TempFolder persistent;

private:
    fs::path m_previousPersistent;
};

TEST_F(CachedRecipeTest, TheCacheFolderIsTheRecipesFolderOfThePersistentData) {
    // The path is resolved before it is compared: "other/../recipes/abc" ends up inside the cache
    // and "recipes/../abc" outside it. "recipes-old" shares only the leading letters, so a plain
    // text prefix test would wrongly accept it.
    EXPECT_TRUE(RecipeAssetFileGuard::IsInDownloadCache(persistent.Path() / "recipes"));
    EXPECT_TRUE(RecipeAssetFileGuard::IsInDownloadCache(persistent.Path() / "recipes/abc/"));
    EXPECT_TRUE(RecipeAssetFileGuard::IsInDownloadCache(persistent.Path() / "other/../recipes/abc"));
    EXPECT_FALSE(RecipeAssetFileGuard::IsInDownloadCache(persistent.Path() / "recipes-old/abc"));
    EXPECT_FALSE(RecipeAssetFileGuard::IsInDownloadCache(persistent.Path() / "recipes/../abc"));
    EXPECT_FALSE(RecipeAssetFileGuard::IsInDownloadCache(folder.Path()));
}

TEST_F(CachedRecipeTest, ACachedRecipesFilesMustStayInItsFolderALocalOneMayPointAnywhere) {
    // A texture and a mesh beside the cache, reachable only by leaving the recipe's folder.
    const fs::path outside = persistent.Path() / "recipes/outside";
    // This folder still lies within the cache. The limit is therefore the recipe's own folder, and
    // one cached recipe cannot reach the files of another.
    WriteBytes(outside / "checker.png", CheckerPngBytes());
    fs::copy_file(fs::path(GLIMPSE_SOURCE_DIR) / "examples/showcase/assets/cube.rmesh", outside / "cube.rmesh");
    // Paths start from the recipe's assets folder: from recipes/abc/assets, "../../outside" leads
    // to recipes/outside. The files do exist there, so a refusal cannot be mistaken for a missing
    // file.
    const std::string climbing = Asset(7, R"("path": "../../outside/checker.png", "storageType": "File")") + ", " +
                                 Asset(9, R"("path": "../../outside/cube.rmesh", "storageType": "File")");
    const std::string absolute = Asset(7, R"("path": ")" + (outside / "checker.png").string() + R"(", "storageType": "File")") +
                                 ", " + Asset(9, R"("path": ")" + (outside / "cube.rmesh").string() + R"(", "storageType": "File")");

    for (const std::string& assets : {climbing, absolute}) {
        SCOPED_TRACE(assets);
        log.Clear();
        // The load still succeeds. A refused mesh costs only its own renderer, not the whole
        // recipe.
        ASSERT_TRUE(LoadFrom(persistent.Path() / "recipes/abc", assets));
        EXPECT_TRUE(log.Contains(vela::LogType::Error, "Asset path refused, it leaves the recipe folder: " + GuidText(9)));
        EXPECT_FALSE(Bindings(loader->Root).FindSceneNode(2)->GetComponent<vela::MeshRenderer>());
        // The mesh is refused during the load but the texture only when it is looked up, so the
        // log is cleared between them to tie each message to its asset.
        log.Clear();
        EXPECT_FALSE(table->FindTextureByGuid(G(7)));
        EXPECT_TRUE(log.Contains(vela::LogType::Error, "Asset path refused, it leaves the recipe folder: " + GuidText(7)));
        EXPECT_TRUE(log.Contains(vela::LogType::Error, "Texture failed to load for Guid: " + GuidText(7)));
    }

    // An author's local recipe: the same paths are followed (the climbing ones reach the
    // files placed beside it).
    const fs::path localRoot = folder.Path() / "authoring";
    // From authoring/recipe/assets the climbing paths lead to authoring/outside, so copies are
    // placed there. The absolute paths still name the files beside the cached recipe: what counts
    // is where the recipe lies, not where its asset lies.
    WriteBytes(localRoot / "outside/checker.png", CheckerPngBytes());
    fs::copy_file(outside / "cube.rmesh", localRoot / "outside/cube.rmesh");
    for (const std::string& assets : {climbing, absolute}) {
        SCOPED_TRACE(assets);
        log.Clear();
        ASSERT_TRUE(LoadFrom(localRoot / "recipe", assets));
        EXPECT_FALSE(log.Contains("Asset path refused"));
        EXPECT_TRUE(Bindings(loader->Root).FindSceneNode(2)->GetComponent<vela::MeshRenderer>());
        EXPECT_TRUE(table->FindTextureByGuid(G(7)));
    }
}

}  // namespace
}  // namespace viewertest
