#pragma once
// The recipe document: scene objects, materials, animations, glass multi-panels, assets and
// the post-process selection, with the lookups and the merge of a renderer-data recipe.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Guid.h"
#include "recipe/Generator.h"
#include "recipe/RecipeAnimation.h"
#include "recipe/RecipeAsset.h"
#include "recipe/RecipeGlassMultiPanel.h"
#include "recipe/RecipeMaterial.h"
#include "recipe/SceneObjects.h"

namespace kilnworks::recipe {

class Recipe {
public:
    static constexpr std::string_view RendererDataFileName = "rendererData.json";
    static constexpr std::string_view RendererDataFileNameSuffixFormat = "rendererData{0}.json";

    std::int32_t version = 0;  // a RecipeVersion number; informational only
    std::shared_ptr<datatypes::SceneObjects> sceneObjects;
    std::optional<std::vector<std::shared_ptr<datatypes::RecipeMaterial>>> materials;
    std::optional<std::vector<std::shared_ptr<datatypes::RecipeAnimation>>> animations;
    std::optional<std::vector<std::shared_ptr<datatypes::RecipeGlassMultiPanel>>> glassMultiPanels;
    std::optional<std::vector<std::shared_ptr<datatypes::RecipeAsset>>> assets;
    std::shared_ptr<datatypes::RecipePostProcess> postProcess;

    // Creates the asset table (base path "") and the scene description.
    Recipe();

    datatypes::RecipeAssetTable& AssetTable() { return *m_assetTable; }
    const datatypes::RecipeAssetTable& AssetTable() const { return *m_assetTable; }
    const datatypes::SceneDescription& Scene() const { return *m_scene; }
    // The recipe file's name with extension, set by the loader; absent for text alone.
    const std::optional<std::string>& Name() const { return m_name; }
    void SetName(std::optional<std::string> in_name) { m_name = std::move(in_name); }

    std::shared_ptr<datatypes::RecipeObject> GetRecipeObjectById(std::int32_t in_id) const;
    // The first animation whose name equals in_animationName ignoring letter case.
    std::shared_ptr<datatypes::RecipeAnimation> GetAnimation(
        const std::optional<std::string>& in_animationName) const;
    // The first material whose guid text parses to in_materialGuid (an unparsable text
    // counts as the all-zero GUID).
    std::shared_ptr<datatypes::RecipeMaterial> GetRecipeMaterial(const vela::Guid& in_materialGuid) const;

    // The first asset whose guid text is exactly the lower-case hyphenated form.
    std::shared_ptr<datatypes::RecipeAsset> GetAsset(const vela::Guid& in_assetGuid) const;
    // Lazy; the assets list is taken when the iteration starts.
    Generator<std::shared_ptr<datatypes::RecipeAsset>> GetAllAssets(
        std::function<bool(const datatypes::RecipeAsset&)> in_predicate) const;
    // Assets whose assetType is exactly "video".
    Generator<std::shared_ptr<datatypes::RecipeAsset>> GetAllVideoAssets() const;
    std::optional<std::string> GetAssetFullPath(const std::optional<std::string>& in_assetPath) const;

    // Takes in the other recipe's scene objects and animations (the same instances): an
    // animation whose name is already here only adds its targets. Nothing else is merged.
    void MergeFrom(const Recipe* in_other);
    void MergeFrom(const std::shared_ptr<Recipe>& in_other) { MergeFrom(in_other.get()); }

private:
    std::shared_ptr<datatypes::RecipeAssetTable> m_assetTable;
    std::shared_ptr<datatypes::SceneDescription> m_scene;
    std::optional<std::string> m_name;
};

}  // namespace kilnworks::recipe
