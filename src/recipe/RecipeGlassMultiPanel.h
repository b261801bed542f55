#pragma once
// Glass multi-panels: scene objects held by the recipe root (not by SceneObjects) whose
// faces the glass markers switch between.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "recipe/RecipeObject.h"

namespace kilnworks::recipe::datatypes {

class RecipeGlassPanel {
public:
    std::optional<std::string> faceId;       // matched exactly by the glass markers
    std::optional<std::string> faceTexture;  // GUID of the face's texture asset
    friend bool operator==(const RecipeGlassPanel&, const RecipeGlassPanel&) = default;
};

class RecipeGlassMultiPanel : public RecipeObject {
public:
    std::optional<std::vector<RecipeGlassPanel>> panels;
    std::optional<std::string> rendererMaterial;  // GUID of the recipe material showing faces
    std::int32_t applyToId = -1;                  // -1: none

    std::string_view GetTypeFullName() const override {
        return "kilnworks.recipe.datatypes.RecipeGlassMultiPanel";
    }
};

}  // namespace kilnworks::recipe::datatypes
