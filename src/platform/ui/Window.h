#pragma once
// vela::Window: the desktop window the viewer draws into (SDL2 with an OpenGL 3.3 core
// context). Its event pump turns keys into Input presses, the mouse into Input pointer states
// (origin bottom left), and reports closing and resizing.
#include <memory>
#include <string>

#include "platform/ui/Input.h"

namespace vela {

struct WindowEvents {
    bool quit = false;     // the window was closed
    bool resized = false;  // Width()/Height() changed
    // Keys the viewer handles itself besides the arrows (which go to Input).
    bool space = false, reload = false, escape = false;
};

class Window {
public:
    ~Window();
    // A window of that size with a current GL 3.3 core context; nullptr with a reason when no
    // display or context is available.
    static std::unique_ptr<Window> Create(const std::string& in_title, int in_width, int in_height, std::string& out_error);
    // Handles every pending event.
    WindowEvents Pump();
    void SwapBuffers();
    int Width() const { return m_width; }
    int Height() const { return m_height; }

private:
    Window() = default;
    void* m_window = nullptr;
    void* m_context = nullptr;
    int m_width = 0, m_height = 0;
    bool m_pointerDown = false;
};

}  // namespace vela
