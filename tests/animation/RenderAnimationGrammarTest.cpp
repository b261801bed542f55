// Marker grammar: aliases, poses and stills, sub-pose splicing, the "Complete" exclusion, and
// the bounds on what markers can make.
#include <gtest/gtest.h>

#include <limits>

#include "RenderAnimationTestSupport.h"
#include "platform/core/Log.h"

using namespace animtest;
using vela::LogType;

namespace {

// A dimension of zero or less gives "invalid" before the two are compared, so 0x0 is "invalid"
// although its sides are equal, while 800x800 is "square".
TEST(RenderAnimationAspect, AspectIdFromResolution) {
    struct Case {
        int x, y;
        const char* aspect;
    };
    for (const Case& c : {Case{1080, 1920, "portrait"}, Case{1920, 1080, "landscape"}, Case{0, 1920, "invalid"},
                          Case{1920, -1, "invalid"}, Case{800, 800, "square"}, Case{0, 0, "invalid"}}) {
        Params p;
        p.resolutionX = c.x;
        p.resolutionY = c.y;
        EXPECT_EQ(p.AspectId(), c.aspect) << c.x << "x" << c.y;
    }
}

TEST(RenderAnimationGrammar, StretchesMakePosesAndStills) {
    vela::LogCapture log;
    // Tests prefixes and pairing together: Begin/End pairs for A and Wide, single markers for B
    // and Tick, and a second pair for A that must extend the first pose instead of making a new
    // one.
    auto render = Make(Anim({{1000, "PoseBegin_A"},
                             {3000, "PoseEnd_A"},
                             {4000, "Still_B"},
                             {4200, "Pose_Tick"},
                             {5000, "PoseBegin_A"},
                             {5500, "PoseEnd_A"},
                             {6000, "StillBegin_Wide"},
                             {6400, "StillEnd_Wide"}}));

    // Names come in the order of their first marker. A appears once although it has two stretches.
    ASSERT_EQ(Names(render.AnimatedPoses()), (std::vector<std::string>{"A", "Tick"}));
    ASSERT_EQ(Names(render.Stills()), (std::vector<std::string>{"B", "Wide"}));

    // Two stretches of one name form one pose, back to back on its own timeline.
    auto a = render.GetPose("A");
    // The first stretch runs from 1000 to 3000, so it takes 0 to 2000 on the pose's timeline. The
    // second is 500 ms long and starts where the first ended, at 2000, although it lies at 5000 in
    // the animation.
    EXPECT_EQ(Clips(a), (std::vector<ClipView>{{0, 2000, 1000, 2000}, {2000, 500, 5000, 500}}));
    EXPECT_EQ(a->DurationMs, 2500);
    // "Take" is the default name that Anim gives the animation. The clip refers to its source by
    // that name and carries no name of its own.
    EXPECT_EQ(a->Clips[0]->AnimationName, "Take");
    EXPECT_FALSE(a->Clips[0]->Name.has_value());

    // A single marker is a 1 ms stretch.
    EXPECT_EQ(Clips(render.GetStill("B")), (std::vector<ClipView>{{0, 1, 4000, 1}}));
    EXPECT_EQ(render.GetStill("B")->DurationMs, 1);
    EXPECT_EQ(Clips(render.GetPose("tick")), (std::vector<ClipView>{{0, 1, 4200, 1}}));
    EXPECT_EQ(Clips(render.GetStill("WIDE")), (std::vector<ClipView>{{0, 400, 6000, 400}}));

    // Lookups ignore letter case and keep poses and stills apart.
    EXPECT_EQ(render.GetPose("a"), a);
    // B exists only as a still, so the pose lookup must miss it, while GetSequence finds it among
    // the stills.
    EXPECT_EQ(render.GetPose("B"), nullptr);
    EXPECT_EQ(render.GetSequence("b"), render.GetStill("B"));
    // End markers take no part as starts, so walking past them must not log a missing partner.
    EXPECT_EQ(log.Count(LogType::Warning), 0);
}

TEST(RenderAnimationGrammar, StartsWithoutAnEndAreLoggedAndSkipped) {
    vela::LogCapture log;
    // The markers without text and with empty text sit before the Ok pair on purpose: they must be
    // passed over without ending the walk, or Ok would not be made.
    auto render = Make(Anim({{500, "PoseEnd_Late"},
                             {1000, "PoseBegin_C"},
                             {2000, "PoseBegin_Late"},
                             {2500, "posebegin_lower"},
                             {2600, "PoseEnd_lower"},
                             {3000, nullptr},
                             {3100, ""},
                             {3200, "PoseBegin_Ok"},
                             {3300, "PoseEnd_Ok"}}));
    // C has no end marker at all, unlike Late, whose end at 500 is stored ahead of its begin at
    // 2000.
    EXPECT_TRUE(log.Contains(LogType::Warning, "End marker not found: PoseEnd_C"));
    // An end stored before its begin is not found.
    EXPECT_TRUE(log.Contains(LogType::Warning, "End marker not found: PoseEnd_Late"));
    // Prefixes are case-sensitive: "posebegin_" starts nothing.
    EXPECT_EQ(Names(render.AnimatedPoses()), (std::vector<std::string>{"Ok"}));
    // A start that fails to find its end must not fall back to a 1 ms still.
    EXPECT_EQ(render.Stills().size(), 0u);
}

TEST(RenderAnimationGrammar, EndIsMatchedByStoredTextNotAlias) {
    // Under a portrait aspect the start's alias becomes "PoseBegin_Xportrait"; its end is only
    // found at a marker whose stored text is already "PoseEnd_Xportrait".
    Params portrait;
    portrait.resolutionX = 1080;
    portrait.resolutionY = 1920;
    vela::LogCapture log;
    // X fails because the search text is "PoseEnd_Xportrait" while the stored end still reads
    // "PoseEnd_X{aspect}". Y succeeds because its end is stored with the aspect already written
    // out.
    auto render = Make(Anim({{0, "PoseBegin_X{aspect}"},
                             {100, "PoseEnd_X{aspect}"},
                             {200, "PoseBegin_Y{aspect}"},
                             {300, "PoseEnd_Yportrait"}}),
                       portrait);
    EXPECT_EQ(Names(render.AnimatedPoses()), (std::vector<std::string>{"Yportrait"}));
    EXPECT_TRUE(log.Contains(LogType::Warning, "End marker not found: PoseEnd_Xportrait"));
}

TEST(RenderAnimationGrammar, AliasesFollowAspectAndTags) {
    // Each marker aims at one rule: placeholder, tag in other letter case, repeated tag, tag with
    // no other text, two different tags, repeated placeholder, and no text at all. The times serve
    // as keys in the expected lists.
    auto anim = Anim({{0, "Logo{aspect}"},
                      {10, "Video[PLAYEMBEDDEDVIDEO]"},
                      {20, "Pop[playPopoutVideo]x[playpopoutvideo]"},
                      {30, "[playEmbeddedVideo]"},
                      {40, "Both[playEmbeddedVideo][playPopoutVideo]"},
                      {50, "{aspect}-{aspect}"},
                      {60, nullptr}});
    using Aliases = std::vector<std::pair<std::int32_t, std::string>>;
    struct Case {
        const char* label;
        // An absent value and a default Params differ: the first leaves the texts alone, the
        // second replaces "{aspect}" with "invalid" and treats both tags as false.
        std::optional<Params> params;
        Aliases aliases;
    };
    // Only the embedded tag is true here, so the marker at 40, which also carries the popout tag,
    // is dropped as a whole. The one at 30 is nothing but its tag, so its alias would be empty.
    Params portraitVideo;
    portraitVideo.resolutionX = 1080;
    portraitVideo.resolutionY = 1920;
    portraitVideo.playEmbeddedVideo = true;
    // With both tags true the marker at 20 survives, but only one occurrence of the popout tag
    // goes: "Pop[playPopoutVideo]x[playpopoutvideo]" becomes "Popx[playpopoutvideo]".
    Params landscapeBoth;
    landscapeBoth.resolutionX = 1920;
    landscapeBoth.resolutionY = 1080;
    landscapeBoth.playEmbeddedVideo = true;
    landscapeBoth.playPopoutVideo = true;
    const Case cases[] = {
        // Without parameters the stored texts are the aliases.
        {"none",
         std::nullopt,
         {{0, "Logo{aspect}"},
          {10, "Video[PLAYEMBEDDEDVIDEO]"},
          {20, "Pop[playPopoutVideo]x[playpopoutvideo]"},
          {30, "[playEmbeddedVideo]"},
          {40, "Both[playEmbeddedVideo][playPopoutVideo]"},
          {50, "{aspect}-{aspect}"}}},
        // A false tag drops the marker, in any letter case; every "{aspect}" is replaced.
        {"loader's", Params{}, {{0, "Logoinvalid"}, {50, "invalid-invalid"}}},
        // A true tag is removed once; a marker left with an empty alias has none.
        {"portrait, video", portraitVideo, {{0, "Logoportrait"}, {10, "Video"}, {50, "portrait-portrait"}}},
        {"landscape, both",
         landscapeBoth,
         {{0, "Logolandscape"},
          {10, "Video"},
          {20, "Popx[playpopoutvideo]"},
          {40, "Both"},
          {50, "landscape-landscape"}}},
    };
    // All cases share one animation, so this also checks that Init leaves the stored texts alone:
    // had an earlier case rewritten "{aspect}", the later ones could not produce their own aspect.
    for (const Case& c : cases) {
        auto render = Make(anim, c.params);
        Aliases got;
        // Markers are reduced to their times, because pointers would say little in a failure
        // message. The comparison includes the order of the aliases.
        for (const auto& [marker, alias] : render.MarkerAliases()) got.emplace_back(marker->TimeMs, alias);
        EXPECT_EQ(got, c.aliases) << c.label;
    }

    // A tagged start finds a plain end by its alias.
    auto tagged = Anim({{0, "StillBegin_Intro[playEmbeddedVideo]"}, {500, "StillEnd_Intro"}});
    // The alias of the start is "StillBegin_Intro", so the search is for "StillEnd_Intro", which
    // is stored in just that form.
    EXPECT_EQ(Names(Make(tagged, portraitVideo).Stills()), (std::vector<std::string>{"Intro"}));
    // With the tag false the start has no alias, so no still is begun and the lone end marker
    // makes none.
    EXPECT_TRUE(Make(tagged, Params{}).Stills().empty());
}

TEST(RenderAnimationGrammar, InitWithoutAnimationRebuildsTheOneItHas) {
    // The two possible ends tell the builds apart: stored texts pair 0 with 100, while the square
    // alias pairs 0 with 200.
    auto anim = Anim({{0, "PoseBegin_{aspect}"}, {100, "PoseEnd_{aspect}"}, {200, "PoseEnd_square"}});
    RenderAnimation render;
    render.Init(anim, std::nullopt);
    // Holding this pointer keeps the first build's pose alive across the next Init, so that it can
    // be compared afterwards.
    auto before = render.GetPose("{aspect}");
    ASSERT_NE(before, nullptr);

    Params square;
    square.resolutionX = square.resolutionY = 64;
    // A null animation means keep the present one and rebuild from it with the new parameters.
    render.Init(nullptr, square);
    EXPECT_EQ(render.Animation(), anim);
    EXPECT_EQ(Names(render.AnimatedPoses()), (std::vector<std::string>{"square"}));
    // The search is now for "PoseEnd_square", which skips the stored "PoseEnd_{aspect}" at 100 and
    // stops at 200.
    EXPECT_EQ(Clips(render.GetPose("square")), (std::vector<ClipView>{{0, 200, 0, 200}}));
    EXPECT_EQ(Clips(before), (std::vector<ClipView>{{0, 100, 0, 100}}));  // the old object is untouched

    // An animation without markers leaves the lists as they were.
    render.Init(std::make_shared<RecipeAnimation>(std::string("Empty")), square);
    // This animation's marker list is unset, not merely empty. The poses of the previous build
    // stay, but its aliases are cleared, so the two can be out of step after such a call.
    EXPECT_EQ(Names(render.AnimatedPoses()), (std::vector<std::string>{"square"}));
    EXPECT_TRUE(render.MarkerAliases().empty());
}

TEST(RenderAnimationSubPoses, SpliceIntoSingleClip) {
    vela::LogCapture log;
    auto render = Make(Anim({{0, "PoseBegin_A"},
                             {1000, "Sub_b"},
                             {3000, "PoseEnd_A"},
                             {5000, "PoseBegin_B"},
                             {6000, "PoseEnd_B"}}));
    auto a = render.GetPose("A");
    // A's 3000 ms are cut at the marker into 1000 and 2000. B's 1000 ms go between them, and the
    // second part moves from 1000 to 2000 on the timeline while its SubSpan still starts at 1000
    // in the animation.
    EXPECT_EQ(Clips(a), (std::vector<ClipView>{{0, 1000, 0, 1000}, {1000, 1000, 5000, 1000}, {2000, 2000, 1000, 2000}}));
    EXPECT_EQ(a->DurationMs, 4000);
    EXPECT_TRUE(log.Contains(LogType::Log, "Injecting sub pose 'B' into 'A' at [1000ms]"));
    // The spliced pose itself is unchanged, and the copies are not its clip objects.
    EXPECT_EQ(Clips(render.GetPose("B")), (std::vector<ClipView>{{0, 1000, 5000, 1000}}));
    // Were the clip object shared, moving or cutting it inside A would change B as well.
    EXPECT_NE(a->Clips[1], render.GetPose("B")->Clips[0]);
}

TEST(RenderAnimationSubPoses, LaterCutsFallIntoTheGrownPose) {
    // Both sub-pose markers lie in A's stretch. Once B is in, the second one must be located
    // through the SubSpans of the grown clip list, since its animation time no longer equals its
    // time on the pose.
    auto render = Make(Anim({{0, "PoseBegin_A"},
                             {1000, "Sub_B"},
                             {2000, "Sub_C"},
                             {3000, "PoseEnd_A"},
                             {5000, "PoseBegin_B"},
                             {5500, "PoseEnd_B"},
                             {7000, "PoseBegin_C"},
                             {7500, "PoseEnd_C"}}));
    // After B the last clip is {1500, 2000, 1000, 2000}. Sub_C at 2000 is 1000 ms into it, which
    // is 2500 on the timeline, so C starts there and the remaining 1000 ms move to 3000.
    EXPECT_EQ(Clips(render.GetPose("A")), (std::vector<ClipView>{{0, 1000, 0, 1000},
                                                                 {1000, 500, 5000, 500},
                                                                 {1500, 1000, 1000, 1000},
                                                                 {2500, 500, 7000, 500},
                                                                 {3000, 1000, 2000, 1000}}));
    // A's own 3000 ms plus 500 for B and 500 for C.
    EXPECT_EQ(render.GetPose("A")->DurationMs, 4000);
}

TEST(RenderAnimationSubPoses, SplicedPoseBringsItsOwnSubPose) {
    // The Sub_C marker lies inside B's stretch; once B is spliced into A it is found in A's
    // next pass, inside the copy of B, which is not A's last clip: the copy is cut, not the
    // last clip, and the clips after it move later.
    vela::LogCapture log;
    auto render = Make(Anim({{0, "PoseBegin_A"},
                             {1000, "Sub_B"},
                             {3000, "PoseEnd_A"},
                             {5000, "PoseBegin_B"},
                             {5500, "Sub_C"},
                             {6000, "PoseEnd_B"},
                             {8000, "PoseBegin_C"},
                             {8200, "PoseEnd_C"}}));
    auto a = render.GetPose("A");
    // With B spliced in, its copy covers 1000 to 2000 and A's remainder starts at 2000. Sub_C is
    // 500 ms into the copy, so C lands at 1500, the rest of the copy at 1700, and the remainder
    // moves by C's 200 ms to 2200.
    EXPECT_EQ(Clips(a), (std::vector<ClipView>{{0, 1000, 0, 1000},
                                               {1000, 500, 5000, 500},
                                               {1500, 200, 8000, 200},
                                               {1700, 500, 5500, 500},
                                               {2200, 2000, 1000, 2000}}));
    // A's own 3000 ms, B's 1000 and C's 200.
    EXPECT_EQ(a->DurationMs, 4200);
    EXPECT_TRUE(log.Contains(LogType::Log, "Injecting sub pose 'C' into 'A' at [1500ms]"));
    // B gets C in its own right.
    EXPECT_EQ(Clips(render.GetPose("B")),
              (std::vector<ClipView>{{0, 500, 5000, 500}, {500, 200, 8000, 200}, {700, 500, 5500, 500}}));
    // The clips tile the timeline without overlap.
    for (std::size_t i = 1; i < a->Clips.size(); ++i)
        EXPECT_EQ(a->Clips[i]->TimeSpan.Start, a->Clips[i - 1]->TimeSpan.End()) << i;
}

TEST(RenderAnimationSubPoses, SubPoseInAnEarlierStretchCutsThatStretch) {
    // The marker lies in A's first stretch, so a splice that worked on the last clip would cut the
    // wrong one.
    auto render = Make(Anim({{0, "PoseBegin_A"},
                             {1000, "Sub_B"},
                             {2000, "PoseEnd_A"},
                             {4000, "PoseBegin_A"},
                             {4500, "PoseEnd_A"},
                             {6000, "PoseBegin_B"},
                             {6300, "PoseEnd_B"}}));
    auto a = render.GetPose("A");
    // The first stretch is cut at 1000 and its second half follows B at 1300. The later stretch
    // keeps its SubSpan but moves from 2000 to 2300, by B's length of 300.
    EXPECT_EQ(Clips(a), (std::vector<ClipView>{{0, 1000, 0, 1000},
                                               {1000, 300, 6000, 300},
                                               {1300, 1000, 1000, 1000},
                                               {2300, 500, 4000, 500}}));
    EXPECT_EQ(a->DurationMs, 2800);
}

TEST(RenderAnimationSubPoses, UnknownOrEmptyNamesLeaveThePose) {
    vela::LogCapture log;
    // Two different misses: "Nope" is inside A but names no pose, while "Outside" lies after A's
    // end at 3000.
    auto render = Make(Anim({{0, "PoseBegin_A"}, {1000, "Sub_Nope"}, {3000, "PoseEnd_A"}, {4000, "Sub_Outside"}}));
    // The name is resolved before the cut takes effect: A remains one clip, not two pieces that
    // touch at 1000.
    EXPECT_EQ(Clips(render.GetPose("A")), (std::vector<ClipView>{{0, 3000, 0, 3000}}));
    EXPECT_TRUE(log.Contains(LogType::Error, "Invalid sub pose name [Nope] from marker at time [1000ms]"));
    // A Sub_ marker outside every pose is not looked at.
    EXPECT_FALSE(log.Contains("Outside"));
}

TEST(RenderAnimationSubPoses, CyclesAreRefused) {
    struct Case {
        const char* label;
        std::shared_ptr<RecipeAnimation> anim;
    };
    // Cycles of length one, two and three, because a check that only compared a sub pose with its
    // host would catch just the first.
    const Case cases[] = {
        {"self", Anim({{0, "PoseBegin_A"}, {1000, "Sub_A"}, {3000, "PoseEnd_A"}})},
        {"pair", Anim({{0, "PoseBegin_A"},
                       {1000, "Sub_B"},
                       {3000, "PoseEnd_A"},
                       {5000, "PoseBegin_B"},
                       {5500, "Sub_A"},
                       {6000, "PoseEnd_B"}})},
        {"ring of three", Anim({{0, "PoseBegin_A"},
                                {500, "Sub_B"},
                                {1000, "PoseEnd_A"},
                                {2000, "PoseBegin_B"},
                                {2500, "Sub_C"},
                                {3000, "PoseEnd_B"},
                                {4000, "PoseBegin_C"},
                                {4500, "Sub_A"},
                                {5000, "PoseEnd_C"}})},
    };
    for (const Case& c : cases) {
        // The capture is made before Make, since Init logs while it builds, and anew for each
        // case, so that one case's messages cannot satisfy another.
        vela::LogCapture log;
        auto render = Make(c.anim);
        EXPECT_TRUE(log.Contains(LogType::Error, "leads back to pose")) << c.label;
        EXPECT_FALSE(log.Contains(LogType::Log, "Injecting")) << c.label;
        // Every pose in a cycle stays whole. It is not enough to refuse only the link that closes
        // the ring, because the result would then depend on which pose was built first.
        for (const auto& pose : render.AnimatedPoses()) EXPECT_EQ(pose->NumClips(), 1) << c.label;
    }
}

TEST(RenderAnimationSubPoses, ChainIntoACycleSplicesOnlyWhatDoesNotLeadBack) {
    // P -> S, and S <-> T: S and T refuse each other, P takes S (and T found inside S's copy).
    vela::LogCapture log;
    auto render = Make(Anim({{0, "PoseBegin_P"},
                             {100, "Sub_S"},
                             {200, "PoseEnd_P"},
                             {1000, "PoseBegin_S"},
                             {1050, "Sub_T"},
                             {1100, "PoseEnd_S"},
                             {2000, "PoseBegin_T"},
                             {2050, "Sub_S"},
                             {2100, "PoseEnd_T"}}));
    EXPECT_EQ(render.GetPose("S")->NumClips(), 1);
    EXPECT_EQ(render.GetPose("T")->NumClips(), 1);
    // S alone would leave P with three clips: 100 ms of its own, S, and its other 100 ms. More
    // than three means that T was spliced into the copy of S too.
    EXPECT_GT(render.GetPose("P")->NumClips(), 3);
    EXPECT_TRUE(log.Contains(LogType::Log, "Injecting sub pose 'S' into 'P'"));
    EXPECT_TRUE(log.Contains(LogType::Log, "Injecting sub pose 'T' into 'P'"));
}

TEST(RenderAnimationSubPoses, PoseGrowthStopsAtTheClipBound) {
    // Each pose holds two sub poses of the one before: the clip count doubles per level.
    auto anim = std::make_shared<RecipeAnimation>(std::string("Take"));
    // The marker list is optional and must exist before the first push_back.
    anim->markers.emplace();
    // Anim takes a fixed list of literals, so markers with computed names are added one at a time
    // here.
    auto add = [&](std::int32_t in_time, std::string in_text) {
        auto marker = std::make_shared<AnimMarker>();
        marker->TimeMs = in_time;
        marker->Value = std::move(in_text);
        anim->markers->push_back(marker);
    };
    // Counting three pieces of its own and two copies of the pose before, the clip counts would
    // run 1, 5, 13, 29 and reach about two million at P19, far past the bound. The step of 10 ms
    // keeps the 3 ms stretches from overlapping.
    for (int k = 0; k < 20; ++k) {
        const std::int32_t base = 10 * k;
        add(base, "PoseBegin_P" + std::to_string(k));
        // P0 has no sub poses, so the chain ends there and no cycle check can stop the growth
        // before the bound does.
        if (k > 0) {
            add(base + 1, "Sub_P" + std::to_string(k - 1));
            add(base + 2, "Sub_P" + std::to_string(k - 1));
        }
        add(base + 3, "PoseEnd_P" + std::to_string(k));
    }
    vela::LogCapture log;
    auto render = Make(anim);
    std::size_t largest = 0;
    for (const auto& pose : render.AnimatedPoses()) largest = std::max(largest, pose->Clips.size());
    EXPECT_LE(largest, RenderAnimation::MaxClipsPerPose);
    // The lower limit shows that poses grow until they are near the bound. Without it, a build
    // that refused every splice would pass the check above.
    EXPECT_GT(largest, RenderAnimation::MaxClipsPerPose / 4);
    EXPECT_TRUE(log.Contains(LogType::Error, "more than 65536 clips"));
}

TEST(RenderAnimationBounds, Int32OverflowIsRefusedPerMarker) {
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    vela::LogCapture log;
    // Each refusal must cost only its own marker: Ok comes after the first two and must still be
    // made. Its animation times are near the int32 limit, but it is just 9 ms long and starts at 0
    // on its own timeline.
    auto render = Make(Anim({{kMin, "PoseBegin_Huge"},
                             {0, "PoseBegin_Twice"},
                             {2000000000, "PoseEnd_Twice"},
                             {-1000000000, "PoseBegin_Twice"},
                             {-800000000, "PoseEnd_Twice"},
                             {2100000001, "PoseBegin_Ok"},
                             {2100000010, "PoseEnd_Ok"},
                             {kMax, "PoseEnd_Huge"},
                             {kMax, "Still_Edge"}}));
    // INT32_MIN to INT32_MAX is no int32 length; a second stretch of 200e6 ms after a first of
    // 2e9 ms would end past INT32_MAX; a 1 ms still at INT32_MAX would end past it too.
    EXPECT_EQ(render.GetPose("Huge"), nullptr);
    // The refused second stretch leaves the first as it was. Adding it would end at 2200000000,
    // above 2147483647.
    EXPECT_EQ(Clips(render.GetPose("Twice")), (std::vector<ClipView>{{0, 2000000000, 0, 2000000000}}));
    EXPECT_NE(render.GetPose("Ok"), nullptr);
    EXPECT_EQ(render.GetStill("Edge"), nullptr);
    // One error each for Huge, the second stretch of Twice, and Edge.
    EXPECT_EQ(log.Count(LogType::Error), 3);
    EXPECT_TRUE(log.Contains(LogType::Error, "Marker 'PoseBegin_Huge' at [-2147483648ms]"));

    // The span between the extremes does not fit either.
    EXPECT_EQ(render.GetTimeSpanBetweenMarkers("PoseBegin_Huge", "PoseEnd_Huge"), RTimeSpan::Empty);
    // The query logs an error of its own besides returning Empty, so the count goes from three to
    // four.
    EXPECT_EQ(log.Count(LogType::Error), 4);
}

TEST(RenderAnimationBounds, SpliceThatWouldOverflowIsRefused) {
    vela::LogCapture log;
    // B is 300000000 ms long and A 2000000000, so the spliced pose would last 2300000000 ms, past
    // INT32_MAX. B sits at negative times so that its stretch does not overlap A's.
    auto render = Make(Anim({{-1000000000, "PoseBegin_B"},
                             {-700000000, "PoseEnd_B"},
                             {0, "PoseBegin_A"},
                             {1000, "Sub_B"},
                             {2000000000, "PoseEnd_A"}}));
    // The refusal must come before the cut: A is still one clip, not two pieces with nothing
    // between them.
    EXPECT_EQ(Clips(render.GetPose("A")), (std::vector<ClipView>{{0, 2000000000, 0, 2000000000}}));
    EXPECT_TRUE(log.Contains(LogType::Error, "Sub pose 'B' at [1000ms] not spliced into 'A': the timeline overflows"));
}

TEST(RenderAnimationComplete, PosesOutsideCompleteAreDropped) {
    // Complete covers 1000 to 9000. Early ends before it and Late begins after it, while After is
    // outside as well but is a still.
    auto anim = Anim({{0, "PoseBegin_Early"},
                      {500, "PoseEnd_Early"},
                      {1000, "PoseBegin_Complete"},
                      {2000, "PoseBegin_Inside"},
                      {3000, "PoseEnd_Inside"},
                      {9000, "PoseEnd_Complete"},
                      {9500, "PoseBegin_Late"},
                      {9800, "PoseEnd_Late"},
                      {9900, "Still_After"}});
    Params exclude;
    exclude.excludePosesOutsideComplete = true;
    struct Case {
        const char* label;
        std::optional<Params> params;
        std::vector<std::string> poses;
    };
    // Complete counts as inside its own span and is kept. Default parameters and no parameters
    // must both leave the list whole.
    const Case cases[] = {
        {"excluding", exclude, {"Complete", "Inside"}},
        {"flag off", Params{}, {"Early", "Complete", "Inside", "Late"}},
        {"no parameters", std::nullopt, {"Early", "Complete", "Inside", "Late"}},
    };
    for (const Case& c : cases) {
        auto render = Make(anim, c.params);
        EXPECT_EQ(Names(render.AnimatedPoses()), c.poses) << c.label;
        EXPECT_EQ(Names(render.Stills()), (std::vector<std::string>{"After"})) << c.label;  // stills stay
    }
}

TEST(RenderAnimationComplete, CompleteMayBeAStill) {
    Params exclude;
    exclude.excludePosesOutsideComplete = true;
    // The still covers 100 to 101. Pose_AtIt has exactly the same span and is kept, so the limits
    // are inclusive, while Pose_Before ends at 1 and goes. The lower-case name shows that letter
    // case does not matter here.
    auto render = Make(Anim({{0, "Pose_Before"}, {100, "Still_complete"}, {100, "Pose_AtIt"}}), exclude);
    EXPECT_EQ(Names(render.AnimatedPoses()), (std::vector<std::string>{"AtIt"}));
}

TEST(RenderAnimationGrammar, TryParseSequenceNeedsTheMarkerInTheAnimation) {
    vela::LogCapture log;
    auto anim = Anim({{0, "PoseEnd_X"}});
    // This marker has a valid start text and a matching end exists in the animation, but the
    // marker itself was not added to it.
    auto stranger = std::make_shared<AnimMarker>();
    stranger->TimeMs = 0;
    stranger->Value = "PoseBegin_X";
    std::vector<std::shared_ptr<RSequence>> list;
    std::shared_ptr<RSequence> made;
    EXPECT_FALSE(RenderAnimation::TryParseSequence(*anim, stranger, "PoseBegin_X", "Pose", made, list));
    EXPECT_TRUE(log.Contains(LogType::Warning, "Unable to find start marker index: X"));
    // Here the marker does belong to the animation, but its alias is an end, which starts no
    // sequence.
    EXPECT_FALSE(RenderAnimation::TryParseSequence(*anim, anim->markers->at(0), "PoseEnd_X", "Pose", made, list));
    // Both failures must leave the output pointer null and the list without a new entry.
    EXPECT_EQ(made, nullptr);
    EXPECT_TRUE(list.empty());
}

}  // namespace
