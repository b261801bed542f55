// The playback timeline as a plain object, with a host of the test's own: no engine scene, a
// sequencing made from a recipe, a video whose presence, length, time and stretch the test sets.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "animation/GlimpseAnimationSequencing.h"
#include "recipe/Recipe.h"
#include "recipe/RecipeJson.h"
#include "shell/PlaybackTimeline.h"
#include "shell/ViewerTestSupport.h"

namespace glimpse::test {
namespace {

// Tests the playback timeline's time sums, splits and pausing without an engine, by standing in
// for its host. The timeline asks this host for the sequencing, the recipe, the video's state and
// the real time, and sends back poses, pauses and stops, which are recorded for the checks. Tests
// set the public video fields and the clock directly. The timeline works on the host it was given,
// so the host is declared first and outlives it.
class TestHost : public PlaybackTimeline::Host {
public:
    // The recipe is declared before the sequencing and so is ready when the body reads it. Its
    // animations are used without a check, so the text must contain them.
    explicit TestHost(const std::string& in_recipeJson) : recipe(kilnworks::recipe::RecipeJson::FromJson(in_recipeJson)) {
        for (const auto& anim : *recipe->animations) sequencing.AddAnim(anim, Parameters());
    }
    // One source for the constructor and TimelineMarkerParameters, so the animations are built
    // with the same values that the timeline is later told.
    static RenderAnimation::MarkerParameters Parameters() {
        RenderAnimation::MarkerParameters p;
        p.resolutionX = 540;
        p.resolutionY = 960;
        p.playEmbeddedVideo = true;
        return p;
    }
    PlaybackTimeline::Sequencing* TimelineSequencing() const override { return &sequencing; }
    const kilnworks::recipe::Recipe* TimelineRecipe() const override { return recipe.get(); }
    RenderAnimation::MarkerParameters TimelineMarkerParameters() const override { return Parameters(); }
    void ReInitAnims(const RenderAnimation::MarkerParameters& in_parameters) override {
        sequencing.ReInitAnims(in_parameters);
    }
    void ApplyPose(const std::shared_ptr<PlaybackTimeline::RSequence>&, float in_time) override { applied.push_back(in_time); }
    bool VideoPresent() const override { return videoPresent; }
    double VideoLength() const override { return videoLength; }
    double VideoTime() const override { return videoTime; }
    bool VideoStretchPlaying() const override { return stretch; }
    // Clears the flag as well as counting, so the timeline sees the stretch as ended when it asks
    // again.
    void StopVideoStretch() override {
        stretch = false;
        ++stops;
    }
    void PauseVideo(bool in_paused) override { pauses.push_back(in_paused); }
    double RealTime() const override { return now; }

    std::shared_ptr<kilnworks::recipe::Recipe> recipe;
    // Mutable because TimelineSequencing is const but hands out a pointer through which the
    // timeline may change it.
    mutable PlaybackTimeline::Sequencing sequencing;
    std::vector<float> applied;
    bool videoPresent = false;
    double videoLength = 0, videoTime = 0, now = 100;
    bool stretch = false;
    int stops = 0;
    std::vector<bool> pauses;
};

TEST(PlaybackTimelineTest, CombinedTimelineAndSplitsFollowTheHostsVideo) {
    TestHost host(TimelineRecipeJson());
    PlaybackTimeline timeline(host);
    timeline.RebuildPlayableSequences();
    ASSERT_EQ(timeline.GetCurrentSequenceName(), "Complete");
    ASSERT_EQ(timeline.NumSplits(), 3);
    EXPECT_EQ(timeline.ActiveSplits()[2].videoAdjustedMs, 6000);
    // Video length 10 s: the split after the enter span moves by 10 s less the 2 s it replaces.
    host.videoPresent = true;
    host.videoLength = 10;
    // The timeline is not told when the host's video changes; the splits move only with this call.
    // The one at 3000 lies before the video and stays, the next goes from 6000 to 6000 + 10000 -
    // 2000 = 14000.
    timeline.RecalculateSplitTimings();
    EXPECT_EQ(timeline.ActiveSplits()[1].videoAdjustedMs, 3000);
    EXPECT_EQ(timeline.ActiveSplits()[2].videoAdjustedMs, 14000);
    EXPECT_FLOAT_EQ(timeline.GetCurrentSequenceTotalDuration(), 18.0f);

    struct Case {
        float animTime;
        bool stretch;
        double videoTime;
        float combined;
    };
    // Combined time is the animation time plus what the video adds: nothing before it, the video's
    // own time while it plays (5 + 2.5 = 7.5), and the full extra 8 s after it (7.5 + 8 = 15.5).
    for (const Case& c : std::vector<Case>{{4.0f, false, 0, 4.0f},   // before the video
                                           {5.0f, true, 2.5, 7.5f},  // the video plays
                                           {7.5f, false, 0, 15.5f}}) {  // after it
        host.stretch = c.stretch;
        host.videoTime = c.videoTime;
        timeline.SetCurrentAnimTime(c.animTime);
        EXPECT_FLOAT_EQ(timeline.GetCurrentSequenceTime(), c.combined) << c.animTime;
    }
    // Poses are applied at the animation time, 7.5, not at the combined 15.5.
    EXPECT_EQ(host.applied.back(), 7.5f);
}

TEST(PlaybackTimelineTest, PauseAndSeekReachTheVideoOnlyThroughTheHost) {
    TestHost host(TimelineRecipeJson());
    PlaybackTimeline timeline(host);
    timeline.RebuildPlayableSequences();
    std::vector<bool> pauseEvents;
    int splitChanges = 0;
    timeline.OnPauseChanged.Add(&host, [&](bool in_paused) { pauseEvents.push_back(in_paused); });
    timeline.OnCurrentSplitChanged.Add(&host, [&] { ++splitChanges; });

    timeline.TogglePaused();  // no stretch: the video is left alone
    EXPECT_TRUE(host.pauses.empty());
    host.stretch = true;
    timeline.TogglePaused();
    timeline.TogglePaused();
    // Two entries for three toggles: the first, which paused, came without a stretch. The
    // listeners still hear all three, and the timeline ends up paused.
    EXPECT_EQ(host.pauses, (std::vector<bool>{false, true}));
    EXPECT_EQ(pauseEvents, (std::vector<bool>{true, false, true}));

    timeline.SetCurrentAnimTime(3.5f);
    timeline.NextSplit();
    // Jumping to another split while the stretch plays ends it, and only once.
    EXPECT_EQ(host.stops, 1);
    EXPECT_FALSE(host.stretch);
    EXPECT_FLOAT_EQ(timeline.CurrentAnimTime(), 6.0f);
    EXPECT_EQ(splitChanges, 1);
    // Back twice within 0.7 s of real time: the start of this split, then the one before.
    timeline.PrevSplit();
    EXPECT_FLOAT_EQ(timeline.CurrentAnimTime(), 6.0f);
    // The clock has stood still until now, so 0.5 s have passed since the last step back. That is
    // under 0.7 s, and the second step goes on to the split at 3 s.
    host.now += 0.5;
    timeline.PrevSplit();
    EXPECT_FLOAT_EQ(timeline.CurrentAnimTime(), 3.0f);

    // The frame's advance, paused and playing.
    timeline.Advance(0.1f);
    // Still paused from the third toggle, so the 0.1 s is dropped and not made up for after
    // resuming: the next advance gives 3.1, not 3.2.
    EXPECT_FLOAT_EQ(timeline.CurrentAnimTime(), 3.0f);
    timeline.SetPaused(false);
    timeline.Advance(0.1f);
    EXPECT_NEAR(timeline.CurrentAnimTime(), 3.1f, 1e-6);
    EXPECT_EQ(timeline.CurrentSequenceName, "Complete");
}

}  // namespace
}  // namespace glimpse::test
