/*
 * Converts between the engine's light type values and their recipe texts. Neither direction has a
 * failure result: both log an error and return a fallback, so callers can't tell a failure from
 * the fallback unless they compare texts. The text overloads share one failure path for unknown
 * and absent names.
 */
#include "common/LightTypeExtensions.h"

#include "platform/core/Log.h"

namespace kilnworks::common::extensions {

namespace {

// The value's name, or its number when the enumeration has no name for it.
std::string NameOf(vela::LightType in_type) {
    // Covers Disc as well, which has no recipe text, so that the error log can still name it. A
    // number outside the enumeration falls through to its decimal text.
    switch (in_type) {
        case vela::LightType::Spot: return "Spot";
        case vela::LightType::Directional: return "Directional";
        case vela::LightType::Point: return "Point";
        case vela::LightType::Area: return "Area";
        case vela::LightType::Disc: return "Disc";
    }
    return std::to_string(static_cast<int>(in_type));
}

// Returns the same value as a valid "directional", so the log entry is the only sign of the
// failure.
vela::LightType Unhandled(std::string_view in_text) {
    vela::Debug::LogErrorFormat("Unhandled light type string: {0}", in_text);
    return vela::LightType::Directional;
}

}  // namespace

std::string LightTypeExtensions::LightTypeToString(vela::LightType in_lightType) {
    switch (in_lightType) {
        case vela::LightType::Spot: return std::string(LightTypeStrings::Spot);
        case vela::LightType::Directional: return std::string(LightTypeStrings::Directional);
        case vela::LightType::Point: return std::string(LightTypeStrings::Point);
        case vela::LightType::Area: return std::string(LightTypeStrings::Area);
        // Disc ends here too and is logged as "Unhandled light type: Disc".
        default: break;
    }
    vela::Debug::LogErrorFormat("Unhandled light type: {0}", NameOf(in_lightType));
    return "<unsupported>";
}

vela::LightType LightTypeExtensions::LightTypeFromString(std::string_view in_type) {
    if (in_type == LightTypeStrings::Directional) return vela::LightType::Directional;
    if (in_type == LightTypeStrings::Point) return vela::LightType::Point;
    if (in_type == LightTypeStrings::Spot) return vela::LightType::Spot;
    if (in_type == LightTypeStrings::Area) return vela::LightType::Area;
    return Unhandled(in_type);
}

vela::LightType LightTypeExtensions::LightTypeFromString(const char* in_type) {
    // A string_view must not be built from a null pointer, so null goes straight to the failure
    // path.
    return in_type ? LightTypeFromString(std::string_view(in_type)) : Unhandled("");
}

vela::LightType LightTypeExtensions::LightTypeFromString(const std::optional<std::string>& in_type) {
    return in_type ? LightTypeFromString(std::string_view(*in_type)) : Unhandled("");
}

}  // namespace kilnworks::common::extensions
