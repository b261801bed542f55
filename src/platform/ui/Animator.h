#pragma once
// vela::Animator: a small state machine for UI animations. States have a length in seconds
// (0 = held until a trigger) and an optional next state entered when the length has run out;
// transitions fire on named triggers, from one state or from any. A set trigger stays set until
// a transition consumes it or it is reset. Time is the frame time; the machine advances in the
// component's update, so an inactive node's animator stands still (and, unless it keeps its
// state while inactive, starts over from the default state when it becomes active again).
#include <string>
#include <vector>

#include "platform/core/Component.h"
#include "platform/core/Event.h"

namespace vela {

class Animator : public ComponentT<Animator> {
public:
    void AddState(std::string in_name, float in_lengthSeconds = 0.0f, std::string in_next = {});
    // An empty in_from means any state.
    void AddTransition(std::string in_from, std::string in_trigger, std::string in_to);
    void SetDefaultState(std::string in_name);

    void SetTrigger(const std::string& in_name);
    void ResetTrigger(const std::string& in_name);
    bool IsTriggerSet(const std::string& in_name) const;
    const std::vector<std::string>& SetTriggers() const { return m_triggers; }

    const std::string& CurrentState() const { return m_state; }
    float StateTime() const { return m_stateTime; }

    bool KeepAnimatorStateOnDisable() const { return m_keepStateOnDisable; }
    void SetKeepAnimatorStateOnDisable(bool in_keep) { m_keepStateOnDisable = in_keep; }

    // Raised with the state's name when it is entered, and when a timed state's length has run out.
    Event<const std::string&> OnStateEntered;
    Event<const std::string&> OnStateFinished;

protected:
    void OnEnable() override;
    void OnDisable() override;
    void Update() override;

private:
    struct State {
        std::string name;
        float length = 0;
        std::string next;
    };
    struct Transition {
        std::string from, trigger, to;
    };
    const State* Find(const std::string& in_name) const;
    void Enter(const std::string& in_name);

    std::vector<State> m_states;
    std::vector<Transition> m_transitions;
    std::vector<std::string> m_triggers;
    std::string m_default;
    std::string m_state;
    float m_stateTime = 0;
    bool m_finished = false;
    bool m_keepStateOnDisable = false;
};

}  // namespace vela
