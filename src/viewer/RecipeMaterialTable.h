#pragma once
// The table that turns recipe materials into material instances and loads their textures.
// Until material instances are built, every request logs its own error and yields none, so a
// mesh slot that names a material stays empty.
#include <memory>
#include <optional>
#include <string>

#include "platform/core/Asset.h"
#include "platform/core/Guid.h"
#include "platform/render/Material.h"

namespace vela {
class Texture2D;
}
namespace kilnworks::recipe::datatypes {
class RecipeMaterial;
}

namespace kilnworks::viewer::scenecomponents {

struct RecipeMaterialInstanceBinding {
    std::optional<std::string> materialName;
    std::optional<std::string> materialInstanceGuid;
    bool isVideoMaterial = false;
    std::shared_ptr<vela::Material> materialInstance;
};

class RecipeMaterialTable : public vela::Asset {
public:
    RecipeMaterialTable() : vela::Asset("RecipeMaterialTable", "RecipeMaterialTable") {}

    std::shared_ptr<RecipeMaterialInstanceBinding> GetMaterialInstance(
        const std::shared_ptr<kilnworks::recipe::datatypes::RecipeMaterial>& in_recipeMaterial);
    std::shared_ptr<vela::Texture2D> FindTexture2DByGuid(const vela::Guid& in_textureGuid);
    // Drops the current recipe's instances and textures (none are kept yet).
    void Cleanup();
};

}  // namespace kilnworks::viewer::scenecomponents
