#include "viewer/RecipeMaterialTable.h"

#include "platform/core/Log.h"
#include "recipe/Recipe.h"

namespace kilnworks::viewer::scenecomponents {

std::shared_ptr<RecipeMaterialInstanceBinding> RecipeMaterialTable::GetMaterialInstance(
    const std::shared_ptr<kilnworks::recipe::datatypes::RecipeMaterial>& in_recipeMaterial) {
    vela::Debug::LogErrorFormat("Material instances are not built yet: {0} ({1})",
                                in_recipeMaterial && in_recipeMaterial->name ? *in_recipeMaterial->name : "",
                                in_recipeMaterial && in_recipeMaterial->guid ? *in_recipeMaterial->guid : "");
    return nullptr;
}

std::shared_ptr<vela::Texture2D> RecipeMaterialTable::FindTexture2DByGuid(const vela::Guid& in_textureGuid) {
    vela::Debug::LogErrorFormat("Textures are not loaded yet: {0}", in_textureGuid);
    return nullptr;
}

void RecipeMaterialTable::Cleanup() {}

}  // namespace kilnworks::viewer::scenecomponents
