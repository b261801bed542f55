/*
 * Builds, moves, poses and destroys the nodes of a scene tree, in which owners hold their nodes by
 * unique_ptr in a NodeList. A node stores local transform values only, and world values are
 * composed from the parent chain at each call. The active and template flags are cached instead,
 * so a change of parent or active flag must go through RefreshHierarchyFlags. Operations that can
 * change whether a node is live sample that state first, change the tree, then fire the lifecycle
 * calls. Destruction runs callbacks first, then marks, detaches, and frees or parks the memory.
 */
#include "platform/core/Node.h"

#include <algorithm>
#include <cmath>

#include "platform/core/Application.h"
#include "platform/core/Engine.h"
#include "platform/core/Lifecycle.h"
#include "platform/core/Log.h"
#include "platform/core/Scene.h"

namespace vela {

namespace {

// One flat axis is enough: SetParent divides by each axis of the parent's scale, so (2, 0, 2) is
// as unusable as (0, 0, 0). The comparison is exact, so a tiny non-zero scale passes.
bool HasZeroScale(const Vector3& in_scale) { return in_scale.x == 0 || in_scale.y == 0 || in_scale.z == 0; }

// Freeing an object while some of its code may still be on the stack (a component call, a
// task, a frame pass) would pull the memory from under it: then it waits in the scene's
// graveyard until the end of the frame.
bool MustDeferFree() {
    return Application::Instance().InFrame() || LifecycleCalls::CallDepth() > 0 || TaskScheduler::InTask();
}

// Children before their parent, siblings in order; an explicit stack keeps deep hierarchies
// off the call stack.
void CollectPostOrder(Node& in_node, std::vector<Ref<Node>>& out) {
    struct Frame {
        Node* node;
        int next;
    };
    std::vector<Frame> stack{{&in_node, 0}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next == f.node->ChildCount()) {
            out.emplace_back(f.node);
            stack.pop_back();
            continue;
        }
        // f.next moves on before the push, because growing the vector may leave f dangling. A node
        // is output only when its index reaches its child count: for A with children B and C the
        // result is B, C, A.
        Ref<Node> child = f.node->GetChild(f.next++);
        if (child) stack.push_back({child.Get(), 0});
    }
}

// The parent chain from the top down to in_node (both included).
const std::vector<const Node*>& ChainFromTop(const Node* in_node, const Node* (*in_parentOf)(const Node*)) {
    // One buffer per thread spares an allocation per call. The returned reference is overwritten
    // by the next call on the same thread, so a caller must be done with its chain before asking
    // for another world value.
    thread_local std::vector<const Node*> chain;
    chain.clear();
    for (const Node* n = in_node; n; n = in_parentOf(n)) chain.push_back(n);
    std::reverse(chain.begin(), chain.end());
    return chain;
}

}  // namespace

// ---- NodeList ----------------------------------------------------------------------------

void NodeList::PushBack(std::unique_ptr<Node> in_node) {
    // The size counts holes too, so m_slot is a raw position and not yet a sibling index: a node
    // added to [A, null, C] gets slot 3, which becomes 2 once the list is compacted.
    in_node->m_slot = m_items.size();
    m_items.push_back(std::move(in_node));
}

void NodeList::Insert(std::size_t in_index, std::unique_ptr<Node> in_node) {
    // Holes must go first because in_index counts real nodes only. The nodes from the insertion
    // point on have shifted by one, so their slots are rewritten.
    Compact();
    const std::size_t at = std::min(in_index, m_items.size());
    m_items.insert(m_items.begin() + static_cast<std::ptrdiff_t>(at), std::move(in_node));
    for (std::size_t i = at; i < m_items.size(); ++i) m_items[i]->m_slot = i;
}

std::unique_ptr<Node> NodeList::Take(const Node& in_node) {
    std::size_t slot = in_node.m_slot;
    // The pointer comparison is what proves membership, since a slot number alone may refer to
    // another list. A template root, for instance, has the default slot 0 and without this test
    // would take out the scene's first node.
    if (slot >= m_items.size() || m_items[slot].get() != &in_node) {
        Compact();
        slot = in_node.m_slot;
        if (slot >= m_items.size() || m_items[slot].get() != &in_node) return nullptr;
    }
    std::unique_ptr<Node> node = std::move(m_items[slot]);
    // Trailing holes are trimmed at once. With [A, B, C], taking B leaves [A, null, C] and one
    // hole; taking C then drops both end slots and leaves [A] with no holes.
    if (slot + 1 == m_items.size()) {
        m_items.pop_back();
        while (!m_items.empty() && !m_items.back()) {
            m_items.pop_back();
            --m_holes;
        }
    } else {
        ++m_holes;
    }
    return node;
}

int NodeList::IndexOf(const Node& in_node) const {
    Compact();
    const std::size_t slot = in_node.m_slot;
    return slot < m_items.size() && m_items[slot].get() == &in_node ? static_cast<int>(slot) : -1;
}

NodeList::Items NodeList::Release() {
    // Compacting first removes the null slots and zeroes the hole count, so the caller receives
    // real nodes only and Size() is 0 afterwards.
    Compact();
    Items items = std::move(m_items);
    m_items.clear();
    return items;
}

// Slides the nodes down over the holes and keeps m_slot in step: [A, null, C] becomes [A, C] with
// C at slot 1. It is const because readers such as IndexOf trigger it, so positions taken from
// Slots() may not hold after a call to Get().
void NodeList::Compact() const {
    if (!m_holes) return;
    std::size_t out = 0;
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        if (!m_items[i]) continue;
        if (out != i) m_items[out] = std::move(m_items[i]);
        m_items[out]->m_slot = out;
        ++out;
    }
    m_items.resize(out);
    m_holes = 0;
}

// ---- Node --------------------------------------------------------------------------------

Node::Node(std::string in_name) : Object(std::move(in_name)) {}

Node::~Node() {
    // Children first (their components may still refer to this node's components), each
    // subtree in sibling order. A chain hundreds of thousands deep must not recurse: the
    // descendants are freed bottom-up from an explicit stack, each one without children by
    // the time it goes.
    struct Frame {
        Node* node;
        std::size_t next;
    };
    std::vector<Frame> stack{{this, 0}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        // Raw slots are enough here: holes are skipped, and there is no point in closing them in a
        // list that is about to go.
        const NodeList::Items& slots = f.node->m_children.Slots();
        if (f.next < slots.size()) {
            Node* child = slots[f.next++].get();
            if (child) stack.push_back({child, 0});
            continue;
        }
        stack.pop_back();
        // The bottom frame is this node itself, whose memory belongs to whoever runs the
        // destructor, so the walk ends without freeing it.
        if (stack.empty()) break;
        // f.node has no children left: free it from its parent's slot.
        Frame& parent = stack.back();
        // next was advanced when the child was pushed, so next - 1 is the child's slot. reset()
        // runs the child's own destructor, which finds only empty slots and therefore goes no
        // deeper.
        const_cast<std::unique_ptr<Node>&>(parent.node->m_children.Slots()[parent.next - 1]).reset();
    }
    m_components.clear();
}

// ---- creation ----------------------------------------------------------------------------

Ref<Node> Node::Create(std::string in_name) {
    // The constructor is private, which rules out std::make_unique. No lifecycle call is due, as
    // the new node has no components yet.
    std::unique_ptr<Node> node(new Node(std::move(in_name)));
    Node* raw = node.get();
    Scene::Active().m_roots.PushBack(std::move(node));
    return Ref<Node>(raw);
}

std::shared_ptr<Node> Node::CreateTemplate(std::string in_name) {
    std::shared_ptr<Node> node(new Node(std::move(in_name)));
    // Both flags are set by hand because no AttachToOwner call follows to derive the cached one
    // from m_template.
    node->m_template = true;
    node->m_inTemplate = true;
    return node;
}

// Components are pushed straight into the copy, not through AttachComponent, so none is enabled
// while the tree is half built. Destroyed nodes and components are left out, as is a component
// whose Clone gives null. The template flags keep their defaults, so the copy of a template is an
// ordinary node.
std::unique_ptr<Node> Node::CopyTree(const Node& in_template) {
    // One node's own values and components; its flags as a top-level node until attached.
    auto copyNode = [](const Node& in_from) {
        std::unique_ptr<Node> copy(new Node(in_from.Name()));
        copy->m_localPosition = in_from.m_localPosition;
        copy->m_localRotation = in_from.m_localRotation;
        copy->m_localScale = in_from.m_localScale;
        copy->m_layer = in_from.m_layer;
        copy->m_tag = in_from.m_tag;
        copy->m_activeSelf = in_from.m_activeSelf;
        copy->m_activeInHierarchy = in_from.m_activeSelf;
        for (const auto& c : in_from.m_components) {
            if (!c->IsAlive()) continue;
            std::unique_ptr<Component> clone = c->Clone();
            if (!clone) continue;
            clone->m_node = copy.get();
            copy->m_components.push_back(std::move(clone));
        }
        return copy;
    };
    // Pre-order with an explicit stack (the same order of Clone calls as a recursive copy).
    struct Frame {
        const Node* from;
        Node* to;
        std::size_t next;
    };
    std::unique_ptr<Node> root = copyNode(in_template);
    std::vector<Frame> stack{{&in_template, root.get(), 0}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        const auto& children = f.from->m_children.Get();
        if (f.next == children.size()) {
            stack.pop_back();
            continue;
        }
        const Node* child = children[f.next++].get();
        if (!child->IsAlive()) continue;
        Node* parent = f.to;
        std::unique_ptr<Node> childCopy = copyNode(*child);
        Node* raw = childCopy.get();
        raw->m_parent = parent;
        // In pre-order the parent's flag is already final. A child that is active itself under an
        // inactive root gets true && false = false here, while its own m_activeSelf stays true.
        raw->m_activeInHierarchy = raw->m_activeSelf && parent->m_activeInHierarchy;
        parent->m_children.PushBack(std::move(childCopy));
        stack.push_back({child, raw, 0});
    }
    return root;
}

Ref<Node> Node::Instantiate(const Node& in_templateNode) { return Instantiate(in_templateNode, Ref<Node>()); }

Ref<Node> Node::Instantiate(const Node& in_templateNode, Ref<Node> in_parent) {
    if (!in_templateNode.IsAlive()) {
        Debug::LogError("The node template to instantiate has been destroyed");
        return {};
    }
    std::unique_ptr<Node> copy = CopyTree(in_templateNode);
    Node* raw = copy.get();
    // The call goes through raw because copy gives up its pointer in the argument. Attaching
    // settles the parent and the flags, so liveness is judged, and callbacks run, with the copy in
    // its final place.
    raw->AttachToOwner(std::move(copy), in_parent.Get());
    if (LifecycleCalls::IsLive(*raw)) LifecycleCalls::Activated(*raw);
    return Ref<Node>(raw);
}

// ---- ownership ---------------------------------------------------------------------------

std::unique_ptr<Node> Node::DetachFromOwner() {
    // A template root has no parent either, so it is looked for among the scene's roots, is not
    // found, and yields null. On success the returned pointer is the sole owner: dropping it frees
    // the subtree. The cached flags stay as they were until AttachToOwner refreshes them.
    NodeList& list = m_parent ? m_parent->m_children : Scene::Active().m_roots;
    std::unique_ptr<Node> self = list.Take(*this);
    if (!self) return nullptr;  // a template root: its holder owns it
    m_parent = nullptr;
    return self;
}

void Node::AttachToOwner(std::unique_ptr<Node> in_node, Node* in_parent) {
    Node* node = in_node.get();
    node->m_parent = in_parent;
    if (in_parent)
        in_parent->m_children.PushBack(std::move(in_node));
    else
        Scene::Active().m_roots.PushBack(std::move(in_node));
    node->RefreshHierarchyFlags();
}

void Node::RefreshHierarchyFlags() {
    // Most calls change nothing, or only a node without children: no walk for those.
    const bool active = m_activeSelf && (!m_parent || m_parent->m_activeInHierarchy);
    const bool inTemplate = m_parent ? m_parent->m_inTemplate : m_template;
    // Descendants derive their flags from this node's, so when neither changes here nothing below
    // can change.
    if (active == m_activeInHierarchy && inTemplate == m_inTemplate) return;
    if (m_children.Size() == 0) {
        m_activeInHierarchy = active;
        m_inTemplate = inTemplate;
        return;
    }
    std::vector<Node*> stack{this};
    while (!stack.empty()) {
        Node* n = stack.back();
        stack.pop_back();
        const bool active = n->m_activeSelf && (!n->m_parent || n->m_parent->m_activeInHierarchy);
        const bool inTemplate = n->m_parent ? n->m_parent->m_inTemplate : n->m_template;
        // A parent's new flags are stored before its children are pushed, so a child reads current
        // values. When a node is switched off, a child that was already switched off itself keeps
        // false, and its subtree is not visited.
        if (active == n->m_activeInHierarchy && inTemplate == n->m_inTemplate) continue;
        n->m_activeInHierarchy = active;
        n->m_inTemplate = inTemplate;
        for (const auto& child : n->m_children.Slots())
            if (child) stack.push_back(child.get());
    }
}

bool Node::SubtreeContains(const Node& in_node) const {
    // Up from in_node and down through this subtree one step each in turn: the answer costs
    // the smaller of in_node's depth and this subtree's size, so attaching chains and
    // subtrees of any shape stays cheap.
    struct Frame {
        const Node* node;
        std::size_t next;
    };
    if (&in_node == this) return true;
    if (m_children.Size() == 0) return false;  // a leaf holds only itself
    const Node* up = &in_node;
    std::vector<Frame> down{{this, 0}};
    // Each round takes one step up and one step down, and whichever side runs out first settles
    // the answer. If this node has a single leaf child and in_node lies far down another tree, the
    // rounds push the child, pop it, pop this node, and the fourth finds the stack empty and
    // returns false.
    for (;;) {
        if (!up) return false;
        if (up == this) return true;
        up = up->m_parent;
        if (down.empty()) return false;
        Frame& f = down.back();
        const auto& slots = f.node->m_children.Slots();
        if (f.next == slots.size()) {
            down.pop_back();
            continue;
        }
        const Node* child = slots[f.next++].get();
        if (!child) continue;
        if (child == &in_node) return true;
        down.push_back({child, 0});
    }
}

// ---- hierarchy ---------------------------------------------------------------------------

bool Node::IsInScene() const { return !m_inTemplate && IsAlive(); }

bool Node::IsChildOf(const Node& in_ancestor) const {
    for (const Node* n = this; n; n = n->m_parent)
        if (n == &in_ancestor) return true;
    return false;
}

Ref<Node> Node::Root() const {
    const Node* top = this;
    while (top->m_parent) top = top->m_parent;
    return Ref<Node>(const_cast<Node*>(top));
}

bool Node::SetParent(Ref<Node> in_parent, bool in_worldPositionStays) {
    if (!IsAlive()) return false;
    Node* parent = in_parent.Get();
    if (parent && SubtreeContains(*parent)) {
        Debug::LogErrorFormat("Cannot make node '{0}' a child of '{1}': the new parent is the node itself or one of its descendants",
                              Name(), parent->Name());
        return false;
    }
    if (m_template && !m_parent) {
        Debug::LogErrorFormat("Cannot give the template node '{0}' a parent", Name());
        return false;
    }
    // Leaving here also keeps the sibling position, which a detach and attach would move to the
    // end of the list.
    if (parent == m_parent) return true;

    // The world values are only needed to keep them (each walks the parent chain).
    Vector3 worldPosition;
    Quaternion worldRotation = Quaternion::Identity();
    Vector3 worldScale = Vector3::One();
    if (in_worldPositionStays) {
        // Read while the old parent is still in place; after the move the same calls would compose
        // the new chain.
        worldPosition = Position();
        worldRotation = Rotation();
        worldScale = LossyScale();
    }
    // Sampled before AttachToOwner refreshes the flags, as the earlier state cannot be told
    // afterwards.
    const bool wasLive = LifecycleCalls::IsLive(*this);

    std::unique_ptr<Node> self = DetachFromOwner();
    if (!self) return false;
    AttachToOwner(std::move(self), parent);

    if (in_worldPositionStays) {
        const Vector3 parentScale = parent ? parent->LossyScale() : Vector3::One();
        // Under a zero scale no local value gives back the world pose: keep the local values.
        if (!HasZeroScale(parentScale)) {
            if (parent) {
                // World is parent * local, so local is inverse(parent) * world. For the scale that
                // is a division per axis: a world scale of 6 under a parent scale of 3 is stored
                // as 2.
                m_localPosition = parent->WorldToLocalMatrix().MultiplyPoint3x4(worldPosition);
                m_localRotation = Quaternion::Normalize(Quaternion::Inverse(parent->Rotation()) * worldRotation);
                m_localScale = {worldScale.x / parentScale.x, worldScale.y / parentScale.y, worldScale.z / parentScale.z};
            } else {
                m_localPosition = worldPosition;
                m_localRotation = worldRotation;
                m_localScale = worldScale;
            }
        }
    }

    // Callbacks come last, when owner, flags and local values are settled, because they may read
    // or change them. A move between two live places fires neither call.
    const bool nowLive = LifecycleCalls::IsLive(*this);
    if (!wasLive && nowLive)
        LifecycleCalls::Activated(*this);
    else if (wasLive && !nowLive)
        LifecycleCalls::Deactivated(*this);
    return true;
}

Ref<Node> Node::GetChild(int in_index) const {
    if (in_index < 0 || in_index >= ChildCount()) {
        Debug::LogErrorFormat("Child index {0} out of range for node '{1}' with {2} children", in_index, Name(),
                              ChildCount());
        return {};
    }
    return Ref<Node>(m_children.Get()[static_cast<std::size_t>(in_index)].get());
}

int Node::GetSiblingIndex() const {
    const NodeList& list = m_parent ? m_parent->m_children : Scene::Active().m_roots;
    // A template root is in no list, so IndexOf gives -1 and the result is 0.
    return std::max(list.IndexOf(*this), 0);
}

void Node::SetSiblingIndex(int in_index) {
    NodeList& list = m_parent ? m_parent->m_children : Scene::Active().m_roots;
    std::unique_ptr<Node> self = list.Take(*this);
    if (!self) return;
    // The node is already out, so Size() counts the others and is the highest valid index. Moving
    // A to 2 in [A, B, C] inserts it at the end of [B, C] and gives [B, C, A].
    list.Insert(static_cast<std::size_t>(std::clamp(in_index, 0, static_cast<int>(list.Size()))), std::move(self));
}

void Node::SetAsLastSibling() { SetSiblingIndex(1 << 30); }
void Node::SetAsFirstSibling() { SetSiblingIndex(0); }

Ref<Node> Node::Find(std::string_view in_childName) const {
    // Depth-first over the children whose names match the path's segments, in sibling order,
    // with an explicit stack (a path of any length keeps off the call stack).
    struct Frame {
        const Node* node;
        std::size_t from;  // where the rest of the path starts
        std::size_t next;  // the next child to try
    };
    std::vector<Frame> stack{{this, 0, 0}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        const auto& children = f.node->m_children.Get();
        if (f.next == children.size()) {
            stack.pop_back();
            continue;
        }
        const Node* child = children[f.next++].get();
        // For the path "a/b" the first frame compares names with "a" and pushes a match with from
        // = 0 + 1 + 1 = 2, so the next frame compares with "b" and finds no further slash. If that
        // child has no "b", its frame is popped and the search goes on with the next sibling named
        // "a".
        const std::string_view rest = in_childName.substr(f.from);
        const std::size_t slash = rest.find('/');
        if (!child->IsAlive() || child->Name() != rest.substr(0, slash)) continue;
        if (slash == std::string_view::npos) return Ref<Node>(const_cast<Node*>(child));
        stack.push_back({child, f.from + slash + 1, 0});
    }
    return {};
}

void Node::DetachChildren() {
    // SetParent takes each child out of m_children, so the loop needs its own list. Refs also let
    // it skip a child that a lifecycle call destroyed on the way.
    std::vector<Ref<Node>> children;
    for (auto& c : m_children.Get()) children.emplace_back(c.get());
    for (auto& c : children)
        if (c) c->SetParent(Ref<Node>(), true);
}

// ---- transform ---------------------------------------------------------------------------

void Node::SetLocalRotation(const Quaternion& in_rotation) {
    // Handled apart because a zero length gives nothing to divide by when normalising.
    if (in_rotation == Quaternion{0, 0, 0, 0}) {
        m_localRotation = Quaternion::Identity();
        return;
    }
    m_localRotation = Quaternion::Normalize(in_rotation);
}

Vector3 Node::LocalEulerAngles() const { return m_localRotation.EulerAngles(); }
void Node::SetLocalEulerAngles(const Vector3& in_degrees) { SetLocalRotation(Quaternion::Euler(in_degrees)); }

namespace {
// A free function has no access to m_parent, so the step up uses the public Parent().
const Node* ParentOf(const Node* in_node) { return in_node->Parent().Get(); }
}  // namespace

// The world values below compose the chain from the top down, in a loop (a deep chain must
// not recurse), in the same order of operations as parent-world * local.
Matrix4x4 Node::LocalToWorldMatrix() const {
    if (!m_parent) return Matrix4x4::TRS(m_localPosition, m_localRotation, m_localScale);
    const auto& chain = ChainFromTop(this, ParentOf);
    // chain[0] is the topmost ancestor. Each child's matrix is multiplied on the right, so a point
    // passes through this node's own transform first and the top's last.
    Matrix4x4 world = Matrix4x4::TRS(chain[0]->m_localPosition, chain[0]->m_localRotation, chain[0]->m_localScale);
    for (std::size_t i = 1; i < chain.size(); ++i)
        world = world * Matrix4x4::TRS(chain[i]->m_localPosition, chain[i]->m_localRotation, chain[i]->m_localScale);
    return world;
}

Matrix4x4 Node::WorldToLocalMatrix() const { return Matrix4x4::Inverse(LocalToWorldMatrix()); }

Vector3 Node::Position() const {
    // The node's own rotation and scale do not move its origin, so the parent's matrix is enough.
    return m_parent ? m_parent->LocalToWorldMatrix().MultiplyPoint3x4(m_localPosition) : m_localPosition;
}

void Node::SetPosition(const Vector3& in_position) {
    if (!m_parent) {
        m_localPosition = in_position;
        return;
    }
    Matrix4x4 parentWorld = m_parent->LocalToWorldMatrix();
    if (parentWorld.Determinant() == 0) return;  // under a zero scale: no local position reaches it
    m_localPosition = Matrix4x4::Inverse(parentWorld).MultiplyPoint3x4(in_position);
}

Quaternion Node::Rotation() const {
    if (!m_parent) return m_localRotation;
    const auto& chain = ChainFromTop(this, ParentOf);
    Quaternion world = chain[0]->m_localRotation;
    // Normalising at each step keeps rounding errors from building up along a long chain.
    for (std::size_t i = 1; i < chain.size(); ++i) world = Quaternion::Normalize(world * chain[i]->m_localRotation);
    return world;
}

void Node::SetRotation(const Quaternion& in_rotation) {
    // The identity is meant as a world rotation here: under a turned parent the stored local value
    // becomes the inverse of the parent's rotation, not the identity.
    Quaternion world = in_rotation == Quaternion{0, 0, 0, 0} ? Quaternion::Identity() : in_rotation;
    if (!m_parent) {
        SetLocalRotation(world);
        return;
    }
    SetLocalRotation(Quaternion::Inverse(m_parent->Rotation()) * Quaternion::Normalize(world));
}

Vector3 Node::EulerAngles() const { return Rotation().EulerAngles(); }
void Node::SetEulerAngles(const Vector3& in_degrees) { SetRotation(Quaternion::Euler(in_degrees)); }

Vector3 Node::LossyScale() const {
    if (!m_parent) return m_localScale;
    const auto& chain = ChainFromTop(this, ParentOf);
    Vector3 world = chain[0]->m_localScale;
    // Axes are multiplied one by one and rotations are ignored: (2, 1, 1) above (3, 1, 1) gives
    // (6, 1, 1) even when the child is turned by 90 degrees.
    for (std::size_t i = 1; i < chain.size(); ++i) world = vela::Scale(world, chain[i]->m_localScale);
    return world;
}

void Node::SetPositionAndRotation(const Vector3& in_position, const Quaternion& in_rotation) {
    SetPosition(in_position);
    SetRotation(in_rotation);
}

Vector3 Node::TransformPoint(const Vector3& in_point) const { return LocalToWorldMatrix().MultiplyPoint3x4(in_point); }
Vector3 Node::InverseTransformPoint(const Vector3& in_point) const {
    return WorldToLocalMatrix().MultiplyPoint3x4(in_point);
}
// Going through the rotation and not the matrix leaves out scale and translation, so the direction
// keeps its length.
Vector3 Node::TransformDirection(const Vector3& in_direction) const { return Rotation() * in_direction; }
Vector3 Node::InverseTransformDirection(const Vector3& in_direction) const {
    return Quaternion::Inverse(Rotation()) * in_direction;
}
Vector3 Node::TransformVector(const Vector3& in_vector) const { return LocalToWorldMatrix().MultiplyVector(in_vector); }
Vector3 Node::Forward() const { return Rotation() * Vector3::Forward(); }
Vector3 Node::Up() const { return Rotation() * Vector3::Up(); }
Vector3 Node::Right() const { return Rotation() * Vector3::Right(); }

// ---- flags -------------------------------------------------------------------------------

void Node::SetLayer(int in_layer) {
    if (in_layer < 0 || in_layer > 31) {
        Debug::LogErrorFormat("A node's layer must be in the range [0...31], not {0}", in_layer);
        return;
    }
    m_layer = in_layer;
}

bool Node::ActiveInHierarchy() const { return m_activeInHierarchy; }

void Node::SetActive(bool in_active) {
    if (m_activeSelf == in_active || !IsAlive()) return;
    // Switching a node on under an inactive parent changes m_activeSelf but not its liveness,
    // which is why both states are compared before any call is fired.
    const bool wasLive = LifecycleCalls::IsLive(*this);
    m_activeSelf = in_active;
    RefreshHierarchyFlags();
    const bool nowLive = LifecycleCalls::IsLive(*this);
    if (!wasLive && nowLive)
        LifecycleCalls::Activated(*this);
    else if (wasLive && !nowLive)
        LifecycleCalls::Deactivated(*this);
}

// ---- components --------------------------------------------------------------------------

Component& Node::AttachComponent(std::unique_ptr<Component> in_component) {
    Component& c = *in_component;
    // Node and list entry are set before Enable, so code run by it can already reach the node and
    // its other components. The returned reference survives growth of the vector, as the component
    // itself lives on the heap.
    c.m_node = this;
    m_components.push_back(std::move(in_component));
    if (LifecycleCalls::IsLive(*this)) LifecycleCalls::Enable(c);
    return c;
}

namespace {

// Pre-order with an explicit stack: a deep hierarchy must not deepen the call stack.
template <class N, class V>
void WalkFrom(N& in_root, const V& in_visitor) {
    struct Frame {
        N* node;
        std::size_t next;
    };
    // N is Node or const Node, so both Walk overloads share this body. The root is visited ahead
    // of the loop because frames only hand out children.
    in_visitor(in_root);
    std::vector<Frame> stack{{&in_root, 0}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        const int count = f.node->ChildCount();
        if (f.next >= static_cast<std::size_t>(count)) {
            stack.pop_back();
            continue;
        }
        N* child = f.node->GetChild(static_cast<int>(f.next++)).Get();
        in_visitor(*child);
        stack.push_back({child, 0});
    }
}

}  // namespace

void Node::Walk(const std::function<void(Node&)>& in_visitor) { WalkFrom<Node>(*this, in_visitor); }

void Node::Walk(const std::function<void(const Node&)>& in_visitor) const { WalkFrom<const Node>(*this, in_visitor); }

// ---- destruction -------------------------------------------------------------------------

void Destroy(Ref<Node> in_node) {
    Node* node = in_node.Get();
    // The pending flag means a second call adds no second entry. The queue holds Refs, so an entry
    // whose node is destroyed sooner turns false instead of dangling.
    if (!node || node->m_destroyPending) return;
    node->m_destroyPending = true;
    Scene::Active().m_pendingNodes.push_back(in_node);
}

void Destroy(Ref<Component> in_component) {
    Component* c = in_component.Get();
    if (!c || c->m_destroyPending) return;
    c->m_destroyPending = true;
    Scene::Active().m_pendingComponents.push_back(in_component);
}

namespace {

// OnDisable and OnDestroy as the component's life warrants, then its refs turn false.
void EndComponent(Component& c) {
    // OnDisable may itself destroy the component, hence the check that follows: without it
    // OnDestroy could run twice. A component that was never awoken gets no OnDestroy. Marking
    // comes last, so Refs to the component still hold during its callbacks.
    LifecycleCalls::Disable(c);
    if (!c.IsAlive()) return;
    if (LifecycleCalls::Awoken(c)) LifecycleCalls::OnDestroy(c);
    TaskScheduler::Instance().StopAll(&c);  // OnDestroy may have started one
    Engine::MarkDestroyed(c);
}

}  // namespace

void DestroyImmediate(Ref<Component> in_component) {
    Component* c = in_component.Get();
    // m_destroyPending is not tested, so a component already queued by Destroy can still be ended
    // at once.
    if (!c) return;
    EndComponent(*c);
    Node* node = c->m_node;
    if (!node) return;
    auto& list = node->m_components;
    // The search comes after EndComponent because its callbacks may have changed the list or
    // already removed this component; a miss then ends the call.
    auto it = std::find_if(list.begin(), list.end(), [&](const std::unique_ptr<Component>& p) { return p.get() == c; });
    if (it == list.end()) return;
    // Ownership is moved out before the erase, which would otherwise free the component before
    // MustDeferFree is consulted.
    std::unique_ptr<Component> owned = std::move(*it);
    list.erase(it);
    if (MustDeferFree())
        Scene::Active().m_graveComponents.push_back(std::move(owned));
    else
        owned.reset();
}

void DestroyImmediate(Ref<Node> in_node) {
    Node* node = in_node.Get();
    if (!node) return;
    // Gathered as Refs before any callback runs, since callbacks may reshape the subtree. Entries
    // destroyed meanwhile turn false and are skipped.
    std::vector<Ref<Node>> order;
    CollectPostOrder(*node, order);
    // Set on the whole subtree up front, so a callback that calls Destroy on one of these nodes
    // does not queue it.
    for (auto& n : order)
        if (n) n->m_destroyPending = true;
    for (auto& n : order) {
        if (!n) continue;
        // Callbacks can add or remove components, which would invalidate iterators into
        // m_components, so a separate list of Refs is walked.
        std::vector<Ref<Component>> components;
        for (auto& c : n->m_components) components.emplace_back(c.get());
        for (auto& c : components)
            if (c) EndComponent(*c);
    }
    // Whatever the calls added meanwhile goes with the subtree.
    if (!node->IsAlive()) return;
    // The check above covers a callback that already destroyed this node. Components still alive
    // now were added during the callbacks: their tasks are stopped and they are marked, with no
    // OnDisable or OnDestroy call from here.
    node->Walk([](Node& n) {
        for (auto& c : n.m_components) {
            if (c->IsAlive()) {
                TaskScheduler::Instance().StopAll(c.get());
                Engine::MarkDestroyed(*c);
            }
        }
        Engine::MarkDestroyed(n);
    });

    Scene& scene = Scene::Active();
    std::unique_ptr<Node> owned = node->DetachFromOwner();
    const bool defer = MustDeferFree();
    if (!owned) {
        // A template root stays with its holder, emptied.
        auto children = node->m_children.Release();
        // The holder's pointer stays valid, but the node is marked destroyed, so Instantiate
        // refuses it with a logged error.
        auto components = std::move(node->m_components);
        node->m_components.clear();
        // When nothing has to wait, the two local lists free their contents on return.
        if (defer) {
            for (auto& c : children) scene.m_graveNodes.push_back(std::move(c));
            for (auto& c : components) scene.m_graveComponents.push_back(std::move(c));
        }
        return;
    }
    if (defer) {
        scene.m_graveNodes.push_back(std::move(owned));
    } else {
        owned.reset();
        // Objects that callbacks destroyed during this call were parked, as a component call was
        // on the stack then. With no frame, call or task running now, they need not wait for the
        // end of a frame.
        scene.FreeGraveyard();
    }
}

}  // namespace vela
