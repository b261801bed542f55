/*
 * Connects recipe objects with their scene nodes and finds a binding by the id of either side. The
 * public list of bindings is the real data; two maps hold the first list position for each id, and
 * m_indexed remembers which entries they cover. Id lookups first call UpdateIndex, which catches
 * up with the list. That happens inside const methods, so even lookups need outside locking when
 * threads share a table.
 */
#include "viewer/RecipeSceneBindingTable.h"

#include <algorithm>

#include "recipe/Recipe.h"
#include "viewer/RecipeGlassMultiPanelRenderer.h"

namespace kilnworks::viewer {

// Bindings without a recipe object share the id -1 and are indexed under it, so a search for -1
// can find one.
int RecipeSceneBinding::GetRecipeObjectId() const { return recipeObject ? recipeObject->id : -1; }

int RecipeSceneBinding::GetSceneNodeInstanceId() const {
    const vela::Node* node = sceneNode.Get();
    return node ? node->GetInstanceID() : -1;
}

void RecipeSceneBindingTable::UpdateIndex() const {
    // The list is public: when anything but appending changed it, index it again.
    bool appendedOnly = m_indexed.size() <= recipeSceneBindings.size();
    // Compares a sample of the entries to keep lookups cheap. With 80 indexed the step is 10 and
    // positions 0, 10 and so on to 70 are compared, then the last one below; with fewer than 16
    // the step is 1.
    for (std::size_t i = 0; appendedOnly && i < m_indexed.size(); i += std::max<std::size_t>(1, m_indexed.size() / 8))
        appendedOnly = recipeSceneBindings[i].get() == m_indexed[i];
    if (appendedOnly && !m_indexed.empty())
        appendedOnly = recipeSceneBindings[m_indexed.size() - 1].get() == m_indexed.back();
    if (!appendedOnly) {
        // All three are cleared together: the maps hold list positions, and the size of m_indexed
        // decides where indexing resumes.
        m_indexed.clear();
        m_firstByRecipeId.clear();
        m_firstByVelaId.clear();
    }
    // With 100 ids known, 101 bindings do not pass this test but 250 do. Reserving the exact size
    // on every single append would make the vector reallocate each time.
    if (recipeSceneBindings.size() > m_firstByRecipeId.size() * 2) {
        // Many appended at once (a scene build): size the tables once instead of rehashing.
        m_firstByRecipeId.reserve(recipeSceneBindings.size());
        m_firstByVelaId.reserve(recipeSceneBindings.size());
        m_indexed.reserve(recipeSceneBindings.size());
    }
    for (std::size_t i = m_indexed.size(); i < recipeSceneBindings.size(); ++i) {
        const RecipeSceneBinding* binding = recipeSceneBindings[i].get();
        // Null entries are recorded too, so that positions in m_indexed keep matching those in the
        // list.
        m_indexed.push_back(binding);
        if (!binding) continue;
        // emplace leaves an existing key alone, so the earliest binding wins when an id occurs
        // twice.
        m_firstByRecipeId.emplace(binding->GetRecipeObjectId(), i);
        // A node's instance id never changes; a destroyed node has none to find.
        if (const vela::Node* node = binding->sceneNode.Get()) m_firstByVelaId.emplace(node->GetInstanceID(), i);
    }
}

// Returns a position in the list, or -1 when nothing matches.
int RecipeSceneBindingTable::FirstIndexOfVelaId(int in_velaId) const {
    if (in_velaId == -1) {
        // Matches the bindings whose node is gone: no index for those.
        for (std::size_t i = 0; i < recipeSceneBindings.size(); ++i)
            if (recipeSceneBindings[i] && recipeSceneBindings[i]->GetSceneNodeInstanceId() == -1) return static_cast<int>(i);
        return -1;
    }
    UpdateIndex();
    const auto it = m_firstByVelaId.find(in_velaId);
    if (it == m_firstByVelaId.end()) return -1;
    // Destroyed since it was indexed: ids are unique, so no other binding has that node.
    return recipeSceneBindings[it->second]->GetSceneNodeInstanceId() == in_velaId ? static_cast<int>(it->second) : -1;
}

RecipeSceneBindingTable::BindingPtr RecipeSceneBindingTable::FindRecipeObjectBinding(int in_recipeObjectId) const {
    UpdateIndex();
    const auto it = m_firstByRecipeId.find(in_recipeObjectId);
    return it == m_firstByRecipeId.end() ? nullptr : recipeSceneBindings[it->second];
}

// Tests the bindings in list order without using the index; the predicate is never given a null
// entry.
RecipeSceneBindingTable::BindingPtr RecipeSceneBindingTable::FindRecipeObjectBinding(
    const std::function<bool(const RecipeSceneBinding&)>& in_predicate) const {
    for (const auto& binding : recipeSceneBindings)
        if (binding && in_predicate(*binding)) return binding;
    return nullptr;
}

vela::Ref<vela::Node> RecipeSceneBindingTable::FindSceneNode(int in_recipeObjectId) const {
    auto binding = FindRecipeObjectBinding(in_recipeObjectId);
    return binding ? binding->sceneNode : vela::Ref<vela::Node>();
}

std::shared_ptr<kilnworks::recipe::datatypes::RecipeObject> RecipeSceneBindingTable::FindRecipeObject(
    int in_recipeObjectId) const {
    auto binding = FindRecipeObjectBinding(in_recipeObjectId);
    return binding ? binding->recipeObject : nullptr;
}

// A result of -1 means either that no binding matched or that the matching one has no recipe
// object.
int RecipeSceneBindingTable::GetRecipeObjectIdFromVelaId(int in_velaId) const {
    const int i = FirstIndexOfVelaId(in_velaId);
    return i < 0 ? -1 : recipeSceneBindings[static_cast<std::size_t>(i)]->GetRecipeObjectId();
}

// Asked about -1, this tells whether some binding has no live node.
bool RecipeSceneBindingTable::ContainsVelaId(int in_velaId) const { return FirstIndexOfVelaId(in_velaId) >= 0; }

}  // namespace kilnworks::viewer
