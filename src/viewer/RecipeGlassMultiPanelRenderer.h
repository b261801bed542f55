#pragma once
// The component on a glass multi-panel's node that will show the panel's faces on its target
// mesh. For now it keeps its recipe record and reports that the faces are not built.
#include <memory>

#include "platform/core/Component.h"

namespace kilnworks::recipe::datatypes {
class RecipeGlassMultiPanel;
}

namespace kilnworks::viewer::scenecomponents {

class RecipeGlassMultiPanelRenderer
    : public vela::ComponentT<RecipeGlassMultiPanelRenderer> {
public:
    void Init(std::shared_ptr<kilnworks::recipe::datatypes::RecipeGlassMultiPanel> in_recipeObj);

    std::shared_ptr<kilnworks::recipe::datatypes::RecipeGlassMultiPanel> recipeObject;
};

}  // namespace kilnworks::viewer::scenecomponents
