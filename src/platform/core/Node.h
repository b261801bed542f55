#pragma once
// vela::Node: a scene node and its transform. Nodes in the scene are owned by their parent (or,
// at top level, by the Scene); templates made with CreateTemplate live outside the scene and
// are owned by whoever holds them. Everybody else holds Ref<Node>.
//
// Transform conventions: left-handed, +Y up, +Z forward; the world matrix is
// parent world * TRS(local position, local rotation, local scale).
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/core/Component.h"
#include "platform/core/Math.h"
#include "platform/core/Object.h"
#include "platform/core/Ref.h"

namespace vela {

class Node;

// The ordered list of nodes an owner holds (a node's children, the scene's top-level nodes).
// Taking a node out leaves a hole that is closed the next time the order is read, and every
// node knows its place, so moving many nodes out of one long list costs time linear in the
// list, not in its square.
class NodeList {
public:
    using Items = std::vector<std::unique_ptr<Node>>;

    // The nodes in order.
    const Items& Get() const {
        if (m_holes) Compact();
        return m_items;
    }
    std::size_t Size() const { return m_items.size() - m_holes; }
    void PushBack(std::unique_ptr<Node> in_node);
    // Inserts at that index of the ordered list (clamped to its end).
    void Insert(std::size_t in_index, std::unique_ptr<Node> in_node);
    // Takes the node out; null when it is not in the list.
    std::unique_ptr<Node> Take(const Node& in_node);
    // The node's index in the ordered list, or -1.
    int IndexOf(const Node& in_node) const;
    // Everything, in order, leaving the list empty.
    Items Release();
    // The slots as they are, holes (null) included: for the engine's own walks.
    const Items& Slots() const { return m_items; }

private:
    void Compact() const;
    mutable Items m_items;
    mutable std::size_t m_holes = 0;
};

class Node final : public Object {
public:
    ~Node() override;
    Node(const Node&) = delete;

    // A new, active, top-level node of the active scene at the origin.
    static Ref<Node> Create(std::string in_name = "Node");
    // A node outside the scene, owned by the caller: a template to instantiate (resources,
    // authored templates). Its components receive no lifecycle calls.
    static std::shared_ptr<Node> CreateTemplate(std::string in_name = "Node");
    // A deep copy (components cloned with their settings, children in order, new instance
    // ids) as a top-level node of the scene, named as the template. Awake/OnEnable run for the
    // copy's active parts before this returns.
    static Ref<Node> Instantiate(const Node& in_templateNode);
    // The same, made a child of in_parent keeping the template's local values.
    static Ref<Node> Instantiate(const Node& in_templateNode, Ref<Node> in_parent);

    // ---- hierarchy ----
    Ref<Node> Parent() const { return Ref<Node>(m_parent); }
    // Moves the node under in_parent (null: top level), keeping its world values when
    // in_worldPositionStays (local values otherwise, and also when the new parent has a zero
    // scale so that no world value can be kept). A parent that would make a cycle (the node
    // itself or one of its descendants) is refused with a logged error; returns false then.
    bool SetParent(Ref<Node> in_parent, bool in_worldPositionStays = true);
    int ChildCount() const { return static_cast<int>(m_children.Size()); }
    // The child at that index, or none (an index out of range is logged).
    Ref<Node> GetChild(int in_index) const;
    int GetSiblingIndex() const;
    void SetSiblingIndex(int in_index);
    void SetAsLastSibling();
    void SetAsFirstSibling();
    // The first direct child with that name, or none. A path "a/b" walks down the children.
    Ref<Node> Find(std::string_view in_childName) const;
    // The top of this node's hierarchy.
    Ref<Node> Root() const;
    bool IsChildOf(const Node& in_ancestor) const;  // true for the node itself too
    // Makes every child top-level, keeping world values.
    void DetachChildren();
    // True for nodes of the scene (false for templates and their children).
    bool IsInScene() const;

    // ---- local transform ----
    Vector3 LocalPosition() const { return m_localPosition; }
    void SetLocalPosition(const Vector3& in_position) { m_localPosition = in_position; }
    Quaternion LocalRotation() const { return m_localRotation; }
    // (0, 0, 0, 0) is stored as the identity; other rotations are normalised.
    void SetLocalRotation(const Quaternion& in_rotation);
    Vector3 LocalScale() const { return m_localScale; }
    void SetLocalScale(const Vector3& in_scale) { m_localScale = in_scale; }
    Vector3 LocalEulerAngles() const;
    void SetLocalEulerAngles(const Vector3& in_degrees);

    // ---- world transform ----
    Vector3 Position() const;
    void SetPosition(const Vector3& in_position);
    Quaternion Rotation() const;
    void SetRotation(const Quaternion& in_rotation);
    Vector3 EulerAngles() const;
    void SetEulerAngles(const Vector3& in_degrees);
    // Product of the local scales up the chain (exact without rotated non-uniform scales).
    Vector3 LossyScale() const;
    void SetPositionAndRotation(const Vector3& in_position, const Quaternion& in_rotation);
    Matrix4x4 LocalToWorldMatrix() const;
    Matrix4x4 WorldToLocalMatrix() const;
    Vector3 TransformPoint(const Vector3& in_point) const;
    Vector3 InverseTransformPoint(const Vector3& in_point) const;
    Vector3 TransformDirection(const Vector3& in_direction) const;  // rotation only
    Vector3 InverseTransformDirection(const Vector3& in_direction) const;
    Vector3 TransformVector(const Vector3& in_vector) const;  // rotation and scale
    Vector3 Forward() const;
    Vector3 Up() const;
    Vector3 Right() const;

    // ---- flags ----
    int Layer() const { return m_layer; }
    // 0..31; other values are refused with a logged error.
    void SetLayer(int in_layer);
    const std::string& Tag() const { return m_tag; }
    void SetTag(std::string in_tag) { m_tag = std::move(in_tag); }
    bool ActiveSelf() const { return m_activeSelf; }
    void SetActive(bool in_active);
    bool ActiveInHierarchy() const;

    // ---- components ----
    template <class T, class... A>
    Ref<T> AddComponent(A&&... in_args);
    // The first component of that kind on this node, or none.
    template <class T>
    Ref<T> GetComponent() const;
    template <class T>
    std::vector<Ref<T>> GetComponents() const;
    // Self first, then depth-first over the descendants; inactive nodes are skipped unless
    // in_includeInactive (this node is searched even when inactive if included).
    template <class T>
    Ref<T> GetComponentInChildren(bool in_includeInactive = false) const;
    template <class T>
    std::vector<Ref<T>> GetComponentsInChildren(bool in_includeInactive = false) const;
    // Self, then the ancestors up to the top.
    template <class T>
    Ref<T> GetComponentInParent(bool in_includeInactive = false) const;
    const std::vector<std::unique_ptr<Component>>& Components() const { return m_components; }

    // Depth-first pre-order over this node and every descendant, inactive included, in
    // sibling order. The visitor must not add or remove children of the nodes being walked.
    void Walk(const std::function<void(Node&)>& in_visitor);
    void Walk(const std::function<void(const Node&)>& in_visitor) const;

private:
    explicit Node(std::string in_name);
    friend class Scene;
    friend class NodeList;
    friend class Application;
    friend class LifecycleCalls;
    friend void Destroy(Ref<Node>);
    friend void Destroy(Ref<Component>);
    friend void DestroyImmediate(Ref<Node>);
    friend void DestroyImmediate(Ref<Component>);

    Component& AttachComponent(std::unique_ptr<Component> in_component);
    std::unique_ptr<Node> DetachFromOwner();
    void AttachToOwner(std::unique_ptr<Node> in_node, Node* in_parent);
    static std::unique_ptr<Node> CopyTree(const Node& in_template);
    // Brings the cached hierarchy flags below this node up to date after its parent or its
    // active flag changed; descends only as far as a flag changes.
    void RefreshHierarchyFlags();
    // True when in_node is this node or one of its descendants.
    bool SubtreeContains(const Node& in_node) const;

    Node* m_parent = nullptr;
    bool m_template = false;  // set on a template root; children inherit through the parent chain
    // Cached from the parent chain so that liveness checks do not walk it: every node from
    // here to the top is active; the top is a template.
    bool m_activeInHierarchy = true;
    bool m_inTemplate = false;
    std::size_t m_slot = 0;  // index in the owner's list (exact once the list is compacted)
    NodeList m_children;
    std::vector<std::unique_ptr<Component>> m_components;
    Vector3 m_localPosition;
    Quaternion m_localRotation = Quaternion::Identity();
    Vector3 m_localScale = Vector3::One();
    int m_layer = 0;
    std::string m_tag = "Untagged";
    bool m_activeSelf = true;
    bool m_destroyPending = false;
};

// Destroys the node (with its subtree) or the component at the end of the current frame;
// Refs stay true until then. Destroying twice is harmless.
void Destroy(Ref<Node> in_node);
void Destroy(Ref<Component> in_component);
// Destroys now: Refs turn false at once; OnDisable/OnDestroy run, children first.
void DestroyImmediate(Ref<Node> in_node);
void DestroyImmediate(Ref<Component> in_component);

// ---- template definitions --------------------------------------------------------------

template <class T, class... A>
Ref<T> Node::AddComponent(A&&... in_args) {
    static_assert(std::is_base_of_v<Component, T>, "AddComponent needs a Component type");
    auto component = std::make_unique<T>(std::forward<A>(in_args)...);
    T* raw = component.get();
    AttachComponent(std::move(component));
    return Ref<T>(raw);
}

template <class T>
Ref<T> Node::GetComponent() const {
    for (const auto& c : m_components) {
        if (!c->IsAlive()) continue;
        if (auto* t = dynamic_cast<T*>(c.get())) return Ref<T>(t);
    }
    return {};
}

template <class T>
std::vector<Ref<T>> Node::GetComponents() const {
    std::vector<Ref<T>> out;
    for (const auto& c : m_components) {
        if (!c->IsAlive()) continue;
        if (auto* t = dynamic_cast<T*>(c.get())) out.emplace_back(t);
    }
    return out;
}

template <class T>
Ref<T> Node::GetComponentInChildren(bool in_includeInactive) const {
    if (!in_includeInactive && !ActiveInHierarchy()) return {};
    // Depth-first pre-order with an explicit stack: a deep hierarchy must not deepen the call stack.
    struct Frame {
        const Node* node;
        std::size_t next;
    };
    if (auto found = GetComponent<T>()) return found;
    std::vector<Frame> stack{{this, 0}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        const auto& children = f.node->m_children.Get();
        if (f.next == children.size()) {
            stack.pop_back();
            continue;
        }
        const Node* child = children[f.next++].get();
        if (!child->IsAlive()) continue;
        if (!in_includeInactive && !child->m_activeSelf) continue;
        if (auto found = child->GetComponent<T>()) return found;
        stack.push_back({child, 0});
    }
    return {};
}

template <class T>
std::vector<Ref<T>> Node::GetComponentsInChildren(bool in_includeInactive) const {
    std::vector<Ref<T>> out;
    if (!in_includeInactive && !ActiveInHierarchy()) return out;
    Walk([&](const Node& n) {
        if (!n.IsAlive()) return;
        if (!in_includeInactive && !n.ActiveInHierarchy()) return;
        for (auto& c : n.GetComponents<T>()) out.push_back(c);
    });
    return out;
}

template <class T>
Ref<T> Node::GetComponentInParent(bool in_includeInactive) const {
    for (const Node* n = this; n; n = n->m_parent) {
        if (!in_includeInactive && !n->ActiveInHierarchy()) continue;
        if (auto found = n->GetComponent<T>()) return found;
    }
    return {};
}

template <class T>
Ref<T> Component::GetComponent() const {
    return m_node ? m_node->GetComponent<T>() : Ref<T>();
}
template <class T>
std::vector<Ref<T>> Component::GetComponents() const {
    return m_node ? m_node->GetComponents<T>() : std::vector<Ref<T>>();
}
template <class T>
Ref<T> Component::GetComponentInChildren(bool in_includeInactive) const {
    return m_node ? m_node->GetComponentInChildren<T>(in_includeInactive) : Ref<T>();
}
template <class T>
Ref<T> Component::GetComponentInParent(bool in_includeInactive) const {
    return m_node ? m_node->GetComponentInParent<T>(in_includeInactive) : Ref<T>();
}

}  // namespace vela
