#pragma once
// SkyboxOverride: publishes an authored cubemap as the global sky texture under "_SkyTex" and
// "_Cubemap", after every successful load and whenever the cubemap changes.
#include <array>
#include <memory>
#include <string_view>

#include "platform/core/Component.h"
#include "platform/core/Ref.h"

namespace vela {
class Cubemap;
}
namespace kilnworks::viewer {
class RecipeLoaderComponent;
}

class SkyboxOverride : public vela::ComponentT<SkyboxOverride> {
public:
    static constexpr std::array<std::string_view, 2> SKYBOX_NAMES{"_SkyTex", "_Cubemap"};

    vela::Ref<kilnworks::viewer::RecipeLoaderComponent> recipeLoader;
    std::shared_ptr<vela::Cubemap> skybox;
    std::shared_ptr<vela::Cubemap> lastSkybox;

    void RecipeLoader_OnRecipeLoaded(kilnworks::viewer::RecipeLoaderComponent& in_loader, bool in_success);
    void SetCubemap();

protected:
    void Start() override;
    void Update() override;
    void OnDestroy() override;
};
