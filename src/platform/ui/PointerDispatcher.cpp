/*
 * Turns a stream of pointer states into button clicks and drags by comparing each state with the
 * one before. A press looks for a button first and for a drag handler only if there is none, so
 * one press leads to a click or a drag, not both. Moves and the release then act on the target
 * stored at the press, whatever lies under the pointer by then. All of this lives in one shared
 * PointerState.
 */
#include "platform/ui/PointerDispatcher.h"

#include "platform/core/Component.h"
#include "platform/core/Log.h"
#include "platform/core/Node.h"
#include "platform/core/Ref.h"
#include "platform/core/Scene.h"
#include "platform/ui/Button.h"
#include "platform/ui/ScreenRect.h"

namespace vela {
namespace {

struct PointerState {
    bool down = false;
    Vector2 position;
    Vector2 pressPosition;
    Ref<Button> pressedButton;
    Ref<Component> dragTarget;  // the component that is also an IDragHandler
    bool dragging = false;
};

PointerState& State() {
    static PointerState s_state;
    return s_state;
}

bool Inside(const Node& in_node, Vector2 in_point) {
    Ref<ScreenRect> rect = in_node.GetComponent<ScreenRect>();
    return rect && rect->Contains(in_point);
}

// The topmost (last in depth-first order) active element under the point that passes the test.
template <class F>
Ref<Component> Topmost(Vector2 in_point, F&& in_accept) {
    Ref<Component> found;
    // The walk does not stop at a match: each later one overwrites the result, which leaves the
    // last. Within a node, the last accepted component wins in the same way.
    Scene::Active().Walk([&](Node& in_node) {
        if (!in_node.IsAlive() || !in_node.ActiveInHierarchy() || !Inside(in_node, in_point)) return;
        for (const auto& component : in_node.Components())
            if (component && component->IsAlive() && component->Enabled() && in_accept(*component))
                found = Ref<Component>(component.get());
    });
    return found;
}

IDragHandler* HandlerOf(const Ref<Component>& in_component) {
    return in_component ? dynamic_cast<IDragHandler*>(in_component.Get()) : nullptr;
}

// Looks the handler up afresh on each call and does nothing when there is none. A std::exception
// from a handler is logged here, so Process still finishes its own state changes.
void Call(void (IDragHandler::*in_method)(const PointerEventData&), const PointerEventData& in_data) {
    IDragHandler* handler = HandlerOf(State().dragTarget);
    if (!handler) return;
    try {
        (handler->*in_method)(in_data);
    } catch (const std::exception& e) {
        Debug::LogException(e);
    }
}

}  // namespace

void PointerDispatcher::Process(Vector2 in_position, bool in_down) {
    PointerState& s = State();
    // Must be computed before the stored position is overwritten: from (100, 50) to (103, 50)
    // gives (3, 0).
    const Vector2 delta{in_position.x - s.position.x, in_position.y - s.position.y};
    const bool wasDown = s.down;
    s.position = in_position;
    s.down = in_down;
    if (in_down && !wasDown) {
        s.pressPosition = in_position;
        Ref<Component> button = Topmost(in_position, [](Component& in_c) {
            auto* b = dynamic_cast<Button*>(&in_c);
            return b && b->Interactable();
        });
        s.pressedButton = button ? Ref<Button>(dynamic_cast<Button*>(button.Get())) : Ref<Button>();
        if (s.pressedButton) return;
        s.dragTarget = Topmost(in_position, [](Component& in_c) { return dynamic_cast<IDragHandler*>(&in_c) != nullptr; });
        if (s.dragTarget) {
            s.dragging = true;
            Call(&IDragHandler::OnBeginDrag, PointerEventData{in_position, Vector2{}, s.pressPosition});
        }
        return;
    }
    if (in_down && wasDown) {
        if (s.dragging && (delta.x != 0.0f || delta.y != 0.0f))
            Call(&IDragHandler::OnDrag, PointerEventData{in_position, delta, s.pressPosition});
        return;
    }
    if (!in_down && wasDown) {
        if (s.pressedButton) {
            // The stored press is cleared before Click, so OnClick handlers run with no press
            // pending. Releasing outside the button drops the press without a click.
            Ref<Button> button = s.pressedButton;
            s.pressedButton = {};
            if (button && button->node().ActiveInHierarchy() && Inside(button->node(), in_position)) button->Click();
        }
        if (s.dragging) {
            // Call reads the target from the shared state, so the target is cleared only
            // afterwards; IsDragging is still true inside OnEndDrag.
            Call(&IDragHandler::OnEndDrag, PointerEventData{in_position, delta, s.pressPosition});
            s.dragging = false;
            s.dragTarget = {};
        }
    }
}

bool PointerDispatcher::IsDragging() { return State().dragging; }

void PointerDispatcher::Reset() { State() = PointerState{}; }

}  // namespace vela
