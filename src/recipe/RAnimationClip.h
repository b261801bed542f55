#pragma once
// Clips: a stretch (SubSpan) of one animation's timeline placed at TimeSpan of a sequence.
#include <memory>
#include <optional>
#include <string>

#include "recipe/RTimeSpan.h"

namespace kilnworks::recipe::datatypes {

class AbstractRClip {
public:
    std::optional<std::string> Name;
    RTimeSpan TimeSpan;  // place of the clip on its sequence's timeline

    virtual ~AbstractRClip() = default;
};

class RAnimationClip : public AbstractRClip {
public:
    std::optional<std::string> AnimationName;  // found with Recipe::GetAnimation
    RTimeSpan SubSpan;                          // stretch of that animation's timeline

    std::shared_ptr<RAnimationClip> Clone() const { return std::make_shared<RAnimationClip>(*this); }
};

}  // namespace kilnworks::recipe::datatypes
