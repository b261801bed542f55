#pragma once
// Internal to the engine layer: the calls of the component lifecycle and the activation walks
// shared by Node, Scene and Application. Every call catches and logs an exception of the
// component, as the frame loop must go on.
#include <vector>

#include "platform/core/Component.h"
#include "platform/core/Node.h"

namespace vela {

class LifecycleCalls {
public:
    // Active in the hierarchy and part of the scene: the state in which components get calls.
    static bool IsLive(const Node& in_node);

    static void Awake(Component& c);
    static void OnEnable(Component& c);
    static void Start(Component& c);
    static void Update(Component& c);
    static void LateUpdate(Component& c);
    static void OnDisable(Component& c);
    static void OnDestroy(Component& c);

    // Awake (once) and OnEnable for a component whose node is live.
    static void Enable(Component& c);
    // OnDisable if enabled calls were delivered; stops the component's tasks.
    static void Disable(Component& c);

    // The subtree root became live: Awake/OnEnable over its active part, pre-order.
    static void Activated(Node& in_root);
    // The subtree root stopped being live: OnDisable over the part that was live.
    static void Deactivated(Node& in_root);

    // Nodes of the subtree that are active below in_root (in_root included), pre-order.
    static std::vector<Ref<Node>> ActivePart(Node& in_root);
    // Every component on a live node, in scene order (top-level nodes in order, depth-first).
    static std::vector<Ref<Component>> LiveComponents();

    // Depth of component calls in progress (destruction defers freeing while > 0).
    static int CallDepth();

    // Access for the engine's own bookkeeping.
    static bool& Awoken(Component& c) { return c.m_awoken; }
    static bool& Started(Component& c) { return c.m_started; }
    static bool& EnabledCalled(Component& c) { return c.m_enabledCalled; }
};

}  // namespace vela
