// The sequencing of a loaded recipe: flat pose and still lists over every animation, lookups
// in the order animations were added, and the rebuild under new parameters.
#include <gtest/gtest.h>

#include "RenderAnimationTestSupport.h"
#include "animation/GlimpseAnimationSequencing.h"
#include "platform/core/Log.h"

using namespace animtest;
using kilnworks::viewer::animgraph::GlimpseAnimationSequencing;

namespace {

TEST(GlimpseAnimationSequencing, ListsEveryAnimationsSequencesInOrder) {
    vela::LogCapture log;
    GlimpseAnimationSequencing sequencing;
    EXPECT_TRUE(sequencing.IsEmpty());
    EXPECT_EQ(sequencing.GetAnimatedPose("X"), (GlimpseAnimationSequencing::Found{nullptr, nullptr}));

    sequencing.AddAnim(Anim({{0, "PoseBegin_Intro"}, {800, "PoseEnd_Intro"}, {900, "Pose_Shared"}, {950, "Still_S"}},
                            "First"),
                       Params{});
    sequencing.AddAnim(Anim({{0, "Pose_shared"}, {10, "PoseBegin_Outro"}, {20, "PoseEnd_Outro"}}, "Second"),
                       Params{});
    EXPECT_FALSE(sequencing.IsEmpty());
    EXPECT_EQ(Names(sequencing.CachedPoses()), (std::vector<std::string>{"Intro", "Shared", "shared", "Outro"}));
    EXPECT_EQ(Names(sequencing.CachedStills()), (std::vector<std::string>{"S"}));

    // Both animations have a pose of that name (ignoring case): the first added wins.
    auto [render, pose] = sequencing.GetAnimatedPose("SHARED");
    ASSERT_TRUE(render && pose);
    EXPECT_EQ(*render->Animation()->name, "First");
    EXPECT_EQ(pose, sequencing.CachedPoses()[1]);  // the same object in both places

    auto [outroRender, outro] = sequencing.GetAnimatedPose("outro");
    ASSERT_TRUE(outroRender);
    EXPECT_EQ(*outroRender->Animation()->name, "Second");
    EXPECT_EQ(outro->Clips[0]->AnimationName, "Second");

    // Poses and stills are looked up apart.
    EXPECT_EQ(sequencing.GetAnimatedPose("S").second, nullptr);
    EXPECT_EQ(sequencing.GetStill("s").second, sequencing.CachedStills()[0]);
    EXPECT_EQ(sequencing.GetStill("Intro"), (GlimpseAnimationSequencing::Found{nullptr, nullptr}));
}

TEST(GlimpseAnimationSequencing, ReInitAnimsFollowsTheNewParameters) {
    vela::LogCapture log;
    GlimpseAnimationSequencing sequencing;
    sequencing.AddAnim(Anim({{0, "PoseBegin_Main"},
                             {1000, "PoseBegin_EnterVideo[playEmbeddedVideo]"},
                             {1500, "PoseEnd_EnterVideo"},
                             {2000, "PoseBegin_Wide{aspect}"},
                             {2500, "PoseEnd_Widelandscape"},
                             {9000, "PoseEnd_Main"}}),
                       Params{});
    sequencing.AddAnim(Anim({{0, "Still_Only"}}, "Other"), Params{});
    const auto revision = sequencing.Revision();
    EXPECT_EQ(Names(sequencing.CachedPoses()), (std::vector<std::string>{"Main"}));
    const auto oldMain = sequencing.GetAnimatedPose("Main").second;
    const auto* posesList = &sequencing.CachedPoses();

    Params viewer;
    viewer.resolutionX = 1920;
    viewer.resolutionY = 1080;
    viewer.playEmbeddedVideo = true;
    sequencing.ReInitAnims(viewer);
    EXPECT_EQ(Names(sequencing.CachedPoses()), (std::vector<std::string>{"Main", "EnterVideo", "Widelandscape"}));
    EXPECT_EQ(Names(sequencing.CachedStills()), (std::vector<std::string>{"Only"}));
    EXPECT_EQ(&sequencing.CachedPoses(), posesList);  // the list object stays
    EXPECT_GT(sequencing.Revision(), revision);

    // New sequence objects; the old one is still whole for whoever holds it.
    const auto newMain = sequencing.GetAnimatedPose("Main").second;
    EXPECT_NE(newMain, oldMain);
    EXPECT_EQ(Clips(oldMain), Clips(newMain));

    auto [render, enter] = sequencing.GetAnimatedPose("EnterVideo");
    ASSERT_TRUE(render);
    EXPECT_EQ(render->GetEnterVideoTimeSpanSequenceRelative("Main", std::nullopt), (RTimeSpan{1000, 500}));

    sequencing.ReInitAnims(Params{});
    EXPECT_EQ(Names(sequencing.CachedPoses()), (std::vector<std::string>{"Main"}));
}

}  // namespace
