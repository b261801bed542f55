#pragma once
// The recipe's text names of the engine's light types.
#include <optional>
#include <string>
#include <string_view>

#include "platform/render/Light.h"

namespace kilnworks::common::extensions {

class LightTypeExtensions {
public:
    struct LightTypeStrings {
        static constexpr std::string_view Directional = "directional";
        static constexpr std::string_view Point = "point";
        static constexpr std::string_view Spot = "spot";
        static constexpr std::string_view Area = "area";
    };

    // "spot", "directional", "point" or "area"; any other value is logged as an error and
    // gives "<unsupported>".
    static std::string LightTypeToString(vela::LightType in_lightType);

    // Exact, case-sensitive match of the four names; anything else (absent too) is logged as
    // an error and gives Directional.
    static vela::LightType LightTypeFromString(std::string_view in_type);
    static vela::LightType LightTypeFromString(const std::string& in_type) {
        return LightTypeFromString(std::string_view(in_type));
    }
    static vela::LightType LightTypeFromString(const char* in_type);
    static vela::LightType LightTypeFromString(const std::optional<std::string>& in_type);
};

}  // namespace kilnworks::common::extensions
