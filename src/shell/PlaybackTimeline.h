#pragma once
// The playback timeline of a loaded glimpse as a plain object: the playable sequences (those
// whose names no excluded word group matches) and the longest, the current sequence and its
// animation time, pausing, the splits at the glass-face markers of the longest sequence, seeking
// between splits, and the combined timeline in which the video replaces the stretch from the
// enter span's start to the exit span's end.
//
// It reads the glimpse through a Host (the sequencing, the recipe, the screen's marker
// parameters, the pose application and the video), which the viewer controller is; a test can
// be its own host.
//
// Sequence indexing: CurrentSequenceIdx and longestSequenceIdx are positions in the list of
// kept (playable) sequences, and each kept sequence remembers where it stands in the
// sequencing's cached pose list. Where every left-out sequence comes after the kept ones this
// is the cached list's own index; where one comes first, the indices still name kept
// sequences only, so paging and the bounds of NumSequences agree.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "animation/GlimpseAnimationSequencing.h"
#include "animation/RenderAnimation.h"
#include "platform/core/Event.h"
#include "recipe/RSequence.h"
#include "recipe/RTimeSpan.h"

namespace kilnworks::recipe {
class Recipe;
}

class PlaybackTimeline {
public:
    using RSequence = kilnworks::recipe::datatypes::RSequence;
    using RTimeSpan = kilnworks::recipe::datatypes::RTimeSpan;
    using Sequencing = kilnworks::viewer::animgraph::GlimpseAnimationSequencing;

    struct Split {
        std::int32_t originalMs = 0;
        std::int32_t videoAdjustedMs = 0;
        std::int32_t endVideoAdjustedMs = 0;
        friend bool operator==(const Split&, const Split&) = default;
    };

    // What the timeline reads and drives of the glimpse and its video.
    class Host {
    public:
        virtual ~Host() = default;
        // None without a loaded scene.
        virtual Sequencing* TimelineSequencing() const = 0;
        virtual const kilnworks::recipe::Recipe* TimelineRecipe() const = 0;
        virtual RenderAnimation::MarkerParameters TimelineMarkerParameters() const = 0;
        // Rebuilds the cached poses for the parameters (and what the scene resolved from them).
        virtual void ReInitAnims(const RenderAnimation::MarkerParameters& in_parameters) = 0;
        virtual void ApplyPose(const std::shared_ptr<RSequence>& in_sequence, float in_timeSeconds) = 0;
        // A prepared video under a mode other than None; its length and time in seconds.
        virtual bool VideoPresent() const = 0;
        virtual double VideoLength() const = 0;
        virtual double VideoTime() const = 0;
        // The video stretch is running.
        virtual bool VideoStretchPlaying() const = 0;
        // A seek: the stretch ends, the player is rewound and paused.
        virtual void StopVideoStretch() = 0;
        // The pause state changed while the stretch plays.
        virtual void PauseVideo(bool in_paused) = 0;
        virtual double RealTime() const = 0;
        // Between dropping the old playable list and building the new one.
        virtual void OnPlayableSequencesCleared() {}
    };

    static constexpr std::string_view NoSceneName = "~no_scene~";
    static constexpr std::string_view OutOfBoundsName = "~out_of_bounds~";
    static constexpr std::string_view NullName = "~null~";
    static const std::vector<std::vector<std::string_view>> PoseNamesToExclude;
    static bool IsExcludedPoseName(std::string_view in_name);

    explicit PlaybackTimeline(Host& in_host) : m_host(&in_host) {}

    int CurrentSequenceIdx = 0;
    std::string CurrentSequenceName;

    float CurrentAnimTime() const { return m_currentAnimTime; }
    void SetCurrentAnimTime(float in_time);
    bool Paused() const { return m_paused; }
    // Sets the state and raises OnPauseChanged.
    void SetPaused(bool in_paused);
    void TogglePaused();

    int NumSequences() const { return static_cast<int>(m_poses.size()); }
    int NumSplits() const { return static_cast<int>(m_activeSplits.size()); }
    const std::vector<std::shared_ptr<RSequence>>& Poses() const { return m_poses; }
    const std::vector<Split>& ActiveSplits() const { return m_activeSplits; }
    int LongestSequenceIdx() const { return m_longestSequenceIdx; }
    const std::shared_ptr<RSequence>& ActiveSequence() const { return m_activeSequence; }
    const RTimeSpan& EnterVideoTimeSpan() const { return m_enterVideoTimeSpan; }
    const RTimeSpan& ExitVideoTimeSpan() const { return m_exitVideoTimeSpan; }

    // The kept sequences of the sequencing, the longest made current.
    void RebuildPlayableSequences();
    void NextSequence();
    void PrevSequence();
    void SetCurrentSequenceIdx(int in_nextIdx);
    std::string GetCurrentSequenceName() const;
    void NextSplit();
    void PrevSplit();
    void SeekToSplit(const Split& in_split);
    std::optional<Split> GetCurrentSplit() const;
    int GetCurrentSplitIndex() const;
    void RecalculateSplitTimings();
    void SetCurrentAnimFraction(float in_valueAlpha);
    float GetCurrentVideoSubSpanDuration() const;
    float GetCurrentSequenceDuration() const;
    float GetCurrentSequenceTotalDuration() const;
    float GetCurrentSequenceTime() const;
    float GetCurrentSequenceFraction() const;
    // One frame's advance by in_deltaTime (raises OnCurrentSplitChanged when the split changed).
    void Advance(float in_deltaTime);

    vela::Event<> OnSplitsRecreated;
    vela::Event<> OnCurrentSplitChanged;
    vela::Event<bool> OnPauseChanged;

private:
    const std::vector<std::shared_ptr<RSequence>>* CachedPoses() const;
    bool HasScene() const { return m_host->TimelineSequencing() != nullptr; }

    Host* m_host;
    std::vector<std::shared_ptr<RSequence>> m_poses;
    std::vector<int> m_cachedIndexOfPose;  // per kept sequence, its index in the cached list
    int m_longestSequenceIdx = -1;
    std::shared_ptr<RSequence> m_activeSequence;
    float m_currentAnimTime = 0;
    bool m_paused = false;
    std::vector<Split> m_activeSplits;
    double m_lastPrevSplitTime = -1e9;
    RTimeSpan m_enterVideoTimeSpan = RTimeSpan::Empty;
    RTimeSpan m_exitVideoTimeSpan = RTimeSpan::Empty;
};
