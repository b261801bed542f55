#pragma once
// A named list of clips with the length of its own timeline; poses and stills are sequences.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "recipe/RAnimationClip.h"

namespace kilnworks::recipe::datatypes {

class RecipeAnimation;

class RSequence {
public:
    std::optional<std::string> Name;
    std::int32_t DurationMs = 0;
    std::vector<std::shared_ptr<RAnimationClip>> Clips;  // play order

    // Appends the clip, sets DurationMs to its end (even when an earlier clip ends later)
    // and returns its index.
    std::int32_t AddClip(std::shared_ptr<RAnimationClip> in_clip);

    // The first clip's AnimationName; the empty text when there are no clips.
    std::optional<std::string> GetAnimationName() const;
    // First clip's SubSpan.Start / last clip's SubSpan.End; -1 without clips.
    std::int32_t GetStartSubSpanTime() const;
    std::int32_t GetEndSubSpanTime() const;
    // Maps a time of the animation's timeline onto this sequence's through the first clip
    // whose SubSpan holds it (both ends included); -1 when none does.
    std::int32_t GetRelativeTime(std::int32_t in_animTime) const;

    std::int32_t NumClips() const { return static_cast<std::int32_t>(Clips.size()); }
    float DurationSeconds() const { return static_cast<float>(DurationMs) / 1000.0f; }

    // One clip per animation, back to back; none for no animations.
    static std::shared_ptr<RSequence> CreateSequenceFromAnimations(
        std::span<const std::shared_ptr<RecipeAnimation>> in_animations);
};

}  // namespace kilnworks::recipe::datatypes
