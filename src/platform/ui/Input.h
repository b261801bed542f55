#pragma once
// vela::Input: key presses, read per frame. A press reaches the game at the start of the
// frame after it happened (the frame's input delivery, Application::OnBeforeUpdate) and
// GetKeyDown reports it during that frame only. The window's event pump and tools and tests
// all feed presses through InjectKeyDown, and the pointer through InjectPointer.
#include <string_view>

#include "platform/core/Math.h"

namespace vela {

enum class KeyCode {
    None = 0,
    LeftArrow,
    RightArrow,
    UpArrow,
    DownArrow,
    Space,
    Return,
    Escape,
};

// "LeftArrow", "RightArrow", ...; "None" for anything else.
std::string_view KeyCodeName(KeyCode in_key);

class Input {
public:
    // True during the frame in which the key went down.
    static bool GetKeyDown(KeyCode in_key);
    // Queues a press, delivered at the start of the next frame.
    static void InjectKeyDown(KeyCode in_key);
    // Drops queued and delivered presses.
    static void Reset();

    // The pointer (mouse or touch) in screen pixels, origin bottom left, as delivered at the
    // start of this frame; whether it is held down.
    static Vector2 PointerPosition();
    static bool PointerDown();
    // Queues a pointer state, delivered (and dispatched to the screen elements, see
    // PointerDispatcher) at the start of the next frame, in the order given.
    static void InjectPointer(Vector2 in_screenPoint, bool in_down);

private:
    static void DeliverPending();
};

}  // namespace vela
