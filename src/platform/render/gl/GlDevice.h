#pragma once
// Internals of the GL backend shared by its source files (not for use outside render/gl).
#include <epoxy/gl.h>

#include <glm/vec3.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Asset.h"
#include "platform/render/gl/GlContext.h"
#include "platform/render/gl/GlRenderer.h"

namespace vela {
class Texture;
class Mesh;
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

struct Program {
    GLuint id = 0;
    std::map<std::string, GLint, std::less<>> uniforms;
    GLint Uniform(const char* in_name);
};

struct OverlayCache;

// What the shadow map was drawn from: the light's matrix, and each caster's mesh, revision,
// sub-mesh, placement and bones.
struct ShadowKey {
    std::vector<float> values;
    std::vector<std::uint64_t> ids;
    bool operator==(const ShadowKey&) const = default;
};

class GlDevice {
public:
    std::unique_ptr<GlContext> context;
    std::shared_ptr<DeviceState> state = std::make_shared<DeviceState>();
    RendererOptions options;
    std::string shaderSource;
    bool halfFloatTargets = false;
    std::map<std::string, Program> programs;
    FrameStats stats;

    // Shared resources.
    GLuint emptyVertexArray = 0;
    GLuint whiteTexture = 0, blackTexture = 0, normalTexture = 0, blackCube = 0;
    GLuint overlayVertexArray = 0, overlayBuffer = 0;

    // Screen targets.
    int width = 0, height = 0, samples = 1;
    GLuint msaaFramebuffer = 0, msaaColor = 0, msaaDepth = 0;
    GLuint outputFramebuffer = 0, outputTexture = 0;
    GLuint bloomFramebuffer = 0, bloomTexture = 0;
    int bloomWidth = 0, bloomHeight = 0;
    // The sky's diffuse light as spherical harmonics, for the cubemap (and revision) it was
    // computed from.
    glm::vec3 skySh[9] = {};
    const void* skyShSource = nullptr;
    std::uint64_t skyShRevision = ~0ull;
    // Shadow map.
    GLuint shadowFramebuffer = 0, shadowTexture = 0;
    int shadowSize = 0;
    ShadowKey shadowKey;

    ~GlDevice();
    bool Initialize(std::string& out_error);
    Program* GetProgram(const std::string& in_defines);
    void EnsureScreenTargets(int in_width, int in_height);
    void EnsureShadowMap(int in_size);
    void FreePending();

    // Uploads as needed and returns the GL texture to read (0 when none).
    GLuint TextureFor(const Texture& in_texture, bool in_srgb, bool in_mipmaps);
    // The render texture's framebuffer, made or resized as needed.
    GpuTexture* RenderTarget(const Texture& in_texture);
    GpuMesh* MeshFor(const Mesh& in_mesh);

    // The overlay pass (GlOverlay.cpp) and its font and text textures.
    void DrawOverlay();
    void ReleaseOverlay();
    std::shared_ptr<OverlayCache> overlay;
};

}  // namespace vela::gl
