// The playback controls and the orbit cameras: the ring's gaps per split count, the play/pause
// icon, the spinner's triggers and its ready display, drags through the pointer dispatcher on
// both orbit components (accumulated and held, or from the drag's start and straight back),
// and auto-assigning the main camera's parent.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <vector>

#include "platform/core/Log.h"
#include "platform/core/Node.h"
#include "platform/render/Camera.h"
#include "platform/render/Texture.h"
#include "platform/media/VideoPlayer.h"
#include "platform/ui/Animator.h"
#include "platform/ui/Image.h"
#include "platform/ui/Input.h"
#include "platform/ui/ScreenRect.h"
#include "shell/CameraOrbitController.h"
#include "shell/ControlsUI.h"
#include "shell/ViewerTestSupport.h"
#include "viewer/RecipeDraggableOrbitCameraComponent.h"

namespace glimpse::test {
namespace {

namespace fs = std::filesystem;
using kilnworks::viewer::scenecomponents::RecipeDraggableOrbitCameraComponent;

// The pixel of a 256x256 ring at that angle from the top (clockwise, degrees), radius 110.
std::pair<int, int> RingPixel(float in_degrees) {
    const float a = in_degrees * 3.14159265f / 180.0f;
    return {128 + static_cast<int>(std::lround(110 * std::sin(a))), 128 + static_cast<int>(std::lround(110 * std::cos(a)))};
}

TEST(RingGapsTest, GapsSitOnTheTopAndEveryMultipleOfTheSegment) {
    struct Case {
        int splits;
        std::vector<float> gaps;     // angles in a gap
        std::vector<float> solid;    // angles outside any gap
    };
    const std::vector<Case> cases{
        {1, {}, {0, 90, 120, 180, 270}},
        {3, {0, 120, 240, 1, -1}, {60, 90, 180, 300, 5}},
        {4, {0, 90, 180, 270}, {45, 135, 225, 315, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.splits);
        for (float angle : c.gaps) {
            const auto [i, j] = RingPixel(angle);
            EXPECT_TRUE(ControlsUI::IsGapPixel(i, j, 256, 256, c.splits)) << angle;
        }
        for (float angle : c.solid) {
            const auto [i, j] = RingPixel(angle);
            EXPECT_FALSE(ControlsUI::IsGapPixel(i, j, 256, 256, c.splits)) << angle;
        }
    }
    // Each gap is 4 degrees wide: the centre column above the middle is a gap, 3 degrees off is not.
    EXPECT_TRUE(ControlsUI::IsGapPixel(128, 250, 256, 256, 2));
    const auto [i3, j3] = RingPixel(3);
    EXPECT_FALSE(ControlsUI::IsGapPixel(i3, j3, 256, 256, 2));
}

class ControlsTest : public ViewerSceneTest {
protected:
    ControlsTest() : ViewerSceneTest("glimpse-controls-", 0.1f) {}
    void Load() {
        LoadRecipeText(TimelineRecipeJson());
        controls().node().SetActive(true);
    }
    void Frame(int in_count = 1) { RunFrames(in_count); }
    ControlsUI& controls() { return *m_viewer.scene.controls; }
};

TEST_F(ControlsTest, RingIsRebuiltWithAGapPerSplit) {
    Load();
    Frame();  // the controls start
    ASSERT_EQ(controller().NumSplits(), 3);
    EXPECT_EQ(controls().RingGaps(), 3);
    const auto& sprite = controls().progressImageBacking->GetSprite();
    ASSERT_TRUE(sprite);
    ASSERT_NE(sprite, controls().baseRingSprite);
    EXPECT_EQ(sprite->Pivot(), (vela::Vector2{0.5f, 0.5f}));
    const vela::Texture2D& ring = *sprite->GetTexture();
    const vela::Texture2D& base = *controls().baseRingSprite->GetTexture();
    ASSERT_EQ(ring.Width(), 256);
    EXPECT_EQ(base.GetPixel(128, 238).a, 255);  // the base ring is whole
    EXPECT_EQ(ring.GetPixel(128, 238).a, 0);    // the top gap
    const auto [i, j] = RingPixel(60);
    EXPECT_EQ(ring.GetPixel(i, j).a, 255);
    const auto [gi, gj] = RingPixel(240);
    EXPECT_EQ(ring.GetPixel(gi, gj), (vela::Color32{0, 0, 0, 0}));
}

TEST_F(ControlsTest, IconFollowsThePauseStateAndFillTheFraction) {
    Load();
    if (!controller().Paused()) controller().TogglePaused();
    Frame();
    EXPECT_EQ(controls().playPauseImage->GetSprite(), controls().playSprite);
    controls().TogglePlay();
    EXPECT_FALSE(controller().Paused());
    EXPECT_EQ(controls().playPauseImage->GetSprite(), controls().pauseSprite);
    controller().SetCurrentAnimTime(2.0f);
    controls().TogglePlay();
    Frame();
    EXPECT_FLOAT_EQ(controls().progressImage->FillAmount(), controller().GetCurrentSequenceFraction());
    EXPECT_GT(controls().progressImage->FillAmount(), 0.0f);
}

TEST_F(ControlsTest, ReadyChangesLeaveExactlyOneTriggerAndLogIt) {
    Load();
    Frame();
    vela::Animator& spinner = *controls().videoLoadingAnimator;
    struct Case {
        bool ready;
        const char* trigger;
        const char* line;
    };
    for (const Case& c : std::vector<Case>{{true, "ready", "ready"}, {false, "notReady", "not ready"},
                                           {true, "ready", "ready"}}) {
        vela::LogCapture log;
        spinner.SetTrigger("notReady");
        controls().OnVideoReadyChanged(c.ready);
        EXPECT_EQ(spinner.SetTriggers(), (std::vector<std::string>{c.trigger}));
        ASSERT_EQ(log.Entries().size(), 1u);
        EXPECT_EQ(log.Entries().front().message, c.line);
        EXPECT_EQ(log.Entries().front().type, vela::LogType::Log);
    }
}

TEST_F(ControlsTest, ReadyDisplayLastsHalfASecondOfFrameTime) {
    Load();
    Frame();
    // The spinner's timing: "ready" holds 0.5 s of frame time, then the display is over.
    int shown = 0;
    controls().OnVideoReadyShown.Add(this, [&] { ++shown; });
    controls().OnVideoReadyChanged(true);
    Frame();  // enters "ready"
    EXPECT_EQ(m_viewer.scene.spinner->CurrentState(), "ready");
    Frame(4);
    EXPECT_EQ(shown, 0);
    Frame();
    EXPECT_EQ(shown, 1);
    Frame(5);
    EXPECT_EQ(shown, 1);
}

// The spinner's image: shown and turning clockwise while the video prepares, fading during the
// ready display, hidden once it is over.
TEST_F(ControlsTest, SpinnerTurnsWhileTheVideoPreparesAndFadesWhenReady) {
    Load();
    Frame();
    vela::Node& node = m_viewer.scene.spinner->node();
    vela::Ref<vela::Image> image = node.GetComponent<vela::Image>();
    ASSERT_TRUE(image);
    ASSERT_TRUE(image->GetSprite());
    // Without a video the glimpse waits for play "not ready", and no spinner turns over it.
    controls().OnVideoReadyChanged(false);
    Frame();
    ASSERT_EQ(m_viewer.scene.spinner->CurrentState(), "notReady");
    EXPECT_FALSE(image->Enabled());

    vela::Ref<vela::VideoPlayer> player = vela::Node::Create("Video")->AddComponent<vela::VideoPlayer>();
    controller().UseVideoPlayer(player);
    controls().OnVideoReadyChanged(false);
    Frame();
    ASSERT_EQ(m_viewer.scene.spinner->CurrentState(), "notReady");
    EXPECT_TRUE(image->Enabled());
    EXPECT_FLOAT_EQ(image->GetColor().a, 1.0f);
    const float before = node.LocalEulerAngles().z;
    Frame();
    // Clockwise on the screen: the angle about the screen's axis goes down.
    const float turned = std::remainder(node.LocalEulerAngles().z - before, 360.0f);
    EXPECT_LT(turned, -1.0f);
    EXPECT_GT(turned, -90.0f);

    controls().OnVideoReadyChanged(true);
    Frame(3);
    ASSERT_EQ(m_viewer.scene.spinner->CurrentState(), "ready");
    EXPECT_TRUE(image->Enabled());
    EXPECT_LT(image->GetColor().a, 1.0f);
    EXPECT_GT(image->GetColor().a, 0.0f);
    Frame(4);
    EXPECT_NE(m_viewer.scene.spinner->CurrentState(), "ready");
    EXPECT_FALSE(image->Enabled());
    const float still = node.LocalEulerAngles().z;
    Frame();
    EXPECT_FLOAT_EQ(node.LocalEulerAngles().z, still);
}

// A drag as the host tool delivers one: pressed, moved evenly over the frames, released.
void Drag(vela::Vector2 in_from, vela::Vector2 in_to, int in_frames) {
    vela::Input::InjectPointer(in_from, true);
    RunFrames(1);
    for (int k = 1; k <= in_frames; ++k) {
        const float t = static_cast<float>(k) / static_cast<float>(in_frames);
        vela::Input::InjectPointer({in_from.x + (in_to.x - in_from.x) * t, in_from.y + (in_to.y - in_from.y) * t}, true);
        RunFrames(1);
    }
    vela::Input::InjectPointer(in_to, false);
    RunFrames(1);
}

float Yaw(const vela::Node& in_node) {
    float y = in_node.EulerAngles().y;
    return y > 180.0f ? y - 360.0f : y;
}

TEST_F(ControlsTest, BothOrbitComponentsWithAYawBoundOf30) {
    // The screen is 540x960 after the start-up halving: a quarter of the width is 135 pixels.
    Load();
    if (controller().Paused()) controller().TogglePaused();
    Frame();
    vela::Node& rig = *m_viewer.scene.orbit->m_targetTransform;
    ASSERT_EQ(m_viewer.scene.orbit->m_ViewAngleBounds.y, 30.0f);

    // The viewer's orbit: accumulated over the drags, held, back at 5 degrees a frame after a
    // split change during playback.
    Drag({100, 400}, {235, 400}, 5);
    EXPECT_NEAR(Yaw(rig), 30.0f, 1e-3);
    Drag({100, 400}, {235, 400}, 5);  // further the same way adds nothing
    EXPECT_NEAR(Yaw(rig), 30.0f, 1e-3);
    Frame(10);
    EXPECT_NEAR(Yaw(rig), 30.0f, 1e-3);  // held
    controller().NextSplit();
    for (int k = 1; k <= 6; ++k) {
        Frame();
        EXPECT_NEAR(Yaw(rig), 30.0f - 5.0f * static_cast<float>(k), 1e-2) << k;
    }
    Frame();
    EXPECT_NEAR(Yaw(rig), 0.0f, 1e-3);
    // Dragging up pitches by a negative angle, down to the pitch bound at a quarter height.
    Drag({100, 400}, {100, 640}, 4);
    float pitch = rig.EulerAngles().x;
    EXPECT_NEAR(pitch > 180 ? pitch - 360 : pitch, -10.0f, 1e-3);
    m_viewer.scene.orbit->Clear();
    EXPECT_NEAR(Yaw(rig), 0.0f, 1e-3);

    // The scene component: from the drag's start, half a width for the bound, straight back.
    m_viewer.scene.orbit->SetEnabled(false);
    vela::Ref<vela::Node> input = vela::Node::Create("Recipe Orbit Input");
    input->AddComponent<vela::ScreenRect>()->SetStretch(true);
    vela::Ref<vela::Node> target = vela::Node::Create("Recipe Camera Rig");
    auto component = input->AddComponent<RecipeDraggableOrbitCameraComponent>();
    component->m_targetTransform = target;
    component->m_ViewAngleBounds = {10, 30};
    vela::LogCapture log;
    vela::Input::InjectPointer({100, 400}, true);
    Frame();
    for (int k = 1; k <= 5; ++k) {
        vela::Input::InjectPointer({100.0f + 27.0f * static_cast<float>(k), 400}, true);
        Frame();
    }
    EXPECT_NEAR(Yaw(*target), 15.0f, 1e-3);
    vela::Input::InjectPointer({235, 400}, false);
    Frame();
    EXPECT_NEAR(Yaw(*target), 10.0f, 1e-2);  // released: straight back, 5 degrees a frame
    Frame(2);
    EXPECT_NEAR(Yaw(*target), 0.0f, 1e-3);
    ASSERT_EQ(log.Entries().size(), 2u);
    EXPECT_EQ(log.Entries()[0].message, "begin");
    EXPECT_EQ(log.Entries()[1].message, "end");
}

TEST_F(ControlsTest, AutoAssignWaitsForAMainCamera) {
    vela::Ref<vela::Node> rig = vela::Node::Create("Other Rig");
    vela::Ref<vela::Node> cameraNode = vela::Node::Create("Other Camera");
    cameraNode->SetParent(rig);
    vela::Ref<vela::Camera> camera = cameraNode->AddComponent<vela::Camera>();
    // The viewer's own camera is the main camera; take it away for this case.
    vela::Camera::Main()->node().SetTag("Untagged");
    ASSERT_FALSE(vela::Camera::Main());
    for (int kind = 0; kind < 2; ++kind) {
        SCOPED_TRACE(kind);
        vela::Ref<vela::Node> node = vela::Node::Create("Auto");
        vela::Ref<vela::Node> target;
        if (kind == 0) {
            auto c = node->AddComponent<CameraOrbitController>();
            c->m_autoAssignMainCameraParentAsTarget = true;
            Frame(2);
            EXPECT_FALSE(c->m_targetTransform);
            cameraNode->SetTag("MainCamera");
            rig->SetEulerAngles({0, 20, 0});
            Frame();
            target = c->m_targetTransform;
            ASSERT_EQ(target, rig);
            EXPECT_NEAR(c->m_baseRotation.y, 20.0f, 1e-3);
        } else {
            auto c = node->AddComponent<RecipeDraggableOrbitCameraComponent>();
            c->m_autoAssignMainCameraParentAsTarget = true;
            Frame(2);
            EXPECT_FALSE(c->m_targetTransform);
            cameraNode->SetTag("MainCamera");
            Frame();
            EXPECT_EQ(c->m_targetTransform, rig);
        }
        cameraNode->SetTag("Untagged");
        vela::DestroyImmediate(node);
    }
}

}  // namespace
}  // namespace glimpse::test
