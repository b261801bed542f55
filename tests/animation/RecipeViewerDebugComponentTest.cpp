// The recipe viewer debug component on a loaded recipe: selection on load, the looping clock
// and the pose it applies, cue windows (once per pass, never twice, never backwards), pause,
// arrow-key paging with wrap-around, the names it reports and its fractions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "animation/RecipeAudioTable.h"
#include "animation/RecipeViewerDebugComponent.h"
#include "platform/media/AudioDevice.h"
#include "platform/media/AudioSource.h"
#include "platform/ui/Input.h"
#include "viewer/ViewerTestSupport.h"

namespace {

using kilnworks::viewer::scenecomponents::RecipeAudioTable;
using kilnworks::viewer::scenecomponents::RecipeViewerDebugComponent;
using SequenceType = RecipeViewerDebugComponent::SequenceType;

// Node "A" whose position.x is the animation time in seconds (0 to 10 over 10 s); poses P0,
// P1, P2 of 2 s each back to back, a still S at 7 s; cues at 0.5 s (a clip the table lacks),
// 1 s, 2 s (the end of P0) and 9 s (in no pose).
const char* DebugRecipe = R"({
  "sceneObjects": {"basicNodes": [{"name": "A", "id": 1, "parentId": -1}]},
  "animations": [{"name": "Main", "lengthMillis": 10000, "wrapMode": "Once",
    "targetObjects": [{"id": 1, "properties": [{"name": "position.x", "keyframes": [
      {"timeMillis": 0, "value": 0, "inTangent": 1, "outTangent": 1},
      {"timeMillis": 10000, "value": 10, "inTangent": 1, "outTangent": 1}]}]}],
    "markers": [
      {"TimeMs": 0, "Value": "PoseBegin_P0"},
      {"TimeMs": 500, "Value": "Audio_Missing"},
      {"TimeMs": 1000, "Value": "Audio_Chime"},
      {"TimeMs": 2000, "Value": "PoseEnd_P0"},
      {"TimeMs": 2000, "Value": "Audio_Pop"},
      {"TimeMs": 2000, "Value": "PoseBegin_P1"},
      {"TimeMs": 3000, "Value": "Audio_Click"},
      {"TimeMs": 4000, "Value": "PoseEnd_P1"},
      {"TimeMs": 4000, "Value": "PoseBegin_P2"},
      {"TimeMs": 6000, "Value": "PoseEnd_P2"},
      {"TimeMs": 7000, "Value": "Still_S"},
      {"TimeMs": 9000, "Value": "Audio_Far"}]}]})";

class DebugComponentTest : public viewertest::ViewerTest {
protected:
    void SetUp() override {
        ViewerTest::SetUp();
        vela::Input::Reset();
        device = &vela::AudioDevice::UseSilentDevice();
        table = vela::CreateAsset<RecipeAudioTable>();
        for (const char* name : {"Chime", "Pop", "Click", "Far"}) table->AddAudioClip(vela::AudioClip::CreateTone(name, 0.1f));
        debugNode = vela::Node::Create("Debug");
        source = debugNode->AddComponent<vela::AudioSource>();
        debug = debugNode->AddComponent<RecipeViewerDebugComponent>();
        debug->audioTable = table;
        debug->audioSource = source;
    }
    void TearDown() override {
        vela::AudioDevice::Shutdown();
        ViewerTest::TearDown();
    }

    // The first frame starts the component (it subscribes to the loader), then the load.
    void StartAndLoad(const char* in_recipe = DebugRecipe) {
        vela::Application::Instance().RunFrame();
        ASSERT_TRUE(loader->PerformLoad(folder.Write("r.json", in_recipe), ""));
        node = loader->Root->Find("A");
        ASSERT_TRUE(node);
        device->ClearPlayed();
    }
    std::vector<std::string> Played() {
        std::vector<std::string> out;
        for (const auto& p : device->Played()) out.push_back(p.clipName);
        device->ClearPlayed();
        return out;
    }
    static void Frames(int in_count) { vela::Application::Instance().Run(in_count); }
    void Press(vela::KeyCode in_key) {
        vela::Input::InjectKeyDown(in_key);
        Frames(1);
    }
    float X() const { return node->LocalPosition().x; }

    viewertest::TempFolder folder;
    vela::AudioDevice* device = nullptr;
    std::shared_ptr<RecipeAudioTable> table;
    vela::Ref<vela::Node> debugNode;
    vela::Ref<vela::AudioSource> source;
    vela::Ref<RecipeViewerDebugComponent> debug;
    vela::Ref<vela::Node> node;
};

TEST_F(DebugComponentTest, BeforeALoadThereIsNoSceneAndALoadSelectsTheFirstPose) {
    EXPECT_EQ(debug->CurrentSequenceName, "");
    Frames(1);
    EXPECT_TRUE(log.Contains(vela::LogType::Error, "RecipeSceneController not found."));
    EXPECT_EQ(debug->GetCurrentSequenceName(), "~no_scene~");
    EXPECT_EQ(debug->NumSequences(), 0);
    EXPECT_EQ(debug->GetCurrentSequence(), nullptr);
    EXPECT_EQ(debug->GetCurrentSequenceDuration(), 0.0f);
    EXPECT_EQ(debug->GetCurrentSequenceFraction(), 0.0f);
    debug->SetCurrentAnimFraction(0.5f);
    EXPECT_EQ(debug->CurrentAnimTime(), 0.0f);
    Frames(2);  // nothing to play, nothing happens
    EXPECT_EQ(debug->CurrentAnimTime(), 0.0f);

    ASSERT_TRUE(loader->PerformLoad(folder.Write("r.json", DebugRecipe), ""));
    EXPECT_EQ(debug->SceneController, loader->GetSceneController());
    EXPECT_EQ(debug->NumSequences(), 3);
    EXPECT_EQ(debug->CurrentSequenceIdx, 0);
    EXPECT_EQ(debug->GetCurrentSequenceName(), "P0");
    EXPECT_TRUE(log.Contains(vela::LogType::Log, "SetCurrentSequenceIdx: 0, Sequence name: P0"));
    // Cues of P0 on its own timeline: the missing clip makes none; the cue outside P0 has -1.
    ASSERT_TRUE(debug->AudioMarkers());
    std::vector<std::pair<std::string, int>> cues;
    for (const auto& cue : *debug->AudioMarkers()) cues.emplace_back(cue.name, cue.markerTimeMs);
    EXPECT_EQ(cues, (std::vector<std::pair<std::string, int>>{{"Chime", 1000}, {"Pop", 2000}, {"Click", -1}, {"Far", -1}}));
    Frames(1);
    EXPECT_EQ(debug->CurrentSequenceName, "P0");
}

struct Window {
    float from, to;
    std::vector<std::string> plays;
};

TEST_F(DebugComponentTest, ACuePlaysWhenTheClockPassesItAndNotBackwards) {
    StartAndLoad();
    const std::vector<Window> windows = {
        {0.99f, 1.01f, {"Chime"}},
        {1.01f, 0.5f, {}},           // a backward step plays nothing
        {1.0f, 1.5f, {}},            // the lower bound is outside the window
        {0.5f, 1.0f, {"Chime"}},     // the upper bound inside
        {0.0f, 2.0f, {"Chime", "Pop"}},
        {0.0f, 0.4f, {}},
        {2.0f, 9.5f, {}},            // the cues outside P0 never play
    };
    for (const Window& w : windows) {
        debug->SetCurrentAnimTime(w.from);
        device->ClearPlayed();
        debug->SetCurrentAnimTime(w.to);
        EXPECT_EQ(Played(), w.plays) << w.from << " -> " << w.to;
    }
    // Setting the clock applies the pose: P0 maps onto the animation's first 2 s.
    debug->SetCurrentAnimTime(1.5f);
    EXPECT_NEAR(X(), 1.5f, 1e-4f);
    debug->SetCurrentAnimFraction(0.25f);
    EXPECT_FLOAT_EQ(debug->CurrentAnimTime(), 0.5f);
    debug->SetCurrentAnimTime(3.0f);
    EXPECT_FLOAT_EQ(debug->GetCurrentSequenceFraction(), 0.5f);
    EXPECT_FLOAT_EQ(debug->GetCurrentSequenceTime(), 3.0f);
}

TEST_F(DebugComponentTest, TheClockLoopsAndEachPassPlaysEachCueOnce) {
    StartAndLoad();
    Frames(59);  // just short of 1 s
    EXPECT_TRUE(Played().empty());
    EXPECT_NEAR(X(), debug->CurrentAnimTime(), 6e-4f);  // the pose is taken at whole milliseconds
    Frames(1);
    EXPECT_EQ(Played(), (std::vector<std::string>{"Chime"}));
    Frames(1);
    EXPECT_TRUE(Played().empty()) << "a cue plays once, not on the frames after it";
    // Through the end of the pose and round again: the clock runs up to a frame past the end
    // before it wraps, and every cue plays once per pass.
    Frames(60);
    EXPECT_EQ(Played(), (std::vector<std::string>{"Pop"}));
    EXPECT_GE(debug->CurrentAnimTime(), 1.99f);
    Frames(2);
    EXPECT_LT(debug->CurrentAnimTime(), 0.1f);
    Frames(250);
    EXPECT_EQ(Played(), (std::vector<std::string>{"Chime", "Pop", "Chime", "Pop"}));
    EXPECT_LE(debug->CurrentAnimTime(), 2.0f + 1.0f / 60.0f);
}

TEST_F(DebugComponentTest, PauseHoldsTheClockAndItsCues) {
    StartAndLoad();
    Frames(30);
    const float held = debug->CurrentAnimTime();
    debug->TogglePaused();
    EXPECT_TRUE(debug->Paused);
    Frames(60);
    EXPECT_EQ(debug->CurrentAnimTime(), held);
    EXPECT_TRUE(Played().empty());
    debug->TogglePaused();
    Frames(31);
    EXPECT_EQ(Played(), (std::vector<std::string>{"Chime"}));
}

TEST_F(DebugComponentTest, ArrowKeysPageThroughTheSequencesAndWrap) {
    StartAndLoad();
    Frames(20);
    Press(vela::KeyCode::RightArrow);
    EXPECT_EQ(debug->CurrentSequenceIdx, 1);
    EXPECT_EQ(debug->GetCurrentSequenceName(), "P1");
    // Paging starts the new sequence at its first pose (P1 begins at 2 s of the animation).
    EXPECT_EQ(debug->CurrentAnimTime(), 0.0f);
    EXPECT_NEAR(X(), 2.0f, 1e-4f);
    // A press counts for one frame only.
    Frames(1);
    EXPECT_EQ(debug->CurrentSequenceIdx, 1);
    EXPECT_EQ(debug->CurrentSequenceName, "P1");
    // P1's cue at 1 s of its own timeline.
    Frames(60);
    EXPECT_EQ(Played(), (std::vector<std::string>{"Click"}));

    Press(vela::KeyCode::RightArrow);
    EXPECT_EQ(debug->CurrentSequenceIdx, 2);
    Press(vela::KeyCode::RightArrow);
    EXPECT_EQ(debug->CurrentSequenceIdx, 0) << "past the last one comes the first";
    Press(vela::KeyCode::LeftArrow);
    EXPECT_EQ(debug->CurrentSequenceIdx, 2) << "before the first one comes the last";
    Press(vela::KeyCode::UpArrow);
    EXPECT_EQ(debug->CurrentSequenceIdx, 2);
    debug->NextSequence();
    EXPECT_EQ(debug->CurrentSequenceIdx, 0);
    debug->PrevSequence();
    EXPECT_EQ(debug->CurrentSequenceIdx, 2);

    // The still list pages the same way.
    debug->SelectedSequenceType = SequenceType::Still;
    EXPECT_EQ(debug->NumSequences(), 1);
    debug->NextSequence();
    EXPECT_EQ(debug->GetCurrentSequenceName(), "S");
    EXPECT_NEAR(X(), 7.0f, 1e-4f);
}

TEST_F(DebugComponentTest, AnIndexOutsideTheListHasNoSequence) {
    StartAndLoad();
    debug->SetCurrentSequenceIdx(5);
    EXPECT_EQ(debug->GetCurrentSequenceName(), "~out_of_bounds~");
    EXPECT_EQ(debug->GetCurrentSequence(), nullptr);
    EXPECT_EQ(debug->GetCurrentSequenceDuration(), 0.0f);
    debug->SetCurrentSequenceIdx(-1);
    EXPECT_EQ(debug->GetCurrentSequenceName(), "~out_of_bounds~");
    Frames(3);  // runs without a sequence, plays nothing
    EXPECT_TRUE(Played().empty());
    Press(vela::KeyCode::RightArrow);
    EXPECT_EQ(debug->CurrentSequenceIdx, 0);
}

TEST_F(DebugComponentTest, WithoutASourceOrTableNothingPlays) {
    StartAndLoad();
    debug->audioSource = nullptr;
    debug->SetCurrentAnimTime(0.0f);
    debug->SetCurrentAnimTime(1.5f);
    EXPECT_TRUE(Played().empty());
    debug->audioSource = source;
    debug->audioTable = nullptr;
    debug->SetCurrentSequenceIdx(0);
    ASSERT_TRUE(debug->AudioMarkers());
    EXPECT_TRUE(debug->AudioMarkers()->empty());
    debug->SetCurrentAnimTime(1.5f);
    EXPECT_TRUE(Played().empty());
}

TEST_F(DebugComponentTest, AReloadSwitchesToTheNewScene) {
    StartAndLoad();
    Frames(10);
    // A failed load selects nothing new.
    EXPECT_FALSE(loader->PerformLoad(folder.Write("bad.json", R"({"materials": []})"), ""));
    ASSERT_TRUE(loader->PerformLoad(folder.Write("two.json", R"({
      "sceneObjects": {"basicNodes": [{"name": "B", "id": 1, "parentId": -1}]},
      "animations": [{"name": "Other", "lengthMillis": 3000, "markers": [
        {"TimeMs": 0, "Value": "PoseBegin_Q"}, {"TimeMs": 3000, "Value": "PoseEnd_Q"}]}]})"),
                                    ""));
    // The old scene is still alive until the end of the frame, but the new one is selected.
    EXPECT_EQ(debug->SceneController, loader->GetSceneController());
    EXPECT_EQ(debug->GetCurrentSequenceName(), "Q");
    Frames(2);
    EXPECT_TRUE(debug->SceneController);
    EXPECT_EQ(debug->CurrentSequenceName, "Q");
    EXPECT_GT(debug->CurrentAnimTime(), 0.0f);
}

}  // namespace
