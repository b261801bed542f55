// The playback timeline of a loaded glimpse: playable sequences, the longest, splits from the
// glass faces of the longest sequence (with and without a prepared video), seeking, the
// combined timeline and its fraction, and the close statistics.
#include <gtest/gtest.h>

#include <cmath>
#include <unistd.h>

#include "platform/core/Log.h"
#include "platform/core/Node.h"
#include "platform/ui/Input.h"
#include "platform/media/VideoPlayer.h"
#include "shell/ViewerTestSupport.h"
#include "viewer/RecipeLoaderComponent.h"

namespace glimpse::test {
namespace {

namespace fs = std::filesystem;
using Split = DebugRecipeSelection::Split;

class TimelineTest : public ViewerSceneTest {
protected:
    TimelineTest() : ViewerSceneTest("glimpse-timeline-") {}
    void Load(const std::string& in_json, const std::string& in_name = "recipe_default.json") { LoadRecipeText(in_json, in_name); }
    // A prepared video of that length, as the video playback hands it over.
    void PrepareVideo(double in_seconds) {
        vela::Ref<vela::VideoPlayer> player = vela::Node::Create("Video")->AddComponent<vela::VideoPlayer>();
        controller().UseVideoPlayer(player);
        player->PrepareStandIn(in_seconds);
    }
};

TEST_F(TimelineTest, KeepsPlayableSequencesAndSelectsTheLongest) {
    vela::LogCapture capture;
    Load(TimelineRecipeJson());
    ASSERT_EQ(controller().NumSequences(), 2);
    EXPECT_EQ(controller().Poses()[0]->Name, "Complete");
    EXPECT_EQ(controller().Poses()[1]->Name, "Intro");
    EXPECT_EQ(controller().GetCurrentSequenceName(), "Complete");
    ASSERT_TRUE(controller().ActiveSequence());
    EXPECT_EQ(controller().ActiveSequence()->DurationMs, 10000);
    // Spans relative to the sequence, for the halved portrait screen.
    EXPECT_EQ(controller().EnterVideoTimeSpan().Start, 5000);
    EXPECT_EQ(controller().ExitVideoTimeSpan().End(), 7000);
    EXPECT_FLOAT_EQ(controller().GetCurrentSequenceDuration(), 8.0f);
    EXPECT_FLOAT_EQ(controller().GetCurrentSequenceTotalDuration(), 8.0f);
}

TEST_F(TimelineTest, ExcludedNamesNeedEveryWordOfAGroup) {
    const std::pair<const char*, bool> cases[] = {
        {"HoldOnVideo", true}, {"enter_video_in", true}, {"CompleteVideo", true}, {"EXITVIDEO", true},
        {"Complete", false},   {"Video", false},         {"Intro", false},        {"Enter", false},
    };
    for (const auto& [name, excluded] : cases)
        EXPECT_EQ(DebugRecipeSelection::IsExcludedPoseName(name), excluded) << name;
}

TEST_F(TimelineTest, SplitsWithoutVideoAreTheGlassFacesInsideTheLongestSequence) {
    Load(TimelineRecipeJson());
    // The face at 1000 ms lies before the pose; the others map onto its timeline.
    const std::vector<Split> expected{{0, 0, 3000}, {3000, 3000, 6000}, {6000, 6000, 8000}};
    EXPECT_EQ(controller().ActiveSplits(), expected);
}

TEST_F(TimelineTest, PreparedVideoShiftsOnlyTheSplitsFromTheEnterSpanOn) {
    vela::LogCapture capture;
    int recreated = 0;
    controller().OnSplitsRecreated.Add(this, [&] { ++recreated; });
    std::vector<bool> ready;
    controller().OnVideoReadyChanged.Add(this, [&](bool in_ready) { ready.push_back(in_ready); });
    Load(TimelineRecipeJson());
    recreated = 0;
    PrepareVideo(10.0);
    EXPECT_EQ(recreated, 1);
    EXPECT_EQ(ready, std::vector<bool>{true});
    EXPECT_EQ(m_viewer.channel.Names(), (std::vector<std::string>{"velaEngineReady", "velaVideoLoaded"}));
    // offset = 10000 - (7000 - 5000). The face at animation time 5000 ms lies at 3000 ms of
    // the pose, before the enter span's start (5000 ms of the pose), so it keeps its time.
    const std::vector<Split> expected{{0, 0, 3000}, {3000, 3000, 14000}, {6000, 14000, 18000}};
    EXPECT_EQ(controller().ActiveSplits(), expected);
    EXPECT_FLOAT_EQ(controller().GetCurrentSequenceTotalDuration(), 18.0f);
    EXPECT_TRUE(capture.Contains(vela::LogType::Log, "Split at: 14000 -> 18000 / 18000"));

    // No video under mode None, even with a prepared player.
    controller().SetStartVideoMode(DebugRecipeSelection::VideoMode::None);
    controller().SetCurrentSequenceIdx(controller().CurrentSequenceIdx);
    EXPECT_EQ(controller().ActiveSplits()[2].videoAdjustedMs, 6000);
    EXPECT_FLOAT_EQ(controller().GetCurrentSequenceTotalDuration(), 8.0f);
}

TEST_F(TimelineTest, CombinedTimeAndFraction) {
    Load(TimelineRecipeJson());
    struct Case {
        float time;
        float fraction;
    };
    // Every split takes a third of the ring whatever its length.
    for (const Case& c : {Case{0.0f, 0.0f}, Case{1.5f, 1.0f / 6.0f}, Case{4.5f, 0.5f}, Case{7.0f, 5.0f / 6.0f}}) {
        controller().SetCurrentAnimTime(c.time);
        EXPECT_NEAR(controller().GetCurrentSequenceFraction(), c.fraction, 1e-5f) << c.time;
        EXPECT_FLOAT_EQ(controller().GetCurrentSequenceTime(), c.time);
    }

    PrepareVideo(10.0);
    // Before the video the time is the animation's; after the exit span's end it carries the
    // video's length in place of the 2 s it replaces.
    controller().SetCurrentAnimTime(4.0f);
    EXPECT_FLOAT_EQ(controller().GetCurrentSequenceTime(), 4.0f);
    controller().SetCurrentAnimTime(7.5f);
    EXPECT_FLOAT_EQ(controller().GetCurrentSequenceTime(), 15.5f);
    // Split 2 runs from 14 s to 18 s on the combined timeline: 15.5 s is 0.375 of it.
    EXPECT_NEAR(controller().GetCurrentSequenceFraction(), 2.0f / 3.0f + 0.375f / 3.0f, 1e-5f);
}

TEST_F(TimelineTest, NoGlassFacesMeansNoSplitsAndNoSeeking) {
    std::string json = TimelineRecipeJson();
    for (const char* face : {"Glass_SetFace_Z", "Glass_SetFace_A", "Glass_SetFace_B", "Glass_TransitionToFace_C"})
        json.replace(json.find(face), std::string(face).size(), "Note");
    Load(json);
    EXPECT_EQ(controller().NumSplits(), 0);
    controller().SetCurrentAnimTime(2.0f);
    EXPECT_FALSE(controller().GetCurrentSplit());
    EXPECT_EQ(controller().GetCurrentSequenceFraction(), 0.0f);
    int changes = 0;
    controller().OnCurrentSplitChanged.Add(this, [&] { ++changes; });
    controller().NextSplit();
    controller().PrevSplit();
    EXPECT_EQ(changes, 0);
    EXPECT_FLOAT_EQ(controller().CurrentAnimTime(), 2.0f);
}

TEST_F(TimelineTest, SeekingBetweenSplits) {
    Load(TimelineRecipeJson());
    int changes = 0;
    controller().OnCurrentSplitChanged.Add(this, [&] { ++changes; });

    controller().SetCurrentAnimTime(7.0f);  // in the last split
    controller().NextSplit();               // wraps to the first
    EXPECT_FLOAT_EQ(controller().CurrentAnimTime(), 0.0f);
    EXPECT_EQ(changes, 1);

    controller().SetCurrentAnimTime(1.0f);  // in the first split
    controller().PrevSplit();               // a first tap: back to its start
    EXPECT_FLOAT_EQ(controller().CurrentAnimTime(), 0.0f);
    controller().PrevSplit();               // a quick second tap: one further, wrapping to the last
    EXPECT_FLOAT_EQ(controller().CurrentAnimTime(), 6.0f);
    EXPECT_EQ(changes, 3);
    controller().NextSplit();
    EXPECT_FLOAT_EQ(controller().CurrentAnimTime(), 0.0f);
}

TEST_F(TimelineTest, AdvanceWrapsRaisesSplitChangesAndHoldsWhilePaused) {
    Load(TimelineRecipeJson());
    int changes = 0;
    controller().OnCurrentSplitChanged.Add(this, [&] { ++changes; });
    controller().SetCurrentAnimTime(2.99f);
    RunFrames(1);  // 2.99 + 1/60 crosses into the second split
    EXPECT_NEAR(controller().CurrentAnimTime(), 2.99f + 1.0f / 60.0f, 1e-5f);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(controller().CurrentSequenceName, "Complete");

    controller().SetCurrentAnimTime(10.01f);  // past the end: wrapped before the step
    RunFrames(1);
    EXPECT_NEAR(controller().CurrentAnimTime(), 0.01f + 1.0f / 60.0f, 1e-4f);

    controller().TogglePaused();
    ASSERT_TRUE(controller().Paused());
    const float held = controller().CurrentAnimTime();
    RunFrames(5);
    EXPECT_EQ(controller().CurrentAnimTime(), held);
}

TEST_F(TimelineTest, ArrowKeysPageThroughTheKeptSequences) {
    Load(TimelineRecipeJson());
    vela::Input::InjectKeyDown(vela::KeyCode::RightArrow);
    RunFrames(1);
    EXPECT_EQ(controller().GetCurrentSequenceName(), "Intro");
    vela::Input::InjectKeyDown(vela::KeyCode::RightArrow);
    RunFrames(1);
    EXPECT_EQ(controller().GetCurrentSequenceName(), "Complete");
    vela::Input::InjectKeyDown(vela::KeyCode::LeftArrow);
    RunFrames(1);
    EXPECT_EQ(controller().GetCurrentSequenceName(), "Intro");
    // The splits still come from the longest sequence.
    EXPECT_EQ(controller().NumSplits(), 3);
}

TEST_F(TimelineTest, ALeftOutSequenceFirstDoesNotShiftTheIndices) {
    Load(TimelineRecipeJson("[]", true));
    ASSERT_EQ(controller().NumSequences(), 2);
    EXPECT_EQ(controller().GetCurrentSequenceName(), "Complete");
    EXPECT_EQ(controller().NumSplits(), 3);
    controller().NextSequence();
    EXPECT_EQ(controller().GetCurrentSequenceName(), "Intro");
    controller().NextSequence();
    EXPECT_EQ(controller().GetCurrentSequenceName(), "Complete");
}

TEST_F(TimelineTest, EachLoadStartsWithoutTheLongestOfThePreviousOne) {
    Load(TimelineRecipeJson());
    ASSERT_EQ(controller().LongestSequenceIdx(), 0);
    // Only a left-out pose with a glass face: nothing is playable, and the old index must not
    // reach into the new list for splits.
    RunFrames(1);
    Load(R"({"version": 4, "sceneObjects": {"basicNodes": []}, "animations": [{"name": "Other", "lengthMillis": 3000,
             "wrapMode": "Once", "targetObjects": [],
             "markers": [{"TimeMs": 0, "Value": "PoseBegin_HoldOnVideo"}, {"TimeMs": 1000, "Value": "Glass_SetFace_A"},
                         {"TimeMs": 3000, "Value": "PoseEnd_HoldOnVideo"}]}]})",
         "other.json");
    EXPECT_EQ(controller().NumSequences(), 0);
    EXPECT_EQ(controller().LongestSequenceIdx(), -1);
    EXPECT_EQ(controller().NumSplits(), 0);
}

TEST_F(TimelineTest, SetCurrentAnimFraction) {
    Load(TimelineRecipeJson());
    controller().SetCurrentAnimFraction(0.5f);
    EXPECT_FLOAT_EQ(controller().CurrentAnimTime(), 4.0f);  // half of 10 s minus the 2 s the video replaces
}

TEST_F(TimelineTest, WithoutAScene) {
    EXPECT_EQ(controller().GetCurrentSequenceName(), "~no_scene~");
    EXPECT_EQ(controller().NumSequences(), 0);
    EXPECT_EQ(controller().GetCurrentSequenceFraction(), 0.0f);
    RunFrames(3);
    EXPECT_EQ(controller().TotalFrameCount(), 0);  // nothing recorded without a scene
}

TEST_F(TimelineTest, LoadingBarTakesAThirdOfASecondPerLeg) {
    vela::Image& bar = *controller().loadingProgressImage;
    bar.SetFillAmount(0);
    auto framesUntil = [&](float in_fill) {
        int frames = 0;
        while (bar.FillAmount() != in_fill && frames < 1000) {
            RunFrames(1);
            ++frames;
        }
        return frames;
    };
    controller().OnDownloadProgress(1, 4);
    EXPECT_NEAR(framesUntil(0.25f), 20, 1);  // 60 frames a second
    controller().OnDownloadProgress(4, 4);
    EXPECT_NEAR(framesUntil(1.0f), 20, 1);
}

// ---- close statistics

TEST_F(TimelineTest, CloseReportsTheMedianFpsFirstAndTheLengthSecond) {
    vela::LogCapture capture;
    Load(TimelineRecipeJson());
    for (float dt : {0.02f, 0.016f, 0.017f, 0.04f}) {
        vela::Time::SetFixedStep(dt);
        RunFrames(1);
    }
    EXPECT_FLOAT_EQ(controller().MedianFrameInterval(), 0.0185f);
    m_viewer.bridge().CloseGlimpse();
    const HostCall* closed = m_viewer.channel.Last("velaSceneClosed");
    ASSERT_TRUE(closed);
    ASSERT_EQ(closed->args.size(), 2u);
    EXPECT_EQ(closed->args[0], "54");
    // No load has ended: the length counts from start-up.
    const long long sinceStartUp = static_cast<long long>(std::floor(vela::Time::RealtimeSinceStartup()));
    EXPECT_LE(std::abs(std::stoll(closed->args[1]) - sinceStartUp), 1);
    EXPECT_TRUE(capture.Contains(vela::LogType::Log, "Session ended: Length: " + closed->args[1] + "s Median FPS: 54"));
    EXPECT_EQ(m_viewer.channel.Count("velaSceneClosed"), 1);
    // The scene stays as it is.
    EXPECT_EQ(controller().NumSequences(), 2);
}

TEST_F(TimelineTest, CloseUsesOnlyTheLast900Intervals) {
    Load(TimelineRecipeJson());
    vela::Time::SetFixedStep(0.01f);
    RunFrames(500);
    vela::Time::SetFixedStep(0.05f);
    RunFrames(500);
    EXPECT_EQ(controller().TotalFrameCount(), 1000);
    // The last 900: 400 of 0.01 s and 500 of 0.05 s.
    EXPECT_EQ(controller().MedianFps(), 20);
}

TEST_F(TimelineTest, CloseWithoutRecordedFramesHasAMedianOfOne) {
    EXPECT_EQ(controller().MedianFrameInterval(), 1.0f);
    EXPECT_EQ(controller().MedianFps(), 1);
    m_viewer.bridge().CloseGlimpse();
    ASSERT_TRUE(m_viewer.channel.Last("velaSceneClosed"));
    EXPECT_EQ(m_viewer.channel.Last("velaSceneClosed")->args[0], "1");
}

}  // namespace
}  // namespace glimpse::test
