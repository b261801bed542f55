// Animation records, wrap-mode conversions and the timeline types.
#include <gtest/gtest.h>

#include "recipe/RSequence.h"
#include "recipe/RecipeAnimation.h"

using namespace kilnworks::recipe::datatypes;

namespace {

// Checks how recipe animations are built up, how wrap modes convert to and from the engine's
// integer codes, and how a sequence maps sub-span time onto its own timeline. The animation tests
// call RecipeAnimation directly, while most sequence tests feed RSequence with clips made by this
// helper. It takes the timeline span first and the sub-span second; a span is a start and a
// duration in milliseconds, not a start and an end. The tests share no state.
std::shared_ptr<RAnimationClip> Clip(RTimeSpan in_time, RTimeSpan in_sub, const char* in_anim = "a") {
    auto c = std::make_shared<RAnimationClip>();
    c->TimeSpan = in_time;
    c->SubSpan = in_sub;
    c->AnimationName = in_anim;
    return c;
}

TEST(RecipeAnimation, BuildingFromEngineData) {
    RecipeAnimation anim("Take");
    // Asking twice for the same id must give back the same target, so later tracks for that id
    // gather in one place.
    auto t1 = anim.GetOrCreateTargetObject(3);
    auto t2 = anim.GetOrCreateTargetObject(3);
    EXPECT_EQ(t1, t2);
    EXPECT_EQ(anim.targetObjects->size(), 1u);
    EXPECT_TRUE(t1->properties.has_value());

    // AddProperty translates engine names through the mapping, including the part after the dot's
    // owner: m_LocalScale.y becomes scale.y. A name without an entry, such as m_Color.r, is kept
    // as it is.
    EXPECT_EQ(t1->AddProperty("m_LocalScale.y")->name, "scale.y");
    EXPECT_EQ(t1->AddProperty("localEulerAnglesRaw.z")->name, "rotationEuler.z");
    EXPECT_EQ(t1->AddProperty("m_Color.r")->name, "m_Color.r");
    EXPECT_EQ(t1->AddProperty("m_Color.r")->name, "m_Color.r");  // no check for duplicates
    EXPECT_EQ(t1->properties->size(), 4u);
    EXPECT_EQ(RecipeAnimation::PropertyNameMapping().size(), 9u);

    auto track = t1->properties->at(0);
    track->AddKeyframe(500, 1, 2, 3);
    track->AddKeyframe(100, 4, 5, 6);  // appended as given, no sorting
    EXPECT_EQ(track->keyframes->at(1), (RecipeAnimation::Keyframe{100, 4, 5, 6}));

    anim.lengthMillis = 1500;
    EXPECT_FLOAT_EQ(anim.lengthSeconds(), 1.5f);
    EXPECT_EQ(anim.wrapMode, RecipeAnimationWrapMode::Once);
}

TEST(RecipeAnimation, WrapModeConversions) {
    // Modes 0 to 3 map to the powers of two 1, 2, 4 and 8. Values outside the enumeration, here 4
    // and -1, give 0.
    const std::pair<int, int> toVela[] = {{0, 1}, {1, 2}, {2, 4}, {3, 8}, {4, 0}, {-1, 0}};
    for (auto [mode, code] : toVela) {
        EXPECT_EQ(RecipeAnimationWrapModeExtensions::ToVelaWrapMode(
                      static_cast<RecipeAnimationWrapMode>(mode)),
                  code)
            << mode;
    }
    // The way back is not a strict inverse: a code without a mode falls back to Once. Code 3 is
    // matched whole and not read as the flags 1 and 2 together.
    const std::pair<int, RecipeAnimationWrapMode> toRecipe[] = {
        {0, RecipeAnimationWrapMode::Once},       {1, RecipeAnimationWrapMode::Once},
        {2, RecipeAnimationWrapMode::Loop},       {3, RecipeAnimationWrapMode::Once},
        {4, RecipeAnimationWrapMode::PingPong},   {8, RecipeAnimationWrapMode::ClampToEnd},
        {9, RecipeAnimationWrapMode::Once},       {-1, RecipeAnimationWrapMode::Once}};
    for (auto [code, mode] : toRecipe) {
        EXPECT_EQ(RecipeAnimationWrapModeExtensions::ToRecipeAnimationWrapMode(code), mode) << code;
    }
}

TEST(AnimMarker, Text) {
    EXPECT_EQ((AnimMarker{1500, "pose_intro"}).ToString(), "[1500] pose_intro");
    // A marker without a value still prints the space after the bracket.
    EXPECT_EQ((AnimMarker{-3, std::nullopt}).ToString(), "[-3] ");
}

TEST(RSequence, EmptySequence) {
    RSequence s;
    EXPECT_EQ(s.NumClips(), 0);
    // With no clips, -1 stands for "no time", so callers must test for it before doing arithmetic.
    EXPECT_EQ(s.GetStartSubSpanTime(), -1);
    EXPECT_EQ(s.GetEndSubSpanTime(), -1);
    for (int t : {-1, 0, 100}) EXPECT_EQ(s.GetRelativeTime(t), -1);
    EXPECT_EQ(s.GetAnimationName(), "");
    EXPECT_EQ(RTimeSpan::Empty, (RTimeSpan{0, 0}));
}

TEST(RSequence, AddClipTakesTheLastClipsEnd) {
    RSequence s;
    EXPECT_EQ(s.AddClip(Clip({0, 1000}, {0, 1000}, "first")), 0);
    EXPECT_EQ(s.DurationMs, 1000);
    // The new end is 200 + 300 = 500, which replaces the 1000 left by the first clip; the returned
    // number is the clip's index.
    EXPECT_EQ(s.AddClip(Clip({200, 300}, {0, 300})), 1);
    EXPECT_EQ(s.DurationMs, 500);  // the earlier clip ends later, but the last one decides
    EXPECT_FLOAT_EQ(s.DurationSeconds(), 0.5f);
    EXPECT_EQ(s.GetAnimationName(), "first");
}

TEST(RSequence, RelativeTimeAtSharedBoundaryUsesTheEarlierClip) {
    RSequence s;
    s.AddClip(Clip({0, 1000}, {2000, 1000}));
    s.AddClip(Clip({5000, 500}, {3000, 500}));
    EXPECT_EQ(s.GetStartSubSpanTime(), 2000);
    EXPECT_EQ(s.GetEndSubSpanTime(), 3500);
    // The result is time - sub-span start + timeline start, so 3001 gives 3001 - 3000 + 5000 =
    // 5001. At 3000 both sub-spans touch: the first clip gives 1000, where the second would give
    // 5000. Both outer ends are inclusive.
    const std::pair<int, int> cases[] = {{2000, 0}, {2500, 500}, {3000, 1000}, {3001, 5001},
                                         {3500, 5500}, {1999, -1}, {3501, -1}};
    for (auto [anim, seq] : cases) EXPECT_EQ(s.GetRelativeTime(anim), seq) << anim;
}

TEST(RSequence, FromAnimations) {
    auto a = std::make_shared<RecipeAnimation>("A");
    a->lengthMillis = 1000;
    auto b = std::make_shared<RecipeAnimation>("B");
    b->lengthMillis = 500;
    const std::vector<std::shared_ptr<RecipeAnimation>> anims{a, b};
    // Clips are laid end to end: B starts at 1000, where A stops, and the total is 1000 + 500.
    // Sub-spans restart at 0 because they count within the clip's own animation.
    const auto s = RSequence::CreateSequenceFromAnimations(anims);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Name, "A");
    EXPECT_EQ(s->DurationMs, 1500);
    ASSERT_EQ(s->NumClips(), 2);
    EXPECT_EQ(s->Clips[0]->TimeSpan, (RTimeSpan{0, 1000}));
    EXPECT_EQ(s->Clips[1]->TimeSpan, (RTimeSpan{1000, 500}));
    EXPECT_EQ(s->Clips[1]->SubSpan, (RTimeSpan{0, 500}));
    EXPECT_EQ(s->Clips[1]->AnimationName, "B");
    EXPECT_FALSE(s->Clips[1]->Name.has_value());
    // No animations means a null result, not an empty sequence.
    EXPECT_EQ(RSequence::CreateSequenceFromAnimations({}), nullptr);

    const auto copy = s->Clips[1]->Clone();
    EXPECT_NE(copy, s->Clips[1]);
    EXPECT_EQ(copy->SubSpan, s->Clips[1]->SubSpan);
    EXPECT_EQ(copy->AnimationName, "B");
}

}  // namespace
