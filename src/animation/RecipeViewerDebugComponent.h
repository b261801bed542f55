#pragma once
// A debug player for a loaded recipe: loops the current pose (or still) on its own clock,
// pages through the sequences with the left and right arrow keys and plays the audio cues
// of the current sequence as the clock passes them. It works in any scene that holds a
// recipe loader, an audio source and an audio table; the viewer shell does not use it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "animation/CompiledAnimation.h"
#include "animation/RecipeAnimatorAudioMarker.h"
#include "animation/RecipeAudioTable.h"
#include "platform/core/Component.h"
#include "platform/core/Ref.h"
#include "platform/media/AudioSource.h"
#include "recipe/RSequence.h"

namespace kilnworks::viewer {
class RecipeLoaderComponent;
class RecipeSceneController;
namespace animgraph {
class GlimpseAnimationSequencing;
}
}  // namespace kilnworks::viewer

namespace kilnworks::viewer::scenecomponents {

class RecipeViewerDebugComponent : public vela::ComponentT<RecipeViewerDebugComponent> {
public:
    using RSequence = kilnworks::recipe::datatypes::RSequence;
    using SequencePtr = std::shared_ptr<RSequence>;

    enum class SequenceType : std::int32_t { Pose = 0, Still = 1 };

    // Set in the scene.
    std::shared_ptr<RecipeAudioTable> audioTable;
    vela::Ref<vela::AudioSource> audioSource;
    // The loaded scene; found in the scene when not set.
    vela::Ref<RecipeSceneController> SceneController;
    // Index into the paged list.
    std::int32_t CurrentSequenceIdx = 0;
    // Refreshed each frame.
    std::string CurrentSequenceName;
    // The clock stands still.
    bool Paused = false;
    SequenceType SelectedSequenceType = SequenceType::Pose;

    // Seconds on the current sequence's timeline. Setting it applies the sequence's pose at
    // that time and plays the cues passed since the previous value.
    float CurrentAnimTime() const { return m_currentAnimTime; }
    void SetCurrentAnimTime(float in_value);

    SequencePtr GetCurrentSequence();
    float GetCurrentSequenceDuration();
    float GetCurrentSequenceTime() const { return m_currentAnimTime; }
    // The clock as a fraction of the duration, wrapped into [0, 1); 0 for an empty sequence.
    float GetCurrentSequenceFraction();
    void TogglePaused() { Paused = !Paused; }
    void SetCurrentAnimFraction(float in_valueAlpha);
    // Wrap around at either end.
    void NextSequence();
    void PrevSequence();

    std::int32_t NumSequences();
    // Selects a sequence: the clock goes back to 0 and the cues are gathered for it.
    void SetCurrentSequenceIdx(std::int32_t in_nextIdx);
    // The current sequence's name; "~no_scene~" without a scene or sequences,
    // "~out_of_bounds~" for an index outside the list.
    std::string GetCurrentSequenceName();
    // SceneController when set and alive; else the scene's, found and stored (an error is
    // logged when there is none).
    vela::Ref<RecipeSceneController> GetSceneController();
    std::shared_ptr<animgraph::GlimpseAnimationSequencing> GetSequencing() const;
    // The paged list (poses or stills), or none without a scene or sequencing.
    const std::vector<SequencePtr>* GetAnimSequences() const;
    // Plays every cue with afterTimeMs < time <= beforeAndIncludingTimeMs, in list order.
    void PlayAudioMarkersForTime(std::int32_t in_afterTimeMs, std::int32_t in_beforeAndIncludingTimeMs);

    // The cues of the current sequence, none before a sequence was selected with sequencing.
    const std::optional<std::vector<RecipeAnimatorAudioMarker>>& AudioMarkers() const { return audioMarkers; }

protected:
    void Start() override;
    void Update() override;
    void OnDestroy() override;

private:
    std::optional<std::vector<RecipeAnimatorAudioMarker>> audioMarkers;
    float m_currentAnimTime = 0.0f;
    vela::Ref<RecipeLoaderComponent> m_loader;
    // Where this clock's key searches ended (its own, shared with no other caller).
    kilnworks::viewer::PoseSearchContext m_poseSearches;
};

}  // namespace kilnworks::viewer::scenecomponents
