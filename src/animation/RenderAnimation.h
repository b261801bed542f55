#pragma once
// The marker-derived view of one recipe animation: marker aliases under a set of viewer
// parameters, the poses (played stretches) and stills (held frames) they name, sub poses
// spliced into poses, and the span and marker queries that the timeline and the video use.
//
// What markers can make is bounded: time arithmetic that would leave int32 is refused for that
// marker (logged), a sub pose that leads back to the pose receiving it is not spliced (logged),
// and no pose grows past MaxClipsPerPose clips.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <string_view>
#include <utility>
#include <vector>

#include "animation/RecipeAnimatorAudioMarker.h"
#include "recipe/AnimMarker.h"
#include "recipe/RSequence.h"
#include "recipe/RTimeSpan.h"
#include "recipe/RecipeAnimation.h"

class RenderAnimation {
public:
    using RecipeAnimation = kilnworks::recipe::datatypes::RecipeAnimation;
    using AnimMarker = kilnworks::recipe::datatypes::AnimMarker;
    using RSequence = kilnworks::recipe::datatypes::RSequence;
    using RAnimationClip = kilnworks::recipe::datatypes::RAnimationClip;
    using RTimeSpan = kilnworks::recipe::datatypes::RTimeSpan;
    using SequencePtr = std::shared_ptr<RSequence>;
    using MarkerPtr = std::shared_ptr<AnimMarker>;

    // The viewer's options that markers may depend on. Zero resolutions make the aspect
    // "invalid" (that is what the loader passes).
    struct MarkerParameters {
        std::int32_t resolutionX = 0;
        std::int32_t resolutionY = 0;
        bool playEmbeddedVideo = false;
        bool playPopoutVideo = false;
        bool excludePosesOutsideComplete = false;

        // "invalid", "landscape", "portrait" or "square".
        std::string AspectId() const;

        struct Tag {
            std::string_view name;
            bool value;
        };
        // The boolean fields as marker tags, in declaration order.
        std::array<Tag, 3> Tags() const {
            return {{{"playEmbeddedVideo", playEmbeddedVideo},
                     {"playPopoutVideo", playPopoutVideo},
                     {"excludePosesOutsideComplete", excludePosesOutsideComplete}}};
        }
    };

    struct SubPose {
        SequencePtr poseToInject;
        // Splice point on the receiving pose's timeline before any splice of the current pass.
        std::int32_t originalRelativeTimeMs = 0;
    };

    struct SubPoseComparer {
        static int Compare(const SubPose& in_a, const SubPose& in_b) {
            return in_a.originalRelativeTimeMs < in_b.originalRelativeTimeMs   ? -1
                   : in_a.originalRelativeTimeMs > in_b.originalRelativeTimeMs ? 1
                                                                               : 0;
        }
        bool operator()(const SubPose& in_a, const SubPose& in_b) const { return Compare(in_a, in_b) < 0; }
    };

    static constexpr std::size_t MaxClipsPerPose = 65536;

    // Reads the markers of recipeAnim (or, when it is absent, of the animation of the previous
    // Init) under the parameters (absent: the stored texts are the aliases). An animation
    // without markers leaves the pose and still lists as they were.
    void Init(std::shared_ptr<RecipeAnimation> in_recipeAnim,
              const std::optional<MarkerParameters>& in_markerParameters);

    const std::shared_ptr<RecipeAnimation>& Animation() const { return m_anim; }
    const std::vector<SequencePtr>& AnimatedPoses() const { return m_animatedPoses; }
    const std::vector<SequencePtr>& Stills() const { return m_stills; }
    // Markers with their alias texts, in stored order minus the dropped ones.
    const std::vector<std::pair<MarkerPtr, std::string>>& MarkerAliases() const { return m_markerAliases; }

    // By name ignoring letter case; none when absent.
    SequencePtr GetPose(std::string_view in_name) const;
    SequencePtr GetStill(std::string_view in_name) const;
    SequencePtr GetSequence(std::string_view in_name) const;

    // The first marker whose alias matches (ignoring case), else the first whose stored text
    // does; none without an animation.
    MarkerPtr GetMarker(std::string_view in_value) const;
    MarkerPtr GetMarkerStartsWith(std::string_view in_startsWith) const;

    // Between two markers on the animation's timeline; Empty when either is missing.
    RTimeSpan GetTimeSpanBetweenMarkers(std::string_view in_startMarkerStr,
                                        std::string_view in_endMarkerStr) const;
    // The same span mapped onto a sequence's timeline; Empty when it starts at the sequence's
    // very beginning or outside every clip; a span whose end lies in no clip runs to the end.
    RTimeSpan GetTimeSpanBetweenMarkersSequenceRelative(std::string_view in_startMarkerStr,
                                                        std::string_view in_endMarkerStr,
                                                        std::string_view in_sequenceName) const;

    RTimeSpan GetVideoPlaybackTimeSpan() const;
    RTimeSpan GetVideoPlaybackHoldTimeSpan() const;

    // Per-aspect video spans; the aspect suffix is empty without parameters.
    RTimeSpan GetEnterVideoTimeSpanSequenceRelative(std::string_view in_sequenceName,
                                                    const std::optional<MarkerParameters>& in_markerParameters) const;
    RTimeSpan GetExitVideoTimeSpanSequenceRelative(std::string_view in_sequenceName,
                                                   const std::optional<MarkerParameters>& in_markerParameters) const;
    RTimeSpan GetHoldOnVideoTimeSpanSequenceRelative(std::string_view in_sequenceName,
                                                     const std::optional<MarkerParameters>& in_markerParameters) const;
    RTimeSpan GetEnterPopoutVideoTimeSpanSequenceRelative(
        std::string_view in_sequenceName, const std::optional<MarkerParameters>& in_markerParameters) const;
    RTimeSpan GetExitPopoutVideoTimeSpanSequenceRelative(
        std::string_view in_sequenceName, const std::optional<MarkerParameters>& in_markerParameters) const;
    RTimeSpan GetHoldOnPopoutVideoTimeSpanSequenceRelative(
        std::string_view in_sequenceName, const std::optional<MarkerParameters>& in_markerParameters) const;

    // -1 when the sequence is unknown; else the sequence time of the first marker starting
    // with markerName (-1 when no clip holds it).
    std::int32_t GetMarkerTimeSequenceRelative(std::string_view in_sequenceName,
                                               std::string_view in_markerName) const;
    // The "Begin_PopoutVideo" marker's time on the animation's timeline and the material name
    // after its separator; 0 and "" without such a marker. sequenceName is not used.
    std::int32_t GetPopoutVideoTimeSequenceRelative(std::string_view in_sequenceName,
                                                    std::string& out_materialName) const;
    // The "Audio_" cues whose clip the table holds (RecipeAudioMarkers.cpp); none without animation or table.
    std::optional<std::vector<kilnworks::viewer::RecipeAnimatorAudioMarker>> GetAudioMarkers(const kilnworks::viewer::scenecomponents::RecipeAudioTable* in_audioTable, std::string_view in_relativeToSequence) const;

    // Recognises a "<span>Begin_" or "<span>_" marker, finds its end marker and appends the
    // stretch to the sequence of that name (made and listed when new). False when the marker
    // is no start of that span kind or its stretch cannot be made (logged).
    static bool TryParseSequence(const RecipeAnimation& in_anim, const MarkerPtr& in_marker,
                                 std::string_view in_markerName, std::string_view in_spanName,
                                 SequencePtr& out_newSequence, std::vector<SequencePtr>& inout_sequenceArray);

private:
    // Indices over the animation's markers for one Init: where each marker stands and where
    // each text occurs, so that finding a stretch's end does not scan the list.
    struct MarkerLookup;
    // The sequences of one list by exact name (an open-addressing table of list places: small
    // enough to stay in cache for hundreds of thousands of names).
    class SequencesByName {
    public:
        explicit SequencesByName(const std::vector<SequencePtr>& in_list) : m_list(in_list) {}
        SequencePtr Find(std::string_view in_name) const;
        // The list's last sequence has just been added.
        void AddLast();

    private:
        const std::vector<SequencePtr>& m_list;
        std::vector<std::uint64_t> m_slots;  // name hash and place + 1; 0 is empty
        std::size_t m_count = 0;
    };
    static bool TryParseSequence(const RecipeAnimation& in_anim, const MarkerPtr& in_marker,
                                 std::string_view in_markerName, std::string_view in_spanName,
                                 SequencePtr& out_newSequence, std::vector<SequencePtr>& inout_sequenceArray,
                                 MarkerLookup* in_lookup, SequencesByName* inout_byName);
    static std::string ComputeAlias(const std::string& in_text, const MarkerParameters& in_parameters,
                                    bool& out_dropped);
    void SpliceSubPoses(const SequencePtr& in_pose,
                        const std::vector<std::vector<const RSequence*>>& in_subPoseGraph);
    bool LeadsBackTo(const RSequence* in_from, const RSequence* in_target,
                     const std::vector<std::vector<const RSequence*>>& in_subPoseGraph) const;
    bool SpliceOne(RSequence& inout_pose, const SubPose& in_subPose, std::int64_t in_shift,
                   std::int64_t& out_insertedLength);
    std::vector<std::vector<const RSequence*>> BuildSubPoseGraph() const;
    // The "Sub_" markers among the aliases, in marker order.
    std::vector<std::size_t> m_subPoseMarkers;
    // Lookups by name ignoring case (first match wins, as the lists' order gives it), made
    // on first use after Init so that per-sequence queries do not scan the lists.
    struct NameIndex;
    NameIndex& Names() const;
    // The pose (or still) of that name ignoring case, or nullptr.
    const SequencePtr* FindSequence(bool in_pose, std::string_view in_name) const;
    mutable std::shared_ptr<NameIndex> m_names;
    std::ptrdiff_t PoseIndex(const RSequence* in_pose) const;

    std::shared_ptr<RecipeAnimation> m_anim;
    std::vector<std::pair<MarkerPtr, std::string>> m_markerAliases;
    std::vector<SequencePtr> m_animatedPoses;
    std::vector<SequencePtr> m_stills;
};
