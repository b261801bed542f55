/*
 * Answers lookups over the recipe's own lists and folds another recipe's content into them. The
 * animation, material and asset lookups walk their list from the front, treat an absent list as
 * holding nothing, step over null entries and give null when nothing matches. Merging relies on
 * the animation lookup to decide between extending an entry and appending one. Results are shared
 * references, so a change made through them shows in the recipe.
 */
#include "recipe/Recipe.h"

#include "common/StringExtensions.h"
#include "platform/io/TextCase.h"

namespace kilnworks::recipe {

using namespace datatypes;

Recipe::Recipe()
    : m_assetTable(std::make_shared<RecipeAssetTable>()),
      m_scene(std::make_shared<SceneDescription>()) {}

std::shared_ptr<RecipeObject> Recipe::GetRecipeObjectById(std::int32_t in_id) const {
    return sceneObjects ? sceneObjects->GetRecipeObjectById(in_id) : nullptr;
}

std::shared_ptr<RecipeAnimation> Recipe::GetAnimation(
    const std::optional<std::string>& in_animationName) const {
    if (!animations) return nullptr;
    for (const auto& animation : *animations) {
        if (animation && vela::EqualsIgnoringCase(animation->name, in_animationName)) return animation;
    }
    return nullptr;
}

std::shared_ptr<RecipeMaterial> Recipe::GetRecipeMaterial(const vela::Guid& in_materialGuid) const {
    if (!materials) return nullptr;
    for (const auto& material : *materials) {
        if (material &&
            common::extensions::StringExtensions::ToGuid(material->guid) == in_materialGuid) {
            return material;
        }
    }
    return nullptr;
}

std::shared_ptr<RecipeAsset> Recipe::GetAsset(const vela::Guid& in_assetGuid) const {
    if (!assets) return nullptr;
    // Unlike materials, assets are compared as text: the GUID is formatted once, and an entry
    // whose guid is in upper case does not match.
    const std::string text = in_assetGuid.ToString();
    for (const auto& asset : *assets) {
        if (asset && asset->guid && *asset->guid == text) return asset;
    }
    return nullptr;
}

Generator<std::shared_ptr<RecipeAsset>> Recipe::GetAllAssets(
    std::function<bool(const RecipeAsset&)> in_predicate) const {
    if (!in_predicate) throw std::invalid_argument("GetAllAssets needs a predicate.");
    // The list as it is when the iteration starts (a copy of the references).
    if (!assets) co_return;
    // The copy keeps the loop valid if the caller changes assets between two yields, and its
    // references keep the entries alive.
    const std::vector<std::shared_ptr<RecipeAsset>> taken = *assets;
    for (const auto& asset : taken) {
        if (asset && in_predicate(*asset)) co_yield asset;
    }
}

Generator<std::shared_ptr<RecipeAsset>> Recipe::GetAllVideoAssets() const {
    static const std::function<bool(const RecipeAsset&)> isVideo = [](const RecipeAsset& a) {
        return a.assetType && *a.assetType == "video";
    };
    return GetAllAssets(isVideo);
}

std::optional<std::string> Recipe::GetAssetFullPath(
    const std::optional<std::string>& in_assetPath) const {
    return m_assetTable->GetAssetFullPath(in_assetPath);
}

void Recipe::MergeFrom(const Recipe* in_other) {
    // Merging a recipe into itself would append its animations' targets a second time.
    if (!in_other || in_other == this) return;
    if (in_other->sceneObjects) {
        // The receiving lists must exist to take the objects.
        if (!sceneObjects) sceneObjects = std::make_shared<SceneObjects>();
        sceneObjects->MergeFrom(in_other->sceneObjects);
    }
    if (!in_other->animations) return;
    for (const auto& animation : *in_other->animations) {
        if (!animation) continue;
        // Searches the list as it grows, so a second animation of the same name in in_other
        // extends the one just taken over.
        const auto existing = GetAnimation(animation->name);
        if (existing) {
            if (!animation->targetObjects) continue;
            // After merging the same recipe twice, existing and animation can be one instance.
            // Inserting a vector's own range into itself would read through iterators that the
            // growth invalidates, hence the copy.
            const auto added = *animation->targetObjects;  // safe when both are one list
            if (!existing->targetObjects) existing->targetObjects.emplace();
            existing->targetObjects->insert(existing->targetObjects->end(), added.begin(),
                                            added.end());
        } else {
            if (!animations) animations.emplace();
            animations->push_back(animation);
        }
    }
}

}  // namespace kilnworks::recipe
