#include "recipe/RecipeLight.h"

#include <fmt/format.h>

#include "recipe/RecipeTexts.h"

namespace kilnworks::recipe::datatypes {

std::string RecipeLight::GetInternalsString() const {
    // A recipe light has no cookie setting; the shadow entry shows whether it casts shadows
    // and at which resolution.
    const std::string shadow =
        useShadowMap ? fmt::format("on {0}", shadowMapResolution) : std::string("off");
    return RecipeObject::GetInternalsString() + ", " +
           fmt::format("type:{0}, colour:{1}, range:{2}, spotAngle:{3}, shape:{4}, shadow:{5}, "
                       "cookie:{6}",
                       type.value_or(""), texts::ShortString(colour), range, spotAngle,
                       shape ? RecipeLightShape::TypeFullName : std::string_view(), shadow, "");
}

std::string_view RecipeLight::GetTypeFullName() const {
    return "kilnworks.recipe.datatypes.RecipeLight";
}

}  // namespace kilnworks::recipe::datatypes
