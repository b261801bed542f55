/*
 * Creates an OpenGL or OpenGL ES context through EGL without a window, or wraps one that is
 * already current. CreateHeadless goes from display to API, config, context and make-current, as
 * each step needs the ones before; a failure returns nullptr with its reason in out_error, except
 * that a failed config choice is tolerated. On success the context is already current on the
 * calling thread. The object returned then owns that context, while a wrapped one owns nothing.
 */
#include "platform/render/gl/GlContext.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

namespace vela::gl {

namespace {

class EglContext final : public GlContext {
public:
    EglContext(GlApi in_api, EGLDisplay in_display, EGLContext in_context)
        : GlContext(in_api), m_display(in_display), m_context(in_context) {}
    ~EglContext() override {
        // Released first: EGL only marks a current context for deletion and keeps it until it is
        // no longer current.
        eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(m_display, m_context);
        // The display stays initialised: EGL displays are shared per process and another
        // context (the other API in the same test run) may still use it.
    }
    bool MakeCurrent() override { return eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, m_context) == EGL_TRUE; }

private:
    EGLDisplay m_display;
    EGLContext m_context;
};

class BorrowedContext final : public GlContext {
public:
    explicit BorrowedContext(GlApi in_api) : GlContext(in_api) {}
    // Switches nothing and checks nothing; the context's owner must keep it current on the drawing
    // thread.
    bool MakeCurrent() override { return true; }
};

}  // namespace

std::unique_ptr<GlContext> GlContext::CreateHeadless(GlApi in_api, std::string& out_error) {
    // libepoxy aborts on eglGetPlatformDisplay before any display exists; the EXT entry point
    // is resolved through eglGetProcAddress and is safe.
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) {
        out_error = "EGL has no eglGetPlatformDisplayEXT";
        return nullptr;
    }
    EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY) {
        out_error = "no surfaceless EGL display";
        return nullptr;
    }
    EGLint major = 0, minor = 0;
    // Repeating this on a display already initialised is allowed, so a second headless context can
    // share it.
    if (!eglInitialize(display, &major, &minor)) {
        out_error = "eglInitialize failed";
        return nullptr;
    }
    const bool es = in_api == GlApi::Es30;
    // The bound API is per-thread state that decides which kind of context eglCreateContext makes,
    // so it is set before that call.
    if (!eglBindAPI(es ? EGL_OPENGL_ES_API : EGL_OPENGL_API)) {
        out_error = "eglBindAPI failed";
        return nullptr;
    }
    // The surface type is given because EGL's default asks for window support.
    const EGLint configAttribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                                    es ? EGL_OPENGL_ES3_BIT : EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configCount = 0;
    if (!eglChooseConfig(display, configAttribs, &config, 1, &configCount) || configCount < 1) {
        // Surfaceless contexts do not need a config; try without one.
        config = nullptr;
    }
    const EGLint coreAttribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                  EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    const EGLint esAttribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 0, EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, es ? esAttribs : coreAttribs);
    if (context == EGL_NO_CONTEXT) {
        out_error = es ? "no OpenGL ES 3.0 context" : "no OpenGL 3.3 core context";
        return nullptr;
    }
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        // No EglContext owns the handle yet, so this path destroys it itself.
        eglDestroyContext(display, context);
        out_error = "eglMakeCurrent failed";
        return nullptr;
    }
    return std::make_unique<EglContext>(in_api, display, context);
}

std::unique_ptr<GlContext> GlContext::WrapCurrent(GlApi in_api) { return std::make_unique<BorrowedContext>(in_api); }

}  // namespace vela::gl
