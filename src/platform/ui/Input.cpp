/*
 * Queues injected keys and pointer states and hands them over once per frame. The inject calls
 * only append; DeliverPending, run from the application's OnBeforeUpdate hook, turns queued keys
 * into that frame's presses and feeds the pointer states one by one to PointerDispatcher. The hook
 * is added by the first injection, and again by the next one after it was dropped.
 */
#include "platform/ui/Input.h"

#include <algorithm>
#include <vector>

#include "platform/core/Application.h"
#include "platform/core/Time.h"
#include "platform/ui/PointerDispatcher.h"

namespace vela {
namespace {

struct InputState {
    std::vector<KeyCode> pending;
    std::vector<KeyCode> down;  // went down in frame downFrame
    int downFrame = -1;
    std::vector<std::pair<Vector2, bool>> pendingPointer;
    Vector2 pointer;
    bool pointerDown = false;
};

InputState& State() {
    static InputState s_state;
    return s_state;
}

// The key under which the delivery is subscribed to the frame's input hook.
const void* HookKey() {
    static const int s_key = 0;
    return &s_key;
}

// The hook is dropped when the application is reset between runs; presses from before the
// reset must not reach the next run.
bool Subscribed() { return Application::Instance().OnBeforeUpdate.Contains(HookKey()); }

}  // namespace

std::string_view KeyCodeName(KeyCode in_key) {
    switch (in_key) {
        case KeyCode::LeftArrow: return "LeftArrow";
        case KeyCode::RightArrow: return "RightArrow";
        case KeyCode::UpArrow: return "UpArrow";
        case KeyCode::DownArrow: return "DownArrow";
        case KeyCode::Space: return "Space";
        case KeyCode::Return: return "Return";
        case KeyCode::Escape: return "Escape";
        case KeyCode::None: break;
    }
    return "None";
}

bool Input::GetKeyDown(KeyCode in_key) {
    if (!Subscribed()) return false;
    const InputState& s = State();
    // The list keeps its keys after their frame has passed, so the frame number is what ends a
    // press.
    return s.downFrame == Time::FrameCount() && std::find(s.down.begin(), s.down.end(), in_key) != s.down.end();
}

namespace {
// Takes the delivery as a pointer because DeliverPending is private to Input and cannot be named
// from this free function.
void Subscribe(void (*in_deliver)()) {
    if (Subscribed()) return;
    // Must run before the caller queues its state, or that state would be cleared along with the
    // leftovers.
    Input::Reset();
    Application::Instance().OnBeforeUpdate.Add(HookKey(), [in_deliver] { in_deliver(); });
}
}  // namespace

void Input::InjectKeyDown(KeyCode in_key) {
    if (in_key == KeyCode::None) return;
    Subscribe(&Input::DeliverPending);
    State().pending.push_back(in_key);
}

Vector2 Input::PointerPosition() { return State().pointer; }

bool Input::PointerDown() { return State().pointerDown; }

void Input::InjectPointer(Vector2 in_screenPoint, bool in_down) {
    Subscribe(&Input::DeliverPending);
    State().pendingPointer.emplace_back(in_screenPoint, in_down);
}

void Input::Reset() {
    InputState& s = State();
    s.pending.clear();
    s.down.clear();
    s.downFrame = -1;
    s.pendingPointer.clear();
    s.pointer = Vector2{};
    s.pointerDown = false;
    PointerDispatcher::Reset();
}

void Input::DeliverPending() {
    InputState& s = State();
    s.down.swap(s.pending);
    s.pending.clear();
    s.downFrame = Time::FrameCount();
    std::vector<std::pair<Vector2, bool>> pointer;
    // Taken out before the loop: a handler run by Process may inject again, which would otherwise
    // grow the vector being iterated. Such a state waits for the next delivery.
    pointer.swap(s.pendingPointer);
    for (const auto& [position, down] : pointer) {
        s.pointer = position;
        s.pointerDown = down;
        PointerDispatcher::Process(position, down);
    }
}

}  // namespace vela
