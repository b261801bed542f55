#pragma once
// Copies a recipe light's settings onto the light of a node made from the light template.
// Whatever the recipe does not set keeps the template's value.
#include <memory>

#include "platform/core/Node.h"
#include "platform/core/Ref.h"
#include "platform/render/Light.h"

namespace kilnworks::recipe::datatypes {
class RecipeLight;
}
namespace kilnworks::viewer {
class RecipeLoaderComponent;
}
namespace kilnworks::viewer::scenecomponents {
class RecipeMaterialTable;
}

namespace kilnworks::viewer::extensions {

class RecipeLightViewerExtensions_Common {
public:
    // Throws when the node has no light (a template without one cannot receive the settings).
    static void InitLights(const vela::Ref<vela::Node>& in_node,
                           const kilnworks::recipe::datatypes::RecipeLight& in_recipeLight,
                           const RecipeLoaderComponent& in_loaderComponent);
    static void InitLight(const kilnworks::recipe::datatypes::RecipeLight& in_recipeLight,
                          vela::Light& inout_light,
                          const std::shared_ptr<scenecomponents::RecipeMaterialTable>& in_materialTable);
};

}  // namespace kilnworks::viewer::extensions
