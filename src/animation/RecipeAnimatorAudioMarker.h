#pragma once
// One resolved audio cue: the clip a marker names, and when it plays.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/media/AudioClip.h"

namespace kilnworks::viewer {

namespace scenecomponents {
class RecipeAudioTable;
}

struct RecipeAnimatorAudioMarker {
    // The clip name of the table binding.
    std::string name;
    std::shared_ptr<vela::AudioClip> clip;
    // On the animation's timeline, or on a sequence's; -1 when the cue lies outside that
    // sequence (such a cue never plays).
    std::int32_t markerTimeMs = 0;
};

}  // namespace kilnworks::viewer
