#include "animation/RenderAnimation.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "platform/core/Log.h"
#include "platform/io/TextCase.h"

namespace {

using vela::EqualsIgnoringCase;
using vela::FindIgnoringAsciiCase;
using vela::StartsWithIgnoringCase;
using RTimeSpan = kilnworks::recipe::datatypes::RTimeSpan;

constexpr std::string_view kAspectPlaceholder = "{aspect}";
constexpr std::string_view kSubPosePrefix = "Sub_";
constexpr std::string_view kPopoutVideoPrefix = "Begin_PopoutVideo";

bool FitsInt32(std::int64_t in_value) {
    return in_value >= std::numeric_limits<std::int32_t>::min() &&
           in_value <= std::numeric_limits<std::int32_t>::max();
}

bool NameEqualsIgnoreCase(const std::optional<std::string>& in_name, std::string_view in_value) {
    return in_name && EqualsIgnoringCase(std::string_view(*in_name), in_value);
}

// Length in bytes of the UTF-8 sequence that starts with in_lead (1 for a stray byte).
std::size_t Utf8SequenceLength(unsigned char in_lead) {
    if (in_lead >= 0xF0 && in_lead <= 0xF4) return 4;
    if (in_lead >= 0xE0) return in_lead <= 0xEF ? 3 : 1;
    if (in_lead >= 0xC2) return 2;
    return 1;
}

std::string_view NameOf(const std::optional<std::string>& in_name) {
    return in_name ? std::string_view(*in_name) : std::string_view();
}

}  // namespace

std::string RenderAnimation::MarkerParameters::AspectId() const {
    if (resolutionX <= 0 || resolutionY <= 0) return "invalid";
    if (resolutionY < resolutionX) return "landscape";
    if (resolutionX < resolutionY) return "portrait";
    return "square";
}

std::string RenderAnimation::ComputeAlias(const std::string& in_text, const MarkerParameters& in_parameters,
                                          bool& out_dropped) {
    out_dropped = false;
    std::string alias = in_text;
    const std::string aspect = in_parameters.AspectId();
    for (std::size_t pos = alias.find(kAspectPlaceholder); pos != std::string::npos;
         pos = alias.find(kAspectPlaceholder, pos + aspect.size())) {
        alias.replace(pos, kAspectPlaceholder.size(), aspect);
    }
    for (const auto& tag : in_parameters.Tags()) {
        const std::string bracketed = fmt::format("[{}]", tag.name);
        const std::size_t pos = FindIgnoringAsciiCase(alias, bracketed);
        if (pos == std::string::npos) continue;
        if (!tag.value) {
            out_dropped = true;
            return {};
        }
        alias.erase(pos, bracketed.size());
    }
    return alias;
}

void RenderAnimation::Init(std::shared_ptr<RecipeAnimation> in_recipeAnim,
                           const std::optional<MarkerParameters>& in_markerParameters) {
    if (in_recipeAnim) m_anim = std::move(in_recipeAnim);
    m_markerAliases.clear();
    if (!m_anim || !m_anim->markers || m_anim->markers->empty()) return;

    for (const auto& marker : *m_anim->markers) {
        if (!marker || !marker->Value) continue;
        std::string alias = *marker->Value;
        if (in_markerParameters) {
            bool dropped = false;
            alias = ComputeAlias(alias, *in_markerParameters, dropped);
            if (dropped) continue;
        }
        if (!alias.empty()) m_markerAliases.emplace_back(marker, std::move(alias));
    }

    m_animatedPoses.clear();
    m_stills.clear();
    for (const auto& [marker, alias] : m_markerAliases) {
        SequencePtr found;
        if (!TryParseSequence(*m_anim, marker, alias, "Pose", found, m_animatedPoses))
            TryParseSequence(*m_anim, marker, alias, "Still", found, m_stills);
    }

    const SequencePtr complete = GetSequence("Complete");
    const bool exclude = in_markerParameters && complete && in_markerParameters->excludePosesOutsideComplete;
    const auto subPoseGraph = BuildSubPoseGraph();
    std::vector<bool> remove(m_animatedPoses.size(), false);
    for (std::size_t i = 0; i < m_animatedPoses.size(); ++i) {
        const SequencePtr& pose = m_animatedPoses[i];
        if (exclude && (pose->GetStartSubSpanTime() > complete->GetEndSubSpanTime() ||
                        pose->GetEndSubSpanTime() < complete->GetStartSubSpanTime())) {
            remove[i] = true;
            continue;
        }
        SpliceSubPoses(pose, subPoseGraph);
    }
    std::vector<SequencePtr> kept;
    kept.reserve(m_animatedPoses.size());
    for (std::size_t i = 0; i < m_animatedPoses.size(); ++i)
        if (!remove[i]) kept.push_back(m_animatedPoses[i]);
    m_animatedPoses = std::move(kept);
}

std::ptrdiff_t RenderAnimation::PoseIndex(const RSequence* in_pose) const {
    for (std::size_t i = 0; i < m_animatedPoses.size(); ++i)
        if (m_animatedPoses[i].get() == in_pose) return static_cast<std::ptrdiff_t>(i);
    return -1;
}

// Which poses each pose names through "Sub_" markers inside its own stretches, before any
// splice. A spliced pose brings only stretches of poses it reaches here, so this graph is
// enough to tell whether a splice would lead back to the receiving pose.
std::vector<std::vector<const RenderAnimation::RSequence*>> RenderAnimation::BuildSubPoseGraph() const {
    std::vector<std::vector<const RSequence*>> graph(m_animatedPoses.size());
    for (std::size_t i = 0; i < m_animatedPoses.size(); ++i) {
        for (const auto& [marker, alias] : m_markerAliases) {
            if (!alias.starts_with(kSubPosePrefix)) continue;
            if (m_animatedPoses[i]->GetRelativeTime(marker->TimeMs) < 0) continue;
            if (SequencePtr target = GetPose(std::string_view(alias).substr(kSubPosePrefix.size())))
                graph[i].push_back(target.get());
        }
    }
    return graph;
}

bool RenderAnimation::LeadsBackTo(const RSequence* in_from, const RSequence* in_target,
                                  const std::vector<std::vector<const RSequence*>>& in_subPoseGraph) const {
    std::vector<bool> seen(m_animatedPoses.size(), false);
    std::vector<const RSequence*> stack{in_from};
    while (!stack.empty()) {
        const RSequence* current = stack.back();
        stack.pop_back();
        if (current == in_target) return true;
        const std::ptrdiff_t index = PoseIndex(current);
        if (index < 0 || seen[static_cast<std::size_t>(index)]) continue;
        seen[static_cast<std::size_t>(index)] = true;
        for (const RSequence* next : in_subPoseGraph[static_cast<std::size_t>(index)]) stack.push_back(next);
    }
    return false;
}

void RenderAnimation::SpliceSubPoses(const SequencePtr& in_pose,
                                     const std::vector<std::vector<const RSequence*>>& in_subPoseGraph) {
    std::vector<const AnimMarker*> processed;
    for (;;) {
        std::vector<SubPose> collected;
        for (const auto& [marker, alias] : m_markerAliases) {
            const std::int32_t relative = in_pose->GetRelativeTime(marker->TimeMs);
            if (relative < 0 || !alias.starts_with(kSubPosePrefix)) continue;
            if (std::find(processed.begin(), processed.end(), marker.get()) != processed.end()) continue;
            processed.push_back(marker.get());
            const std::string_view poseName = std::string_view(alias).substr(kSubPosePrefix.size());
            SequencePtr subPose = GetPose(poseName);
            if (!subPose) {
                vela::Debug::LogErrorFormat("Invalid sub pose name [{0}] from marker at time [{1}ms]", poseName,
                                            marker->TimeMs);
                continue;
            }
            if (LeadsBackTo(subPose.get(), in_pose.get(), in_subPoseGraph)) {
                vela::Debug::LogErrorFormat(
                    "Sub pose '{0}' from marker at time [{1}ms] leads back to pose '{2}'; not spliced",
                    NameOf(subPose->Name), marker->TimeMs, NameOf(in_pose->Name));
                continue;
            }
            collected.push_back({std::move(subPose), relative});
        }
        // Stable: two sub poses at the same time are spliced in marker order.
        std::stable_sort(collected.begin(), collected.end(), SubPoseComparer{});

        std::int64_t shift = 0;
        bool spliced = false;
        for (const SubPose& subPose : collected) {
            if (subPose.poseToInject->Clips.empty()) continue;
            std::int64_t inserted = 0;
            if (SpliceOne(*in_pose, subPose, shift, inserted)) {
                shift += inserted;
                spliced = true;
            }
        }
        if (!spliced) return;
    }
}

// Cuts the clip that holds the cut point (the last one holding it, which for sub poses in the
// pose's last clip is that last clip), puts copies of the sub pose's clips after its head and
// its rest after them, and moves the clips that followed it later by the inserted length.
bool RenderAnimation::SpliceOne(RSequence& inout_pose, const SubPose& in_subPose, std::int64_t in_shift,
                                std::int64_t& out_insertedLength) {
    out_insertedLength = 0;
    const RSequence& source = *in_subPose.poseToInject;
    const std::int64_t cut = static_cast<std::int64_t>(in_subPose.originalRelativeTimeMs) + in_shift;
    auto& clips = inout_pose.Clips;

    auto refuse = [&](std::string_view in_reason) {
        vela::Debug::LogErrorFormat("Sub pose '{0}' at [{1}ms] not spliced into '{2}': {3}", NameOf(source.Name),
                                    in_subPose.originalRelativeTimeMs, NameOf(inout_pose.Name), in_reason);
        return false;
    };

    if (clips.size() + source.Clips.size() + 1 > MaxClipsPerPose)
        return refuse(fmt::format("the pose would hold more than {0} clips", MaxClipsPerPose));

    std::ptrdiff_t holder = -1;
    for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(clips.size()) - 1; i >= 0; --i) {
        const RTimeSpan& span = clips[static_cast<std::size_t>(i)]->TimeSpan;
        if (span.Start <= cut && cut <= static_cast<std::int64_t>(span.Start) + span.Length) {
            holder = i;
            break;
        }
    }
    if (holder < 0) return refuse("no clip holds the splice point");

    const RAnimationClip& cutClip = *clips[static_cast<std::size_t>(holder)];
    const std::int64_t fullLength = cutClip.TimeSpan.Length;
    const std::int64_t head = cut - cutClip.TimeSpan.Start;

    // Check every value the splice makes before changing anything.
    std::int64_t inserted = 0;
    for (const auto& clip : source.Clips) {
        const std::int64_t start = cut + inserted;
        if (!FitsInt32(start) || !FitsInt32(start + clip->TimeSpan.Length)) return refuse("the timeline overflows");
        inserted += clip->SubSpan.Length;
        if (!FitsInt32(inserted)) return refuse("the timeline overflows");
    }
    const std::int64_t restSubStart = static_cast<std::int64_t>(cutClip.SubSpan.Start) + head;
    const std::int64_t restStart = static_cast<std::int64_t>(cutClip.TimeSpan.Start) + inserted + head;
    const std::int64_t restLength = fullLength - head;
    if (!FitsInt32(restSubStart) || !FitsInt32(restSubStart + restLength) || !FitsInt32(restStart) ||
        !FitsInt32(restStart + restLength))
        return refuse("the timeline overflows");
    for (std::size_t i = static_cast<std::size_t>(holder) + 1; i < clips.size(); ++i) {
        const std::int64_t movedStart = static_cast<std::int64_t>(clips[i]->TimeSpan.Start) + inserted;
        if (!FitsInt32(movedStart) || !FitsInt32(movedStart + clips[i]->TimeSpan.Length))
            return refuse("the timeline overflows");
    }

    vela::Debug::LogFormat("Injecting sub pose '{0}' into '{1}' at [{2}ms]", NameOf(source.Name),
                           NameOf(inout_pose.Name), in_subPose.originalRelativeTimeMs);

    const std::shared_ptr<RAnimationClip> rest = cutClip.Clone();
    RAnimationClip& cutMutable = *clips[static_cast<std::size_t>(holder)];
    cutMutable.TimeSpan.Length = static_cast<std::int32_t>(head);
    cutMutable.SubSpan.Length = static_cast<std::int32_t>(head);

    std::vector<std::shared_ptr<RAnimationClip>> insertion;
    insertion.reserve(source.Clips.size() + 1);
    std::int64_t placed = 0;
    for (const auto& clip : source.Clips) {
        auto copy = clip->Clone();
        copy->TimeSpan.Start = static_cast<std::int32_t>(cut + placed);
        placed += copy->SubSpan.Length;
        insertion.push_back(std::move(copy));
    }
    rest->SubSpan.Start = static_cast<std::int32_t>(restSubStart);
    rest->SubSpan.Length = static_cast<std::int32_t>(restLength);
    rest->TimeSpan.Start = static_cast<std::int32_t>(restStart);
    rest->TimeSpan.Length = static_cast<std::int32_t>(restLength);
    insertion.push_back(rest);

    for (std::size_t i = static_cast<std::size_t>(holder) + 1; i < clips.size(); ++i)
        clips[i]->TimeSpan.Start = static_cast<std::int32_t>(clips[i]->TimeSpan.Start + inserted);
    clips.insert(clips.begin() + holder + 1, insertion.begin(), insertion.end());
    // As appending the rest would: the pose ends where its last clip now ends.
    inout_pose.DurationMs = clips.back()->TimeSpan.End();

    out_insertedLength = inserted;
    return true;
}

bool RenderAnimation::TryParseSequence(const RecipeAnimation& in_anim, const MarkerPtr& in_marker,
                                       std::string_view in_markerName, std::string_view in_spanName,
                                       SequencePtr& out_newSequence, std::vector<SequencePtr>& inout_sequenceArray) {
    out_newSequence = nullptr;
    const std::string begin = std::string(in_spanName) + "Begin_";
    const std::string end = std::string(in_spanName) + "End_";
    const std::string single = std::string(in_spanName) + "_";

    std::string_view startPrefix;
    std::string_view endPrefix;
    if (in_markerName.starts_with(begin)) {
        startPrefix = begin;
        endPrefix = end;
    } else if (in_markerName.starts_with(single)) {
        startPrefix = single;
        endPrefix = single;
    } else {
        return false;
    }

    const std::string name(in_markerName.substr(startPrefix.size()));
    SequencePtr sequence;
    for (const auto& candidate : inout_sequenceArray) {
        if (candidate && candidate->Name && *candidate->Name == name) {
            sequence = candidate;
            break;
        }
    }
    const std::string endText = std::string(endPrefix) + name;

    const auto& markers = in_anim.markers;
    std::size_t startIndex = 0;
    bool foundStart = false;
    if (markers && in_marker) {
        for (std::size_t i = 0; i < markers->size(); ++i) {
            if ((*markers)[i] == in_marker) {
                startIndex = i;
                foundStart = true;
                break;
            }
        }
    }
    if (!foundStart) {
        vela::Debug::LogWarningFormat("Unable to find start marker index: {0}", name);
        return false;
    }
    MarkerPtr endMarker;
    for (std::size_t i = startIndex; i < markers->size(); ++i) {
        const MarkerPtr& candidate = (*markers)[i];
        if (candidate && candidate->Value && *candidate->Value == endText) {
            endMarker = candidate;
            break;
        }
    }
    if (!endMarker) {
        vela::Debug::LogWarningFormat("End marker not found: {0}", endText);
        return false;
    }

    std::int64_t length = static_cast<std::int64_t>(endMarker->TimeMs) - in_marker->TimeMs;
    if (length < 1) length = 1;
    const std::int64_t timeStart =
        (sequence && !sequence->Clips.empty()) ? static_cast<std::int64_t>(sequence->Clips.back()->TimeSpan.End()) : 0;
    if (!FitsInt32(length) || !FitsInt32(in_marker->TimeMs + length) || !FitsInt32(timeStart + length)) {
        vela::Debug::LogErrorFormat("Marker '{0}' at [{1}ms]: its stretch does not fit an int32 timeline; ignored",
                                    in_markerName, in_marker->TimeMs);
        return false;
    }
    if (sequence && sequence->Clips.size() >= MaxClipsPerPose) {
        vela::Debug::LogErrorFormat("Marker '{0}' at [{1}ms]: '{2}' already holds {3} clips; ignored", in_markerName,
                                    in_marker->TimeMs, name, MaxClipsPerPose);
        return false;
    }

    if (!sequence) {
        sequence = std::make_shared<RSequence>();
        sequence->Name = name;
    }
    auto clip = std::make_shared<RAnimationClip>();
    clip->AnimationName = in_anim.name;
    clip->SubSpan = {in_marker->TimeMs, static_cast<std::int32_t>(length)};
    clip->TimeSpan = {static_cast<std::int32_t>(timeStart), static_cast<std::int32_t>(length)};
    sequence->Clips.push_back(clip);
    sequence->DurationMs = std::max(clip->TimeSpan.End(), sequence->DurationMs);

    out_newSequence = sequence;
    if (sequence->Clips.size() == 1) inout_sequenceArray.push_back(sequence);
    return true;
}

RenderAnimation::SequencePtr RenderAnimation::GetPose(std::string_view in_name) const {
    for (const auto& pose : m_animatedPoses)
        if (NameEqualsIgnoreCase(pose->Name, in_name)) return pose;
    return nullptr;
}

RenderAnimation::SequencePtr RenderAnimation::GetStill(std::string_view in_name) const {
    for (const auto& still : m_stills)
        if (NameEqualsIgnoreCase(still->Name, in_name)) return still;
    return nullptr;
}

RenderAnimation::SequencePtr RenderAnimation::GetSequence(std::string_view in_name) const {
    if (SequencePtr pose = GetPose(in_name)) return pose;
    return GetStill(in_name);
}

RenderAnimation::MarkerPtr RenderAnimation::GetMarker(std::string_view in_value) const {
    if (!m_anim) return nullptr;
    for (const auto& [marker, alias] : m_markerAliases)
        if (EqualsIgnoringCase(std::string_view(alias), in_value)) return marker;
    if (m_anim->markers)
        for (const auto& marker : *m_anim->markers)
            if (marker && marker->Value && EqualsIgnoringCase(std::string_view(*marker->Value), in_value)) return marker;
    return nullptr;
}

RenderAnimation::MarkerPtr RenderAnimation::GetMarkerStartsWith(std::string_view in_startsWith) const {
    if (!m_anim) return nullptr;
    for (const auto& [marker, alias] : m_markerAliases)
        if (StartsWithIgnoringCase(alias, in_startsWith)) return marker;
    if (m_anim->markers)
        for (const auto& marker : *m_anim->markers)
            if (marker && marker->Value && StartsWithIgnoringCase(*marker->Value, in_startsWith)) return marker;
    return nullptr;
}

RenderAnimation::RTimeSpan RenderAnimation::GetTimeSpanBetweenMarkers(std::string_view in_startMarkerStr,
                                                                      std::string_view in_endMarkerStr) const {
    const MarkerPtr start = GetMarker(in_startMarkerStr);
    const MarkerPtr end = GetMarker(in_endMarkerStr);
    if (!start || !end) return RTimeSpan::Empty;
    const std::int64_t length = static_cast<std::int64_t>(end->TimeMs) - start->TimeMs;
    if (!FitsInt32(length)) {
        vela::Debug::LogErrorFormat("Span from '{0}' at [{1}ms] to '{2}' at [{3}ms] does not fit an int32 timeline",
                                    in_startMarkerStr, start->TimeMs, in_endMarkerStr, end->TimeMs);
        return RTimeSpan::Empty;
    }
    return {start->TimeMs, static_cast<std::int32_t>(length)};
}

RenderAnimation::RTimeSpan RenderAnimation::GetTimeSpanBetweenMarkersSequenceRelative(
    std::string_view in_startMarkerStr, std::string_view in_endMarkerStr, std::string_view in_sequenceName) const {
    const SequencePtr sequence = GetSequence(in_sequenceName);
    if (!sequence || sequence->Clips.empty()) return RTimeSpan::Empty;
    const RTimeSpan span = GetTimeSpanBetweenMarkers(in_startMarkerStr, in_endMarkerStr);
    if (span.Length == 0) return span;

    const std::int64_t spanEnd = static_cast<std::int64_t>(span.Start) + span.Length;
    std::int64_t relativeStart = 0;
    std::int64_t relativeLength = 0;
    for (const auto& clip : sequence->Clips) {
        const std::int64_t subStart = clip->SubSpan.Start;
        const std::int64_t subEnd = subStart + clip->SubSpan.Length;
        if (subStart <= span.Start && span.Start <= subEnd)
            relativeStart = span.Start - subStart + clip->TimeSpan.Start;
        if (subStart <= spanEnd && spanEnd <= subEnd) relativeLength = span.Length;
    }
    if (relativeStart == 0) return RTimeSpan::Empty;
    if (relativeLength == 0) relativeLength = static_cast<std::int64_t>(sequence->DurationMs) - relativeStart;
    if (!FitsInt32(relativeStart) || !FitsInt32(relativeLength) || !FitsInt32(relativeStart + relativeLength)) {
        vela::Debug::LogErrorFormat("Span from '{0}' to '{1}' does not fit the timeline of '{2}'", in_startMarkerStr,
                                    in_endMarkerStr, in_sequenceName);
        return RTimeSpan::Empty;
    }
    return {static_cast<std::int32_t>(relativeStart), static_cast<std::int32_t>(relativeLength)};
}

RenderAnimation::RTimeSpan RenderAnimation::GetVideoPlaybackTimeSpan() const {
    return GetTimeSpanBetweenMarkers("PoseBegin_EnterVideo", "PoseEnd_ExitVideo");
}

RenderAnimation::RTimeSpan RenderAnimation::GetVideoPlaybackHoldTimeSpan() const {
    return GetTimeSpanBetweenMarkers("PoseBegin_HoldOnVideo", "PoseEnd_HoldOnVideo");
}

namespace {
std::string AspectSuffix(const std::optional<RenderAnimation::MarkerParameters>& in_parameters) {
    return in_parameters ? in_parameters->AspectId() : std::string();
}
}  // namespace

#define GLIMPSE_ASPECT_SPAN(Operation, Kind)                                                                \
    RenderAnimation::RTimeSpan RenderAnimation::Operation(                                                  \
        std::string_view in_sequenceName, const std::optional<MarkerParameters>& in_markerParameters) const { \
        const std::string suffix = AspectSuffix(in_markerParameters);                                       \
        return GetTimeSpanBetweenMarkersSequenceRelative("PoseBegin_" Kind + suffix, "PoseEnd_" Kind + suffix, \
                                                         in_sequenceName);                                  \
    }

GLIMPSE_ASPECT_SPAN(GetEnterVideoTimeSpanSequenceRelative, "EnterVideo")
GLIMPSE_ASPECT_SPAN(GetExitVideoTimeSpanSequenceRelative, "ExitVideo")
GLIMPSE_ASPECT_SPAN(GetHoldOnVideoTimeSpanSequenceRelative, "HoldOnVideo")
GLIMPSE_ASPECT_SPAN(GetEnterPopoutVideoTimeSpanSequenceRelative, "EnterPopoutVideo")
GLIMPSE_ASPECT_SPAN(GetExitPopoutVideoTimeSpanSequenceRelative, "ExitPopoutVideo")
GLIMPSE_ASPECT_SPAN(GetHoldOnPopoutVideoTimeSpanSequenceRelative, "HoldOnPopoutVideo")

#undef GLIMPSE_ASPECT_SPAN

std::int32_t RenderAnimation::GetMarkerTimeSequenceRelative(std::string_view in_sequenceName,
                                                            std::string_view in_markerName) const {
    const SequencePtr sequence = GetSequence(in_sequenceName);
    if (!sequence) return -1;
    const MarkerPtr marker = GetMarkerStartsWith(in_markerName);
    return sequence->GetRelativeTime(marker ? marker->TimeMs : -1);
}

std::int32_t RenderAnimation::GetPopoutVideoTimeSequenceRelative(std::string_view /*in_sequenceName*/,
                                                                 std::string& out_materialName) const {
    const MarkerPtr marker = GetMarkerStartsWith(kPopoutVideoPrefix);
    out_materialName.clear();
    if (!marker) return 0;
    if (!marker->Value) return marker->TimeMs;
    const std::string& text = *marker->Value;
    if (text.size() > kPopoutVideoPrefix.size()) {
        // One separator character (a whole UTF-8 sequence), then the material name.
        const std::size_t separator =
            std::min(Utf8SequenceLength(static_cast<unsigned char>(text[kPopoutVideoPrefix.size()])),
                     text.size() - kPopoutVideoPrefix.size());
        out_materialName = text.substr(kPopoutVideoPrefix.size() + separator);
    }
    return marker->TimeMs;
}
