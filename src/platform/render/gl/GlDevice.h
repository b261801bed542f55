#pragma once
// Internals of the GL backend shared by its source files (not for use outside render/gl).
#include <epoxy/gl.h>

#include <glm/vec3.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/core/Asset.h"
#include "platform/core/Ref.h"
#include "platform/render/GpuUploads.h"
#include "platform/render/gl/GlContext.h"
#include "platform/render/gl/GlRenderer.h"

namespace vela {
class Texture;
class Mesh;
class Renderer;
}  // namespace vela

namespace vela::gl {

// What outlives the device for the GPU objects that hang on assets: whether the device still
// exists and its counts. A resource of a dead device (its context gone) frees nothing.
struct DeviceState {
    int liveMeshes = 0;
    int liveTextures = 0;
    bool alive = true;
    // Names freed while another device's context was current: deleted at this device's next
    // frame.
    std::vector<GLuint> pendingTextures, pendingBuffers, pendingVertexArrays, pendingFramebuffers, pendingRenderbuffers;
};

class GpuTexture final : public GpuResource {
public:
    explicit GpuTexture(std::shared_ptr<DeviceState> in_device);
    ~GpuTexture() override;
    std::weak_ptr<DeviceState> device;
    // One GL texture per colour space the texture is read in.
    GLuint linear = 0, srgb = 0;
    std::uint64_t linearRevision = ~0ull, srgbRevision = ~0ull;
    int width = 0, height = 0;
    bool mipmaps = true;
    // Names whose storage was made at once for every level (fixed size): kImmutable* bits.
    std::uint8_t immutable = 0;
    // The device's frame that last read the texture, and the colour spaces whose pixels changed
    // after their first upload (kImmutable* bits: listed in GlDevice::streamed).
    std::int64_t lastReadFrame = -1;
    std::uint8_t streamed = 0;
    static constexpr std::uint8_t kImmutableLinear = 1, kImmutableSrgb = 2;
    // Render textures: the colour texture is `linear`, drawn through this framebuffer.
    GLuint framebuffer = 0, depth = 0;
};

class GpuMesh final : public GpuResource {
public:
    explicit GpuMesh(std::shared_ptr<DeviceState> in_device);
    ~GpuMesh() override;
    std::weak_ptr<DeviceState> device;
    GLuint vertexArray = 0, vertexBuffer = 0, indexBuffer = 0;
    struct Range {
        GLenum mode = GL_TRIANGLES;
        std::uint32_t first = 0;  // in indices
        std::uint32_t count = 0;
    };
    std::vector<Range> subMeshes;
    std::uint64_t revision = ~0ull;
    int triangles = 0;
};

// A mesh's index list for the GPU, made whole or a piece at a time.
struct IndexBuilder {
    std::vector<std::uint32_t> indices;
    std::vector<GpuMesh::Range> ranges;
    int triangles = 0;
    std::size_t subMesh = 0;
    std::int64_t at = -1;  // in the sub-mesh's source indices; -1: not begun
    // Adds about in_maxIndices more; true once every sub-mesh is in.
    bool Step(const Mesh& in_mesh, std::size_t in_maxIndices);
};

struct Program {
    GLuint id = 0;
    std::map<std::string, GLint, std::less<>> uniforms;
    GLint Uniform(const char* in_name);
    // A program made over loading frames (GlDevice::Preparation): its stages so far. 0: nothing
    // done, 1: vertex stage compiled, 2: fragment stage compiled too; made: linked or failed.
    bool made = true;
    int stage = 0;
    GLuint vertex = 0, fragment = 0;
};

// A load's scene made ready for its first frame over loading frames: every shader program it
// draws with, and the rasteriser's own code for each draw's state, which a software rasteriser
// builds at the first draw in that state (several milliseconds each, and a program's link up to
// 15 ms when the driver's shader cache is cold). Drawn unseen, a step at a time (a compile stage,
// a link, one draw), within the frame's budget; at least one step a frame, so one dear step still
// gets its frame.
class Preparation {
public:
    enum Kind { kCompile, kLink, kDraw, kTargets, kKinds };
    // A new loading frame's share: in_budgetMs from in_start.
    void BeginFrame(std::chrono::steady_clock::time_point in_start, double in_budgetMs);
    // May a step of that kind start now? False once the frame's share is spent (every later
    // step of the frame is then refused too, and counted as left).
    bool Begin(Kind in_kind);
    // The step begun is over: its cost, for the estimate of the next one of its kind.
    void End();
    // A draw state made already (this load), or to be made now: in_key names it; true when the
    // draw is to be made now (Begin allowed it).
    bool DrawStep(const std::string& in_key, Kind in_kind = kDraw);
    // Ends the frame's share after a step that must have its frame alone.
    void Stop() {
        m_spent = true;
        ++m_left;
    }
    // Steps refused this frame: what is left for the next frames.
    int Left() const { return m_left; }
    int StepsThisFrame() const { return m_steps; }
    // Starts over: a new load, or none.
    void Reset();
    // The renderers the load's preparation has drawn: still drawn by its later frames when they
    // are hidden meanwhile (the scene goes on while the load waits), as the first frame shown
    // may show them again.
    std::vector<Ref<Renderer>> renderers;

private:
    std::chrono::steady_clock::time_point m_frameStart, m_stepStart;
    double m_budgetMs = 0;
    int m_steps = 0, m_left = 0;
    bool m_spent = false;
    Kind m_kind = kDraw;
    // Quick to rise, slow to fall, as the upload steps' estimates.
    double m_msPerStep[kKinds] = {2.0, 4.0, 4.0, 8.0};
    std::unordered_set<std::string> m_made;
};

struct OverlayCache;
class GlDevice;

// Memory an upload step works in, kept from one upload to the next: fresh pages cost a fault
// each on first touch, several milliseconds for a mip level of a large texture, and a step
// that zero-filled a whole level at once overran the frame's budget. Not initialised: a step
// touches only the rows it writes.
class UploadScratch {
public:
    std::uint8_t* Get(std::size_t in_bytes) {
        if (in_bytes > m_capacity) {
            m_data.reset(new std::uint8_t[in_bytes]);
            m_capacity = in_bytes;
        }
        return m_data.get();
    }

private:
    std::unique_ptr<std::uint8_t[]> m_data;
    std::size_t m_capacity = 0;
};

// A large upload (a big texture with its mipmaps, a big mesh) cut into steps of a millisecond
// or two, carried out over frames (GlDevice.cpp).
struct UploadJob;

// The device's queue of new meshes and textures (see GpuUploads). Weak references only: an
// asset that dies while queued simply leaves the queue.
class UploadQueue final : public GpuUploads::Queue {
public:
    explicit UploadQueue(GlDevice& in_device);
    ~UploadQueue() override;
    void Created(const std::shared_ptr<Asset>& in_asset) override;
    std::size_t Pending() override;
    // Uploads what the scene draws, in the order the assets were made, until in_budgetMs is
    // spent (at least one item). Context current. True when it uploaded anything.
    bool Drain(double in_budgetMs);
    // The unseen draw of the loaded scene (GlRenderer::UploadPending) is left to the next
    // loading frame: it counts as pending until then, so the load waits for it.
    // While the scene is prepared over frames (Preparation), the steps it has left.
    void OweSceneDraw(std::size_t in_steps) { m_sceneDrawOwed = in_steps; }
    // An asset whose turn has not come yet while a load waits: not drawn meanwhile.
    bool Holds(const Asset& in_asset) const { return !m_held.empty() && m_held.count(&in_asset) && GpuUploads::Loading(); }

private:
    // What the scene needs of one asset.
    struct Due {
        std::weak_ptr<Asset> asset;
        bool srgb = false, linear = false, mipmaps = true;
    };
    // New assets into the waiting list, the dead out; then what the scene draws of them, in
    // order, into m_due (the ones already up to date leave the list).
    void Collect();

    GlDevice& m_device;
    std::unique_ptr<UploadJob> m_job;  // the large upload under way
    // Measured costs, for what fits in the rest of a frame's budget.
    double m_msPerMegabyte = 3.0;
    double m_msPerStep[4] = {1.5, 1.5, 1.5, 1.0};  // mesh pieces, texture rows, mip bands, touching
    std::mutex m_inboxMutex;
    std::vector<std::weak_ptr<Asset>> m_inbox;  // filled on any thread
    std::vector<std::weak_ptr<Asset>> m_waiting;
    std::vector<Due> m_due;
    std::unordered_set<const Asset*> m_held;
    std::size_t m_sceneDrawOwed = 0;
};

// What the shadow map was drawn from: the light's matrix, and each caster's mesh, revision,
// sub-mesh, placement and bones.
struct ShadowKey {
    std::vector<float> values;
    std::vector<std::uint64_t> ids;
    bool operator==(const ShadowKey&) const = default;
};

// What the sky's copy in the screen's look was made from.
struct SkyBakeKey {
    GLuint texture = 0;
    std::uint64_t revision = 0;
    const void* source = nullptr;
    int faceSize = 0;
    float exposure = 0, saturation = 0;
    int tonemap = 0;
    bool operator==(const SkyBakeKey&) const = default;
};

class GlDevice {
public:
    std::unique_ptr<GlContext> context;
    std::shared_ptr<DeviceState> state = std::make_shared<DeviceState>();
    RendererOptions options;
    std::string shaderSource;
    bool halfFloatTargets = false;
    // glTexStorage2D (GL 4.2, GLES 3.0): a texture's levels made in one allocation.
    bool textureStorage = false;
    std::map<std::string, Program> programs;
    FrameStats stats;
    std::int64_t framesStarted = 0;

    // Shared resources.
    GLuint emptyVertexArray = 0;
    GLuint whiteTexture = 0, blackTexture = 0, normalTexture = 0, blackCube = 0;
    GLuint overlayVertexArray = 0, overlayBuffer = 0;
    // The sky's own sampling: level 0, bilinear. A sampler that may reach other levels makes
    // the software rasteriser filter two levels per pixel, though the sky only reads level 0.
    GLuint skySampler = 0;
    // The sky in the screen's final look (see SKY_BAKE in the shader), and what it was made
    // from: the sky's texture and revision, and the look's exposure, tone curve and saturation.
    GLuint bakedSky = 0, bakedSkyFramebuffer = 0;
    int bakedSkySize = 0;
    SkyBakeKey bakedSkyKey;

    // Screen targets.
    int width = 0, height = 0, samples = 1;
    GLuint msaaFramebuffer = 0, msaaColor = 0, msaaDepth = 0;
    // Desktop GL: the multisampled colour is a texture (msaaColorTexture, msaaTextureSamples
    // samples), so that one full-screen pass can average the samples and add the bloom; a
    // renderbuffer (msaaColor) otherwise, resolved by a blit.
    bool multisampleTextures = false;
    GLuint msaaColorTexture = 0;
    int msaaTextureSamples = 0;
    GLuint outputFramebuffer = 0, outputTexture = 0;
    GLuint bloomFramebuffer = 0, bloomTexture = 0;
    int bloomWidth = 0, bloomHeight = 0;
    // The bloom's bright taps, each made once for all the bloom texels whose blur reads it.
    GLuint bloomTapsFramebuffer = 0, bloomTapsTexture = 0;
    int bloomTapsWidth = 0, bloomTapsHeight = 0;
    // The sky's diffuse light as spherical harmonics, for the cubemap (and revision) it was
    // computed from.
    glm::vec3 skySh[9] = {};
    const void* skyShSource = nullptr;
    std::uint64_t skyShRevision = ~0ull;
    // Shadow map.
    GLuint shadowFramebuffer = 0, shadowTexture = 0;
    int shadowSize = 0;
    ShadowKey shadowKey;
    // The key being made this frame, kept so that each frame reuses its memory.
    ShadowKey shadowKeyScratch;

    // Pictures that change after their first upload (a video's): uploaded again at the start
    // of a frame, while no pass of it is queued. Mid-frame the copy ran beside the rasteriser's
    // threads drawing the passes before it, and shared the cores and the memory bus with them.
    struct StreamedTexture {
        const Texture* texture = nullptr;
        std::weak_ptr<void> alive;  // expires when the texture is destroyed or freed
        bool srgb = false, mipmaps = false;
    };
    std::vector<StreamedTexture> streamed;
    // Before the frame's passes: the streamed pictures that changed and were read last frame.
    void UploadStreamedTextures();

    std::unique_ptr<UploadQueue> uploads = std::make_unique<UploadQueue>(*this);
    // Set while the queue uploads: its own calls of TextureFor and MeshFor are not held.
    bool draining = false;
    // The scene was drawn unseen once the current load's uploads were all made.
    bool preparedForLoad = false;
    Preparation preparation;
    // Set while a preparation frame runs: GetProgram then makes programs a stage a step.
    Preparation* preparing = nullptr;
    // Until a load's scene is uploaded and prepared, the frames drawn meanwhile (a window's
    // loading frames) leave its meshes out: drawn, the first of them would make at once all that
    // the preparation spreads over several frames.
    bool sceneHeld = false;

    ~GlDevice();
    bool Initialize(std::string& out_error);
    // The program of those defines, made at once when it is new; while preparing, made a stage
    // at a step and null until it is linked.
    Program* GetProgram(const std::string& in_defines);
    // The screen targets would be made (again) for that size, or are being made.
    bool ScreenTargetsChange(int in_width, int in_height) const {
        return in_width != width || in_height != height || !msaaFramebuffer || screenTargetsPart < 3;
    }
    // The next part of making them; true once they are made.
    bool MakeScreenTargets(int in_width, int in_height);
    int screenTargetsPart = 3;
    void EnsureScreenTargets(int in_width, int in_height);
    void EnsureShadowMap(int in_size);
    void FreePending();

    // Uploads as needed and returns the GL texture to read (0 when none).
    GLuint TextureFor(const Texture& in_texture, bool in_srgb, bool in_mipmaps);
    // The render texture's framebuffer, made or resized as needed.
    GpuTexture* RenderTarget(const Texture& in_texture);
    // The render texture's framebuffer would be made (again).
    bool RenderTargetChanges(const Texture& in_texture) const;
    GpuMesh* MeshFor(const Mesh& in_mesh);

    // The large uploads cut into steps: null when the asset does not need one (too small,
    // not a kind that is cut). A step returns true when the job is over (finished, or void:
    // the asset changed or was uploaded another way meanwhile).
    std::unique_ptr<UploadJob> StartTextureJob(const std::shared_ptr<Asset>& in_texture, bool in_srgb, bool in_mipmaps);
    std::unique_ptr<UploadJob> StartMeshJob(const std::shared_ptr<Asset>& in_mesh);
    bool StepUpload(UploadJob& inout_job);
    // The steps' working memory (one large upload runs at a time): two mip levels, the level
    // being made and the one below it, in turn; a mesh's interleaved vertices.
    UploadScratch levelScratch[2];
    UploadScratch vertexScratch;
    // True while a job's storage memory is being made ready on another thread alone: for a
    // short while, after which the job's steps touch pieces of it too.
    bool UploadWaits(const UploadJob& in_job) const;

    // The overlay pass (GlOverlay.cpp) and its font and text textures.
    void DrawOverlay();
    void ReleaseOverlay();
    std::shared_ptr<OverlayCache> overlay;
};

}  // namespace vela::gl
