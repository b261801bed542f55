/*
 * Owns an SDL window with its OpenGL context and translates SDL events for the rest of the
 * program. Create builds the parts in order and hands each to the Window object as soon as it
 * exists, so the destructor can undo a partial start. Pump drains the event queue, sending arrow
 * keys and left-button pointer states to Input and returning the rest as flags. The drawable size
 * kept here is also what scales mouse positions to screen pixels.
 */
#include "platform/ui/Window.h"

#include <SDL.h>

#include <algorithm>

namespace vela {

Window::~Window() {
    // The context goes before the window it was made for, and the video subsystem last. Either
    // pointer may be null when Create gave up halfway.
    if (m_context) SDL_GL_DeleteContext(static_cast<SDL_GLContext>(m_context));
    if (m_window) SDL_DestroyWindow(static_cast<SDL_Window*>(m_window));
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

std::unique_ptr<Window> Window::Create(const std::string& in_title, int in_width, int in_height, std::string& out_error) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        out_error = std::string("no video display: ") + SDL_GetError();
        return nullptr;
    }
    // Made only once the subsystem is up: from here each early return destroys this object, which
    // balances SDL_InitSubSystem with one SDL_QuitSubSystem.
    std::unique_ptr<Window> window(new Window());
    // SDL reads these attributes when it creates the window and the context, so they have to be
    // set before both.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_Window* sdlWindow = SDL_CreateWindow(in_title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, in_width,
                                             in_height, SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_SHOWN);
    if (!sdlWindow) {
        out_error = std::string("no window: ") + SDL_GetError();
        return nullptr;
    }
    window->m_window = sdlWindow;
    SDL_GLContext context = SDL_GL_CreateContext(sdlWindow);
    if (!context) {
        out_error = std::string("no OpenGL 3.3 core context: ") + SDL_GetError();
        return nullptr;
    }
    window->m_context = context;
    SDL_GL_MakeCurrent(sdlWindow, context);
    // Some servers (Xvfb) refuse to change the swap interval: not an error.
    SDL_GL_SetSwapInterval(0);
    // The drawable can have more pixels than the requested window size on high-density displays,
    // so the size is asked for, not copied from the arguments.
    SDL_GL_GetDrawableSize(sdlWindow, &window->m_width, &window->m_height);
    return window;
}

WindowEvents Window::Pump() {
    WindowEvents events;
    SDL_Event e;
    auto* sdlWindow = static_cast<SDL_Window*>(m_window);
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
            case SDL_QUIT: events.quit = true; break;
            case SDL_WINDOWEVENT:
                if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                    SDL_GL_GetDrawableSize(sdlWindow, &m_width, &m_height);
                    events.resized = true;
                }
                break;
            case SDL_KEYDOWN:
                // A held key sends repeated key-down events; only the first counts as a press.
                if (e.key.repeat) break;
                switch (e.key.keysym.sym) {
                    case SDLK_LEFT: Input::InjectKeyDown(KeyCode::LeftArrow); break;
                    case SDLK_RIGHT: Input::InjectKeyDown(KeyCode::RightArrow); break;
                    case SDLK_SPACE: events.space = true; break;
                    case SDLK_r: events.reload = true; break;
                    case SDLK_ESCAPE: events.escape = true; break;
                    default: break;
                }
                break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
            case SDL_MOUSEMOTION: {
                // The button state is remembered across events and calls, because a motion event
                // is forwarded with it.
                if (e.type == SDL_MOUSEBUTTONDOWN && e.button.button == SDL_BUTTON_LEFT) m_pointerDown = true;
                if (e.type == SDL_MOUSEBUTTONUP && e.button.button == SDL_BUTTON_LEFT) m_pointerDown = false;
                const int x = e.type == SDL_MOUSEMOTION ? e.motion.x : e.button.x;
                const int y = e.type == SDL_MOUSEMOTION ? e.motion.y : e.button.y;
                // Window pixels from the top left; the screen's origin is the bottom left.
                int windowW = 1, windowH = 1;
                SDL_GetWindowSize(sdlWindow, &windowW, &windowH);
                // Mouse events come in window units. With an 800x600 window and a 1600x1200
                // drawable both scales are 2, so a mouse at (10, 0) becomes (20, 1198). The max
                // avoids dividing by zero.
                const float scaleX = static_cast<float>(m_width) / static_cast<float>(std::max(1, windowW));
                const float scaleY = static_cast<float>(m_height) / static_cast<float>(std::max(1, windowH));
                // Motion without the left button held is not forwarded, so PointerPosition does
                // not follow a hovering mouse.
                if (e.type != SDL_MOUSEMOTION || m_pointerDown)
                    Input::InjectPointer({static_cast<float>(x) * scaleX, static_cast<float>(windowH - 1 - y) * scaleY},
                                         m_pointerDown);
                break;
            }
            default: break;
        }
    }
    return events;
}

void Window::SwapBuffers() { SDL_GL_SwapWindow(static_cast<SDL_Window*>(m_window)); }

}  // namespace vela
