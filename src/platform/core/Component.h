#pragma once
// vela::Component: behaviour attached to a node. The node owns its components; everybody else
// holds Ref<T>. The engine calls the lifecycle methods:
//   Awake      once, when added to a node that is active in the hierarchy, or when its node
//              first becomes active;
//   OnEnable   after Awake and whenever the component or its node becomes enabled/active;
//   Start      once, at the start of the next frame, before its first Update;
//   Update / LateUpdate  every frame while active and enabled;
//   OnDisable  when the component is disabled, its node deactivated, or it is destroyed;
//   OnDestroy  when it is destroyed (only if it was awoken).
// Components on template nodes outside the scene receive no calls.
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Object.h"
#include "platform/core/Ref.h"
#include "platform/core/Task.h"

namespace vela {

class Node;

class Component : public Object {
public:
    ~Component() override;

    Ref<Node> GetNode() const;
    // The node this component is on (always set once added).
    Node& node() const { return *m_node; }

    bool Enabled() const { return m_enabled; }
    void SetEnabled(bool in_enabled);
    // Enabled, and its node active in the hierarchy of the scene.
    bool IsActiveAndEnabled() const;

    template <class T>
    Ref<T> GetComponent() const;
    template <class T>
    std::vector<Ref<T>> GetComponents() const;
    template <class T>
    Ref<T> GetComponentInChildren(bool in_includeInactive = false) const;
    template <class T>
    Ref<T> GetComponentInParent(bool in_includeInactive = false) const;

    // A deep copy with the same settings (used when a template node is instantiated).
    virtual std::unique_ptr<Component> Clone() const = 0;

    // Starts a task owned by this component. Refused (logged, empty handle) when the
    // component's node is not active in the scene.
    TaskHandle StartTask(Task in_task);
    void StopTask(const TaskHandle& in_handle);
    void StopAllTasks();

protected:
    Component();
    // Same settings (enabled flag), new instance id, no node, fresh lifecycle.
    Component(const Component& in_other);

    virtual void Awake() {}
    virtual void OnEnable() {}
    virtual void Start() {}
    virtual void Update() {}
    virtual void LateUpdate() {}
    virtual void OnDisable() {}
    virtual void OnDestroy() {}

private:
    friend class Node;
    friend class Scene;
    friend class Application;
    friend class LifecycleCalls;
    friend void Destroy(Ref<Component>);
    friend void DestroyImmediate(Ref<Component>);

    Node* m_node = nullptr;
    bool m_enabled = true;
    bool m_awoken = false;
    bool m_enabledCalled = false;  // OnEnable delivered and not yet matched by OnDisable
    bool m_started = false;
    bool m_destroyPending = false;
};

// Derive components through ComponentT<D> (or ComponentT<D, Base> for a component that extends
// another): it implements Clone by copy-constructing D.
template <class D, class Base = Component>
class ComponentT : public Base {
public:
    using Base::Base;
    std::unique_ptr<Component> Clone() const override {
        return std::unique_ptr<Component>(new D(static_cast<const D&>(*this)));
    }
};

}  // namespace vela

// The member templates above need Node; Node.h defines them.
#include "platform/core/Node.h"
