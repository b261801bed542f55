/*
 * Builds the descriptive text of scene-object records. ToString joins two virtual calls, the
 * record name and the inner fields, so a derived kind overrides those parts and inherits the
 * layout. Overrides of the inner text put their base's text first, which keeps the common fields
 * at the front. Cameras and reflection probes replace the name only, so their own fields do not
 * appear.
 */
#include "recipe/RecipeObject.h"

#include <fmt/format.h>

#include "common/StringExtensions.h"

namespace kilnworks::recipe::datatypes {

using common::extensions::StringExtensions;

std::string RecipeObject::ToString() const {
    // Doubled braces are fmt's escape for literal ones, so a camera gives
    // "kilnworks.recipe.datatypes.RecipeCamera{ name:..., rotation:... }".
    return fmt::format("{0}{{ {1} }}", GetTypeFullName(), GetInternalsString());
}

std::string RecipeObject::GetInternalsString() const {
    // An absent name prints like an empty one. The layer and the enabled flag are left out.
    return fmt::format("name:{0}, id:{1}, parentId:{2}, position:{3}, scale:{4}, rotation:{5}",
                       name.value_or(""), id, parentId, StringExtensions::ToShortString(position),
                       StringExtensions::ToShortString(scale), StringExtensions::ToShortString(rotation));
}

std::string_view RecipeObject::GetTypeFullName() const {
    return "kilnworks.recipe.datatypes.RecipeObject";
}

std::string RecipeMeshBase::GetInternalsString() const {
    return RecipeObject::GetInternalsString() + ", " +
           fmt::format("meshAsset:{0}, mesh:{1}, materials:{2}", meshAsset.value_or(""),
                       mesh.value_or(""), StringExtensions::ToStringSafe(materials));
}

std::string_view RecipeMeshBase::GetTypeFullName() const {
    return "kilnworks.recipe.datatypes.RecipeMeshBase";
}

std::string_view RecipeMesh::GetTypeFullName() const {
    return "kilnworks.recipe.datatypes.RecipeMesh";
}

std::string RecipeSkinnedMesh::GetInternalsString() const {
    // Continues the chain: common fields, then mesh fields, then bones. The qualified call keeps
    // it from calling itself.
    return RecipeMeshBase::GetInternalsString() + ", " +
           fmt::format("rootBone:{0}, bones:{1}", rootBone, StringExtensions::ToStringSafe(bones));
}

std::string_view RecipeSkinnedMesh::GetTypeFullName() const {
    return "kilnworks.recipe.datatypes.RecipeSkinnedMesh";
}

std::string_view RecipeCamera::GetTypeFullName() const {
    return "kilnworks.recipe.datatypes.RecipeCamera";
}

std::string_view RecipeReflectionProbe::GetTypeFullName() const {
    return "kilnworks.recipe.datatypes.RecipeReflectionProbe";
}

std::string_view RecipePlanarReflectionProbe::GetTypeFullName() const {
    return "kilnworks.recipe.datatypes.RecipePlanarReflectionProbe";
}

std::string_view RecipeReflectionProbeGeneric::GetTypeFullName() const {
    return "kilnworks.recipe.datatypes.RecipeReflectionProbeGeneric";
}

}  // namespace kilnworks::recipe::datatypes
