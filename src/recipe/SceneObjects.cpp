/*
 * Walks, searches and merges the per-kind object lists. Lookup and merge both build on the one
 * enumeration, so its order decides their results too.
 */
#include "recipe/SceneObjects.h"

namespace kilnworks::recipe::datatypes {

Generator<std::shared_ptr<RecipeObject>> SceneObjects::EnumerateAllObjects() const {
    // Not the field order: the kind order decides which of two equal ids is found.
    for (auto o : TryEnumerateList(cameras)) co_yield o;
    for (auto o : TryEnumerateList(lights)) co_yield o;
    for (auto o : TryEnumerateList(skinnedMeshes)) co_yield o;
    for (auto o : TryEnumerateList(meshes)) co_yield o;
    for (auto o : TryEnumerateList(reflectionProbes)) co_yield o;
    for (auto o : TryEnumerateList(planarReflectionProbes)) co_yield o;
    for (auto o : TryEnumerateList(genericReflectionProbes)) co_yield o;
    for (auto o : TryEnumerateList(basicNodes)) co_yield o;
}

std::shared_ptr<RecipeObject> SceneObjects::GetRecipeObjectById(std::int32_t in_id) const {
    for (const auto& o : EnumerateAllObjects()) {
        // Absent entries are skipped. If a camera and a mesh both have id 7, the camera is
        // returned.
        if (o && o->id == in_id) return o;
    }
    return nullptr;
}

void SceneObjects::MergeFrom(const SceneObjects* in_other) {
    if (!in_other) return;
    // Merging a collection into itself would walk lists while they grow.
    std::vector<std::shared_ptr<RecipeObject>> incoming;
    // The snapshot is complete before the first append, so merging a collection of 2 objects into
    // itself ends with 4; duplicates are not filtered.
    for (const auto& o : in_other->EnumerateAllObjects()) incoming.push_back(o);
    // The chain stops at the first list that accepts the object. basicNodes must stay last, since
    // every present object is a RecipeObject; absent ones fail all the casts and are dropped.
    for (const auto& o : incoming) {
        (void)(TryAddToList(cameras, o) || TryAddToList(lights, o) ||
               TryAddToList(skinnedMeshes, o) || TryAddToList(meshes, o) ||
               TryAddToList(reflectionProbes, o) || TryAddToList(planarReflectionProbes, o) ||
               TryAddToList(genericReflectionProbes, o) || TryAddToList(basicNodes, o));
    }
}

}  // namespace kilnworks::recipe::datatypes
