#pragma once
// Keyframed animations of a recipe: per target object, per property, keys in ascending time;
// plus the time-stamped markers that the sequencing reads.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "recipe/AnimMarker.h"

namespace kilnworks::recipe::datatypes {

enum class RecipeAnimationWrapMode : std::int32_t { Once = 0, Loop = 1, PingPong = 2, ClampToEnd = 3 };

class RecipeAnimation {
public:
    class Keyframe {
    public:
        std::int32_t timeMillis = 0;
        float value = 0;
        float inTangent = 0;   // value units per second; infinite: stepped segment
        float outTangent = 0;
        friend bool operator==(const Keyframe&, const Keyframe&) = default;
    };

    class PropertyTrack {
    public:
        std::optional<std::string> name;
        std::optional<std::vector<Keyframe>> keyframes;  // ascending timeMillis

        // Appends a key (no sorting, no merging of equal times). The reference lasts until
        // the next key is added.
        Keyframe& AddKeyframe(std::int32_t in_timeMillis, float in_value, float in_inTangent,
                              float in_outTangent);
    };

    class TargetObject {
    public:
        std::int32_t id = 0;
        std::optional<std::vector<std::shared_ptr<PropertyTrack>>> properties;

        // A new track (name mapped through PropertyNameMapping), appended without checking
        // for one of the same name.
        std::shared_ptr<PropertyTrack> AddProperty(const std::string& in_name);
    };

    std::optional<std::string> name;
    std::optional<std::vector<std::shared_ptr<TargetObject>>> targetObjects;
    std::optional<std::vector<std::shared_ptr<AnimMarker>>> markers;  // ascending TimeMs
    std::int32_t lengthMillis = 0;
    RecipeAnimationWrapMode wrapMode = RecipeAnimationWrapMode::Once;

    RecipeAnimation() = default;
    explicit RecipeAnimation(std::optional<std::string> in_name) : name(std::move(in_name)) {}

    // Engine property paths -> recipe property names, used by AddProperty only.
    static const std::unordered_map<std::string, std::string>& PropertyNameMapping();

    // The first target with that id, or a new one appended (the list is created if absent).
    std::shared_ptr<TargetObject> GetOrCreateTargetObject(std::int32_t in_id);

    float lengthSeconds() const { return static_cast<float>(lengthMillis) / 1000.0f; }
};

class RecipeAnimationWrapModeExtensions {
public:
    // Engine wrap-mode codes: 0 default, 1 once, 2 loop, 4 ping-pong, 8 clamp forever.
    static std::int32_t ToVelaWrapMode(RecipeAnimationWrapMode in_wrapMode);
    static RecipeAnimationWrapMode ToRecipeAnimationWrapMode(std::int32_t in_wrapMode);
};

}  // namespace kilnworks::recipe::datatypes
