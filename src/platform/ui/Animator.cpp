/*
 * Steps a state machine by names: each update either takes one transition or advances the current
 * state's clock, never both. States are looked up only when time is checked, so transitions may
 * name states added later. Entering a state restarts the clock and then raises its event.
 */
#include "platform/ui/Animator.h"

#include <algorithm>

#include "platform/core/Time.h"

namespace vela {

void Animator::AddState(std::string in_name, float in_lengthSeconds, std::string in_next) {
    // The first state added becomes default and current without raising OnStateEntered.
    if (m_default.empty()) m_default = in_name;
    if (m_state.empty()) m_state = in_name;
    m_states.push_back(State{std::move(in_name), in_lengthSeconds, std::move(in_next)});
}

void Animator::AddTransition(std::string in_from, std::string in_trigger, std::string in_to) {
    m_transitions.push_back(Transition{std::move(in_from), std::move(in_trigger), std::move(in_to)});
}

void Animator::SetDefaultState(std::string in_name) {
    m_default = std::move(in_name);
    m_state = m_default;
    m_stateTime = 0;
    m_finished = false;
}

void Animator::SetTrigger(const std::string& in_name) {
    // Setting a trigger twice before it is consumed still fires one transition.
    if (!IsTriggerSet(in_name)) m_triggers.push_back(in_name);
}

void Animator::ResetTrigger(const std::string& in_name) { std::erase(m_triggers, in_name); }

bool Animator::IsTriggerSet(const std::string& in_name) const {
    return std::find(m_triggers.begin(), m_triggers.end(), in_name) != m_triggers.end();
}

const Animator::State* Animator::Find(const std::string& in_name) const {
    for (const State& s : m_states)
        if (s.name == in_name) return &s;
    return nullptr;
}

void Animator::Enter(const std::string& in_name) {
    m_state = in_name;
    m_stateTime = 0;
    m_finished = false;
    OnStateEntered.Invoke(m_state);
}

void Animator::OnEnable() {}

void Animator::OnDisable() {
    if (m_keepStateOnDisable) return;
    m_triggers.clear();
    m_state = m_default;
    m_stateTime = 0;
    m_finished = false;
}

void Animator::Update() {
    // One transition per frame, the first listed whose trigger is set.
    for (const Transition& t : m_transitions) {
        if (!t.from.empty() && t.from != m_state) continue;
        if (!IsTriggerSet(t.trigger)) continue;
        // Consumed before Enter, so a handler of OnStateEntered can set the same trigger again for
        // a later frame.
        ResetTrigger(t.trigger);
        Enter(t.to);
        return;
    }
    m_stateTime += Time::DeltaTime();
    const State* state = Find(m_state);
    // An unknown or zero-length state is simply held. The tolerance absorbs float rounding: with
    // length 0.5, a clock at 0.4999995 counts as finished.
    if (!state || state->length <= 0.0f || m_finished || m_stateTime + 1e-6f < state->length) return;
    m_finished = true;
    // Copied because a handler may change m_state during the call.
    const std::string finished = m_state;
    OnStateFinished.Invoke(finished);
    if (!state->next.empty()) Enter(state->next);
}

}  // namespace vela
