/*
 * Builds keyframed animations step by step and lays clips out on a sequence's timeline. Building
 * goes top down: an animation hands out a target object, the target a property track, and the
 * track takes keys; what is returned is the stored object, so filling it fills the animation.
 * Sequences work with two spans per clip, TimeSpan on the sequence's timeline and SubSpan on the
 * animation's, and times are converted by moving from one to the other. Wrap modes are translated
 * to and from engine codes.
 */
#include "recipe/RecipeAnimation.h"

#include <fmt/format.h>

#include "recipe/RSequence.h"

namespace kilnworks::recipe::datatypes {

// TimeMs 1500 with Value "open" gives "[1500] open"; an absent Value leaves "[1500] " with its
// trailing space.
std::string AnimMarker::ToString() const {
    return fmt::format("[{0}] {1}", TimeMs, Value.value_or(""));
}

const std::unordered_map<std::string, std::string>& RecipeAnimation::PropertyNameMapping() {
    static const std::unordered_map<std::string, std::string> mapping = {
        {"m_LocalPosition.x", "position.x"},        {"m_LocalPosition.y", "position.y"},
        {"m_LocalPosition.z", "position.z"},        {"m_LocalScale.x", "scale.x"},
        {"m_LocalScale.y", "scale.y"},              {"m_LocalScale.z", "scale.z"},
        {"localEulerAnglesRaw.x", "rotationEuler.x"}, {"localEulerAnglesRaw.y", "rotationEuler.y"},
        {"localEulerAnglesRaw.z", "rotationEuler.z"},
    };
    return mapping;
}

std::shared_ptr<RecipeAnimation::TargetObject> RecipeAnimation::GetOrCreateTargetObject(
    std::int32_t in_id) {
    if (!targetObjects) targetObjects.emplace();
    for (const auto& target : *targetObjects) {
        if (target && target->id == in_id) return target;
    }
    auto target = std::make_shared<TargetObject>();
    target->id = in_id;
    target->properties.emplace();
    targetObjects->push_back(target);
    return target;
}

std::shared_ptr<RecipeAnimation::PropertyTrack> RecipeAnimation::TargetObject::AddProperty(
    const std::string& in_name) {
    const auto& mapping = PropertyNameMapping();
    const auto mapped = mapping.find(in_name);
    auto track = std::make_shared<PropertyTrack>();
    // "m_LocalScale.x" is stored as "scale.x"; a name outside the table, such as "intensity", is
    // stored unchanged.
    track->name = mapped != mapping.end() ? mapped->second : in_name;
    track->keyframes.emplace();
    if (!properties) properties.emplace();
    properties->push_back(track);
    return track;
}

RecipeAnimation::Keyframe& RecipeAnimation::PropertyTrack::AddKeyframe(std::int32_t in_timeMillis,
                                                                       float in_value,
                                                                       float in_inTangent,
                                                                       float in_outTangent) {
    if (!keyframes) keyframes.emplace();
    return keyframes->emplace_back(Keyframe{in_timeMillis, in_value, in_inTangent, in_outTangent});
}

std::int32_t RecipeAnimationWrapModeExtensions::ToVelaWrapMode(RecipeAnimationWrapMode in_wrapMode) {
    switch (in_wrapMode) {
        case RecipeAnimationWrapMode::Once: return 1;
        case RecipeAnimationWrapMode::Loop: return 2;
        case RecipeAnimationWrapMode::PingPong: return 4;
        case RecipeAnimationWrapMode::ClampToEnd: return 8;
    }
    // Reached only by a value outside the enumerators, for example one cast from a number.
    return 0;
}

RecipeAnimationWrapMode RecipeAnimationWrapModeExtensions::ToRecipeAnimationWrapMode(
    std::int32_t in_wrapMode) {
    switch (in_wrapMode) {
        case 2: return RecipeAnimationWrapMode::Loop;
        case 4: return RecipeAnimationWrapMode::PingPong;
        case 8: return RecipeAnimationWrapMode::ClampToEnd;
        // Codes 0 and 1 and unknown ones all become Once, so 0 comes back as 1 after a round trip.
        default: return RecipeAnimationWrapMode::Once;
    }
}

std::int32_t RSequence::AddClip(std::shared_ptr<RAnimationClip> in_clip) {
    const auto index = static_cast<std::int32_t>(Clips.size());
    // Read before the move below, which leaves in_clip null. The clip passed in must not be null.
    DurationMs = in_clip->TimeSpan.End();
    Clips.push_back(std::move(in_clip));
    return index;
}

std::optional<std::string> RSequence::GetAnimationName() const {
    if (Clips.empty()) return std::string();
    return Clips.front()->AnimationName;
}

std::int32_t RSequence::GetStartSubSpanTime() const {
    return Clips.empty() ? -1 : Clips.front()->SubSpan.Start;
}

std::int32_t RSequence::GetEndSubSpanTime() const {
    return Clips.empty() ? -1 : Clips.back()->SubSpan.End();
}

std::int32_t RSequence::GetRelativeTime(std::int32_t in_animTime) const {
    for (const auto& clip : Clips) {
        if (clip->SubSpan.Start <= in_animTime && in_animTime <= clip->SubSpan.End()) {
            // With animations of 500 and 800 ms put together by CreateSequenceFromAnimations, 300
            // falls in the first clip and stays 300, while 600 falls only in the second: 600 - 0 +
            // 500 = 1100.
            return in_animTime - clip->SubSpan.Start + clip->TimeSpan.Start;
        }
    }
    return -1;
}

std::shared_ptr<RSequence> RSequence::CreateSequenceFromAnimations(
    std::span<const std::shared_ptr<RecipeAnimation>> in_animations) {
    // No animations gives null, whereas a span of nothing but null entries gives an empty sequence
    // of length 0.
    if (in_animations.empty()) return nullptr;
    auto sequence = std::make_shared<RSequence>();
    sequence->Name = in_animations.front() ? in_animations.front()->name : std::nullopt;
    std::int32_t cursor = 0;
    for (const auto& animation : in_animations) {
        if (!animation) continue;
        auto clip = std::make_shared<RAnimationClip>();
        clip->AnimationName = animation->name;
        // Lengths 500 and 800 give the time spans {0, 500} and {500, 800}, and the cursor ends at
        // 1300.
        clip->TimeSpan = {cursor, animation->lengthMillis};
        clip->SubSpan = {0, animation->lengthMillis};
        cursor = clip->TimeSpan.End();
        sequence->AddClip(std::move(clip));
    }
    sequence->DurationMs = cursor;
    return sequence;
}

}  // namespace kilnworks::recipe::datatypes
