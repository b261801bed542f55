/*
 * Ties a component's enabled flag and its tasks to the state of its node. Callbacks and new tasks
 * are allowed only while LifecycleCalls::IsLive holds for the node, and the shared TaskScheduler
 * is given the component as the owner of its tasks.
 */
#include "platform/core/Component.h"

#include "platform/core/Lifecycle.h"
#include "platform/core/Log.h"

namespace vela {

Component::Component() : Object("Component") {}

Component::Component(const Component& in_other) : Object(in_other), m_enabled(in_other.m_enabled) {}

Component::~Component() {
    // Tasks must never outlive their owner, even when a node is freed without DestroyImmediate.
    TaskScheduler::Instance().StopAll(this);
}

Ref<Node> Component::GetNode() const { return Ref<Node>(m_node); }

void Component::SetEnabled(bool in_enabled) {
    if (m_enabled == in_enabled) return;
    m_enabled = in_enabled;
    // Off a live node only the flag changes; LifecycleCalls::Enable reads it once the node becomes
    // live.
    if (!IsAlive() || !m_node || !LifecycleCalls::IsLive(*m_node)) return;
    if (in_enabled) {
        LifecycleCalls::Enable(*this);
    } else if (m_enabledCalled) {
        // Cleared before the call, so a node deactivated from inside OnDisable does not deliver
        // OnDisable a second time.
        m_enabledCalled = false;
        LifecycleCalls::OnDisable(*this);
    }
}

bool Component::IsActiveAndEnabled() const {
    return m_enabled && IsAlive() && m_node && LifecycleCalls::IsLive(*m_node);
}

TaskHandle Component::StartTask(Task in_task) {
    if (!IsAlive() || !m_node || !LifecycleCalls::IsLive(*m_node)) {
        Debug::LogErrorFormat("Task couldn't be started because the node '{0}' is inactive!",
                              m_node ? m_node->Name() : std::string());
        return {};
    }
    return TaskScheduler::Instance().Start(std::move(in_task), this);
}

void Component::StopTask(const TaskHandle& in_handle) { TaskScheduler::Instance().Stop(in_handle); }

void Component::StopAllTasks() { TaskScheduler::Instance().StopAll(this); }

}  // namespace vela
