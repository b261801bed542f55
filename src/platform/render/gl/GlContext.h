#pragma once
// vela::gl::GlContext: an OpenGL context the renderer draws with. Headless contexts come from
// EGL's surfaceless platform (no X server; the picture goes into framebuffer objects); a
// window's context is made by the window and only wrapped here.
#include <memory>
#include <string>

namespace vela::gl {

// Desktop OpenGL 3.3 core or OpenGL ES 3.0: one shader source serves both.
enum class GlApi { Core33, Es30 };

class GlContext {
public:
    virtual ~GlContext() = default;
    GlApi Api() const { return m_api; }
    virtual bool MakeCurrent() = 0;

    // A headless context; nullptr with a reason in out_error when EGL or the driver cannot
    // give one.
    static std::unique_ptr<GlContext> CreateHeadless(GlApi in_api, std::string& out_error);
    // The context current on this thread, made by someone else (a window).
    static std::unique_ptr<GlContext> WrapCurrent(GlApi in_api);

protected:
    explicit GlContext(GlApi in_api) : m_api(in_api) {}

private:
    GlApi m_api;
};

}  // namespace vela::gl
