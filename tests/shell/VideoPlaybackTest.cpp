// The video hand-over of the viewer controller: which asset plays from where, the video stretch
// with its fade and the hand-back, mode None, pausing and seeking during the stretch, and the
// camera overrides (field of view by aspect, easing toward the video's position).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <vector>

#include "common/TimingExtensions.h"
#include "platform/core/Log.h"
#include "platform/core/Node.h"
#include "platform/media/VideoPlayer.h"
#include "platform/render/Camera.h"
#include "recipe/Recipe.h"
#include "recipe/RecipeJson.h"
#include "shell/CameraOverrides.h"
#include "shell/VideoHandOver.h"
#include "shell/ViewerTestSupport.h"
#include "viewer/RecipeLoaderComponent.h"

namespace glimpse::test {
namespace {

namespace fs = std::filesystem;
using kilnworks::common::extensions::TimingExtensions;

class VideoPlaybackTest : public ViewerSceneTest {
protected:
    // The 0.1 s is the fixed frame step that the expected values in these tests are worked out
    // from.
    VideoPlaybackTest() : ViewerSceneTest("glimpse-videoplay-", 0.1f) {}
    // The timeline recipe (portrait spans: enter 5000-6000, exit 6500-7000 ms of Complete)
    // with a stand-in video of that length, playing, one frame before the enter span.
    void LoadWithVideo(double in_videoSeconds) {
        LoadRecipeText(TimelineRecipeJson());
        // The frame counts below rest on these two times: the video takes over at 5 s and hands
        // back at 7 s, in place of 2 s of animation.
        ASSERT_EQ(controller().EnterVideoTimeSpan().Start, 5000);
        ASSERT_EQ(controller().ExitVideoTimeSpan().End(), 7000);
        m_player = vela::Node::Create("Video")->AddComponent<vela::VideoPlayer>();
        controller().UseVideoPlayer(m_player);
        m_player->PrepareStandIn(in_videoSeconds);
        // TogglePaused flips the state and does not set it, so it may be called only when the
        // controller is paused.
        if (controller().Paused()) controller().TogglePaused();
        // One 0.1 s step from here ends exactly on the enter span's start.
        controller().SetCurrentAnimTime(4.9f);
    }
    void Frame() { vela::Application::Instance().RunFrame(); }

    vela::Ref<vela::VideoPlayer> m_player;
};

TEST_F(VideoPlaybackTest, StretchFadesInAndOutHoldsThePoseAndHandsBack) {
    LoadWithVideo(1.0);
    // 0.5 s of fade at 0.1 s a frame: in over five frames, out over the last five.
    const std::vector<float> alphas{0.2f, 0.4f, 0.6f, 0.8f, 1.0f, 1.0f, 0.8f, 0.6f, 0.4f, 0.2f};
    for (std::size_t i = 0; i < alphas.size(); ++i) {
        SCOPED_TRACE(i);
        Frame();
        EXPECT_TRUE(controller().IsVideoPlaying());
        EXPECT_TRUE(m_player->IsPlaying());
        // The fade-in counts frames, so it already stands at 0.1 / 0.5 = 0.2 while the video is at
        // 0 s. The fade-out follows the time left: at i = 5 that is 0.5 s, still a full 1.0, and
        // at i = 9 it is 0.1 s, which gives 0.2.
        EXPECT_NEAR(controller().VideoAlpha(), alphas[i], 1e-5);
        // The pose is held at the enter span's start, even though the combined time below moves on
        // with the video, up to 5.9 s at i = 9.
        EXPECT_FLOAT_EQ(controller().CurrentAnimTime(), 5.0f);
        EXPECT_NEAR(controller().GetCurrentSequenceTime(), 5.0 + 0.1 * static_cast<double>(i), 1e-4);
    }
    // 0.3 s before the end the alpha is 0.6 (checked above at i = 7: the player stands at 0.7 s).
    // The video ends: the animation goes on from the exit span's end plus the frame's advance.
    Frame();
    EXPECT_FALSE(controller().IsVideoPlaying());
    EXPECT_FALSE(m_player->IsPlaying());
    // The player is rewound as well as stopped, so a later stretch begins at the video's first
    // frame.
    EXPECT_EQ(m_player->Time(), 0.0);
    EXPECT_EQ(controller().VideoAlpha(), 0.0f);
    EXPECT_NEAR(controller().CurrentAnimTime(), TimingExtensions::ToSeconds(7000 + 100), 1e-5);
    for (int i = 0; i < 5; ++i) {
        Frame();
        EXPECT_EQ(controller().VideoAlpha(), 0.0f);
        EXPECT_FALSE(controller().IsVideoPlaying());
    }
    // Five more steps of 0.1 s from 7.1 s: the animation runs at its normal pace and the video
    // does not start again.
    EXPECT_NEAR(controller().CurrentAnimTime(), 7.6f, 1e-4);
}

// The video starts when a frame begins before the enter span's start and ends on or after it. From
// 4.95 s the step would end at 5.05 s, yet the animation is put back to 5.0 s; from 5.0 s nothing
// starts, because the frame already begins on the boundary. A seek after each start returns the
// player to rest, so that the next case is judged on its own.
TEST_F(VideoPlaybackTest, OnlyAFrameThatCrossesTheEnterSpanStartsTheVideo) {
    struct Case {
        float timeBefore;
        bool starts;
    };
    const std::vector<Case> cases{
        {4.9f, true},    // ends exactly on enter.Start
        {4.95f, true},   // crosses it
        {5.0f, false},   // begins on it
        {5.05f, false},  // begins after it
        {4.7f, false},   // does not reach it
    };
    LoadWithVideo(1.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeBefore);
        // Setting the time starts nothing by itself; the crossing is looked for in the frame that
        // follows.
        controller().SetCurrentAnimTime(c.timeBefore);
        Frame();
        EXPECT_EQ(controller().IsVideoPlaying(), c.starts);
        EXPECT_EQ(m_player->IsPlaying(), c.starts);
        if (c.starts) {
            EXPECT_FLOAT_EQ(controller().CurrentAnimTime(), 5.0f);
            // A seek ends the stretch and rewinds and pauses the player.
            controller().SeekToSplit(*controller().GetCurrentSplit());
            EXPECT_FALSE(controller().IsVideoPlaying());
            EXPECT_FALSE(m_player->IsPlaying());
            EXPECT_EQ(m_player->Time(), 0.0);
        }
    }
}

// Under mode None the enter span has no effect: the animation runs through the stretch that a
// video would replace, although a prepared player is attached.
TEST_F(VideoPlaybackTest, ModeNonePlaysStraightThroughWithTheVideoHidden) {
    LoadWithVideo(1.0);
    vela::LogCapture log;
    // The capture is opened just before this call, so the mode message must be the first entry in
    // it.
    controller().SetVideoMode(0);
    EXPECT_EQ(controller().GetVideoMode(), DebugRecipeSelection::VideoMode::None);
    ASSERT_FALSE(log.Entries().empty());
    EXPECT_EQ(log.Entries().front().message, "Set video mode: None");
    if (controller().Paused()) controller().TogglePaused();
    controller().SetCurrentAnimTime(4.9f);
    float previous = controller().CurrentAnimTime();
    // Thirty steps lead from 4.9 s to 7.9 s. That passes both the enter and the exit span but
    // stays short of the sequence's end at 10 s, so no wrap disturbs the constant difference of
    // 0.1 s.
    for (int i = 0; i < 30; ++i) {
        Frame();
        EXPECT_EQ(controller().VideoAlpha(), 0.0f);
        EXPECT_FALSE(controller().IsVideoPlaying());
        EXPECT_NEAR(controller().CurrentAnimTime() - previous, 0.1f, 1e-4);
        previous = controller().CurrentAnimTime();
    }
}

// Keeps two states apart: the stretch goes on while paused, so IsVideoPlaying stays true, but the
// player itself stands still. Resuming picks up both the video and the fade where they were left.
TEST_F(VideoPlaybackTest, PausingDuringTheStretchPausesThePlayerAndFreezesTheFade) {
    // With 2 s of video the fade-out begins only at 1.5 s, so the alpha that rises after resuming
    // belongs to the fade-in.
    LoadWithVideo(2.0);
    Frame();
    Frame();
    ASSERT_TRUE(controller().IsVideoPlaying());
    // Two frames into the stretch the alpha is about 0.4 and the video stands at about 0.1 s.
    const float alpha = controller().VideoAlpha();
    const double videoTime = m_player->Time();
    controller().TogglePaused();
    EXPECT_FALSE(m_player->IsPlaying());
    for (int i = 0; i < 3; ++i) Frame();
    // Compared exactly and not within a tolerance: paused frames must not move the fade at all.
    EXPECT_EQ(controller().VideoAlpha(), alpha);
    EXPECT_EQ(m_player->Time(), videoTime);
    EXPECT_TRUE(controller().IsVideoPlaying());
    controller().TogglePaused();
    EXPECT_TRUE(m_player->IsPlaying());
    Frame();
    EXPECT_GT(controller().VideoAlpha(), alpha);
}

TEST_F(VideoPlaybackTest, CameraOverridesFieldOfViewAndEasing) {
    struct FovCase {
        float fov, aspect, expected;
    };
    // Below an aspect of 1 the angle is widened to 2 * atan(tan(fov / 2) / aspect). For 75 degrees
    // at 0.5 that is tan(37.5) = 0.767, divided by 0.5 = 1.535, whose arctangent is 56.9 degrees,
    // doubled 113.8. From an aspect of 1 upward the angle stays as given.
    for (const FovCase& c : std::vector<FovCase>{{75, 0.5f, 113.8f}, {75, 1.0f, 75}, {75, 16.0f / 9.0f, 75},
                                                 {60, 0.5625f, 91.49f}}) {
        SCOPED_TRACE(c.aspect);
        EXPECT_NEAR(CameraOverrides::FieldOfViewForAspect(c.fov, c.aspect), c.expected, 0.05f);
    }

    vela::Ref<vela::Node> node = vela::Node::Create("Camera");
    node->SetLocalPosition({1, 2, -2.5f});
    vela::Ref<vela::Camera> camera = node->AddComponent<vela::Camera>();
    vela::Ref<CameraOverrides> overrides = node->AddComponent<CameraOverrides>();
    // The fields are set before the first frame, since that frame starts the component.
    overrides->m_FOV = 75;
    overrides->m_videoAlphaPosMin = -2.5f;
    overrides->m_videoAlphaPosMax = -4.0f;
    vela::Screen::SetScreenSize(500, 1000);  // portrait, aspect 0.5
    Frame();  // starts it; the target is where the node stood
    EXPECT_NEAR(camera->FieldOfView(), 113.8f, 0.05f);
    EXPECT_NEAR(node->LocalPosition().x, 1.0f, 1e-6);
    // Full alpha moves the target to x = 0, y = 0 and z = -4, the far end of the range set above.
    // The node does not jump there.
    overrides->SetVideoAlpha(1.0f);
    vela::Vector3 p = node->LocalPosition();
    // Each frame covers a tenth of the distance that is left, so the steps shrink: x goes 1, 0.9,
    // 0.81, 0.729 and z goes -2.5, -2.65, -2.785. Each expectation therefore starts from the
    // position measured after the frame before.
    for (int i = 0; i < 3; ++i) {
        Frame();
        const vela::Vector3 q = node->LocalPosition();
        EXPECT_NEAR(q.x, p.x + (0 - p.x) * 0.1f, 1e-5);
        EXPECT_NEAR(q.y, p.y + (0 - p.y) * 0.1f, 1e-5);
        EXPECT_NEAR(q.z, p.z + (-4.0f - p.z) * 0.1f, 1e-5);
        p = q;
    }
}

// Which video asset a mode plays, and where from.
TEST_F(VideoPlaybackTest, ChoosesTheAssetForTheModeAndItsLocalCandidate) {
    // The third asset shares its sourceId with the square video but is an image, so the sourceId
    // alone does not settle the choice.
    const std::string assets = R"([
        {"guid": "00000000-0000-0000-0000-000000000001", "path": "clips/square.mp4", "storageType": "File",
         "assetType": "video", "sourceId": "video_square"},
        {"guid": "00000000-0000-0000-0000-000000000002", "path": "https://cdn.example/short.mp4", "storageType": "URL",
         "assetType": "video", "sourceId": "video_short"},
        {"guid": "00000000-0000-0000-0000-000000000003", "path": "other.mp4", "storageType": "File",
         "assetType": "image", "sourceId": "video_square"}])";
    const auto recipe = kilnworks::recipe::RecipeJson::FromJson(TimelineRecipeJson(assets));
    const fs::path folder = m_folder / "cache";
    struct Case {
        const char* name;
        bool wantShort;
        const char* cachedFile;  // made in the recipe folder before choosing; null for none
        std::string root;
        std::string url;
        bool remote;
    };
    // A copy in the recipe folder wins over the root and over a URL asset's own address, and is
    // found under its relative path or its bare file name. Without one, a File asset is looked up
    // in assets/ under the root, which makes it remote or local as the root is.
    const std::vector<Case> cases{
        {"square, played from the glimpse's remote root", false, nullptr, "https://host.example/g/abc",
         "https://host.example/g/abc/assets/clips/square.mp4", true},
        {"square, from a local root", false, nullptr, "/srv/glimpses/abc", "/srv/glimpses/abc/assets/clips/square.mp4",
         false},
        {"square, cached at its relative path", false, "assets/clips/square.mp4", "https://host.example/g/abc",
         (folder / "assets/clips/square.mp4").string(), false},
        {"square, cached under its file name", false, "assets/square.mp4", "https://host.example/g/abc",
         (folder / "assets/square.mp4").string(), false},
        {"short, a URL asset as written", true, nullptr, "https://host.example/g/abc", "https://cdn.example/short.mp4",
         true},
        {"short, cached under its file name", true, "assets/short.mp4", "https://host.example/g/abc",
         (folder / "assets/short.mp4").string(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder is emptied for each case; a file cached by an earlier one would otherwise be
        // chosen again.
        fs::remove_all(folder);
        fs::create_directories(folder);
        if (c.cachedFile) WriteFile(folder / c.cachedFile, "x");
        const auto source = VideoHandOver::ChooseSource(*recipe, c.wantShort, folder, c.root);
        ASSERT_TRUE(source);
        EXPECT_EQ(source->url, c.url);
        EXPECT_EQ(source->remote, c.remote);
    }
    // A recipe without assets gives no source at all, not one with an empty address.
    const auto none = kilnworks::recipe::RecipeJson::FromJson(TimelineRecipeJson());
    EXPECT_FALSE(VideoHandOver::ChooseSource(*none, false, folder, "https://host.example/g/abc"));
}

// Modes Short, Full and None through the controller's set-up on a video mesh: the player on the
// mesh's node gets the matching asset and prepares it (Full and None both take the square one).
TEST_F(VideoPlaybackTest, VideoMaterialSetsUpThePlayerForTheMode) {
    const fs::path clips = fs::path(GLIMPSE_SOURCE_DIR) / "examples/showcase/assets";
    const std::string assets = R"([
        {"guid": "00000000-0000-0000-0000-000000000001", "path": "video_square.mp4", "storageType": "File",
         "assetType": "video", "sourceId": "video_square"},
        {"guid": "00000000-0000-0000-0000-000000000002", "path": "video_short.mp4", "storageType": "File",
         "assetType": "video", "sourceId": "video_short"}])";
    const fs::path file = m_folder / "recipe_default.json";
    // The recipe and its clips share one local folder, so the File assets resolve to copies in
    // assets/ and no server is needed.
    WriteFile(file, TimelineRecipeJson(assets));
    fs::create_directories(m_folder / "assets");
    fs::copy_file(clips / "video_square.mp4", m_folder / "assets/video_square.mp4");
    fs::copy_file(clips / "video_short.mp4", m_folder / "assets/video_short.mp4");
    struct Case {
        DebugRecipeSelection::VideoMode mode;
        const char* file;
        double length;
    };
    // The two clips differ in length, so the prepared player's length confirms the choice
    // independently of its file name.
    for (const Case& c : std::vector<Case>{{DebugRecipeSelection::VideoMode::Short, "video_short.mp4", 1.0},
                                           {DebugRecipeSelection::VideoMode::Full, "video_square.mp4", 3.0},
                                           {DebugRecipeSelection::VideoMode::None, "video_square.mp4", 3.0}}) {
        SCOPED_TRACE(c.file);
        controller().SetStartVideoMode(c.mode);
        controller().LoadRecipe(file.string());
        vela::Ref<vela::Node> scene = m_viewer.scene.loader->Root;
        ASSERT_TRUE(scene);
        // This mesh takes the place of one from the recipe, whose scene has no video screen; its
        // material is handed to the controller directly below.
        vela::Ref<vela::Node> screen = vela::Node::Create("Screen");
        screen->SetParent(scene);
        vela::Ref<vela::MeshRenderer> renderer = screen->AddComponent<vela::MeshRenderer>();
        renderer->SetSharedMaterials({vela::CreateAsset<vela::Material>("Video")});
        std::vector<bool> ready;
        controller().OnVideoReadyChanged.Add(this, [&](bool in_ready) { ready.push_back(in_ready); });
        controller().OnVideoMaterialAdded(renderer->SharedMaterial(), renderer);
        vela::Ref<vela::VideoPlayer> player = controller().GetVideoPlayer();
        ASSERT_TRUE(player);
        EXPECT_EQ(player->GetNode(), screen);
        EXPECT_EQ(fs::path(player->Url()).filename(), c.file);
        // Real clips are prepared over several frames, so the test keeps running frames up to a
        // bound.
        EXPECT_TRUE(RunFramesUntil([&] { return player->IsPrepared(); }, 5));
        EXPECT_NEAR(player->Length(), c.length, 1e-3);
        // The set-up first reports the video as not ready and reports it ready once the player is
        // prepared.
        EXPECT_EQ(ready, (std::vector<bool>{false, true}));
        EXPECT_TRUE(m_viewer.Called("velaVideoLoaded"));
        EXPECT_EQ(renderer->Materials().front()->GetTexture("_VideoTex"), player->Texture());
        // Under None the square clip is prepared all the same, but the controller does not count
        // it as present.
        EXPECT_EQ(controller().IsVideoPresent(), c.mode != DebugRecipeSelection::VideoMode::None);
        // The listener refers to this pass's own vector, so it must be gone before the vector is
        // and before the next mode loads.
        controller().OnVideoReadyChanged.Remove(this);
    }
}

}  // namespace
}  // namespace glimpse::test
