#pragma once
// The recipe's scene objects, in one list per kind.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "recipe/Generator.h"
#include "recipe/RecipeLight.h"
#include "recipe/RecipeObject.h"

namespace kilnworks::recipe::datatypes {

class SceneObjects {
public:
    template <class T>
    using List = std::optional<std::vector<std::shared_ptr<T>>>;

    List<RecipeObject> basicNodes;
    List<RecipeMesh> meshes;
    List<RecipeSkinnedMesh> skinnedMeshes;
    List<RecipeLight> lights;
    List<RecipeReflectionProbe> reflectionProbes;
    List<RecipePlanarReflectionProbe> planarReflectionProbes;
    List<RecipeCamera> cameras;
    List<RecipeReflectionProbeGeneric> genericReflectionProbes;

    // Lazy: cameras, lights, skinnedMeshes, meshes, reflectionProbes, planarReflectionProbes,
    // genericReflectionProbes, basicNodes; each list read when the walk reaches it.
    Generator<std::shared_ptr<RecipeObject>> EnumerateAllObjects() const;

    // The first object of EnumerateAllObjects with that id, or none.
    std::shared_ptr<RecipeObject> GetRecipeObjectById(std::int32_t in_id) const;

    // The list's elements in order; nothing when it is absent. Throws CollectionModifiedError
    // when the list's length changes during the walk.
    template <class T>
    static Generator<std::shared_ptr<T>> TryEnumerateList(const List<T>& in_list) {
        if (!in_list) co_return;
        const std::vector<std::shared_ptr<T>>& list = *in_list;
        const std::size_t count = list.size();
        for (std::size_t i = 0; i < count; ++i) {
            if (!in_list || list.size() != count) throw CollectionModifiedError();
            co_yield list[i];
        }
        if (!in_list || list.size() != count) throw CollectionModifiedError();
    }

    // Appends every object of in_other (the same instances) to the first of this collection's
    // lists, in enumeration order, whose kind it is. Nothing when in_other is absent.
    void MergeFrom(const SceneObjects* in_other);
    void MergeFrom(const std::shared_ptr<SceneObjects>& in_other) { MergeFrom(in_other.get()); }

private:
    // Appends the object when it is present and a T; creates the list if needed.
    template <class T>
    static bool TryAddToList(List<T>& inout_list, const std::shared_ptr<RecipeObject>& in_newItemObj) {
        auto item = std::dynamic_pointer_cast<T>(in_newItemObj);
        if (!item) return false;
        if (!inout_list) inout_list.emplace();
        inout_list->push_back(std::move(item));
        return true;
    }
};

}  // namespace kilnworks::recipe::datatypes
