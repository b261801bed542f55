#pragma once
// Light records: the scene object and its optional shape.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/Math.h"
#include "recipe/RecipeObject.h"

namespace vela {
class Light;
enum class LightType;
}  // namespace vela

namespace kilnworks::recipe::datatypes {

// Plain record (not a scene object).
class RecipeLightShape {
public:
    std::optional<std::string> shape;  // "cone", "pyramid" or "box"
    float sizeX = 0;                   // carried, not applied
    float sizeY = 0;                   // carried, not applied

    // Sets the shape on the engine light when the text names one; otherwise leaves the light
    // as it is. Does not log.
    void Get(vela::Light& inout_light) const;

    static constexpr std::string_view TypeFullName = "kilnworks.recipe.datatypes.RecipeLightShape";
};

class RecipeLight : public RecipeObject {
public:
    std::optional<std::string> type;  // "directional", "point", "spot" or "area"
    vela::Color colour;
    float range = 0;
    float spotAngle = 0;
    std::int32_t lightlayersMask = -1;
    float colorTemperature = 0;
    bool useColorTemperature = false;
    float indirectMultiplier = 0;
    float intensity = 0;
    bool useShadowMap = false;
    std::int32_t shadowMapResolution = 0;
    float shadowMapNearPlane = 0;
    std::shared_ptr<RecipeLightShape> shape;

    // The engine light type named by `type`; any other text gives Directional and logs an
    // error.
    vela::LightType lightType() const;

    std::string GetInternalsString() const override;
    std::string_view GetTypeFullName() const override;
};

}  // namespace kilnworks::recipe::datatypes
