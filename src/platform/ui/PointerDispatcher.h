#pragma once
// Pointer events on screen elements. Once per frame, at the input delivery, the dispatcher
// turns the pointer's presses, moves and releases into clicks and drags: a press over a Button
// (the topmost in depth-first order that is active, interactable and whose ScreenRect contains
// the point) clicks it on release; otherwise a press over an element with a drag handler (a
// component that is also an IDragHandler, on a node with a ScreenRect containing the point)
// begins a drag there, each later move of the held pointer is a drag move, and the release ends it.
#include "platform/core/Math.h"

namespace vela {

struct PointerEventData {
    Vector2 position;
    Vector2 delta;
    Vector2 pressPosition;
};

class IDragHandler {
public:
    virtual ~IDragHandler() = default;
    virtual void OnBeginDrag(const PointerEventData&) {}
    virtual void OnDrag(const PointerEventData&) {}
    virtual void OnEndDrag(const PointerEventData&) {}
};

class PointerDispatcher {
public:
    // One pointer state (Input's delivery calls it for every injected state in order).
    static void Process(Vector2 in_position, bool in_down);
    static bool IsDragging();
    // Forgets a press or drag in progress (tests, a reset application).
    static void Reset();
};

}  // namespace vela
