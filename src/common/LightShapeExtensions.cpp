/*
 * Converts between the engine's light shape values and their recipe texts. The two directions fail
 * differently: a value outside the switch is logged and gives a placeholder text, while an unknown
 * text is reported only through the false result. The pointer and optional overloads deal with
 * absence themselves and hand present text to the string_view overload, which does the comparing.
 */
#include "common/LightShapeExtensions.h"

#include "platform/core/Log.h"

namespace kilnworks::common::extensions {

std::string LightShapeExtensions::LightShapeToString(vela::LightShape in_shape) {
    switch (in_shape) {
        case vela::LightShape::Cone: return std::string(LightShapeStrings::Cone);
        case vela::LightShape::Pyramid: return std::string(LightShapeStrings::Pyramid);
        case vela::LightShape::Box: return std::string(LightShapeStrings::Box);
    }
    // Every named value is handled above, so only a bare number gets here.
    vela::Debug::LogErrorFormat("Unhandled LightShape {0}", static_cast<int>(in_shape));
    return "<undefined>";
}

bool LightShapeExtensions::LightShapeFromString(std::string_view in_shape,
                                                vela::LightShape& out_shape) {
    // Written before any comparison, so the caller holds a defined shape even on false: "tube"
    // gives false and Cone.
    out_shape = vela::LightShape::Cone;
    if (in_shape == LightShapeStrings::Cone) return true;
    if (in_shape == LightShapeStrings::Pyramid) {
        out_shape = vela::LightShape::Pyramid;
        return true;
    }
    if (in_shape == LightShapeStrings::Box) {
        out_shape = vela::LightShape::Box;
        return true;
    }
    return false;
}

bool LightShapeExtensions::LightShapeFromString(const char* in_shape, vela::LightShape& out_shape) {
    // The explicit string_view selects the comparing overload; passing the pointer itself would
    // call this function again without end.
    if (in_shape) return LightShapeFromString(std::string_view(in_shape), out_shape);
    out_shape = vela::LightShape::Cone;
    return false;
}

bool LightShapeExtensions::LightShapeFromString(const std::optional<std::string>& in_shape,
                                                vela::LightShape& out_shape) {
    if (in_shape) return LightShapeFromString(std::string_view(*in_shape), out_shape);
    out_shape = vela::LightShape::Cone;
    return false;
}

}  // namespace kilnworks::common::extensions
