// Marker lookups and span queries on the animation's and on a sequence's timeline.
#include <gtest/gtest.h>

#include "RenderAnimationTestSupport.h"
#include "platform/core/Log.h"

using namespace animtest;

namespace {

TEST(RenderAnimationMarkers, LookupPrefersAliasesThenStoredTexts) {
    Params portrait;
    portrait.resolutionX = 1080;
    portrait.resolutionY = 1920;
    // Under these portrait parameters the first marker's alias equals the last one's text, and the
    // second marker has no alias because its popout tag is false.
    auto render = Make(Anim({{100, "Glass_SetFace_{aspect}"},
                             {200, "Audio_Click[playPopoutVideo]"},
                             {300, "audio_click2"},
                             {400, "Glass_SetFace_portrait"}}),
                       portrait);
    // The alias of the first marker wins over the later stored text.
    ASSERT_NE(render.GetMarker("glass_setface_PORTRAIT"), nullptr);
    // Both 100 and 400 match by alias, and the earlier marker is taken.
    EXPECT_EQ(render.GetMarker("glass_setface_PORTRAIT")->TimeMs, 100);
    // A dropped marker is still found by its stored text.
    ASSERT_NE(render.GetMarker("AUDIO_CLICK[playpopoutvideo]"), nullptr);
    EXPECT_EQ(render.GetMarker("AUDIO_CLICK[playpopoutvideo]")->TimeMs, 200);
    // The marker at 200 also starts with "Audio_" in its stored text, but having no alias it is
    // seen only in the second walk, which is not reached.
    EXPECT_EQ(render.GetMarkerStartsWith("AUDIO_")->TimeMs, 300);  // the alias walk comes first
    EXPECT_EQ(render.GetMarkerStartsWith("Glass_SetFace_{")->TimeMs, 100);  // stored text
    // GetMarker compares the whole text, so a mere prefix finds nothing, in aliases or in stored
    // texts.
    EXPECT_EQ(render.GetMarker("Glass_SetFace_"), nullptr);
    // A prefix longer than the marker's text is no match.
    EXPECT_EQ(render.GetMarkerStartsWith("Glass_SetFace_portraitX"), nullptr);

    // Queries must also work before Init, when there is no animation: null, Empty and -1 are the
    // answers.
    RenderAnimation empty;
    EXPECT_EQ(empty.GetMarker("x"), nullptr);
    EXPECT_EQ(empty.GetTimeSpanBetweenMarkers("a", "b"), RTimeSpan::Empty);
    EXPECT_EQ(empty.GetMarkerTimeSequenceRelative("a", "b"), -1);
}

TEST(RenderAnimationSpans, BetweenMarkersOnTheAnimationTimeline) {
    auto render = Make(Anim({{1000, "PoseBegin_EnterVideo"},
                             {1500, "PoseEnd_EnterVideo"},
                             {2500, "PoseBegin_HoldOnVideo"},
                             {2600, "PoseEnd_HoldOnVideo"},
                             {4000, "PoseBegin_ExitVideo"},
                             {4700, "PoseEnd_ExitVideo"}}));
    // From the begin of EnterVideo at 1000 to the end of ExitVideo at 4700, hence a length of
    // 3700.
    EXPECT_EQ(render.GetVideoPlaybackTimeSpan(), (RTimeSpan{1000, 3700}));
    EXPECT_EQ(render.GetVideoPlaybackHoldTimeSpan(), (RTimeSpan{2500, 100}));
    // Swapped markers give a negative length, 1000 - 4700, and are not reordered or refused.
    EXPECT_EQ(render.GetTimeSpanBetweenMarkers("PoseEnd_ExitVideo", "PoseBegin_EnterVideo"), (RTimeSpan{4700, -3700}));
    EXPECT_EQ(render.GetTimeSpanBetweenMarkers("PoseBegin_EnterVideo", "missing"), RTimeSpan::Empty);
    // The video markers make poses too.
    EXPECT_EQ(Names(render.AnimatedPoses()), (std::vector<std::string>{"EnterVideo", "HoldOnVideo", "ExitVideo"}));
}

TEST(RenderAnimationSpans, MappedOntoASequence) {
    // Pose P has one clip with SubSpan {1000, 2000}.
    auto render = Make(Anim({{1000, "PoseBegin_P"},
                             {1000, "m1000"},
                             {1500, "m1500"},
                             {2000, "m2000"},
                             {2500, "m2500"},
                             {3000, "PoseEnd_P"},
                             {4000, "m4000"},
                             {500, "m500"}}));
    struct Case {
        const char* start;
        const char* end;
        RTimeSpan expected;
    };
    // An animation time t inside the clip maps to t - 1000 on the pose, so m2000 becomes 1000 and
    // m2500 becomes 1500. With m4000 as the end, the span stops at the pose's length of 2000,
    // leaving 1000.
    for (const Case& c : {
             Case{"m2000", "m2500", {1000, 500}},
             Case{"m1000", "m1500", RTimeSpan::Empty},  // starts at the very beginning: not found
             Case{"m2000", "m4000", {1000, 1000}},      // end outside: runs to the pose's end
             Case{"m500", "m2000", RTimeSpan::Empty},   // start outside every clip
             Case{"m2500", "m2000", {1500, -500}},      // backwards spans keep their sign
             Case{"m2000", "m2000", RTimeSpan{2000, 0}},  // zero length: the animation span as is
             Case{"m2000", "nope", RTimeSpan::Empty},
         }) {
        // The pose is asked for as "p" to check that its name is matched without regard to letter
        // case.
        EXPECT_EQ(render.GetTimeSpanBetweenMarkersSequenceRelative(c.start, c.end, "p"), c.expected)
            << c.start << " .. " << c.end;
    }
    EXPECT_EQ(render.GetTimeSpanBetweenMarkersSequenceRelative("m2000", "m2500", "NoSuchPose"), RTimeSpan::Empty);
}

TEST(RenderAnimationSpans, LaterClipOverridesTheStart) {
    // The same animation time lies in both clips of P; the later clip's mapping is used.
    auto render = Make(Anim({{0, "PoseBegin_P"},
                             {500, "s"},
                             {600, "e"},
                             {1000, "PoseEnd_P"},
                             {0, "PoseBegin_P"},
                             {800, "PoseEnd_P"}}));
    ASSERT_EQ(Clips(render.GetPose("P")), (std::vector<ClipView>{{0, 1000, 0, 1000}, {1000, 800, 0, 800}}));
    // In the first clip s would map to 500. In the second, which starts at 1000 on the pose, it
    // maps to 1500, and e follows 100 ms later.
    EXPECT_EQ(render.GetTimeSpanBetweenMarkersSequenceRelative("s", "e", "P"), (RTimeSpan{1500, 100}));
}

TEST(RenderAnimationSpans, PerAspectVideoSpans) {
    // Main starts at 0 and is one clip, so times on it equal animation times and the expected
    // spans can be read straight from this list.
    auto anim = Anim({{0, "PoseBegin_Main"},
                      {2000, "PoseBegin_EnterVideolandscape"},
                      {2500, "PoseEnd_EnterVideolandscape"},
                      {3000, "PoseBegin_EnterVideo{aspect}"},
                      {3200, "PoseEnd_EnterVideo{aspect}"},
                      {4000, "PoseBegin_ExitVideo"},
                      {4400, "PoseEnd_ExitVideo"},
                      {5000, "PoseBegin_HoldOnPopoutVideo{aspect}"},
                      {5100, "PoseEnd_HoldOnPopoutVideo{aspect}"},
                      {9000, "PoseEnd_Main"}});
    Params landscape;
    landscape.resolutionX = 1920;
    landscape.resolutionY = 1080;
    Params portrait;
    portrait.resolutionX = 1080;
    portrait.resolutionY = 1920;

    // Aliases come from the parameters given to Make, the suffix searched for from those given to
    // the query, so the tests pass the same set to both.
    auto atLandscape = Make(anim, landscape);
    // A stored aspect id and an "{aspect}" placeholder both match; the first alias wins.
    EXPECT_EQ(atLandscape.GetEnterVideoTimeSpanSequenceRelative("Main", landscape), (RTimeSpan{2000, 500}));
    EXPECT_EQ(atLandscape.GetHoldOnPopoutVideoTimeSpanSequenceRelative("Main", landscape), (RTimeSpan{5000, 100}));
    // The ExitVideo markers carry no aspect, so a search with the "landscape" suffix does not find
    // them.
    EXPECT_EQ(atLandscape.GetExitVideoTimeSpanSequenceRelative("Main", landscape), RTimeSpan::Empty);

    auto atPortrait = Make(anim, portrait);
    // For portrait the marker written out as landscape at 2000 does not match, which leaves the
    // placeholder pair at 3000.
    EXPECT_EQ(atPortrait.GetEnterVideoTimeSpanSequenceRelative("Main", portrait), (RTimeSpan{3000, 200}));

    // Without parameters the suffix is empty.
    auto plain = Make(anim);
    EXPECT_EQ(plain.GetExitVideoTimeSpanSequenceRelative("Main", std::nullopt), (RTimeSpan{4000, 400}));
    // The stored EnterVideo texts all have something after the name, and the match is on the whole
    // text.
    EXPECT_EQ(plain.GetEnterVideoTimeSpanSequenceRelative("Main", std::nullopt), RTimeSpan::Empty);
    // These three have no markers in the list under an empty suffix. Member pointers let one loop
    // make the same call on each.
    for (auto op : {&RenderAnimation::GetEnterPopoutVideoTimeSpanSequenceRelative,
                    &RenderAnimation::GetExitPopoutVideoTimeSpanSequenceRelative,
                    &RenderAnimation::GetHoldOnVideoTimeSpanSequenceRelative})
        EXPECT_EQ((plain.*op)("Main", std::nullopt), RTimeSpan::Empty);
}

TEST(RenderAnimationSpans, MarkerTimeOnASequence) {
    auto render = Make(Anim({{1000, "PoseBegin_P"},
                             {1800, "Glass_SetFace_2"},
                             {2000, "PoseEnd_P"},
                             {5000, "PoseBegin_P"},
                             {5200, "Audio_Ping"},
                             {6000, "PoseEnd_P"},
                             {7000, "Glass_TransitionToFace_9"}}));
    // The marker at 1800 is 800 ms into the first clip, which starts at 0 on the pose.
    EXPECT_EQ(render.GetMarkerTimeSequenceRelative("P", "glass_setface"), 800);
    // The second clip starts at 1000 on the pose and at 5000 in the animation, so 5200 maps to
    // 1000 + 200.
    EXPECT_EQ(render.GetMarkerTimeSequenceRelative("p", "Audio_"), 1200);
    EXPECT_EQ(render.GetMarkerTimeSequenceRelative("P", "Glass_TransitionToFace_"), -1);  // in no clip
    EXPECT_EQ(render.GetMarkerTimeSequenceRelative("P", "Nothing"), -1);
    EXPECT_EQ(render.GetMarkerTimeSequenceRelative("Q", "Audio_"), -1);
}

TEST(RenderAnimationSpans, PopoutVideoMarker) {
    struct Case {
        std::shared_ptr<RecipeAnimation> anim;
        std::int32_t time;
        std::string material;
    };
    // The material is what follows the prefix and one separator character, whichever it is. The
    // separator may take two bytes in UTF-8, so skipping a single byte would leave a broken
    // character before "Mat".
    const Case cases[] = {
        {Anim({{10, "Other"}, {1234, "Begin_PopoutVideo:ScreenMat"}}), 1234, "ScreenMat"},
        {Anim({{50, "begin_popoutvideo"}}), 50, ""},
        {Anim({{60, "Begin_PopoutVideo "}}), 60, ""},
        {Anim({{70, "Begin_PopoutVideo\xC2\xA0Mat"}}), 70, "Mat"},  // a two-byte separator
        {Anim({{80, "Nothing"}}), 0, ""},
    };
    for (const Case& c : cases) {
        auto render = Make(c.anim);
        // A value from before the call must be overwritten even when there is no marker or no
        // material.
        std::string material = "stale";
        // No sequence has this name, yet the marker is found: the result is its animation time,
        // 1234 in the first case. A miss gives 0, not the -1 of GetMarkerTimeSequenceRelative.
        EXPECT_EQ(render.GetPopoutVideoTimeSequenceRelative("ignored", material), c.time);
        EXPECT_EQ(material, c.material);
    }
}

}  // namespace
