/*
 * Keeps the playable sequences of a glimpse, the current one with its animation time, and the
 * splits derived from the longest one, and turns them into poses, times and fractions through
 * m_host. Rebuilding the list picks the longest sequence and hands over to SetCurrentSequenceIdx,
 * which re-initialises the animations, looks up the active sequence, stores its video spans and
 * then has the splits recalculated. That order matters, because the spans feed the split offsets.
 * Two time scales run side by side: animation time, which drives poses and seeking, and
 * video-adjusted time, in which the stretch covered by the spans is swapped for the video's
 * length.
 */
#include "shell/PlaybackTimeline.h"

#include <algorithm>
#include <cmath>

#include "animation/GlassFaceMarkers.h"
#include "common/MathExtensions.h"
#include "common/TimingExtensions.h"
#include "platform/core/Log.h"
#include "platform/io/TextCase.h"
#include "recipe/Recipe.h"
#include "recipe/RecipeAnimation.h"

using kilnworks::common::extensions::MathExtensions;
using kilnworks::common::extensions::TimingExtensions;

namespace {

std::string Lower(std::string_view in_text) { return vela::ToLowerAscii(in_text); }

}  // namespace

// The outer list is an "or" and each inner list an "and": a name is left out when it contains both
// words of at least one group.
const std::vector<std::vector<std::string_view>> PlaybackTimeline::PoseNamesToExclude{
    {"Complete", "Video"}, {"Enter", "Video"}, {"Exit", "Video"}, {"Hold", "Video"}};

bool PlaybackTimeline::IsExcludedPoseName(std::string_view in_name) {
    // Case, order and position of the words don't matter: "video_HOLD_2" matches the Hold group,
    // while "Hold" alone matches none and stays playable.
    const std::string name = Lower(in_name);
    for (const auto& group : PoseNamesToExclude) {
        bool all = true;
        for (std::string_view word : group)
            if (name.find(Lower(word)) == std::string::npos) {
                all = false;
                break;
            }
        if (all) return true;
    }
    return false;
}

// ---------------------------------------------------------------- timeline

void PlaybackTimeline::SetCurrentAnimTime(float in_time) {
    m_currentAnimTime = in_time;
    // The pose follows a time change at once, also while paused, so a seek is visible without
    // waiting for Advance.
    if (m_activeSequence) m_host->ApplyPose(m_activeSequence, in_time);
}

void PlaybackTimeline::SetPaused(bool in_paused) {
    m_paused = in_paused;
    OnPauseChanged.Invoke(in_paused);
}

void PlaybackTimeline::TogglePaused() {
    // Listeners hear of the new state before the video does. SetPaused alone leaves the video
    // untouched; it is told here, and only while its stretch runs.
    SetPaused(!m_paused);
    if (m_host->VideoStretchPlaying()) m_host->PauseVideo(m_paused);
}

const std::vector<std::shared_ptr<PlaybackTimeline::RSequence>>* PlaybackTimeline::CachedPoses() const {
    const Sequencing* sequencing = m_host->TimelineSequencing();
    return sequencing ? &sequencing->CachedPoses() : nullptr;
}

void PlaybackTimeline::RebuildPlayableSequences() {
    m_poses.clear();
    m_cachedIndexOfPose.clear();
    // A glimpse without a kept sequence of any length must not keep the previous one's.
    m_longestSequenceIdx = -1;
    m_host->OnPlayableSequencesCleared();
    if (const auto* cached = CachedPoses()) {
        std::int32_t longest = 0;
        for (std::size_t i = 0; i < cached->size(); ++i) {
            const auto& sequence = (*cached)[i];
            // Skipped entries still advance i: with the cached poses Enter_Video and Main, the
            // kept list holds Main at 0 and its cached index is 1.
            if (!sequence || IsExcludedPoseName(sequence->Name.value_or(""))) continue;
            m_poses.push_back(sequence);
            m_cachedIndexOfPose.push_back(static_cast<int>(i));
            // Strictly greater, so the first of several equally long sequences wins, and sequences
            // of 0 ms leave the index at -1.
            if (sequence->DurationMs > longest) {
                longest = sequence->DurationMs;
                m_longestSequenceIdx = static_cast<int>(m_poses.size()) - 1;
            }
        }
    }
    SetCurrentSequenceIdx(std::max(m_longestSequenceIdx, 0));
}

void PlaybackTimeline::SetCurrentSequenceIdx(int in_nextIdx) {
    CurrentSequenceIdx = in_nextIdx;
    SetCurrentAnimTime(0);
    Sequencing* sequencing = m_host->TimelineSequencing();
    if (!sequencing) return;
    const RenderAnimation::MarkerParameters parameters = m_host->TimelineMarkerParameters();
    // Must come before the lookups below, since it rebuilds the cached poses that the sequence
    // name is read from.
    m_host->ReInitAnims(parameters);
    const auto found = sequencing->GetAnimatedPose(GetCurrentSequenceName());
    m_activeSequence = found.second;
    if (found.first) {
        const std::string name = m_activeSequence && m_activeSequence->Name ? *m_activeSequence->Name
                                                                            : GetCurrentSequenceName();
        m_enterVideoTimeSpan = found.first->GetEnterVideoTimeSpanSequenceRelative(name, parameters);
        m_exitVideoTimeSpan = found.first->GetExitVideoTimeSpanSequenceRelative(name, parameters);
    } else {
        m_enterVideoTimeSpan = RTimeSpan::Empty;
        m_exitVideoTimeSpan = RTimeSpan::Empty;
    }
    RecalculateSplitTimings();
}

std::string PlaybackTimeline::GetCurrentSequenceName() const {
    if (!HasScene() || m_poses.empty()) return std::string(NoSceneName);
    if (CurrentSequenceIdx < 0 || CurrentSequenceIdx >= NumSequences()) return std::string(OutOfBoundsName);
    // Reads through the stored index into the cached list and not from m_poses, whose entries may
    // predate the last ReInitAnims. The bounds are checked again because the rebuilt list need not
    // have the old size.
    const auto* cached = CachedPoses();
    const int at = m_cachedIndexOfPose[static_cast<std::size_t>(CurrentSequenceIdx)];
    if (!cached || at < 0 || at >= static_cast<int>(cached->size()) || !(*cached)[static_cast<std::size_t>(at)])
        return std::string(NullName);
    return (*cached)[static_cast<std::size_t>(at)]->Name.value_or(std::string(NullName));
}

void PlaybackTimeline::NextSequence() {
    const int next = CurrentSequenceIdx + 1;
    SetCurrentSequenceIdx(next < NumSequences() ? next : 0);
}

void PlaybackTimeline::PrevSequence() {
    const int prev = CurrentSequenceIdx - 1;
    SetCurrentSequenceIdx(prev < 0 ? NumSequences() - 1 : prev);
}

float PlaybackTimeline::GetCurrentVideoSubSpanDuration() const {
    // Any gap between the two spans counts as well: an enter start of 2000 ms and an exit end of
    // 5000 ms give 3 s.
    return TimingExtensions::ToSeconds(m_exitVideoTimeSpan.End() - m_enterVideoTimeSpan.Start);
}

float PlaybackTimeline::GetCurrentSequenceDuration() const {
    if (!m_activeSequence) return 0.0f;
    return m_activeSequence->DurationSeconds() - GetCurrentVideoSubSpanDuration();
}

float PlaybackTimeline::GetCurrentSequenceTotalDuration() const {
    // An 8 s sequence with a 3 s stretch and a 10 s video lasts 8 - 3 + 10 = 15 s.
    float total = GetCurrentSequenceDuration();
    if (m_host->VideoPresent()) total += static_cast<float>(m_host->VideoLength());
    return total;
}

void PlaybackTimeline::RecalculateSplitTimings() {
    m_activeSplits.clear();
    const auto* cached = CachedPoses();
    if (m_longestSequenceIdx >= 0 && cached && m_longestSequenceIdx < NumSequences()) {
        const int at = m_cachedIndexOfPose[static_cast<std::size_t>(m_longestSequenceIdx)];
        // Taken afresh from the cached list for the same reason as in GetCurrentSequenceName.
        const std::shared_ptr<RSequence> longest =
            at >= 0 && at < static_cast<int>(cached->size()) ? (*cached)[static_cast<std::size_t>(at)] : nullptr;
        const kilnworks::recipe::Recipe* recipe = m_host->TimelineRecipe();
        const auto animation = longest && recipe ? recipe->GetAnimation(longest->GetAnimationName()) : nullptr;
        if (animation && animation->markers) {
            const std::int32_t startSub = longest->GetStartSubSpanTime();
            const std::int32_t endSub = longest->GetEndSubSpanTime();
            const bool video = m_host->VideoPresent();
            for (const auto& marker : *animation->markers) {
                if (!marker || !marker->Value) continue;
                if (!kilnworks::viewer::ReadGlassFaceMarker(*marker->Value)) continue;
                // Both bounds and the marker are in animation time here, and a marker exactly on
                // either bound is kept.
                if (marker->TimeMs < startSub || marker->TimeMs > endSub) continue;
                const std::int32_t rel = longest->GetRelativeTime(marker->TimeMs);
                std::int32_t offset = 0;
                // The enter span is relative to the sequence, so the marker is compared there
                // too (an animation time would shift by the pose's start).
                if (rel >= m_enterVideoTimeSpan.Start && video) {
                    const float videoMs = static_cast<float>(m_host->VideoLength()) * 1000.0f;
                    // The offset is the video's length minus the stretch it replaces. With a 10 s
                    // video and a 3 s stretch it is 7000 ms, so a marker at 6000 ms moves to 13000
                    // ms.
                    offset = static_cast<std::int32_t>(std::nearbyint(videoMs)) -
                             TimingExtensions::ToMillis(TimingExtensions::ToSeconds(m_exitVideoTimeSpan.End() -
                                                                                    m_enterVideoTimeSpan.Start));
                }
                // A split ends where the next begins. The markers are used in list order, and
                // GetCurrentSplitIndex relies on that order ascending.
                if (!m_activeSplits.empty()) m_activeSplits.back().endVideoAdjustedMs = rel + offset;
                m_activeSplits.push_back(Split{rel, rel + offset, 0});
            }
            const std::int32_t totalMs = TimingExtensions::ToMillis(GetCurrentSequenceTotalDuration());
            if (!m_activeSplits.empty()) m_activeSplits.back().endVideoAdjustedMs = totalMs;
            for (const Split& split : m_activeSplits)
                vela::Debug::LogFormat("Split at: {0} -> {1} / {2}", split.videoAdjustedMs, split.endVideoAdjustedMs,
                                       totalMs);
        }
    }
    OnSplitsRecreated.Invoke();
}

int PlaybackTimeline::GetCurrentSplitIndex() const {
    const std::int32_t ms = TimingExtensions::ToMillis(m_currentAnimTime);
    // Searching from the back finds the latest split already begun: with starts at 0, 2000 and
    // 5000, a time of 3000 ms gives 1. Before the first start, or without splits, the result is
    // -1.
    for (int i = NumSplits() - 1; i >= 0; --i)
        if (m_activeSplits[static_cast<std::size_t>(i)].originalMs <= ms) return i;
    return -1;
}

std::optional<PlaybackTimeline::Split> PlaybackTimeline::GetCurrentSplit() const {
    const int i = GetCurrentSplitIndex();
    if (i < 0) return std::nullopt;
    return m_activeSplits[static_cast<std::size_t>(i)];
}

void PlaybackTimeline::Advance(float in_deltaTime) {
    const int before = GetCurrentSplitIndex();
    if (m_activeSequence) {
        if (!m_paused) {
            const float duration = m_activeSequence->DurationSeconds();
            // Wrapping happens before the step is added, so the time may pass the end for one
            // frame: 4.99 + 0.02 gives 5.01 in a 5 s sequence, and the next call wraps it.
            const float t = duration > 0.0f ? MathExtensions::Wrap(m_currentAnimTime, 0.0f, duration) : 0.0f;
            SetCurrentAnimTime(t + in_deltaTime);
        }
        CurrentSequenceName = m_activeSequence->Name.value_or("");
    }
    if (GetCurrentSplitIndex() != before) OnCurrentSplitChanged.Invoke();
}

void PlaybackTimeline::SeekToSplit(const Split& in_split) {
    // Seeks by originalMs, as animation time knows nothing of the video. The event is raised even
    // when the target is the split already current.
    SetCurrentAnimTime(TimingExtensions::ToSeconds(in_split.originalMs));
    m_host->StopVideoStretch();
    OnCurrentSplitChanged.Invoke();
}

void PlaybackTimeline::NextSplit() {
    const int i = GetCurrentSplitIndex();
    // Besides the time before the first split, this covers an empty list, which would make the
    // modulo below divide by zero.
    if (i < 0) return;
    SeekToSplit(m_activeSplits[static_cast<std::size_t>((i + 1) % NumSplits())]);
}

void PlaybackTimeline::PrevSplit() {
    const int i = GetCurrentSplitIndex();
    if (i < 0) return;
    const double now = m_host->RealTime();
    const bool quickSecondTap = now - m_lastPrevSplitTime < 0.7;
    m_lastPrevSplitTime = now;
    // A lone tap restarts the current split; one within 0.7 of the previous tap steps back,
    // wrapping from 0 to the last. Each tap renews the stamp, so a quick series keeps stepping.
    const int target = quickSecondTap ? (i - 1 + NumSplits()) % NumSplits() : i;
    SeekToSplit(m_activeSplits[static_cast<std::size_t>(target)]);
}

void PlaybackTimeline::SetCurrentAnimFraction(float in_valueAlpha) {
    const float duration = GetCurrentSequenceDuration();
    SetCurrentAnimTime(duration == 0.0f ? 0.0f : duration * in_valueAlpha);
}

float PlaybackTimeline::GetCurrentSequenceTime() const {
    const float t = m_currentAnimTime;
    if (!m_host->VideoPresent()) return t;
    if (m_host->VideoStretchPlaying()) return t + static_cast<float>(m_host->VideoTime());
    if (TimingExtensions::ToMillis(t) <= m_enterVideoTimeSpan.End()) return t;
    // Past the enter span the video counts as played in full: at 6 s, with a 10 s video and a 3 s
    // stretch, the result is 13 s.
    return t + (static_cast<float>(m_host->VideoLength()) - GetCurrentVideoSubSpanDuration());
}

float PlaybackTimeline::GetCurrentSequenceFraction() const {
    const int k = GetCurrentSplitIndex();
    if (GetCurrentSequenceTotalDuration() == 0.0f || k < 0) return 0.0f;
    const Split& split = m_activeSplits[static_cast<std::size_t>(k)];
    // Splits take equal shares of the range whatever their length: halfway through the second of
    // four gives 0.25 + 0.125 = 0.375.
    const float n = static_cast<float>(NumSplits());
    const float a = TimingExtensions::ToSeconds(split.videoAdjustedMs);
    const float b = TimingExtensions::ToSeconds(split.endVideoAdjustedMs - split.videoAdjustedMs);
    // A split of no length has no position inside it.
    const float within = b > 0.0f ? (GetCurrentSequenceTime() - a) / b / n : 0.0f;
    return MathExtensions::Wrap(static_cast<float>(k) / n + within, 0.0f, 1.0f);
}

