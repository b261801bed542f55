// Uploads spread over the frames of a load: while a load waits on the queue, each frame makes
// the GPU copies of what the scene draws within the budget (large textures and meshes in
// steps), draws only what is up, and once the queue is empty the picture is the one a first
// draw makes. Assets that die while queued leave nothing behind.
#include <chrono>
#include <optional>
#include <thread>

#include "platform/render/GpuUploads.h"
#include "render/RenderTestSupport.h"

namespace rendertest {
namespace {

using vela::GpuUploads;
using vela::gl::GlApi;

class UploadQueueTest : public RendererFixture {
protected:
    void TearDown() override {
        GpuUploads::SetBudgetMs(GpuUploads::DefaultBudgetMs);
        RendererFixture::TearDown();
    }

    // Loading frames until nothing is pending; their count (-1 past in_maxFrames).
    int LoadingFrames(int in_maxFrames = 400) {
        GpuUploads::LoadingScope loading;
        for (int frame = 0; frame < in_maxFrames; ++frame) {
            if (GpuUploads::Pending() == 0) return frame;
            renderer->UploadPending();
            // A frame takes time: a large upload's memory is made ready beside the frames
            // and waited for only after a while (tens of milliseconds).
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return -1;
    }

    vela::LogCapture log{true};
};

// A side x side grid of the unit square facing the camera (-Z), uv over it: above the size
// that is uploaded in steps when side > 141.
std::shared_ptr<vela::Mesh> MakeGrid(int in_side) {
    auto mesh = vela::CreateAsset<vela::Mesh>("Grid");
    std::vector<vela::Vector3> positions, normals;
    std::vector<vela::Vector2> uvs;
    std::vector<std::int32_t> indices;
    for (int j = 0; j < in_side; ++j)
        for (int i = 0; i < in_side; ++i) {
            const float u = static_cast<float>(i) / static_cast<float>(in_side - 1);
            const float v = static_cast<float>(j) / static_cast<float>(in_side - 1);
            positions.push_back({2 * u - 1, 2 * v - 1, 0});
            normals.push_back({0, 0, -1});
            uvs.push_back({u, v});
        }
    for (int j = 0; j + 1 < in_side; ++j)
        for (int i = 0; i + 1 < in_side; ++i) {
            const int a = j * in_side + i, b = a + 1, c = a + in_side, d = c + 1;
            for (int k : {a, c, d, a, d, b}) indices.push_back(k);
        }
    mesh->SetVertices(std::move(positions));
    mesh->SetNormals(std::move(normals));
    mesh->SetUv(std::move(uvs));
    mesh->SetTriangles(std::move(indices));
    return mesh;
}

// Blocks of two colours, with detail at every scale the mip levels keep.
std::shared_ptr<vela::Texture2D> MakePattern(int in_size, int in_height = 0) {
    const int width = in_size, height = in_height > 0 ? in_height : in_size;
    auto texture = vela::CreateAsset<vela::Texture2D>(width, height, "Pattern");
    std::vector<vela::Color32> pixels(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const bool a = ((x / 37) + (y / 23)) % 2 == 0;
            const auto shade = static_cast<std::uint8_t>((x * 255) / width);
            pixels[static_cast<std::size_t>(y) * width + x] =
                a ? vela::Color32{220, shade, 40, 255} : vela::Color32{30, 90, static_cast<std::uint8_t>(255 - shade), 255};
        }
    texture->SetPixels32(pixels);
    return texture;
}

// The scene: a large textured grid seen at a slant (every mip level in use), and a small cube.
void BuildScene() {
    AddCamera({0, 0.6f, -2.2f}, {0, 0, 0});
    auto large = MakeMaterial("Materials/Unlit");
    large->SetTexture("_BaseMap", MakePattern(1024));
    AddMesh("Grid", MakeGrid(180), large, {0, 0, 0}, vela::Quaternion::Euler(60, 0, 0), {1.5f, 1.5f, 1.5f});
    auto small = MakeMaterial("Materials/Unlit");
    small->SetTexture("_BaseMap", MakePattern(64));
    AddMesh("Cube", MakeCube(), small, {1.2f, 0.6f, 0}, vela::Quaternion::Identity(), {0.2f, 0.2f, 0.2f});
}

int MaxDifference(const Picture& a, const Picture& b, double in_share, int* out_over = nullptr) {
    // The largest difference of all but the worst in_share of the pixels.
    std::vector<int> differences;
    for (std::size_t i = 0; i < a.rgba.size(); i += 4) {
        int d = 0;
        for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int{a.rgba[i + c]} - int{b.rgba[i + c]}));
        differences.push_back(d);
    }
    std::sort(differences.begin(), differences.end());
    if (out_over) *out_over = static_cast<int>(std::count_if(differences.begin(), differences.end(), [](int d) { return d > 8; }));
    return differences[static_cast<std::size_t>(static_cast<double>(differences.size() - 1) * (1.0 - in_share))];
}

TEST_F(UploadQueueTest, ALoadsUploadsSpreadOverFramesGiveThePictureOfAFirstDraw) {
    BuildScene();
    EXPECT_EQ(GpuUploads::Pending(), 4u);  // two meshes, two textures: what the scene draws
    GpuUploads::ResetFrameTotals();

    // Halfway: what is not up yet is not drawn (the large grid, whose texture comes first).
    Picture halfway;
    int frames = 0;
    {
        GpuUploads::LoadingScope loading;
        GpuUploads::SetBudgetMs(0);  // one step: the large texture's storage
        renderer->UploadPending();
        EXPECT_GT(renderer->LastFrameStats().uploadMs, 0);
        halfway = Render(*renderer);
        GpuUploads::SetBudgetMs(GpuUploads::DefaultBudgetMs);
        EXPECT_GT(GpuUploads::Pending(), 0u);
        frames = 2 + LoadingFrames();
    }
    // A 4 MB texture with its levels and a 32,000-vertex grid, in pieces of about a megabyte:
    // more than one frame's budget on a software rasteriser.
    EXPECT_GE(frames, 3);
    EXPECT_EQ(GpuUploads::Pending(), 0u);
    // The frames' upload times as reported for a load's figures (the last one counts at the
    // next frame).
    EXPECT_EQ(GpuUploads::FrameTotals().frames, frames - 1);
    EXPECT_GT(GpuUploads::FrameTotals().totalMs, 0);
    EXPECT_GE(GpuUploads::FrameTotals().totalMs, GpuUploads::FrameTotals().worstMs);

    // The first frame after: nothing left to upload, everything drawn.
    const Picture loaded = Render(*renderer);
    EXPECT_EQ(renderer->LastFrameStats().uploads, 0);
    EXPECT_EQ(renderer->LiveMeshCount(), 2);
    EXPECT_EQ(renderer->LiveTextureCount(), 2);
    const auto centre = loaded.At(80, 70), centreHalfway = halfway.At(80, 70);
    EXPECT_NE(centre, centreHalfway);

    // The same scene drawn by a renderer uploading at first draw: the same picture (the
    // mip levels made on the CPU may differ from the driver's by a step or two).
    auto other = MakeRenderer(GlApi::Core33);
    ASSERT_TRUE(other);
    const Picture reference = Render(*other);
    EXPECT_GT(other->LastFrameStats().uploads, 0);
    int over = 0;
    EXPECT_LE(MaxDifference(loaded, reference, 0.002, &over), 8) << over << " pixels differ by more than 8";
    other.reset();
}

// Large textures one after another share the steps' working memory: a smaller or
// differently shaped one after a larger one must not read the larger one's levels. (Sizes are
// powers of two: for other sizes the driver's own levels filter differently from a 2x2 box.)
TEST_F(UploadQueueTest, LargeTexturesInTurnKeepTheirOwnMipLevels) {
    AddCamera({0, 0.6f, -2.2f}, {0, 0, 0});
    const struct {
        int width, height;
        float x;
    } tiles[] = {{1024, 1024, -0.8f}, {1024, 512, 0.0f}, {256, 2048, 0.8f}};
    for (const auto& tile : tiles) {
        auto material = MakeMaterial("Materials/Unlit");
        material->SetTexture("_BaseMap", MakePattern(tile.width, tile.height));
        AddMesh("Tile", MakeQuad(), material, {tile.x, 0, 0}, vela::Quaternion::Euler(70, 0, 0), {0.7f, 0.7f, 0.7f});
    }
    ASSERT_GT(LoadingFrames(), 3);
    const Picture loaded = Render(*renderer);
    EXPECT_EQ(renderer->LastFrameStats().uploads, 0);
    auto other = MakeRenderer(GlApi::Core33);
    ASSERT_TRUE(other);
    const Picture reference = Render(*other);
    int over = 0;
    EXPECT_LE(MaxDifference(loaded, reference, 0.002, &over), 8) << over << " pixels differ by more than 8";
}

// The frame that makes a load's last uploads does not also draw the scene unseen: that draw
// (the variants compiled, and whatever it uploads at first draw) comes in loading frames of its
// own, after every upload, and the load waits for it.
TEST_F(UploadQueueTest, TheUnseenDrawHasLoadingFramesOfItsOwn) {
    vela::Screen::SetScreenSize(160, 120);
    BuildScene();
    auto lit = MakeMaterial("Materials/Lit");
    AddMesh("Lit Cube", MakeCube(), lit, {-1.2f, 0.6f, 0}, vela::Quaternion::Identity(), {0.3f, 0.3f, 0.3f});
    AddLight(vela::LightType::Directional, {0, 4, 0}, vela::Quaternion::Euler(50, -30, 0), 1.2f);
    int uploadFrames = 0, drawFrames = 0, lastUploadFrame = -1, firstDrawFrame = -1;
    {
        GpuUploads::LoadingScope loading;
        for (int frame = 0; frame < 400 && GpuUploads::Pending() > 0; ++frame) {
            renderer->UploadPending();
            const vela::gl::FrameStats& stats = renderer->LastFrameStats();
            const bool uploads = stats.uploads > 0 || stats.uploadMs > 0;
            if (uploads) {
                ++uploadFrames;
                lastUploadFrame = frame;
            }
            if (stats.programsCompiled > 0) {
                ++drawFrames;
                if (firstDrawFrame < 0) firstDrawFrame = frame;
                EXPECT_FALSE(uploads) << "frame " << frame;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    EXPECT_GT(uploadFrames, 0);
    EXPECT_GT(drawFrames, 0);
    EXPECT_GT(firstDrawFrame, lastUploadFrame);
    EXPECT_EQ(GpuUploads::Pending(), 0u);
    Render(*renderer);
    EXPECT_EQ(renderer->LastFrameStats().programsCompiled, 0);
}

// A scene of many distinct materials: its programs are made a share a frame (at no budget, one
// step a frame: at most one program), the load waits until all are made, and the first frame
// shown compiles none and is the picture of a renderer that draws at first draw (the shadow map
// and targets drawn unseen into one pixel are not what it shows). A renderer hidden while the
// scene is prepared is still prepared, for the frame that shows it again.
TEST_F(UploadQueueTest, TheScenesProgramsAreMadeOverLoadingFramesAShareAFrame) {
    // Headless loading frames (uploads only), and a window's, which draw the scene too.
    for (const auto& [api, drawn] : {std::pair{GlApi::Core33, false}, {GlApi::Es30, false}, {GlApi::Core33, true}}) {
        SCOPED_TRACE(std::string(api == GlApi::Core33 ? "GL 3.3" : "GLES 3.0") + (drawn ? ", drawn frames" : ""));
        RestartWith(api);
        vela::Screen::SetScreenSize(160, 120);
        AddCamera({0, 1.6f, -3.2f}, {0, 0, 0});
        auto floorMaterial = MakeMaterial("Materials/Lit");
        AddMesh("Floor", MakeQuad(), floorMaterial, {0, -0.4f, 0}, vela::Quaternion::Euler(90, 0, 0), {3, 3, 1});
        auto sun = AddLight(vela::LightType::Directional, {0, 4, 0}, vela::Quaternion::Euler(60, -30, 0), 1.2f);
        sun->SetShadows(vela::LightShadows::Hard);
        AddLight(vela::LightType::Point, {0.5f, 1, -1}, vela::Quaternion::Identity(), 0.8f)->SetRange(5);
        // Each material a program of its own.
        const char* kinds[] = {"Materials/Lit", "Materials/Lit", "Materials/Lit", "Materials/Unlit", "Materials/Glass",
                               "Materials/Video", "Materials/Lit"};
        std::vector<vela::Ref<vela::MeshRenderer>> renderers;
        for (int i = 0; i < 7; ++i) {
            auto material = MakeMaterial(kinds[i]);
            if (i == 1) material->SetTexture("_BaseMap", MakePattern(64));
            if (i == 2) material->SetColor("_EmissionColor", {0.3f, 0.1f, 0, 1});
            if (i == 5) material->SetFloat("_Lerp", 1);
            if (i == 6) material->SetFloat("_AlphaClip", 1);
            const float x = -1.5f + 0.5f * static_cast<float>(i);
            renderers.push_back(AddMesh("Cube", MakeCube(), material, {x, 0, 0}, vela::Quaternion::Euler(0, 30, 0),
                                        {0.2f, 0.2f, 0.2f}));
        }
        GpuUploads::SetBudgetMs(0);
        int preparingFrames = 0, programs = 0;
        {
            GpuUploads::LoadingScope loading;
            for (int frame = 0; frame < 400 && GpuUploads::Pending() > 0; ++frame) {
                if (drawn)
                    renderer->RenderFrame(160, 120);
                else
                    renderer->UploadPending();
                const int made = renderer->LastFrameStats().programsCompiled;
                EXPECT_LE(made, 1) << "frame " << frame;
                programs += made;
                if (made > 0) ++preparingFrames;
                // Hidden once the preparation is under way: still prepared.
                if (programs == 2) renderers[4]->node().SetActive(false);
            }
        }
        GpuUploads::SetBudgetMs(GpuUploads::DefaultBudgetMs);
        EXPECT_EQ(GpuUploads::Pending(), 0u);
        EXPECT_GE(preparingFrames, 8);
        renderers[4]->node().SetActive(true);
        const Picture first = Render(*renderer);
        EXPECT_EQ(renderer->LastFrameStats().programsCompiled, 0);
        EXPECT_EQ(Render(*renderer).rgba, first.rgba);

        auto other = MakeRenderer(api);
        ASSERT_TRUE(other);
        const Picture reference = Render(*other);
        EXPECT_GT(other->LastFrameStats().programsCompiled, 0);
        int over = 0;
        EXPECT_LE(MaxDifference(first, reference, 0.002, &over), 8) << over << " pixels differ by more than 8";
    }
}

// A load cancelled while its scene is prepared leaves nothing to wait for at once, and the next
// load prepares its scene from the start.
TEST_F(UploadQueueTest, ACancelledLoadDropsItsPreparationAtOnce) {
    vela::Screen::SetScreenSize(160, 120);
    BuildScene();
    auto lit = MakeMaterial("Materials/Lit");
    AddMesh("Lit Cube", MakeCube(), lit, {-1.2f, 0.6f, 0}, vela::Quaternion::Identity(), {0.3f, 0.3f, 0.3f});
    AddLight(vela::LightType::Directional, {0, 4, 0}, vela::Quaternion::Euler(50, -30, 0), 1.2f);
    GpuUploads::SetBudgetMs(0);
    {
        GpuUploads::LoadingScope loading;
        int programs = 0;
        for (int frame = 0; frame < 400 && programs == 0; ++frame) {
            renderer->UploadPending();
            programs += renderer->LastFrameStats().programsCompiled;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_GT(programs, 0);
        ASSERT_GT(GpuUploads::Pending(), 0u);
    }
    // The load is gone: nothing pending, and the next frame does no preparation.
    EXPECT_EQ(GpuUploads::Pending(), 0u);
    renderer->UploadPending();
    EXPECT_EQ(renderer->LastFrameStats().programsCompiled, 0);
    // Another load of the same scene: prepared again, to the end.
    GpuUploads::SetBudgetMs(GpuUploads::DefaultBudgetMs);
    auto glass = MakeMaterial("Materials/Glass");
    AddMesh("Panel", MakeCube(), glass, {0, 0.6f, 0}, vela::Quaternion::Identity(), {0.4f, 0.4f, 0.4f});
    {
        GpuUploads::LoadingScope loading;
        int programs = 0;
        for (int frame = 0; frame < 400; ++frame) {
            renderer->UploadPending();
            programs += renderer->LastFrameStats().programsCompiled;
            if (GpuUploads::Pending() == 0) break;
        }
        EXPECT_GT(programs, 0);
        EXPECT_EQ(GpuUploads::Pending(), 0u);
    }
    Render(*renderer);
    EXPECT_EQ(renderer->LastFrameStats().programsCompiled, 0);
}

// Holds back the thread that touches large uploads' memory ahead, for the test's length.
struct HeldStorageTouch {
    HeldStorageTouch() { vela::gl::HoldStorageTouchForTests(true); }
    ~HeldStorageTouch() { vela::gl::HoldStorageTouchForTests(false); }
};

// A large upload's storage memory is touched ahead on another thread; when that thread gets no
// time, the upload's own steps touch it, and the load still ends with the right picture.
TEST_F(UploadQueueTest, ALargeUploadGoesOnWhenItsMemorysTouchIsLate) {
    HeldStorageTouch held;
    BuildScene();
    ASSERT_GT(LoadingFrames(), 0);
    const Picture loaded = Render(*renderer);
    EXPECT_EQ(renderer->LastFrameStats().uploads, 0);
    auto other = MakeRenderer(GlApi::Core33);
    ASSERT_TRUE(other);
    int over = 0;
    EXPECT_LE(MaxDifference(loaded, Render(*other), 0.002, &over), 8) << over << " pixels differ by more than 8";
    other.reset();
}

// A block given up before it is touched (its asset went) is left to the touching thread, which
// frees it once it runs: nothing waits for it, nothing is left (the sanitizer pass checks leaks).
TEST_F(UploadQueueTest, AStorageBlockGivenUpUntouchedIsFreedByItsThread) {
    std::optional<HeldStorageTouch> held(std::in_place);
    BuildScene();
    {
        GpuUploads::LoadingScope loading;
        // A few frames, well within the time the block is left to the held thread alone: the
        // large texture's storage block is asked for, not yet touched.
        for (int frame = 0; frame < 4; ++frame) renderer->UploadPending();
        vela::Application::Instance().ResetForTests();
        vela::UnloadUnusedAssets();
        renderer->UploadPending();
    }
    held.reset();
    EXPECT_EQ(renderer->LiveTextureCount(), 0);
    EXPECT_EQ(vela::Asset::LiveCount("Texture2D"), 0);
}

TEST_F(UploadQueueTest, EveryFrameMovesOnEvenWithoutBudget) {
    GpuUploads::SetBudgetMs(0);
    BuildScene();
    const int frames = LoadingFrames(2000);
    EXPECT_GT(frames, 8);  // one step a frame
    EXPECT_EQ(GpuUploads::Pending(), 0u);
    Render(*renderer);
    EXPECT_EQ(renderer->LastFrameStats().uploads, 0);
}

TEST_F(UploadQueueTest, APictureThatChangesEveryFrameDoesNotHoldTheLoad) {
    GpuUploads::SetBudgetMs(0);  // one step a frame: every step sees a new picture
    AddCamera({0, 0, -3}, {0, 0, 0});
    auto texture = MakePattern(1024);
    auto material = MakeMaterial("Materials/Unlit");
    material->SetTexture("_BaseMap", texture);
    AddMesh("Screen", MakeQuad(), material, {0, 0, 0});
    int frames = 0;
    {
        GpuUploads::LoadingScope loading;
        for (; frames < 100 && GpuUploads::Pending() > 0; ++frames) {
            renderer->UploadPending();
            texture->SetPixel(frames, 0, vela::Color32{255, 255, 255, 255});
        }
    }
    EXPECT_LT(frames, 100);
    // Left to its draws, which upload it as they always did.
    Render(*renderer);
    EXPECT_EQ(renderer->LastFrameStats().textureUploads, 1);
}

// A picture that changes after its first upload (a video's) is uploaded again at the start of
// the next frame that reads it, before any pass is drawn, once, and is drawn new. One that is
// no longer read, or no longer exists, is not uploaded ahead.
TEST_F(UploadQueueTest, AChangingPictureIsUploadedAheadOfTheFramesPasses) {
    AddCamera({0, 0, -3}, {0, 0, 0});
    auto picture = vela::CreateAsset<vela::Texture2D>(64, 64, "Video Picture");
    auto material = MakeMaterial("Materials/Video");
    material->SetTexture("_VideoTex", picture);
    material->SetFloat("_Lerp", 1);
    AddMesh("Screen", MakeQuad(), material, {0, 0, 0}, vela::Quaternion::Identity(), {2, 2, 1});
    auto show = [&](vela::Color32 in_colour) {
        picture->SetPixels32(std::vector<vela::Color32>(64 * 64, in_colour));
    };
    const vela::Color32 colours[] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 0, 255}};
    show(colours[0]);
    Render(*renderer);
    for (int frame = 1; frame < 4; ++frame) {
        show(colours[frame]);
        const Picture drawn = Render(*renderer);
        // Once a frame; from the second change on, before the frame's passes.
        EXPECT_EQ(renderer->LastFrameStats().textureUploads, 1) << "frame " << frame;
        EXPECT_EQ(renderer->LastFrameStats().uploadsAhead, frame > 1 ? 1 : 0) << "frame " << frame;
        const auto centre = drawn.At(80, 60);
        const int expected[3] = {colours[frame].r, colours[frame].g, colours[frame].b};
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(centre[c], expected[c], 40) << "frame " << frame << ", channel " << c;
    }

    // Off the screen: the next change waits for a draw that reads it.
    material->SetTexture("_VideoTex", nullptr);
    Render(*renderer);
    show(colours[0]);
    Render(*renderer);
    EXPECT_EQ(renderer->LastFrameStats().textureUploads, 0);
    material->SetTexture("_VideoTex", picture);
    Render(*renderer);
    EXPECT_EQ(renderer->LastFrameStats().textureUploads, 1);
    EXPECT_EQ(renderer->LastFrameStats().uploadsAhead, 0);

    // Gone: nothing is uploaded and nothing is left behind.
    show(colours[1]);
    Render(*renderer);
    show(colours[2]);
    material->SetTexture("_VideoTex", nullptr);
    vela::DestroyImmediate(picture);
    picture.reset();
    vela::UnloadUnusedAssets();
    Render(*renderer);
    EXPECT_EQ(renderer->LastFrameStats().textureUploads, 0);
    EXPECT_EQ(vela::Asset::LiveCount("Texture2D"), 0);
    EXPECT_EQ(renderer->LiveTextureCount(), 0);
}

TEST_F(UploadQueueTest, AssetsThatDieWhileQueuedLeaveNothingBehind) {
    GpuUploads::SetBudgetMs(0);  // one step a frame
    BuildScene();
    {
        GpuUploads::LoadingScope loading;
        renderer->UploadPending();
        renderer->UploadPending();
        ASSERT_GT(GpuUploads::Pending(), 0u);
        // A new load or a clear: the scene goes in the middle of a large upload.
        vela::Application::Instance().ResetForTests();
        vela::UnloadUnusedAssets();
        EXPECT_EQ(GpuUploads::Pending(), 0u);
        renderer->UploadPending();
        Render(*renderer);
    }
    EXPECT_EQ(vela::Asset::LiveCount("Mesh"), 0);
    EXPECT_EQ(renderer->LiveMeshCount(), 0);
    EXPECT_EQ(renderer->LiveTextureCount(), 0);
    for (const auto& entry : log.Entries()) EXPECT_NE(entry.type, vela::LogType::Error) << entry.message;
}

TEST_F(UploadQueueTest, OutsideALoadUploadsHappenAtTheFirstDrawAsBefore) {
    BuildScene();
    renderer->UploadPending();
    EXPECT_EQ(renderer->LastFrameStats().uploads, 0);
    Render(*renderer);
    EXPECT_EQ(renderer->LastFrameStats().uploads, 4);
    EXPECT_EQ(GpuUploads::Pending(), 0u);
    // Without a renderer nothing is ever pending.
    renderer.reset();
    auto texture = MakePattern(8);
    auto material = MakeMaterial("Materials/Unlit");
    material->SetTexture("_BaseMap", texture);
    AddMesh("Later", MakeCube(), material, {0, 0, 0});
    EXPECT_EQ(GpuUploads::Pending(), 0u);
}

// Once a load's uploads are all made, the scene is drawn once unseen: the first frame shown
// after the load compiles no shader, and shows what a renderer that drew all along shows.
// Outside a load a new kind of draw compiles its variant in the frame that first needs it.
TEST_F(UploadQueueTest, TheFirstFrameAfterALoadCompilesNoShader) {
    vela::Screen::SetScreenSize(160, 120);
    BuildScene();
    auto lit = MakeMaterial("Materials/Lit");
    lit->SetColor("_BaseColor", {0.7f, 0.6f, 0.5f, 1});
    AddMesh("Lit Cube", MakeCube(), lit, {-1.2f, 0.6f, 0}, vela::Quaternion::Euler(0, 30, 0), {0.3f, 0.3f, 0.3f});
    AddLight(vela::LightType::Directional, {0, 4, 0}, vela::Quaternion::Euler(50, -30, 0), 1.2f);
    // A video screen not faded in yet: not drawn, but its program is made with the others.
    auto video = MakeMaterial("Materials/Video");
    video->SetFloat("_Lerp", 0);
    AddMesh("Video Screen", MakeQuad(), video, {1, 0.6f, 0}, vela::Quaternion::Identity(), {0.5f, 0.5f, 1});
    ASSERT_GT(LoadingFrames(), 0);
    const Picture first = Render(*renderer);
    EXPECT_EQ(renderer->LastFrameStats().programsCompiled, 0);
    EXPECT_GT(renderer->LastFrameStats().drawCalls, 0);
    const Picture again = Render(*renderer);
    EXPECT_EQ(first.rgba, again.rgba);
    video->SetFloat("_Lerp", 1);
    EXPECT_NE(Render(*renderer).rgba, first.rgba);
    EXPECT_EQ(renderer->LastFrameStats().programsCompiled, 0);

    auto glass = MakeMaterial("Materials/Glass");
    AddMesh("Panel", MakeCube(), glass, {0, 0.6f, 0}, vela::Quaternion::Identity(), {0.4f, 0.4f, 0.4f});
    Render(*renderer);
    EXPECT_GT(renderer->LastFrameStats().programsCompiled, 0);
}

}  // namespace
}  // namespace rendertest
