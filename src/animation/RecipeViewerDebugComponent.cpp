/*
 * Plays the sequences of a loaded scene against a clock, for stepping and scrubbing by hand. The
 * scene comes from the loader's callback or from a search, and its sequencing supplies the list
 * that the current index points into. Changing the time through SetCurrentAnimTime applies the
 * pose and plays the cues passed since the old time. Changing the index rewinds through the same
 * path and then fetches the cues of the new sequence.
 */
#include "animation/RecipeViewerDebugComponent.h"

#include "animation/GlimpseAnimationSequencing.h"
#include "animation/RecipeAnimator.h"
#include "common/MathExtensions.h"
#include "common/TimingExtensions.h"
#include "platform/core/Log.h"
#include "platform/core/Scene.h"
#include "platform/core/Time.h"
#include "platform/ui/Input.h"
#include "viewer/RecipeLoaderComponent.h"
#include "viewer/RecipeSceneController.h"

namespace kilnworks::viewer::scenecomponents {

using kilnworks::common::extensions::MathExtensions;
using kilnworks::common::extensions::TimingExtensions;

void RecipeViewerDebugComponent::Start() {
    m_loader = vela::Scene::Active().FindObjectOfType<RecipeLoaderComponent>();
    if (m_loader) {
        // The callback captures this, so it is registered under this as its key and OnDestroy has
        // to remove it.
        m_loader->OnRecipeLoaded.Add(this, [this](RecipeLoaderComponent& in_loader, bool in_success) {
            if (!in_success) return;
            // The scene that just loaded: a reload destroys the previous scene only at the end
            // of the frame, so until then a search could still find the old one.
            if (auto loaded = in_loader.GetSceneController()) SceneController = loaded;
            GetSceneController();
            SetCurrentSequenceIdx(0);
        });
    }
    GetSceneController();
}

void RecipeViewerDebugComponent::OnDestroy() {
    if (m_loader) m_loader->OnRecipeLoaded.RemoveAll(this);
}

vela::Ref<RecipeSceneController> RecipeViewerDebugComponent::GetSceneController() {
    if (SceneController) return SceneController;
    SceneController = vela::Scene::Active().FindObjectOfType<RecipeSceneController>();
    if (!SceneController) vela::Debug::LogError("RecipeSceneController not found.", this);
    return SceneController;
}

// Uses the stored controller without searching, so the calls made every frame neither scan the
// scene nor log an error when there is none.
std::shared_ptr<animgraph::GlimpseAnimationSequencing> RecipeViewerDebugComponent::GetSequencing() const {
    if (!SceneController) return nullptr;
    return SceneController->Sequencing();
}

// Returns a pointer into the sequencing's own list, not a copy. The local shared pointer is gone
// on return, so the result is good only while the scene still holds that sequencing; callers use
// it at once and don't keep it.
const std::vector<RecipeViewerDebugComponent::SequencePtr>* RecipeViewerDebugComponent::GetAnimSequences() const {
    const auto sequencing = GetSequencing();
    if (!sequencing) return nullptr;
    return SelectedSequenceType == SequenceType::Still ? &sequencing->CachedStills() : &sequencing->CachedPoses();
}

std::int32_t RecipeViewerDebugComponent::NumSequences() {
    const auto* sequences = GetAnimSequences();
    return sequences ? static_cast<std::int32_t>(sequences->size()) : 0;
}

// The index can fall outside the list, since SetCurrentSequenceIdx stores it unchecked and
// SelectedSequenceType swaps the list beneath it: index 5 with three stills gives null.
RecipeViewerDebugComponent::SequencePtr RecipeViewerDebugComponent::GetCurrentSequence() {
    if (!SceneController || NumSequences() == 0) return nullptr;
    const auto* sequences = GetAnimSequences();
    if (CurrentSequenceIdx < 0 || CurrentSequenceIdx >= static_cast<std::int32_t>(sequences->size())) return nullptr;
    return (*sequences)[static_cast<std::size_t>(CurrentSequenceIdx)];
}

// A sequence without a name gives an empty string, for which the cue lookup leaves times on the
// animation's own timeline.
std::string RecipeViewerDebugComponent::GetCurrentSequenceName() {
    if (!SceneController || NumSequences() == 0) return "~no_scene~";
    if (CurrentSequenceIdx < 0 || CurrentSequenceIdx >= NumSequences()) return "~out_of_bounds~";
    const auto sequence = GetCurrentSequence();
    return sequence && sequence->Name ? *sequence->Name : std::string();
}

// The old time must be saved before it is overwritten, as it opens the cue window. A jump forward
// plays all the cues it crosses at once; a step backward makes the window empty and plays none.
void RecipeViewerDebugComponent::SetCurrentAnimTime(float in_value) {
    const float old = m_currentAnimTime;
    m_currentAnimTime = in_value;
    if (const auto sequence = GetCurrentSequence())
        RecipeAnimator::ApplySequence(sequence, in_value, SceneController, &m_poseSearches);
    PlayAudioMarkersForTime(TimingExtensions::ToMillis(old), TimingExtensions::ToMillis(in_value));
}

void RecipeViewerDebugComponent::PlayAudioMarkersForTime(std::int32_t in_afterTimeMs,
                                                         std::int32_t in_beforeAndIncludingTimeMs) {
    if (!audioSource || !audioMarkers) return;
    // Open at the start and closed at the end, so adjoining frames never share a cue: with steps
    // 100 to 116 and 116 to 132, a cue at 116 plays in the first only. The -1 of a cue outside the
    // sequence can't match while the clock is at 0 or later.
    for (const auto& cue : *audioMarkers)
        if (in_afterTimeMs < cue.markerTimeMs && cue.markerTimeMs <= in_beforeAndIncludingTimeMs)
            audioSource->PlayOneShot(cue.clip);
}

void RecipeViewerDebugComponent::SetCurrentSequenceIdx(std::int32_t in_nextIdx) {
    CurrentSequenceIdx = in_nextIdx;
    // Applies the new sequence's first pose; the cues are still the old sequence's, and a
    // step back to 0 plays none of them.
    SetCurrentAnimTime(0.0f);
    // Has to follow the index change, because the cue times are made relative to the sequence that
    // is now current.
    const auto sequencing = GetSequencing();
    if (sequencing)
        audioMarkers = sequencing->GetAudioMarkers(audioTable.get(), GetCurrentSequenceName());
    else
        audioMarkers.reset();
    vela::Debug::LogFormat("SetCurrentSequenceIdx: {0}, Sequence name: {1}", CurrentSequenceIdx,
                           GetCurrentSequenceName());
}

void RecipeViewerDebugComponent::NextSequence() {
    std::int32_t next = CurrentSequenceIdx + 1;
    if (next >= NumSequences()) next = 0;
    SetCurrentSequenceIdx(next);
}

// Stepping back from 0 in a list of three gives 2. With an empty list the index becomes -1, which
// GetCurrentSequence answers with null.
void RecipeViewerDebugComponent::PrevSequence() {
    std::int32_t previous = CurrentSequenceIdx - 1;
    if (previous < 0) previous = NumSequences() - 1;
    SetCurrentSequenceIdx(previous);
}

float RecipeViewerDebugComponent::GetCurrentSequenceDuration() {
    const auto sequence = GetCurrentSequence();
    return sequence ? sequence->DurationSeconds() : 0.0f;
}

float RecipeViewerDebugComponent::GetCurrentSequenceFraction() {
    const float duration = GetCurrentSequenceDuration();
    if (duration == 0.0f) return 0.0f;
    return MathExtensions::Wrap(m_currentAnimTime / duration, 0.0f, 1.0f);
}

void RecipeViewerDebugComponent::SetCurrentAnimFraction(float in_valueAlpha) {
    const float duration = GetCurrentSequenceDuration();
    SetCurrentAnimTime(duration == 0.0f ? 0.0f : duration * in_valueAlpha);
}

void RecipeViewerDebugComponent::Update() {
    if (!SceneController || NumSequences() == 0) return;
    const auto sequence = GetCurrentSequence();
    if (!Paused) {
        // The wrap goes straight into the clock (no pose, no cues), so each frame's cue
        // window starts at the wrapped value.
        const float duration = sequence ? sequence->DurationSeconds() : 0.0f;
        m_currentAnimTime = MathExtensions::Wrap(m_currentAnimTime, 0.0f, duration);
        // The step comes after the wrap, so the clock may run past the end until the next frame
        // and cues near the end are still reached: from 9.99 s in a 10 s sequence, a 0.02 s step
        // covers a cue at 10000 ms.
        SetCurrentAnimTime(m_currentAnimTime + vela::Time::DeltaTime());
    }
    // Copied before the keys are read, so after an arrow key the field shows the previous
    // sequence's name until the next Update.
    if (sequence) CurrentSequenceName = sequence->Name.value_or("");
    if (vela::Input::GetKeyDown(vela::KeyCode::LeftArrow)) PrevSequence();
    if (vela::Input::GetKeyDown(vela::KeyCode::RightArrow)) NextSequence();
}

}  // namespace kilnworks::viewer::scenecomponents
