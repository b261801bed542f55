/*
 * Delivers component callbacks with their exceptions caught, and walks node subtrees to enable or
 * disable the components on them. A callback may destroy or deactivate what is still to be
 * visited, so the walks first collect refs and test each again before using it. Enable and Disable
 * keep m_awoken and m_enabledCalled in step with the callbacks delivered.
 */
#include "platform/core/Lifecycle.h"

#include <exception>

#include "platform/core/Log.h"
#include "platform/core/Scene.h"

namespace vela {

namespace {

int s_callDepth = 0;

template <class F>
void Guarded(Component& c, F&& in_call) {
    ++s_callDepth;
    try {
        in_call();
    } catch (const std::exception& e) {
        Debug::LogException(e, &c);
    } catch (...) {
        Debug::LogError("A component call ended with an unknown exception", &c);
    }
    // Reached after a caught exception as well, so the depth returns to its former value.
    --s_callDepth;
}

std::vector<Ref<Component>> ComponentsOf(const Node& in_node) {
    std::vector<Ref<Component>> out;
    out.reserve(in_node.Components().size());
    for (const auto& c : in_node.Components())
        if (c->IsAlive()) out.emplace_back(c.get());
    return out;
}

// Pre-order over the active part, with an explicit stack (deep hierarchies stay off the call stack).
void CollectActive(Node& in_node, std::vector<Ref<Node>>& out) {
    struct Frame {
        Node* node;
        int next;
    };
    // The root is added without an ActiveSelf test, so Deactivated can walk a root that is already
    // switched off.
    out.emplace_back(&in_node);
    std::vector<Frame> stack{{&in_node, 0}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next == f.node->ChildCount()) {
            stack.pop_back();
            continue;
        }
        // The index moves on before the push_back on the stack below, which may reallocate it and
        // leave f dangling.
        Ref<Node> child = f.node->GetChild(f.next++);
        // An inactive child is left out together with its whole subtree.
        if (!child || !child->ActiveSelf()) continue;
        out.push_back(child);
        stack.push_back({child.Get(), 0});
    }
}

}  // namespace

int LifecycleCalls::CallDepth() { return s_callDepth; }

bool LifecycleCalls::IsLive(const Node& in_node) {
    // The node keeps both flags up to date for its parent chain: no walk up it.
    return in_node.IsAlive() && in_node.m_activeInHierarchy && !in_node.m_inTemplate;
}

void LifecycleCalls::Awake(Component& c) { Guarded(c, [&] { c.Awake(); }); }
void LifecycleCalls::OnEnable(Component& c) { Guarded(c, [&] { c.OnEnable(); }); }
void LifecycleCalls::Start(Component& c) { Guarded(c, [&] { c.Start(); }); }
void LifecycleCalls::Update(Component& c) { Guarded(c, [&] { c.Update(); }); }
void LifecycleCalls::LateUpdate(Component& c) { Guarded(c, [&] { c.LateUpdate(); }); }
void LifecycleCalls::OnDisable(Component& c) { Guarded(c, [&] { c.OnDisable(); }); }
void LifecycleCalls::OnDestroy(Component& c) { Guarded(c, [&] { c.OnDestroy(); }); }

void LifecycleCalls::Enable(Component& c) {
    if (!c.m_awoken) {
        // Set before the call, so that an Enable reached from inside Awake does not run Awake
        // again.
        c.m_awoken = true;
        Awake(c);
    }
    // Awake runs for a disabled component too, and may itself disable or destroy the component or
    // deactivate its node, so everything is tested afresh before OnEnable.
    if (c.IsAlive() && c.m_enabled && !c.m_enabledCalled && c.m_node && IsLive(*c.m_node)) {
        c.m_enabledCalled = true;
        OnEnable(c);
    }
}

void LifecycleCalls::Disable(Component& c) {
    // Tasks stop even when OnEnable was never delivered. SetEnabled(false) does not pass through
    // here and leaves tasks running.
    TaskScheduler::Instance().StopAll(&c);
    if (c.m_enabledCalled) {
        c.m_enabledCalled = false;
        OnDisable(c);
    }
}

std::vector<Ref<Node>> LifecycleCalls::ActivePart(Node& in_root) {
    std::vector<Ref<Node>> out;
    CollectActive(in_root, out);
    return out;
}

void LifecycleCalls::Activated(Node& in_root) {
    for (auto& node : ActivePart(in_root)) {
        if (!node || !IsLive(*node)) continue;
        for (auto& c : ComponentsOf(*node)) {
            // Tested per component, since the one before may have deactivated the node or
            // destroyed this one.
            if (c && IsLive(*node)) Enable(*c);
        }
    }
}

void LifecycleCalls::Deactivated(Node& in_root) {
    for (auto& node : ActivePart(in_root)) {
        // No IsLive test here: these nodes have already stopped being live, yet their components
        // are still owed OnDisable.
        if (!node) continue;
        for (auto& c : ComponentsOf(*node)) {
            if (c) Disable(*c);
        }
    }
}

std::vector<Ref<Component>> LifecycleCalls::LiveComponents() {
    std::vector<Ref<Component>> out;
    for (auto& root : Scene::Active().RootNodes()) {
        if (!root || !IsLive(*root)) continue;
        // Disabled components are listed as well, so a caller that wants only enabled ones must
        // filter.
        for (auto& node : ActivePart(*root))
            for (auto& c : ComponentsOf(*node)) out.push_back(c);
    }
    return out;
}

}  // namespace vela
