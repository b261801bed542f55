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

bool HasZeroScale(const Vector3& in_scale) { return in_scale.x == 0 || in_scale.y == 0 || in_scale.z == 0; }

// Freeing an object while some of its code may still be on the stack (a component call, a
// task, a frame pass) would pull the memory from under it: then it waits in the scene's
// graveyard until the end of the frame.
bool MustDeferFree() {
    return Application::Instance().InFrame() || LifecycleCalls::CallDepth() > 0 || TaskScheduler::InTask();
}

void CollectPostOrder(Node& in_node, std::vector<Ref<Node>>& out) {
    for (int i = 0; i < in_node.ChildCount(); ++i) {
        Ref<Node> child = in_node.GetChild(i);
        if (child) CollectPostOrder(*child, out);
    }
    out.emplace_back(&in_node);
}

}  // namespace

Node::Node(std::string in_name) : Object(std::move(in_name)) {}

Node::~Node() {
    // Children first: their components may still refer to this node's components.
    m_children.clear();
    m_components.clear();
}

// ---- creation ----------------------------------------------------------------------------

Ref<Node> Node::Create(std::string in_name) {
    std::unique_ptr<Node> node(new Node(std::move(in_name)));
    Node* raw = node.get();
    Scene::Active().m_roots.push_back(std::move(node));
    return Ref<Node>(raw);
}

std::shared_ptr<Node> Node::CreateTemplate(std::string in_name) {
    std::shared_ptr<Node> node(new Node(std::move(in_name)));
    node->m_template = true;
    return node;
}

std::unique_ptr<Node> Node::CopyTree(const Node& in_template) {
    std::unique_ptr<Node> copy(new Node(in_template.Name()));
    copy->m_localPosition = in_template.m_localPosition;
    copy->m_localRotation = in_template.m_localRotation;
    copy->m_localScale = in_template.m_localScale;
    copy->m_layer = in_template.m_layer;
    copy->m_tag = in_template.m_tag;
    copy->m_activeSelf = in_template.m_activeSelf;
    for (const auto& c : in_template.m_components) {
        if (!c->IsAlive()) continue;
        std::unique_ptr<Component> clone = c->Clone();
        if (!clone) continue;
        clone->m_node = copy.get();
        copy->m_components.push_back(std::move(clone));
    }
    for (const auto& child : in_template.m_children) {
        if (!child->IsAlive()) continue;
        std::unique_ptr<Node> childCopy = CopyTree(*child);
        childCopy->m_parent = copy.get();
        copy->m_children.push_back(std::move(childCopy));
    }
    return copy;
}

Ref<Node> Node::Instantiate(const Node& in_templateNode) { return Instantiate(in_templateNode, Ref<Node>()); }

Ref<Node> Node::Instantiate(const Node& in_templateNode, Ref<Node> in_parent) {
    if (!in_templateNode.IsAlive()) {
        Debug::LogError("The node template to instantiate has been destroyed");
        return {};
    }
    std::unique_ptr<Node> copy = CopyTree(in_templateNode);
    Node* raw = copy.get();
    raw->AttachToOwner(std::move(copy), in_parent.Get());
    if (LifecycleCalls::IsLive(*raw)) LifecycleCalls::Activated(*raw);
    return Ref<Node>(raw);
}

// ---- ownership ---------------------------------------------------------------------------

std::unique_ptr<Node> Node::DetachFromOwner() {
    std::vector<std::unique_ptr<Node>>* list = m_parent ? &m_parent->m_children : &Scene::Active().m_roots;
    auto it = std::find_if(list->begin(), list->end(), [&](const std::unique_ptr<Node>& n) { return n.get() == this; });
    if (it == list->end()) return nullptr;  // a template root: its holder owns it
    std::unique_ptr<Node> self = std::move(*it);
    list->erase(it);
    m_parent = nullptr;
    return self;
}

void Node::AttachToOwner(std::unique_ptr<Node> in_node, Node* in_parent) {
    in_node->m_parent = in_parent;
    if (in_parent)
        in_parent->m_children.push_back(std::move(in_node));
    else
        Scene::Active().m_roots.push_back(std::move(in_node));
}

// ---- hierarchy ---------------------------------------------------------------------------

bool Node::IsInScene() const {
    const Node* top = this;
    while (top->m_parent) top = top->m_parent;
    return !top->m_template && IsAlive();
}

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
    if (parent && parent->IsChildOf(*this)) {
        Debug::LogErrorFormat("Cannot make node '{0}' a child of '{1}': the new parent is the node itself or one of its descendants",
                              Name(), parent->Name());
        return false;
    }
    if (m_template && !m_parent) {
        Debug::LogErrorFormat("Cannot give the template node '{0}' a parent", Name());
        return false;
    }
    if (parent == m_parent) return true;

    const Vector3 worldPosition = Position();
    const Quaternion worldRotation = Rotation();
    const Vector3 worldScale = LossyScale();
    const bool wasLive = LifecycleCalls::IsLive(*this);

    std::unique_ptr<Node> self = DetachFromOwner();
    if (!self) return false;
    AttachToOwner(std::move(self), parent);

    if (in_worldPositionStays) {
        const Vector3 parentScale = parent ? parent->LossyScale() : Vector3::One();
        // Under a zero scale no local value gives back the world pose: keep the local values.
        if (!HasZeroScale(parentScale)) {
            if (parent) {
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
    return Ref<Node>(m_children[static_cast<std::size_t>(in_index)].get());
}

int Node::GetSiblingIndex() const {
    const auto& list = m_parent ? m_parent->m_children : Scene::Active().m_roots;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].get() == this) return static_cast<int>(i);
    return 0;
}

void Node::SetSiblingIndex(int in_index) {
    auto& list = m_parent ? m_parent->m_children : Scene::Active().m_roots;
    auto it = std::find_if(list.begin(), list.end(), [&](const std::unique_ptr<Node>& n) { return n.get() == this; });
    if (it == list.end()) return;
    std::unique_ptr<Node> self = std::move(*it);
    list.erase(it);
    std::size_t index = static_cast<std::size_t>(std::clamp(in_index, 0, static_cast<int>(list.size())));
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(index), std::move(self));
}

void Node::SetAsLastSibling() { SetSiblingIndex(1 << 30); }
void Node::SetAsFirstSibling() { SetSiblingIndex(0); }

Ref<Node> Node::Find(std::string_view in_childName) const {
    std::size_t slash = in_childName.find('/');
    std::string_view first = in_childName.substr(0, slash);
    for (const auto& child : m_children) {
        if (!child->IsAlive() || child->Name() != first) continue;
        if (slash == std::string_view::npos) return Ref<Node>(child.get());
        if (auto found = child->Find(in_childName.substr(slash + 1))) return found;
    }
    return {};
}

void Node::DetachChildren() {
    std::vector<Ref<Node>> children;
    for (auto& c : m_children) children.emplace_back(c.get());
    for (auto& c : children)
        if (c) c->SetParent(Ref<Node>(), true);
}

// ---- transform ---------------------------------------------------------------------------

void Node::SetLocalRotation(const Quaternion& in_rotation) {
    if (in_rotation == Quaternion{0, 0, 0, 0}) {
        m_localRotation = Quaternion::Identity();
        return;
    }
    m_localRotation = Quaternion::Normalize(in_rotation);
}

Vector3 Node::LocalEulerAngles() const { return m_localRotation.EulerAngles(); }
void Node::SetLocalEulerAngles(const Vector3& in_degrees) { SetLocalRotation(Quaternion::Euler(in_degrees)); }

Matrix4x4 Node::LocalToWorldMatrix() const {
    Matrix4x4 local = Matrix4x4::TRS(m_localPosition, m_localRotation, m_localScale);
    return m_parent ? m_parent->LocalToWorldMatrix() * local : local;
}

Matrix4x4 Node::WorldToLocalMatrix() const { return Matrix4x4::Inverse(LocalToWorldMatrix()); }

Vector3 Node::Position() const {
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
    return m_parent ? Quaternion::Normalize(m_parent->Rotation() * m_localRotation) : m_localRotation;
}

void Node::SetRotation(const Quaternion& in_rotation) {
    Quaternion world = in_rotation == Quaternion{0, 0, 0, 0} ? Quaternion::Identity() : in_rotation;
    if (!m_parent) {
        SetLocalRotation(world);
        return;
    }
    SetLocalRotation(Quaternion::Inverse(m_parent->Rotation()) * Quaternion::Normalize(world));
}

Vector3 Node::EulerAngles() const { return Rotation().EulerAngles(); }
void Node::SetEulerAngles(const Vector3& in_degrees) { SetRotation(Quaternion::Euler(in_degrees)); }

Vector3 Node::LossyScale() const { return m_parent ? vela::Scale(m_parent->LossyScale(), m_localScale) : m_localScale; }

void Node::SetPositionAndRotation(const Vector3& in_position, const Quaternion& in_rotation) {
    SetPosition(in_position);
    SetRotation(in_rotation);
}

Vector3 Node::TransformPoint(const Vector3& in_point) const { return LocalToWorldMatrix().MultiplyPoint3x4(in_point); }
Vector3 Node::InverseTransformPoint(const Vector3& in_point) const {
    return WorldToLocalMatrix().MultiplyPoint3x4(in_point);
}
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

bool Node::ActiveInHierarchy() const {
    for (const Node* n = this; n; n = n->m_parent)
        if (!n->m_activeSelf) return false;
    return true;
}

void Node::SetActive(bool in_active) {
    if (m_activeSelf == in_active || !IsAlive()) return;
    const bool wasLive = LifecycleCalls::IsLive(*this);
    m_activeSelf = in_active;
    const bool nowLive = LifecycleCalls::IsLive(*this);
    if (!wasLive && nowLive)
        LifecycleCalls::Activated(*this);
    else if (wasLive && !nowLive)
        LifecycleCalls::Deactivated(*this);
}

// ---- components --------------------------------------------------------------------------

Component& Node::AttachComponent(std::unique_ptr<Component> in_component) {
    Component& c = *in_component;
    c.m_node = this;
    m_components.push_back(std::move(in_component));
    if (LifecycleCalls::IsLive(*this)) LifecycleCalls::Enable(c);
    return c;
}

void Node::Walk(const std::function<void(Node&)>& in_visitor) {
    in_visitor(*this);
    for (std::size_t i = 0; i < m_children.size(); ++i) m_children[i]->Walk(in_visitor);
}

void Node::Walk(const std::function<void(const Node&)>& in_visitor) const {
    in_visitor(*this);
    for (std::size_t i = 0; i < m_children.size(); ++i)
        static_cast<const Node&>(*m_children[i]).Walk(in_visitor);
}

// ---- destruction -------------------------------------------------------------------------

void Destroy(Ref<Node> in_node) {
    Node* node = in_node.Get();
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
    LifecycleCalls::Disable(c);
    if (!c.IsAlive()) return;
    if (LifecycleCalls::Awoken(c)) LifecycleCalls::OnDestroy(c);
    TaskScheduler::Instance().StopAll(&c);  // OnDestroy may have started one
    Engine::MarkDestroyed(c);
}

}  // namespace

void DestroyImmediate(Ref<Component> in_component) {
    Component* c = in_component.Get();
    if (!c) return;
    EndComponent(*c);
    Node* node = c->m_node;
    if (!node) return;
    auto& list = node->m_components;
    auto it = std::find_if(list.begin(), list.end(), [&](const std::unique_ptr<Component>& p) { return p.get() == c; });
    if (it == list.end()) return;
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
    std::vector<Ref<Node>> order;
    CollectPostOrder(*node, order);
    for (auto& n : order)
        if (n) n->m_destroyPending = true;
    for (auto& n : order) {
        if (!n) continue;
        std::vector<Ref<Component>> components;
        for (auto& c : n->m_components) components.emplace_back(c.get());
        for (auto& c : components)
            if (c) EndComponent(*c);
    }
    // Whatever the calls added meanwhile goes with the subtree.
    if (!node->IsAlive()) return;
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
        auto children = std::move(node->m_children);
        auto components = std::move(node->m_components);
        node->m_children.clear();
        node->m_components.clear();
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
        scene.FreeGraveyard();
    }
}

}  // namespace vela
