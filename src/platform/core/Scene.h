#pragma once
// vela::Scene: the one active scene. It owns the top-level nodes and the list of objects
// waiting for end-of-frame destruction, and answers scene-wide searches.
#include <memory>
#include <string_view>
#include <vector>

#include "platform/core/Node.h"
#include "platform/core/Ref.h"

namespace vela {

class Scene {
public:
    static Scene& Active();

    // Top-level nodes in creation order (nodes waiting for destruction included).
    std::vector<Ref<Node>> RootNodes() const;
    int RootCount() const { return static_cast<int>(m_roots.Size()); }

    // The first component of that kind in the scene, depth-first from the top-level nodes in
    // order; nodes inactive in the hierarchy are skipped unless in_includeInactive.
    template <class T>
    Ref<T> FindObjectOfType(bool in_includeInactive = false) const;
    template <class T>
    std::vector<Ref<T>> FindObjectsOfType(bool in_includeInactive = false) const;
    // The first active node with that name, depth-first ("a/b" paths walk down from a
    // top-level node), or none.
    Ref<Node> FindNode(std::string_view in_name) const;

    // Visits every node of the scene depth-first (top-level nodes in order).
    void Walk(const std::function<void(Node&)>& in_visitor) const;

    // Destroys every node now (and drops the pending destruction list). Tests call it
    // between cases.
    void Clear();

    // Frees what Destroy() scheduled. The Application calls it at the end of each frame.
    void ProcessPendingDestroys();
    int PendingDestroyCount() const { return static_cast<int>(m_pendingNodes.size() + m_pendingComponents.size()); }
    // Frees the objects destroyed while their code could still be running (at the end of the
    // frame, or at once when no engine code is running).
    void FreeGraveyard();

private:
    Scene() = default;
    friend class Node;
    friend class Application;
    friend class LifecycleCalls;
    friend void Destroy(Ref<Node>);
    friend void Destroy(Ref<Component>);
    friend void DestroyImmediate(Ref<Node>);
    friend void DestroyImmediate(Ref<Component>);

    NodeList m_roots;
    std::vector<Ref<Node>> m_pendingNodes;
    std::vector<Ref<Component>> m_pendingComponents;
    // Objects destroyed while an update pass iterates: freed after the pass.
    std::vector<std::unique_ptr<Node>> m_graveNodes;
    std::vector<std::unique_ptr<Component>> m_graveComponents;
    int m_iterating = 0;
};

template <class T>
Ref<T> Scene::FindObjectOfType(bool in_includeInactive) const {
    for (const auto& root : m_roots.Get()) {
        if (!root->IsAlive()) continue;
        if (auto found = root->GetComponentInChildren<T>(in_includeInactive)) return found;
    }
    return {};
}

template <class T>
std::vector<Ref<T>> Scene::FindObjectsOfType(bool in_includeInactive) const {
    std::vector<Ref<T>> out;
    for (const auto& root : m_roots.Get()) {
        if (!root->IsAlive()) continue;
        for (auto& c : root->GetComponentsInChildren<T>(in_includeInactive)) out.push_back(c);
    }
    return out;
}

}  // namespace vela
