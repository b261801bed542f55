#pragma once
// Copies a recipe reflection probe's box and capture settings onto the probe of a node made
// from the probe template. Whatever the recipe does not set keeps the template's value.
#include <memory>

#include "platform/core/Node.h"
#include "platform/core/Ref.h"
#include "platform/render/ReflectionProbe.h"

namespace kilnworks::recipe::datatypes {
class RecipeReflectionProbe;
}
namespace kilnworks::viewer {
class RecipeLoaderComponent;
}
namespace kilnworks::viewer::scenecomponents {
class RecipeMaterialTable;
}

namespace kilnworks::viewer::extensions {

class RecipeReflectionProbeViewerExtensions_Common {
public:
    // Throws when the node has no reflection probe.
    static void InitProbes(const vela::Ref<vela::Node>& in_node,
                           const kilnworks::recipe::datatypes::RecipeReflectionProbe& in_recipeProbe,
                           const RecipeLoaderComponent& in_loaderComponent);
    static void InitProbe(const kilnworks::recipe::datatypes::RecipeReflectionProbe& in_recipeProbe,
                          vela::ReflectionProbe& inout_probe,
                          const std::shared_ptr<scenecomponents::RecipeMaterialTable>& in_materialTable);
};

}  // namespace kilnworks::viewer::extensions
