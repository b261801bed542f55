#pragma once
// vela::gl::GlRenderer: draws the active vela scene with OpenGL 3.3 core or OpenGL ES 3.0.
//
// A frame: the directional light's shadow map (kept while nothing that casts moves); then every
// enabled camera in Camera::DrawOrder (cameras with a target texture first), each drawing the
// active renderers its culling mask takes, opaque front to back, the sky behind them, then
// transparent back to front; the screen cameras draw into a multisampled 8-bit picture in its
// final look (the shaders apply the global volume's exposure, tone mapping, saturation and
// vignette and encode sRGB), which resolves by a plain copy into the output; bloom is gathered
// at an eighth of the size and added in one pass; the overlay (screen-space UI) goes on top.
// The picture can be read back (headless) or shown in the current window.
//
// GPU objects of meshes and textures are made when they first draw and hang on the asset
// (vela::Asset::Gpu), so they die with it; pixels go up again only when the texture's revision
// changes. The renderer never reads the viewer's own classes, only the engine's scene.
//
// While a load waits for its uploads (vela::GpuUploads), the renderer instead makes the GPU
// copies of the new meshes and textures the scene draws a few per frame, within the upload
// budget, at the start of each frame (RenderFrame or UploadPending); once they are up it draws
// the scene unseen, a share of the budget a frame, until every program and draw state it needs
// is made. The frames drawn meanwhile (a window's) leave the load's meshes out until then (a
// texture not up yet reads as the material's default).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/render/gl/GlContext.h"

namespace vela::gl {

struct RendererOptions {
    // Samples of the screen picture (1 = no multisampling).
    int msaaSamples = 4;
    // Exposure, tone mapping, bloom, saturation and vignette; off writes the linear colours as
    // sRGB only.
    bool postProcessing = true;
    // Every mesh with one flat colour (no lighting, no textures): the rasteriser's floor for
    // the benchmark.
    bool flatShading = false;
    // The shader source; empty = content/shaders/Glimpse.glsl of the content root.
    std::string shaderPath;
    // Waits for the GPU after every pass and records its time in FrameStats::passes (for
    // profiling: the waits make the frame itself slower).
    bool timePasses = false;
};

struct PassTime {
    std::string name;
    double ms = 0;
};

struct FrameStats {
    int drawCalls = 0;
    int triangles = 0;
    int cameras = 0;
    // Wall time spent uploading texture pixels this frame.
    double textureUploadMs = 0;
    int textureUploads = 0;
    // Main-thread time of every GPU upload this frame (textures and meshes, queued or at
    // their first draw), the uploads made, and what the queue still holds after them.
    double uploadMs = 0;
    int uploads = 0;
    int pendingUploads = 0;
    // The longest single upload or upload step of the frame: whether a frame over its budget
    // had one step too dear, or many.
    double longestUploadMs = 0;
    // Of the texture uploads: changing pictures (a video's) uploaded before the frame's passes.
    int uploadsAhead = 0;
    // Frames that needed the directional light's shadow map, and those of them that drew it
    // again (the map is kept while nothing that casts moved).
    int shadowMapChecks = 0;
    int shadowMapDraws = 0;
    // Shader programs made this frame (a variant's first use: linked, or failed).
    int programsCompiled = 0;
    // With RendererOptions::timePasses: each pass of the frame in order.
    std::vector<PassTime> passes;
};

class GlDevice;

// Tests: holds back the thread that touches large uploads' storage memory ahead of them, as a
// machine whose cores are all busy would; the uploads must still go on.
void HoldStorageTouchForTests(bool in_held);

class GlRenderer {
public:
    // nullptr with a reason when the context or the shaders cannot be set up.
    static std::unique_ptr<GlRenderer> Create(std::unique_ptr<GlContext> in_context, std::string& out_error,
                                              const RendererOptions& in_options = {});
    ~GlRenderer();
    GlRenderer(const GlRenderer&) = delete;
    GlRenderer& operator=(const GlRenderer&) = delete;

    GlApi Api() const;
    // Draws the active scene into the renderer's picture of that size.
    void RenderFrame(int in_width, int in_height);
    // Copies the picture to the current context's default framebuffer (a window).
    void PresentToWindow(int in_windowWidth, int in_windowHeight);
    // The last picture as RGBA8, rows top-down (as image files store them).
    std::vector<std::uint8_t> ReadPixels() const;
    int Width() const;
    int Height() const;
    // Waits until the GPU has finished (timing on deferred drivers).
    void Finish() const;
    // A frame that draws nothing (a headless load): only the queued uploads within the budget.
    // When they leave nothing pending while a load waits, the scene is drawn unseen, a share
    // of the budget a frame, until its shader variants (and the rasteriser's code for each
    // draw's state) are all made: during the load rather than in the first frame shown after
    // it, which the load waits for. in_width x in_height: the size the frames after it draw at
    // (0: the last frame's, else the screen's).
    void UploadPending(int in_width = 0, int in_height = 0);

    // The last frame's (RenderFrame or UploadPending).
    const FrameStats& LastFrameStats() const;
    // GPU objects alive for engine meshes and textures (render textures included).
    int LiveMeshCount() const;
    int LiveTextureCount() const;

private:
    GlRenderer() = default;
    std::unique_ptr<GlDevice> m_device;
};

}  // namespace vela::gl
