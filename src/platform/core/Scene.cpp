/*
 * Searches the node tree and carries out destruction in two stages. Scheduled nodes and components
 * wait in the pending lists until ProcessPendingDestroys passes them to DestroyImmediate; objects
 * whose code may still be running wait in the grave lists until FreeGraveyard releases their
 * memory. Searches and walks run over a copied list of Refs, so the root list may change
 * meanwhile.
 */
#include "platform/core/Scene.h"

#include "platform/core/Application.h"
#include "platform/core/Lifecycle.h"
#include "platform/core/Log.h"

namespace vela {

Scene& Scene::Active() {
    // Never destroyed: components may outlive static destruction order at exit.
    static Scene* s_scene = new Scene();
    return *s_scene;
}

std::vector<Ref<Node>> Scene::RootNodes() const {
    std::vector<Ref<Node>> out;
    const auto& roots = m_roots.Get();
    out.reserve(roots.size());
    for (const auto& n : roots)
        if (n->IsAlive()) out.emplace_back(n.get());
    return out;
}

Ref<Node> Scene::FindNode(std::string_view in_name) const {
    std::size_t slash = in_name.find('/');
    if (slash != std::string_view::npos) {
        std::string_view first = in_name.substr(0, slash);
        for (auto& root : RootNodes()) {
            if (!root || root->Name() != first || !LifecycleCalls::IsLive(*root)) continue;
            // For "a/b/c", a live root named "a" is asked for "b/c". If that gives no live node,
            // the next root named "a" is tried.
            Ref<Node> found = root->Find(in_name.substr(slash + 1));
            if (found && LifecycleCalls::IsLive(*found)) return found;
        }
        return {};
    }
    Ref<Node> result;
    for (auto& root : RootNodes()) {
        if (!root || !LifecycleCalls::IsLive(*root)) continue;
        for (auto& n : LifecycleCalls::ActivePart(*root)) {
            if (n && n->Name() == in_name) return n;
        }
    }
    return result;
}

void Scene::Walk(const std::function<void(Node&)>& in_visitor) const {
    for (auto& root : RootNodes())
        if (root) root->Walk(in_visitor);
}

void Scene::Clear() {
    for (auto& root : RootNodes()) DestroyImmediate(root);
    m_pendingNodes.clear();
    m_pendingComponents.clear();
    // Inside a frame, a lifecycle call or a task, a destroyed object's own code may still be on
    // the stack, so its memory stays in the grave lists for a later FreeGraveyard.
    if (!Application::Instance().InFrame() && LifecycleCalls::CallDepth() == 0 && !TaskScheduler::InTask())
        FreeGraveyard();
}

void Scene::ProcessPendingDestroys() {
    // OnDestroy may schedule more; a bound keeps a component that always does from hanging
    // the frame.
    for (int round = 0; round < 100 && (!m_pendingNodes.empty() || !m_pendingComponents.empty()); ++round) {
        // The list is moved out first because OnDestroy may append to the member, which would
        // invalidate this loop's iterators. New entries wait for the next round.
        auto components = std::move(m_pendingComponents);
        m_pendingComponents.clear();
        for (auto& c : components) DestroyImmediate(c);
        auto nodes = std::move(m_pendingNodes);
        m_pendingNodes.clear();
        for (auto& n : nodes) DestroyImmediate(n);
    }
    if (!m_pendingNodes.empty() || !m_pendingComponents.empty())
        Debug::LogWarning("Destruction kept scheduling more destruction; the rest waits for the next frame");
}

void Scene::FreeGraveyard() {
    // Freeing may run destructors that destroy more: repeat until empty.
    while (!m_graveComponents.empty() || !m_graveNodes.empty()) {
        // Destructors may add to the member lists, so each batch is released from a local vector.
        auto components = std::move(m_graveComponents);
        m_graveComponents.clear();
        components.clear();
        auto nodes = std::move(m_graveNodes);
        m_graveNodes.clear();
        nodes.clear();
    }
}

}  // namespace vela
