/*
 * Turns the text fields of a light record into engine values and describes the record as text.
 * Both conversions go through the extension helpers and read the field on the call, so a changed
 * text takes effect at the next one.
 */
#include "recipe/RecipeLight.h"

#include <fmt/format.h>

#include "common/LightShapeExtensions.h"
#include "common/LightTypeExtensions.h"
#include "common/StringExtensions.h"
#include "platform/render/Light.h"

namespace kilnworks::recipe::datatypes {

using common::extensions::LightShapeExtensions;
using common::extensions::LightTypeExtensions;
using common::extensions::StringExtensions;

void RecipeLightShape::Get(vela::Light& inout_light) const {
    vela::LightShape converted{};
    // The helper's result guards the setter: without it, a text that names no shape would
    // overwrite the light's own shape with the value-initialised one.
    if (LightShapeExtensions::LightShapeFromString(shape, converted)) inout_light.SetShape(converted);
}

vela::LightType RecipeLight::lightType() const { return LightTypeExtensions::LightTypeFromString(type); }

std::string RecipeLight::GetInternalsString() const {
    // A recipe light has no cookie setting; the shadow entry shows whether it casts shadows
    // and at which resolution.
    const std::string shadow =
        useShadowMap ? fmt::format("on {0}", shadowMapResolution) : std::string("off");
    // The qualified call is needed, as an unqualified one would recurse. A shape appears as its
    // record name, not its text.
    return RecipeObject::GetInternalsString() + ", " +
           fmt::format("type:{0}, colour:{1}, range:{2}, spotAngle:{3}, shape:{4}, shadow:{5}, "
                       "cookie:{6}",
                       type.value_or(""), StringExtensions::ToShortString(colour), range, spotAngle,
                       shape ? RecipeLightShape::TypeFullName : std::string_view(), shadow, "");
}

std::string_view RecipeLight::GetTypeFullName() const {
    return "kilnworks.recipe.datatypes.RecipeLight";
}

}  // namespace kilnworks::recipe::datatypes
