#pragma once
// The recipe's text names of the engine's light shapes.
#include <optional>
#include <string>
#include <string_view>

#include "platform/render/Light.h"

namespace kilnworks::common::extensions {

class LightShapeExtensions {
public:
    // Only the first three convert; the others are names the recipe format reserves.
    struct LightShapeStrings {
        static constexpr std::string_view Cone = "cone";
        static constexpr std::string_view Pyramid = "pyramid";
        static constexpr std::string_view Box = "box";
        static constexpr std::string_view Rectangle = "rectangle";
        static constexpr std::string_view Tube = "tube";
        static constexpr std::string_view Disc = "disc";
    };

    // "cone", "pyramid" or "box"; any other value is logged as an error and gives
    // "<undefined>".
    static std::string LightShapeToString(vela::LightShape in_shape);

    // Sets out_shape to Cone, then to the shape named exactly (case-sensitive) by the text;
    // false, without logging, when the text names none of the three.
    static bool LightShapeFromString(std::string_view in_shape, vela::LightShape& out_shape);
    static bool LightShapeFromString(const std::string& in_shape, vela::LightShape& out_shape) {
        return LightShapeFromString(std::string_view(in_shape), out_shape);
    }
    static bool LightShapeFromString(const char* in_shape, vela::LightShape& out_shape);
    static bool LightShapeFromString(const std::optional<std::string>& in_shape,
                                     vela::LightShape& out_shape);
};

}  // namespace kilnworks::common::extensions
