#pragma once
// The authored table that turns recipe materials into material instances: a copy of the base
// material bound to the recipe material's name (or of the default material), with the recipe's
// parameters applied through property aliases and its textures loaded from the recipe's assets.
// It keeps the current recipe's instances and textures until Cleanup; base materials, built-in
// textures, the default material and the default texture are authored content and stay.
//
// resources/RecipeMaterialTable.json:
//   {"propertyNameAliases": [{"aliases": [name, ...]}],
//    "recipeMaterials": [{"materialName", "isVideoMaterial", "material": <material resource>}],
//    "defaultMaterial": <material resource>,
//    "BuiltInTextures": [{"path", "texture": TEXTURE}], "defaultTexture": TEXTURE}
//   TEXTURE = {"color": {"r","g","b","a"}, "size": pixels} (a solid square) or
//             {"file": <PNG or JPEG below the content folder>}
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Asset.h"
#include "platform/core/Guid.h"
#include "platform/render/Material.h"
#include "platform/render/Texture.h"
#include "recipe/RecipeMaterialParameters.h"

namespace kilnworks::viewer {
class AssetDecodeAhead;
}
namespace kilnworks::recipe {
class Recipe;
}
namespace kilnworks::recipe::datatypes {
class RecipeAsset;
class RecipeMaterial;
}  // namespace kilnworks::recipe::datatypes

namespace kilnworks::viewer::scenecomponents {

struct RecipeMaterialBinding {
    std::optional<std::string> materialName;  // matched exactly against the recipe material's name
    bool isVideoMaterial = false;             // instances show the glimpse's video
    std::shared_ptr<vela::Material> material;
};

// One recipe material's instance for the current recipe.
class RecipeMaterialInstanceBinding : public kilnworks::recipe::datatypes::IRecipeMaterialParameters {
public:
    std::optional<std::string> materialName;          // of the base binding it was made from
    std::optional<std::string> materialInstanceGuid;  // the recipe material's guid text as written
    bool isVideoMaterial = false;
    std::shared_ptr<vela::Material> materialInstance;  // none when the base binding has no material
    std::shared_ptr<kilnworks::recipe::datatypes::RecipeMaterialParameters> materialParameters;

    // An empty materialParameters when there is none.
    void InitParameters();
    // InitParameters, then set-or-replace (an unsupported kind throws NotSupportedError).
    void SetParameter(const kilnworks::recipe::datatypes::parameters::IRecipeParameter& in_param) override;
    // Textures, then floats, then vectors; nothing without materialParameters.
    kilnworks::recipe::datatypes::ParameterSequence EnumerateAllParameters() const override;
    // Drops materialParameters.
    void Clear() override;
};

struct RecipeTextureInstanceBinding {
    std::shared_ptr<kilnworks::recipe::datatypes::RecipeAsset> asset;
    std::shared_ptr<vela::Texture> texture;
};

struct BuiltInTextureBinding {
    std::optional<std::string> path;
    std::shared_ptr<vela::Texture> texture;
};

class RecipeMaterialTable : public vela::Asset {
public:
    static constexpr std::string_view ResourceName = "RecipeMaterialTable";

    // Groups of shader property names that stand for one another, in order of preference.
    struct PropertyAliases {
        std::vector<std::string> aliases;
    };

    RecipeMaterialTable() : vela::Asset("RecipeMaterialTable", "RecipeMaterialTable") {}

    // Authored (a missing list counts as empty; appending creates it).
    std::optional<std::vector<PropertyAliases>> propertyNameAliases;
    std::optional<std::vector<std::shared_ptr<RecipeMaterialBinding>>> recipeMaterials;
    std::optional<std::vector<BuiltInTextureBinding>> BuiltInTextures;
    std::shared_ptr<vela::Material> defaultMaterial;
    std::shared_ptr<vela::Texture> defaultTexture;

    // The current recipe's instances (read-only; filled by GetMaterialInstance).
    const std::optional<std::vector<std::shared_ptr<RecipeMaterialInstanceBinding>>>& RecipeInstanceMaterials() const {
        return m_recipeInstanceMaterials;
    }
    // The current recipe's loaded textures.
    const std::optional<std::vector<RecipeTextureInstanceBinding>>& RecipeInstanceTextures() const {
        return m_recipeInstanceTextures;
    }

    // The instance for a recipe material, made on first request: one per recipe material GUID
    // text per load. A recipe material without parameters, or with a parameter of an
    // unsupported kind, throws and nothing is kept.
    std::shared_ptr<RecipeMaterialInstanceBinding> GetMaterialInstance(
        const std::shared_ptr<kilnworks::recipe::datatypes::RecipeMaterial>& in_recipeMaterial);
    std::shared_ptr<RecipeMaterialBinding> FindMaterialBinding(const std::optional<std::string>& in_materialName) const;
    std::shared_ptr<RecipeMaterialInstanceBinding> FindMaterialInstanceBinding(
        const kilnworks::recipe::datatypes::RecipeMaterial& in_recipeMaterial) const;
    void AddMaterialBinding(std::shared_ptr<RecipeMaterialBinding> in_baseBinding);
    void AddMaterialInstanceBinding(std::shared_ptr<RecipeMaterialInstanceBinding> in_instanceBinding);
    void AddTextureInstanceBinding(RecipeTextureInstanceBinding in_newBinding);

    // The texture of the current recipe's asset with that GUID, loaded on first request;
    // failures are logged and not remembered.
    std::shared_ptr<vela::Texture> FindTextureByGuid(const vela::Guid& in_textureGuid);
    // FindTextureByGuid; a cubemap is refused with "Texture is not a Texture2D. {0}".
    std::shared_ptr<vela::Texture2D> FindTexture2DByGuid(const vela::Guid& in_textureGuid);

    // Calls in_applyCb once with the shader property that stands for in_recipeParamName: the
    // name itself, else the first name the material has in the first alias group listing it.
    void ApplyParameter(const vela::Material& in_mat, const std::optional<std::string>& in_recipeParamName,
                        const std::function<void(const std::string&)>& in_applyCb) const;

    // A downloaded URL asset, found by the file name part of in_path in the recipe's assets
    // folder.
    std::shared_ptr<vela::Texture> LoadTextureFromURL(const std::optional<std::string>& in_path,
                                                      const std::optional<std::string>& in_assetType);
    // The texture bound to that path; an unknown path is bound to defaultTexture from then on.
    std::shared_ptr<vela::Texture> GetBuiltInTexture(const std::optional<std::string>& in_path);
    // The recipe of the scene controller found in the scene; none with a logged error.
    std::shared_ptr<kilnworks::recipe::Recipe> GetRecipe() const;

    // Lets go of the current recipe's instances and textures; authored entries, including
    // those added at run time, stay.
    void Cleanup();

    // The content file (header). Unreadable or malformed: a logged error and nullptr; a base
    // material or texture that does not load is a logged error and is left empty.
    static std::shared_ptr<RecipeMaterialTable> LoadResource(const std::filesystem::path& in_path);

    // The decode-ahead of the build in progress (the loader sets it for the build only):
    // texture files take their pixels from it when it decoded them.
    void SetDecodeAhead(AssetDecodeAhead* in_decoded) { m_decodeAhead = in_decoded; }

private:
    AssetDecodeAhead* m_decodeAhead = nullptr;
    std::optional<std::vector<std::shared_ptr<RecipeMaterialInstanceBinding>>> m_recipeInstanceMaterials;
    std::optional<std::vector<RecipeTextureInstanceBinding>> m_recipeInstanceTextures;
};

}  // namespace kilnworks::viewer::scenecomponents
