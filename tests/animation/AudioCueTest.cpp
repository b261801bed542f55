// The audio table and the cues that "Audio_" markers make through it: lookups by exact name,
// markers that name no clip, the clip name cut from the stored text, and cue times on the
// animation's and on a sequence's timeline.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "animation/GlimpseAnimationSequencing.h"
#include "animation/RecipeAudioTable.h"
#include "animation/RenderAnimationTestSupport.h"
#include "platform/core/Log.h"
#include "platform/media/AudioClip.h"
#include "viewer/ViewerTestSupport.h"

namespace {

using animtest::Anim;
using animtest::Make;
using animtest::Params;
using kilnworks::viewer::RecipeAnimatorAudioMarker;
using kilnworks::viewer::animgraph::GlimpseAnimationSequencing;
using kilnworks::viewer::scenecomponents::RecipeAudioBinding;
using kilnworks::viewer::scenecomponents::RecipeAudioTable;

struct Cue {
    std::string name;
    int timeMs;
    friend bool operator==(const Cue&, const Cue&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Cue& c) { return out << c.name << "@" << c.timeMs; }
};

std::vector<Cue> Cues(const std::vector<RecipeAnimatorAudioMarker>& in_markers) {
    std::vector<Cue> out;
    for (const auto& m : in_markers) {
        EXPECT_TRUE(m.clip) << m.name;
        out.push_back({m.name, m.markerTimeMs});
    }
    return out;
}

class AudioCueTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"Chime", "Pop"}) table.AddAudioClip(vela::AudioClip::CreateTone(name, 0.1f));
    }
    vela::LogCapture log;
    RecipeAudioTable table;
};

TEST_F(AudioCueTest, TheTableFindsExactNamesAndAddsEachNameOnce) {
    RecipeAudioTable empty;
    EXPECT_FALSE(empty.recipeAudioClips);
    EXPECT_EQ(empty.FindAudioBinding("Chime"), nullptr);
    empty.AddAudioClip(nullptr);
    EXPECT_FALSE(empty.recipeAudioClips);

    auto chime = vela::AudioClip::CreateTone("Chime", 0.1f);
    empty.AddAudioClip(chime);
    empty.AddAudioClip(chime);
    // Another clip under a name already bound does not replace the first.
    empty.AddAudioClip(vela::AudioClip::CreateTone("Chime", 0.2f));
    ASSERT_TRUE(empty.recipeAudioClips);
    ASSERT_EQ(empty.recipeAudioClips->size(), 1u);
    EXPECT_EQ(empty.FindAudioBinding("Chime")->clip, chime);
    EXPECT_EQ(empty.FindAudioBinding("Chime")->clipName, "Chime");
    EXPECT_EQ(empty.FindAudioBinding("chime"), nullptr);
    EXPECT_EQ(empty.FindAudioBinding("CHIME"), nullptr);
    EXPECT_EQ(empty.FindAudioBinding("Chime "), nullptr);
}

TEST_F(AudioCueTest, OnlyMarkersWhoseClipTheTableHoldsBecomeCues) {
    auto unbound = std::make_shared<RecipeAudioBinding>();
    unbound->clipName = "Silent";
    table.recipeAudioClips->push_back(unbound);
    RenderAnimation render = Make(Anim({{100, "Audio_Chime"},
                                        {200, "Audio_Missing"},
                                        {300, "Audio_Silent"},   // bound, but without a clip
                                        {400, "audio_Pop"},      // the prefix is case-sensitive
                                        {500, "Audio_Pop"},
                                        {600, "Audio_"},
                                        {700, nullptr},
                                        {800, "Sound_Chime"}}));
    const auto cues = render.GetAudioMarkers(&table, "");
    ASSERT_TRUE(cues);
    EXPECT_EQ(Cues(*cues), (std::vector<Cue>{{"Chime", 100}, {"Pop", 500}}));
    EXPECT_EQ((*cues)[0].clip, table.FindAudioBinding("Chime")->clip);

    EXPECT_FALSE(render.GetAudioMarkers(nullptr, ""));
    RenderAnimation uninitialised;
    EXPECT_FALSE(uninitialised.GetAudioMarkers(&table, ""));
    // An animation without cue markers gives an empty list, not none.
    const auto none = Make(Anim({{0, "Still_A"}})).GetAudioMarkers(&table, "");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST_F(AudioCueTest, TheClipNameIsCutFromTheStoredText) {
    Params embedded;
    embedded.playEmbeddedVideo = true;
    embedded.resolutionX = 1080;
    embedded.resolutionY = 1920;
    auto anim = Anim({{100, "[playEmbeddedVideo]Audio_Chime"}, {200, "Audio_Pop{aspect}"}, {300, "Audio_Chime"}});

    // Without parameters the tagged text is no cue and "{aspect}" stays in the name.
    EXPECT_EQ(Cues(*Make(anim).GetAudioMarkers(&table, "")), (std::vector<Cue>{{"Chime", 300}}));
    // With them both are recognised by their alias, yet their names are cut from the stored
    // text, which the table does not hold.
    EXPECT_EQ(Cues(*Make(anim, embedded).GetAudioMarkers(&table, "")), (std::vector<Cue>{{"Chime", 300}}));
    // A table that holds the cut texts finds them.
    table.AddAudioClip(vela::AudioClip::CreateTone("mbeddedVideo]Audio_Chime", 0.1f));
    table.AddAudioClip(vela::AudioClip::CreateTone("Pop{aspect}", 0.1f));
    EXPECT_EQ(Cues(*Make(anim, embedded).GetAudioMarkers(&table, "")),
              (std::vector<Cue>{{"mbeddedVideo]Audio_Chime", 100}, {"Pop{aspect}", 200}, {"Chime", 300}}));
}

TEST_F(AudioCueTest, CueTimesRelativeToASequence) {
    RenderAnimation render = Make(Anim({{1000, "PoseBegin_A"},
                                        {1500, "Audio_Chime"},
                                        {2000, "PoseEnd_A"},
                                        {2500, "Audio_Pop"},
                                        {3000, "PoseBegin_A"},
                                        {3200, "Audio_Chime"},
                                        {3500, "PoseEnd_A"}}));
    // On the animation's timeline.
    EXPECT_EQ(Cues(*render.GetAudioMarkers(&table, "")),
              (std::vector<Cue>{{"Chime", 1500}, {"Pop", 2500}, {"Chime", 3200}}));
    // On A's: the cue outside it keeps its place with -1; both Chime cues take the time of
    // the first "Audio_Chime" marker, found again by its text.
    EXPECT_EQ(Cues(*render.GetAudioMarkers(&table, "A")),
              (std::vector<Cue>{{"Chime", 500}, {"Pop", -1}, {"Chime", 500}}));
    // A sequence that does not exist puts every cue outside.
    EXPECT_EQ(Cues(*render.GetAudioMarkers(&table, "~no_scene~")),
              (std::vector<Cue>{{"Chime", -1}, {"Pop", -1}, {"Chime", -1}}));
}

TEST_F(AudioCueTest, TheSequencingGathersEveryAnimationsCuesInOrder) {
    GlimpseAnimationSequencing sequencing;
    EXPECT_TRUE(sequencing.GetAudioMarkers(&table, "").empty());
    sequencing.AddAnim(Anim({{100, "Audio_Pop"}, {200, "Audio_Chime"}}, "First"), std::nullopt);
    sequencing.AddAnim(Anim({{0, "Still_Nothing"}}, "Quiet"), std::nullopt);
    sequencing.AddAnim(Anim({{50, "Audio_Chime"}}, "Second"), std::nullopt);
    EXPECT_EQ(Cues(sequencing.GetAudioMarkers(&table, "")),
              (std::vector<Cue>{{"Pop", 100}, {"Chime", 200}, {"Chime", 50}}));
    EXPECT_TRUE(sequencing.GetAudioMarkers(nullptr, "").empty());
}

TEST_F(AudioCueTest, ATableResourceKeepsBindingsWhoseClipDoesNotRead) {
    viewertest::TempFolder folder;
    const std::filesystem::path source = std::filesystem::path(GLIMPSE_SOURCE_DIR) / "content" / "audio" / "Chime.wav";
    std::filesystem::create_directories(folder.Path() / "audio");
    std::filesystem::copy_file(source, folder.Path() / "audio" / "Bell.wav");
    folder.Write("audio/Broken.wav", "RIFF");
    const auto path = folder.Write("resources/Table.json", R"({"recipeAudioClips": [
        {"clipName": "Ding", "clip": "audio/Bell.wav"},
        {"clip": "audio/Bell.wav"},
        {"clipName": "Broken", "clip": "audio/Broken.wav"},
        {"clipName": "Escape", "clip": "../../etc/passwd"},
        {"clipName": "Nothing", "clip": null}]})");
    auto loaded = RecipeAudioTable::LoadResource(path);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->recipeAudioClips->size(), 5u);
    EXPECT_EQ(loaded->Name(), "Table");
    ASSERT_TRUE(loaded->FindAudioBinding("Ding") && loaded->FindAudioBinding("Ding")->clip);
    EXPECT_EQ(loaded->FindAudioBinding("Ding")->clip->Name(), "Bell");
    // Without a clip name the binding takes the clip's.
    ASSERT_TRUE(loaded->FindAudioBinding("Bell"));
    for (const char* name : {"Broken", "Escape", "Nothing"}) {
        ASSERT_TRUE(loaded->FindAudioBinding(name)) << name;
        EXPECT_FALSE(loaded->FindAudioBinding(name)->clip) << name;
    }
    EXPECT_TRUE(log.Contains(vela::LogType::Error, "Could not read audio clip"));
    EXPECT_TRUE(log.Contains(vela::LogType::Error, "Audio clip path leaves the content folder: ../../etc/passwd"));

    EXPECT_EQ(RecipeAudioTable::LoadResource(folder.Write("resources/Bad.json", "{\"recipeAudioClips\": 3}")),
              nullptr);
    EXPECT_TRUE(log.Contains(vela::LogType::Error, "Could not read content file"));
}

}  // namespace
