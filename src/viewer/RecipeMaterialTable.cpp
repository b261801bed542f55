/*
 * Turns recipe materials and texture guids into engine materials and textures, keeping one result
 * per guid until Cleanup. LoadResource fills the lasting part from a content file: base materials,
 * property aliases, built-in textures and defaults. GetMaterialInstance then copies a base
 * material, records the recipe's parameters and writes them into the copy, fetching textures
 * through FindTextureByGuid, which picks a loader by the asset's storage type. That lookup gets
 * the recipe from the controller in the active scene, so one has to exist there before textures
 * are asked for.
 */
#include "viewer/RecipeMaterialTable.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "common/StringExtensions.h"
#include "platform/core/Log.h"
#include "platform/core/Resources.h"
#include "platform/core/Scene.h"
#include "platform/io/JsonMathRecords.h"
#include "platform/io/JsonRecord.h"
#include "recipe/Recipe.h"
#include "recipe/RecipeAsset.h"
#include "recipe/RecipeMaterial.h"
#include "viewer/ContentRecordFile.h"
#include "viewer/RecipeAssetFileGuard.h"
#include "viewer/RecipeSceneController.h"
#include "viewer/RuntimeTextureLoader.h"

namespace kilnworks::viewer::scenecomponents {
namespace {

using kilnworks::common::extensions::StringExtensions;
using kilnworks::recipe::datatypes::IRecipeParametersUtils;
using kilnworks::recipe::datatypes::ParameterSequence;
using kilnworks::recipe::datatypes::RecipeAsset;
using kilnworks::recipe::datatypes::RecipeAssetStorageType;
using kilnworks::recipe::datatypes::RecipeMaterial;
using kilnworks::recipe::datatypes::RecipeMaterialParameters;

// Built-in textures bigger than this are an authoring mistake, not a use.
constexpr int MaxSolidTextureSize = 256;

// Describes either an image file or a solid square. When file is set, color and size are ignored;
// when it is not, the defaults give a white square of 4 by 4 pixels.
struct TextureRecord {
    std::optional<std::string> name;
    std::shared_ptr<vela::Color> color;
    int size = 4;
    std::optional<std::string> file;
};

struct BuiltInTextureRecord {
    std::optional<std::string> path;
    std::shared_ptr<TextureRecord> texture;
};

// Here material is the name of a resource, which LoadResource resolves; materialName is the
// recipe-side name it is matched against.
struct MaterialBindingRecord {
    std::optional<std::string> materialName;
    bool isVideoMaterial = false;
    std::optional<std::string> material;
};

// One group of property names that stand in for each other; their order is the order in which
// ApplyParameter tries them.
struct AliasesRecord {
    std::optional<std::vector<std::string>> aliases;
};

// Optional members keep a key that is absent apart from one that is present but empty, and
// LoadResource carries that difference over into the table.
struct TableRecord {
    std::optional<std::vector<AliasesRecord>> propertyNameAliases;
    std::optional<std::vector<MaterialBindingRecord>> recipeMaterials;
    std::optional<std::string> defaultMaterial;
    std::optional<std::vector<BuiltInTextureRecord>> BuiltInTextures;
    std::shared_ptr<TextureRecord> defaultTexture;
};

}  // namespace
}  // namespace kilnworks::viewer::scenecomponents

namespace vsc = kilnworks::viewer::scenecomponents;

// These specializations have to stand outside the viewer namespaces and ahead of LoadResource,
// whose read of a TableRecord uses them. The quoted keys are the content file's spelling: a C++
// member can be renamed freely, but changing a key cuts off existing files.
template <>
struct vela::JsonRecordOf<vsc::TextureRecord> {
    static constexpr std::string_view Name = "Texture";
    template <class T>
    static void Describe(vela::JsonFields<T>& f) {
        f.Field("name", &vsc::TextureRecord::name);
        f.Field("color", &vsc::TextureRecord::color);
        f.Field("size", &vsc::TextureRecord::size);
        f.Field("file", &vsc::TextureRecord::file);
    }
};
template <>
struct vela::JsonRecordOf<vsc::BuiltInTextureRecord> {
    static constexpr std::string_view Name = "BuiltInTextureBinding";
    template <class T>
    static void Describe(vela::JsonFields<T>& f) {
        f.Field("path", &vsc::BuiltInTextureRecord::path);
        f.Field("texture", &vsc::BuiltInTextureRecord::texture);
    }
};
template <>
struct vela::JsonRecordOf<vsc::MaterialBindingRecord> {
    static constexpr std::string_view Name = "RecipeMaterialBinding";
    template <class T>
    static void Describe(vela::JsonFields<T>& f) {
        f.Field("materialName", &vsc::MaterialBindingRecord::materialName);
        f.Field("isVideoMaterial", &vsc::MaterialBindingRecord::isVideoMaterial);
        f.Field("material", &vsc::MaterialBindingRecord::material);
    }
};
template <>
struct vela::JsonRecordOf<vsc::AliasesRecord> {
    static constexpr std::string_view Name = "PropertyAliases";
    template <class T>
    static void Describe(vela::JsonFields<T>& f) {
        f.Field("aliases", &vsc::AliasesRecord::aliases);
    }
};
template <>
struct vela::JsonRecordOf<vsc::TableRecord> {
    static constexpr std::string_view Name = "RecipeMaterialTable";
    template <class T>
    static void Describe(vela::JsonFields<T>& f) {
        f.Field("propertyNameAliases", &vsc::TableRecord::propertyNameAliases);
        f.Field("recipeMaterials", &vsc::TableRecord::recipeMaterials);
        f.Field("defaultMaterial", &vsc::TableRecord::defaultMaterial);
        f.Field("BuiltInTextures", &vsc::TableRecord::BuiltInTextures);
        f.Field("defaultTexture", &vsc::TableRecord::defaultTexture);
    }
};

namespace kilnworks::viewer::scenecomponents {
namespace {

std::string StorageTypeName(RecipeAssetStorageType in_type) {
    switch (in_type) {
        case RecipeAssetStorageType::File: return "File";
        case RecipeAssetStorageType::URL: return "URL";
        case RecipeAssetStorageType::Inline: return "Inline";
        case RecipeAssetStorageType::BuiltIn: return "BuiltIn";
    }
    // Reached by a value outside the cases above, which a cast from a number can produce; it is
    // then logged as that number.
    return std::to_string(static_cast<std::int32_t>(in_type));
}

// The part after the last path separator.
std::string FileNamePart(std::string_view in_path) {
    // Both separators count, so "textures\wood.png" and "textures/wood.png" both give "wood.png".
    // A path that ends in a separator gives an empty name.
    const std::size_t slash = in_path.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? in_path : in_path.substr(slash + 1));
}

std::uint8_t ToByte(float in_value) {
    // Clamping comes first because a color channel above 1 would not fit a byte: 1.5 becomes 255
    // instead of wrapping. In range the value is rounded, so 0.5 gives 127.5 and then 128.
    const float clamped = in_value < 0 ? 0 : (in_value > 1 ? 1 : in_value);
    return static_cast<std::uint8_t>(std::lround(clamped * 255.0f));
}

std::shared_ptr<vela::Texture> MakeAuthoredTexture(const TextureRecord& in_record, const std::string& in_name,
                                                   const std::filesystem::path& in_contentRoot) {
    // A file that is missing or does not decode yields null and a log line; it does not fall back
    // to the solid square.
    if (in_record.file) {
        std::ifstream in(in_contentRoot / *in_record.file, std::ios::binary);
        if (!in) {
            vela::Debug::LogErrorFormat("Built-in texture {0}: file not found: {1}", in_name, *in_record.file);
            return nullptr;
        }
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::shared_ptr<vela::Texture2D> texture = RuntimeTextureLoader::LoadTexture2D(bytes);
        if (!texture) {
            vela::Debug::LogErrorFormat("Built-in texture {0} does not decode: {1}", in_name, *in_record.file);
            return nullptr;
        }
        texture->SetName(in_name);
        return texture;
    }
    // Checked before size is squared below, which keeps the pixel count between 1 and 65536 and
    // the int product far from overflow.
    if (in_record.size < 1 || in_record.size > MaxSolidTextureSize) {
        vela::Debug::LogErrorFormat("Built-in texture {0}: size {1} is not within 1..{2}", in_name, in_record.size,
                                    MaxSolidTextureSize);
        return nullptr;
    }
    const vela::Color c = in_record.color ? *in_record.color : vela::Color::White();
    auto texture = vela::CreateAsset<vela::Texture2D>(in_record.size, in_record.size, in_name);
    const vela::Color32 pixel{ToByte(c.r), ToByte(c.g), ToByte(c.b), ToByte(c.a)};
    texture->SetPixels32(std::vector<vela::Color32>(static_cast<std::size_t>(in_record.size * in_record.size), pixel));
    texture->Apply();
    return texture;
}

}  // namespace

// ---- instance binding ----

void RecipeMaterialInstanceBinding::InitParameters() {
    // Created on first use, so a binding that never received a parameter keeps a null collection,
    // which GetMaterialInstance tests for.
    if (!materialParameters) materialParameters = std::make_shared<RecipeMaterialParameters>();
}

void RecipeMaterialInstanceBinding::SetParameter(const kilnworks::recipe::datatypes::parameters::IRecipeParameter& in_param) {
    InitParameters();
    materialParameters->SetParameter(in_param);
}

ParameterSequence RecipeMaterialInstanceBinding::EnumerateAllParameters() const {
    // The collection is held for the whole iteration, so a Clear meanwhile cannot free it.
    const std::shared_ptr<RecipeMaterialParameters> parameters = materialParameters;
    // A binding without parameters gives an empty sequence, so callers can loop without a check.
    if (!parameters) co_return;
    for (auto p : parameters->EnumerateAllParameters()) co_yield p;
}

// Drops the recorded parameters only: materialInstance keeps the values already written into it. A
// later SetParameter starts a new collection.
void RecipeMaterialInstanceBinding::Clear() { materialParameters = nullptr; }

// ---- table ----

std::shared_ptr<RecipeMaterialBinding> RecipeMaterialTable::FindMaterialBinding(
    const std::optional<std::string>& in_materialName) const {
    if (!recipeMaterials) return nullptr;
    // The first match wins. Names are optional on both sides, so a recipe material without a name
    // matches a binding without one.
    for (const auto& binding : *recipeMaterials)
        if (binding && binding->materialName == in_materialName) return binding;
    return nullptr;
}

std::shared_ptr<RecipeMaterialInstanceBinding> RecipeMaterialTable::FindMaterialInstanceBinding(
    const RecipeMaterial& in_recipeMaterial) const {
    if (!m_recipeInstanceMaterials) return nullptr;
    // Matched by guid and not by name, so two recipe materials that share a name still get
    // separate instances.
    for (const auto& binding : *m_recipeInstanceMaterials)
        if (binding && binding->materialInstanceGuid == in_recipeMaterial.guid) return binding;
    return nullptr;
}

void RecipeMaterialTable::AddMaterialBinding(std::shared_ptr<RecipeMaterialBinding> in_baseBinding) {
    if (!recipeMaterials) recipeMaterials.emplace();
    recipeMaterials->push_back(std::move(in_baseBinding));
}

void RecipeMaterialTable::AddMaterialInstanceBinding(std::shared_ptr<RecipeMaterialInstanceBinding> in_instanceBinding) {
    if (!m_recipeInstanceMaterials) m_recipeInstanceMaterials.emplace();
    m_recipeInstanceMaterials->push_back(std::move(in_instanceBinding));
}

void RecipeMaterialTable::AddTextureInstanceBinding(RecipeTextureInstanceBinding in_newBinding) {
    if (!m_recipeInstanceTextures) m_recipeInstanceTextures.emplace();
    m_recipeInstanceTextures->push_back(std::move(in_newBinding));
}

std::shared_ptr<RecipeMaterialInstanceBinding> RecipeMaterialTable::GetMaterialInstance(
    const std::shared_ptr<RecipeMaterial>& in_recipeMaterial) {
    // Finds or builds the one instance for this guid. A repeated call returns the stored binding
    // as it is, so changes made to the recipe material in between take effect only after Cleanup.
    if (!in_recipeMaterial) throw std::invalid_argument("GetMaterialInstance: no recipe material");
    const RecipeMaterial& recipeMaterial = *in_recipeMaterial;
    if (auto found = FindMaterialInstanceBinding(recipeMaterial)) return found;

    std::shared_ptr<RecipeMaterialBinding> baseBinding = FindMaterialBinding(recipeMaterial.name);
    if (!baseBinding) {
        // An unknown name gets a base binding to the default material. It goes into
        // recipeMaterials, which Cleanup does not clear, so later recipes using the same name find
        // it too.
        baseBinding = std::make_shared<RecipeMaterialBinding>();
        baseBinding->materialName = recipeMaterial.name;
        baseBinding->material = defaultMaterial;
        AddMaterialBinding(baseBinding);
    }

    // Filled locally and added to the table only at the exits below, so an exception on the way
    // leaves no half-filled instance to be found by guid.
    auto instanceBinding = std::make_shared<RecipeMaterialInstanceBinding>();
    instanceBinding->materialName = baseBinding->materialName;
    instanceBinding->materialInstanceGuid = recipeMaterial.guid;
    instanceBinding->isVideoMaterial = baseBinding->isVideoMaterial;
    // Throws for a material without parameters or with an unsupported kind: nothing is kept.
    for (const auto& parameter : IRecipeParametersUtils::EnumerateAllParameters(recipeMaterial))
        if (parameter) instanceBinding->SetParameter(*parameter);

    // Without a base material the binding still holds the parameters and is stored, but
    // materialInstance stays null; callers have to allow for that.
    if (!baseBinding->material) {
        AddMaterialInstanceBinding(instanceBinding);
        return instanceBinding;
    }
    // A copy is needed because the parameters below are written into it; on the base material they
    // would show in every other instance made from it.
    std::shared_ptr<vela::Material> instance = vela::Material::CreateCopy(*baseBinding->material);
    // Named as the recipe names it; the base material's name stays on its shader's side.
    instance->SetName(recipeMaterial.name.value_or(baseBinding->material->Name()));
    instanceBinding->materialInstance = instance;

    const std::shared_ptr<RecipeMaterialParameters> parameters = instanceBinding->materialParameters;
    // Null when the recipe material listed no parameters: the plain copy is then the result.
    if (!parameters) {
        AddMaterialInstanceBinding(instanceBinding);
        return instanceBinding;
    }
    for (const auto& texture : parameters->EnumerateParametersTexture()) {
        // The parameter holds the texture's guid as text. The texture is loaded before the
        // property is looked up, and a failed load still reaches SetTexture, as null.
        const vela::Guid guid = StringExtensions::ToGuid(texture->value);
        std::shared_ptr<vela::Texture> loaded = FindTextureByGuid(guid);
        ApplyParameter(*instance, texture->name,
                       [&](const std::string& in_property) { instance->SetTexture(in_property, loaded); });
    }
    // ApplyParameter runs its callback before it returns, so capturing the loop variable by
    // reference is enough here and below.
    for (const auto& value : parameters->EnumerateParametersFloat())
        ApplyParameter(*instance, value->name,
                       [&](const std::string& in_property) { instance->SetFloat(in_property, value->value); });
    for (const auto& value : parameters->EnumerateParametersVector4())
        ApplyParameter(*instance, value->name,
                       [&](const std::string& in_property) { instance->SetVector(in_property, value->value); });
    AddMaterialInstanceBinding(instanceBinding);
    return instanceBinding;
}

void RecipeMaterialTable::ApplyParameter(const vela::Material& in_mat, const std::optional<std::string>& in_recipeParamName,
                                         const std::function<void(const std::string&)>& in_applyCb) const {
    if (!in_recipeParamName) return;
    const std::string& name = *in_recipeParamName;
    // The recipe's own name is tried first and aliases only after it. For a group "_BaseMap",
    // "_MainTex" and a material that has just "_BaseMap", the parameter "_MainTex" fails here, is
    // found in the group and is applied to "_BaseMap". A name that leads to no property is dropped
    // without a log line.
    if (in_mat.HasProperty(name)) {
        in_applyCb(name);
        return;
    }
    if (!propertyNameAliases) return;
    for (const auto& group : *propertyNameAliases) {
        bool listed = false;
        // The whole group is searched before any alias is tried, because the name may stand behind
        // the alias that fits.
        for (const auto& alias : group.aliases)
            if (alias == name) listed = true;
        if (!listed) continue;
        // Only the first group that lists the name is tried.
        for (const auto& alias : group.aliases) {
            if (in_mat.HasProperty(alias)) {
                in_applyCb(alias);
                return;
            }
        }
        return;
    }
}

std::shared_ptr<kilnworks::recipe::Recipe> RecipeMaterialTable::GetRecipe() const {
    // The table has no link to its loader, so the recipe is reached through the active scene. The
    // result can be null even with a controller, when that has no recipe.
    vela::Ref<RecipeSceneController> controller = vela::Scene::Active().FindObjectOfType<RecipeSceneController>(true);
    if (!controller) {
        vela::Debug::LogError("No RecipeSceneController found. Cannot find recipe.");
        return nullptr;
    }
    return controller->Recipe();
}

// Returns the stored texture or loads and stores it. Only successes are stored, so a texture that
// failed is tried, and logged, again at each request.
std::shared_ptr<vela::Texture> RecipeMaterialTable::FindTextureByGuid(const vela::Guid& in_textureGuid) {
    const std::string guidText = in_textureGuid.ToString();
    if (m_recipeInstanceTextures) {
        // Compared as text, so a hit needs the asset's guid to be spelled exactly as ToString
        // writes it.
        for (const auto& binding : *m_recipeInstanceTextures)
            if (binding.asset && binding.asset->guid == guidText) return binding.texture;
    }
    std::shared_ptr<kilnworks::recipe::Recipe> recipe = GetRecipe();
    // A missing recipe and a guid the recipe does not know end the same way, in the error below.
    std::shared_ptr<RecipeAsset> asset = recipe ? recipe->GetAsset(in_textureGuid) : nullptr;
    if (!asset) {
        vela::Debug::LogErrorFormat("Texture not found for Guid: {0}", guidText);
        return nullptr;
    }

    std::shared_ptr<vela::Texture> texture;
    std::string textureName;
    // Shared by the Inline case and the default case. Leaving early on bad data keeps texture
    // null, which the check after the switch turns into the common failure. An asset without
    // rawData hands the loader an empty buffer.
    auto loadInline = [&] {
        std::vector<std::uint8_t> bytes;
        if (asset->rawData) {
            try {
                bytes = StringExtensions::DecodeBase64StringToBytes(*asset->rawData);
            } catch (const std::exception& e) {
                // Bad data fails this texture, not the whole scene.
                vela::Debug::LogErrorFormat("Inline texture data does not decode: {0} ({1})", guidText, e.what());
                return;
            }
        }
        texture = RuntimeTextureLoader::LoadTexture(bytes, asset->assetType);
        textureName = "inline:" + guidText;
    };
    switch (asset->storageType) {
        case RecipeAssetStorageType::File: {
            // The recipe cannot be null here, since the asset was obtained from it.
            const std::optional<std::string> fullPath = RecipeAssetFileGuard::GetAssetFullPath(recipe->AssetTable(), *asset);
            // A refused path has logged why; an absent one gets the loader's own warning.
            if (fullPath || !asset->path || asset->path->empty()) texture = RuntimeTextureLoader::LoadPNG(fullPath, asset->assetType, m_decodeAhead);
            textureName = FileNamePart(asset->path.value_or(""));
            break;
        }
        case RecipeAssetStorageType::URL:
            texture = LoadTextureFromURL(asset->path, asset->assetType);
            textureName = FileNamePart(asset->path.value_or(""));
            break;
        case RecipeAssetStorageType::BuiltIn:
            // Authored content keeps its own name (its path).
            texture = GetBuiltInTexture(asset->path);
            break;
        case RecipeAssetStorageType::Inline:
            loadInline();
            break;
        // Catches storage values without a case of their own; they are logged as a number and read
        // as inline data.
        default:
            vela::Debug::LogErrorFormat("Unhandled texture asset storageType: {0}, defaulting to Inline.",
                                        static_cast<std::int32_t>(asset->storageType));
            loadInline();
            break;
    }

    if (!texture) {
        vela::Debug::LogErrorFormat("Texture failed to load for Guid: {0}. Storage type: {1}, Path: {2}", guidText,
                                    StorageTypeName(asset->storageType), asset->path.value_or(""));
        return nullptr;
    }
    // The name stays empty for built-in textures, which are shared between recipes and so must not
    // be renamed for one of them.
    if (!textureName.empty()) texture->SetName(textureName);
    // The asset is stored along with the texture because its guid is the key of the search at the
    // top.
    AddTextureInstanceBinding({asset, texture});
    return texture;
}

std::shared_ptr<vela::Texture2D> RecipeMaterialTable::FindTexture2DByGuid(const vela::Guid& in_textureGuid) {
    std::shared_ptr<vela::Texture> texture = FindTextureByGuid(in_textureGuid);
    // The failure has already been logged by FindTextureByGuid, so only a wrong texture type adds
    // a message here.
    if (!texture) return nullptr;
    auto texture2D = std::dynamic_pointer_cast<vela::Texture2D>(texture);
    if (!texture2D) vela::Debug::LogErrorFormat("Texture is not a Texture2D. {0}", in_textureGuid.ToString());
    return texture2D;
}

std::shared_ptr<vela::Texture> RecipeMaterialTable::LoadTextureFromURL(const std::optional<std::string>& in_path,
                                                                       const std::optional<std::string>& in_assetType) {
    std::shared_ptr<kilnworks::recipe::Recipe> recipe = GetRecipe();
    if (!recipe) return nullptr;
    // Nothing is downloaded: only the last part of the URL is used, as a file name to look for
    // locally. A path ending in "/maps/wood.png" asks for "wood.png".
    const std::optional<std::string> fileName =
        in_path ? std::optional<std::string>(FileNamePart(*in_path)) : std::nullopt;
    const std::optional<std::string> fullPath = RecipeAssetFileGuard::GetAssetFullPath(recipe->AssetTable(), fileName, in_path.value_or(""));
    // An absent or empty name goes on to LoadPNG without a path instead, the same split as in the
    // File case.
    if (!fullPath && fileName && !fileName->empty()) return nullptr;  // refused, logged
    return RuntimeTextureLoader::LoadPNG(fullPath, in_assetType, m_decodeAhead);
}

std::shared_ptr<vela::Texture> RecipeMaterialTable::GetBuiltInTexture(const std::optional<std::string>& in_path) {
    if (BuiltInTextures) {
        // An entry whose own texture failed to load returns null here and not the default; the
        // default is only for paths that have no entry.
        for (const auto& binding : *BuiltInTextures)
            if (binding.path == in_path) return binding.texture;
    }
    if (!BuiltInTextures) BuiltInTextures.emplace();
    // The unknown path is recorded with the default texture of this moment. The entry outlives
    // Cleanup, so setting another defaultTexture later does not change it.
    BuiltInTextures->push_back({in_path, defaultTexture});
    return defaultTexture;
}

// Empties only what belongs to the loaded recipe. Base bindings, built-in textures and defaults
// stay for the next one. Objects still referenced elsewhere live on, but the table will no longer
// find them.
void RecipeMaterialTable::Cleanup() {
    if (m_recipeInstanceMaterials) m_recipeInstanceMaterials->clear();
    if (m_recipeInstanceTextures) m_recipeInstanceTextures->clear();
}

std::shared_ptr<RecipeMaterialTable> RecipeMaterialTable::LoadResource(const std::filesystem::path& in_path) {
    std::optional<TableRecord> record = content::ReadContentRecord<TableRecord>(in_path);
    // Only an unreadable record gives no table. Single materials or textures that fail are logged
    // and left null, and the rest of the table is still built.
    if (!record) return nullptr;
    // Content files sit under the content root (resources/ is one level below it).
    const std::filesystem::path contentRoot = in_path.parent_path().parent_path();
    auto table = vela::CreateAsset<RecipeMaterialTable>();

    if (record->propertyNameAliases) {
        table->propertyNameAliases.emplace();
        // A group without an alias list becomes an empty group, which matches no name and keeps
        // the order of the others.
        for (const auto& group : *record->propertyNameAliases)
            table->propertyNameAliases->push_back({group.aliases.value_or(std::vector<std::string>{})});
    }
    auto loadMaterial = [](const std::optional<std::string>& in_name) -> std::shared_ptr<vela::Material> {
        // An absent name means that no material was wanted and is not logged; a name that does not
        // resolve is.
        if (!in_name) return nullptr;
        std::shared_ptr<vela::Material> material = vela::Resources::Load<vela::Material>(*in_name);
        if (!material) vela::Debug::LogErrorFormat("Viewer content not found: material {0}", *in_name);
        return material;
    };
    if (record->recipeMaterials) {
        for (const auto& authored : *record->recipeMaterials) {
            auto binding = std::make_shared<RecipeMaterialBinding>();
            binding->materialName = authored.materialName;
            binding->isVideoMaterial = authored.isVideoMaterial;
            // A null material stays in the binding. GetMaterialInstance still matches it by name
            // and does not turn to the default, so such a recipe material gets no
            // materialInstance.
            binding->material = loadMaterial(authored.material);
            table->AddMaterialBinding(std::move(binding));
        }
    }
    table->defaultMaterial = loadMaterial(record->defaultMaterial);

    if (record->BuiltInTextures) {
        table->BuiltInTextures.emplace();
        for (const auto& authored : *record->BuiltInTextures) {
            // Added even when no texture is described or it fails to load, so the authored path
            // keeps an entry of its own.
            BuiltInTextureBinding binding{authored.path, nullptr};
            if (authored.texture)
                binding.texture = MakeAuthoredTexture(*authored.texture, authored.path.value_or(""), contentRoot);
            table->BuiltInTextures->push_back(std::move(binding));
        }
    }
    if (record->defaultTexture)
        table->defaultTexture = MakeAuthoredTexture(
            *record->defaultTexture, record->defaultTexture->name.value_or("DefaultTexture"), contentRoot);
    return table;
}

}  // namespace kilnworks::viewer::scenecomponents
