#pragma once
// vela::Input: key presses, read per frame. A press reaches the game at the start of the
// frame after it happened (the frame's input delivery, Application::OnBeforeUpdate) and
// GetKeyDown reports it during that frame only. The window's event pump and tools and tests
// all feed presses through InjectKeyDown.
#include <string_view>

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

private:
    static void DeliverPending();
};

}  // namespace vela
