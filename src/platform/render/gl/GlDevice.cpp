#include "platform/render/gl/GlDevice.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/core/Log.h"
#include "platform/render/Mesh.h"
#include "platform/render/RenderTexture.h"
#include "platform/render/Texture.h"

namespace vela::gl {

namespace {

// The device whose context is current: GPU objects of other devices are only queued.
DeviceState* s_currentDevice = nullptr;

template <class F>
void FreeOrQueue(const std::weak_ptr<DeviceState>& in_device, std::vector<GLuint> DeviceState::*in_queue, GLuint in_name,
                 F in_delete) {
    if (!in_name) return;
    auto device = in_device.lock();
    if (!device || !device->alive) return;  // the context is gone and took its objects along
    if (device.get() == s_currentDevice)
        in_delete(in_name);
    else
        ((*device).*in_queue).push_back(in_name);
}

void DeleteTexture(GLuint in_name) { glDeleteTextures(1, &in_name); }
void DeleteBuffer(GLuint in_name) { glDeleteBuffers(1, &in_name); }
void DeleteVertexArray(GLuint in_name) { glDeleteVertexArrays(1, &in_name); }
void DeleteFramebuffer(GLuint in_name) { glDeleteFramebuffers(1, &in_name); }
void DeleteRenderbuffer(GLuint in_name) { glDeleteRenderbuffers(1, &in_name); }

GLuint MakeSolidTexture(std::uint8_t in_r, std::uint8_t in_g, std::uint8_t in_b, std::uint8_t in_a) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    const std::uint8_t pixel[4] = {in_r, in_g, in_b, in_a};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    return texture;
}

bool CompileStage(GLenum in_stage, const std::string& in_source, GLuint& out_shader, std::string& out_log) {
    out_shader = glCreateShader(in_stage);
    const char* text = in_source.c_str();
    glShaderSource(out_shader, 1, &text, nullptr);
    glCompileShader(out_shader);
    GLint ok = 0;
    glGetShaderiv(out_shader, GL_COMPILE_STATUS, &ok);
    if (ok) return true;
    char log[4096] = {};
    glGetShaderInfoLog(out_shader, sizeof log - 1, nullptr, log);
    out_log = log;
    glDeleteShader(out_shader);
    out_shader = 0;
    return false;
}

}  // namespace

GpuTexture::GpuTexture(std::shared_ptr<DeviceState> in_device) : device(in_device) { ++in_device->liveTextures; }

GpuTexture::~GpuTexture() {
    if (auto d = device.lock()) --d->liveTextures;
    FreeOrQueue(device, &DeviceState::pendingTextures, linear, DeleteTexture);
    FreeOrQueue(device, &DeviceState::pendingTextures, srgb, DeleteTexture);
    FreeOrQueue(device, &DeviceState::pendingFramebuffers, framebuffer, DeleteFramebuffer);
    FreeOrQueue(device, &DeviceState::pendingRenderbuffers, depth, DeleteRenderbuffer);
}

GpuMesh::GpuMesh(std::shared_ptr<DeviceState> in_device) : device(in_device) { ++in_device->liveMeshes; }

GpuMesh::~GpuMesh() {
    if (auto d = device.lock()) --d->liveMeshes;
    FreeOrQueue(device, &DeviceState::pendingVertexArrays, vertexArray, DeleteVertexArray);
    FreeOrQueue(device, &DeviceState::pendingBuffers, vertexBuffer, DeleteBuffer);
    FreeOrQueue(device, &DeviceState::pendingBuffers, indexBuffer, DeleteBuffer);
}

GLint Program::Uniform(const char* in_name) {
    auto it = uniforms.find(in_name);
    if (it != uniforms.end()) return it->second;
    const GLint location = glGetUniformLocation(id, in_name);
    uniforms.emplace(in_name, location);
    return location;
}

GlDevice::~GlDevice() {
    if (context) context->MakeCurrent();
    s_currentDevice = state.get();
    FreePending();
    ReleaseOverlay();
    for (auto& [name, program] : programs) glDeleteProgram(program.id);
    GLuint textures[] = {whiteTexture, blackTexture, normalTexture, blackCube, outputTexture,
                         bloomTexture, shadowTexture};
    glDeleteTextures(static_cast<GLsizei>(std::size(textures)), textures);
    GLuint framebuffers[] = {msaaFramebuffer, outputFramebuffer, bloomFramebuffer,
                             shadowFramebuffer};
    glDeleteFramebuffers(static_cast<GLsizei>(std::size(framebuffers)), framebuffers);
    GLuint renderbuffers[] = {msaaColor, msaaDepth};
    glDeleteRenderbuffers(2, renderbuffers);
    glDeleteVertexArrays(1, &emptyVertexArray);
    glDeleteVertexArrays(1, &overlayVertexArray);
    glDeleteBuffers(1, &overlayBuffer);
    // Resources still hanging on assets free nothing from now on.
    state->alive = false;
    s_currentDevice = nullptr;
}

bool GlDevice::Initialize(std::string& out_error) {
    if (!context->MakeCurrent()) {
        out_error = "the GL context cannot be made current";
        return false;
    }
    s_currentDevice = state.get();
    const int version = epoxy_gl_version();
    const bool es = context->Api() == GlApi::Es30;
    if (version < (es ? 30 : 33)) {
        out_error = "the GL context is too old (version " + std::to_string(version) + ")";
        return false;
    }
    halfFloatTargets = !es || epoxy_has_gl_extension("GL_EXT_color_buffer_float") ||
                       epoxy_has_gl_extension("GL_EXT_color_buffer_half_float");
    // GLES 3.0 always filters across cube faces; desktop GL does so when asked.
    if (!es) glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
    glGenVertexArrays(1, &emptyVertexArray);
    whiteTexture = MakeSolidTexture(255, 255, 255, 255);
    blackTexture = MakeSolidTexture(0, 0, 0, 0);
    normalTexture = MakeSolidTexture(128, 128, 255, 255);
    glGenTextures(1, &blackCube);
    glBindTexture(GL_TEXTURE_CUBE_MAP, blackCube);
    const std::uint8_t black[4] = {0, 0, 0, 255};
    for (int face = 0; face < 6; ++face)
        glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, black);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glGenVertexArrays(1, &overlayVertexArray);
    glGenBuffers(1, &overlayBuffer);
    glBindVertexArray(overlayVertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, overlayBuffer);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8 * sizeof(float), nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 8 * sizeof(float), reinterpret_cast<void*>(2 * sizeof(float)));
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, 8 * sizeof(float), reinterpret_cast<void*>(4 * sizeof(float)));
    glBindVertexArray(0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Every program the frame uses, compiled now so that a broken source fails here.
    for (const char* defines : {"PASS_MESH MAT_LIT", "PASS_MESH MAT_LIT SCREEN TONEMAP=2", "PASS_SKY", "PASS_BLOOM BLOOM_MODE=0", "PASS_OVERLAY"})
        if (!GetProgram(defines)) {
            out_error = "the viewer's shaders do not compile (see the log)";
            return false;
        }
    return true;
}

Program* GlDevice::GetProgram(const std::string& in_defines) {
    auto it = programs.find(in_defines);
    if (it != programs.end()) return it->second.id ? &it->second : nullptr;
    Program& program = programs[in_defines];
    const bool es = context->Api() == GlApi::Es30;
    std::string header = es ? "#version 300 es\nprecision highp float;\nprecision highp int;\n"
                              "precision highp sampler2D;\nprecision highp samplerCube;\n"
                            : "#version 330 core\n";
    std::size_t start = 0;
    while (start < in_defines.size()) {
        std::size_t end = in_defines.find(' ', start);
        if (end == std::string::npos) end = in_defines.size();
        // NAME=VALUE defines a value.
        std::string define = in_defines.substr(start, end - start);
        std::replace(define.begin(), define.end(), '=', ' ');
        if (end > start) header += "#define " + define + "\n";
        start = end + 1;
    }
    std::string log;
    GLuint vertex = 0, fragment = 0;
    if (!CompileStage(GL_VERTEX_SHADER, header + "#define VERTEX_SHADER\n" + shaderSource, vertex, log) ||
        !CompileStage(GL_FRAGMENT_SHADER, header + "#define FRAGMENT_SHADER\n" + shaderSource, fragment, log)) {
        if (vertex) glDeleteShader(vertex);
        Debug::LogErrorFormat("Shader variant \"{0}\" does not compile: {1}", in_defines, log);
        return nullptr;
    }
    program.id = glCreateProgram();
    glAttachShader(program.id, vertex);
    glAttachShader(program.id, fragment);
    glLinkProgram(program.id);
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint ok = 0;
    glGetProgramiv(program.id, GL_LINK_STATUS, &ok);
    if (!ok) {
        char text[4096] = {};
        glGetProgramInfoLog(program.id, sizeof text - 1, nullptr, text);
        Debug::LogErrorFormat("Shader variant \"{0}\" does not link: {1}", in_defines, text);
        glDeleteProgram(program.id);
        program.id = 0;
        return nullptr;
    }
    return &program;
}

void GlDevice::EnsureScreenTargets(int in_width, int in_height) {
    if (in_width == width && in_height == height && msaaFramebuffer) return;
    width = in_width;
    height = in_height;
    // The screen picture is drawn in its final 8-bit look (the shaders tone-map and encode), so
    // its samples resolve by a same-format copy into the output.
    const GLenum screenFormat = GL_RGBA8;
    GLint maxSamples = 1;
    glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
    // 0 makes an ordinary (single-sampled) buffer.
    samples = options.msaaSamples <= 1 ? 0 : std::clamp(options.msaaSamples, 1, std::max(1, static_cast<int>(maxSamples)));

    if (!msaaFramebuffer) {
        glGenFramebuffers(1, &msaaFramebuffer);
        glGenRenderbuffers(1, &msaaColor);
        glGenRenderbuffers(1, &msaaDepth);
        glGenFramebuffers(1, &outputFramebuffer);
        glGenTextures(1, &outputTexture);
        glGenFramebuffers(1, &bloomFramebuffer);
        glGenTextures(1, &bloomTexture);
    }
    glBindRenderbuffer(GL_RENDERBUFFER, msaaColor);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, screenFormat, width, height);
    glBindRenderbuffer(GL_RENDERBUFFER, msaaDepth);
    // Depth only: nothing draws with a stencil, and every sample's bytes cost.
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_DEPTH_COMPONENT24, width, height);
    glBindFramebuffer(GL_FRAMEBUFFER, msaaFramebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, msaaColor);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, msaaDepth);

    auto colorTexture = [&](GLuint in_texture, GLenum in_format, int in_w, int in_h) {
        glBindTexture(GL_TEXTURE_2D, in_texture);
        const GLenum type = in_format == GL_RGBA16F ? GL_HALF_FLOAT : GL_UNSIGNED_BYTE;
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(in_format), in_w, in_h, 0, GL_RGBA, type, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    };
    colorTexture(outputTexture, GL_RGBA8, width, height);
    glBindFramebuffer(GL_FRAMEBUFFER, outputFramebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, outputTexture, 0);
    bloomWidth = std::max(1, width / 8);
    bloomHeight = std::max(1, height / 8);
    colorTexture(bloomTexture, GL_RGBA8, bloomWidth, bloomHeight);
    glBindFramebuffer(GL_FRAMEBUFFER, bloomFramebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, bloomTexture, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void GlDevice::EnsureShadowMap(int in_size) {
    if (shadowSize == in_size && shadowFramebuffer) return;
    shadowSize = in_size;
    if (!shadowFramebuffer) {
        glGenFramebuffers(1, &shadowFramebuffer);
        glGenTextures(1, &shadowTexture);
    }
    glBindTexture(GL_TEXTURE_2D, shadowTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, in_size, in_size, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, nullptr);
    // One comparison a pixel: hard shadows, and the filtered compare costs several times as
    // much on a software rasteriser.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
    glBindFramebuffer(GL_FRAMEBUFFER, shadowFramebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, shadowTexture, 0);
    // Depth only: no colour buffer is drawn.
    const GLenum none = GL_NONE;
    glDrawBuffers(1, &none);
    glReadBuffer(GL_NONE);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void GlDevice::FreePending() {
    DeviceState& s = *state;
    if (!s.pendingTextures.empty()) glDeleteTextures(static_cast<GLsizei>(s.pendingTextures.size()), s.pendingTextures.data());
    if (!s.pendingBuffers.empty()) glDeleteBuffers(static_cast<GLsizei>(s.pendingBuffers.size()), s.pendingBuffers.data());
    if (!s.pendingVertexArrays.empty())
        glDeleteVertexArrays(static_cast<GLsizei>(s.pendingVertexArrays.size()), s.pendingVertexArrays.data());
    if (!s.pendingFramebuffers.empty())
        glDeleteFramebuffers(static_cast<GLsizei>(s.pendingFramebuffers.size()), s.pendingFramebuffers.data());
    if (!s.pendingRenderbuffers.empty())
        glDeleteRenderbuffers(static_cast<GLsizei>(s.pendingRenderbuffers.size()), s.pendingRenderbuffers.data());
    s.pendingTextures.clear();
    s.pendingBuffers.clear();
    s.pendingVertexArrays.clear();
    s.pendingFramebuffers.clear();
    s.pendingRenderbuffers.clear();
    s_currentDevice = state.get();
}

namespace {

// The asset's GPU data of this device, replacing one made by another device.
template <class T>
T& GpuOf(const Asset& in_asset, const std::shared_ptr<DeviceState>& in_state) {
    auto* existing = dynamic_cast<T*>(in_asset.Gpu());
    if (existing && existing->device.lock() == in_state) return *existing;
    auto made = std::make_unique<T>(in_state);
    T& ref = *made;
    in_asset.SetGpu(std::move(made));
    return ref;
}

void SetSampling(GLenum in_target, bool in_mipmaps) {
    glTexParameteri(in_target, GL_TEXTURE_MIN_FILTER, in_mipmaps ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
    glTexParameteri(in_target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    const GLint wrap = in_target == GL_TEXTURE_CUBE_MAP ? GL_CLAMP_TO_EDGE : GL_REPEAT;
    glTexParameteri(in_target, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(in_target, GL_TEXTURE_WRAP_T, wrap);
    if (in_target == GL_TEXTURE_CUBE_MAP) glTexParameteri(in_target, GL_TEXTURE_WRAP_R, wrap);
}

}  // namespace

GLuint GlDevice::TextureFor(const Texture& in_texture, bool in_srgb, bool in_mipmaps) {
    if (const auto* renderTexture = dynamic_cast<const RenderTexture*>(&in_texture)) {
        GpuTexture* target = RenderTarget(*renderTexture);
        return target ? target->linear : 0;
    }
    GpuTexture& gpu = GpuOf<GpuTexture>(in_texture, state);
    GLuint& name = in_srgb ? gpu.srgb : gpu.linear;
    std::uint64_t& revision = in_srgb ? gpu.srgbRevision : gpu.linearRevision;
    if (name && revision == in_texture.Revision()) return name;

    const auto start = std::chrono::steady_clock::now();
    const GLenum internalFormat = in_srgb ? GL_SRGB8_ALPHA8 : GL_RGBA8;
    if (const auto* texture2D = dynamic_cast<const Texture2D*>(&in_texture)) {
        const bool sameSize = name && gpu.width == texture2D->Width() && gpu.height == texture2D->Height();
        if (!name) {
            glGenTextures(1, &name);
            gpu.mipmaps = in_mipmaps;
        }
        glBindTexture(GL_TEXTURE_2D, name);
        // Rows are bottom-up in the engine and in GL: no flip.
        if (sameSize)
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, texture2D->Width(), texture2D->Height(), GL_RGBA, GL_UNSIGNED_BYTE,
                            texture2D->Pixels().data());
        else
            glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), texture2D->Width(), texture2D->Height(), 0,
                         GL_RGBA, GL_UNSIGNED_BYTE, texture2D->Pixels().data());
        gpu.width = texture2D->Width();
        gpu.height = texture2D->Height();
        if (gpu.mipmaps) glGenerateMipmap(GL_TEXTURE_2D);
        SetSampling(GL_TEXTURE_2D, gpu.mipmaps);
    } else if (const auto* cubemap = dynamic_cast<const Cubemap*>(&in_texture)) {
        if (!name) glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_CUBE_MAP, name);
        // GL's face order is the engine's.
        for (int face = 0; face < CubemapFaceCount; ++face)
            glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, static_cast<GLint>(internalFormat), cubemap->FaceSize(),
                         cubemap->FaceSize(), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                         cubemap->GetPixels(static_cast<CubemapFace>(face)).data());
        glGenerateMipmap(GL_TEXTURE_CUBE_MAP);
        SetSampling(GL_TEXTURE_CUBE_MAP, true);
        gpu.width = gpu.height = cubemap->FaceSize();
    } else {
        return 0;
    }
    revision = in_texture.Revision();
    stats.textureUploadMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    ++stats.textureUploads;
    return name;
}

GpuTexture* GlDevice::RenderTarget(const Texture& in_texture) {
    GpuTexture& gpu = GpuOf<GpuTexture>(in_texture, state);
    if (gpu.framebuffer && gpu.width == in_texture.Width() && gpu.height == in_texture.Height()) return &gpu;
    // Made in the middle of a camera's drawing when a material reads it first: keep the
    // framebuffer being drawn.
    GLint drawing = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &drawing);
    if (!gpu.framebuffer) {
        glGenFramebuffers(1, &gpu.framebuffer);
        glGenTextures(1, &gpu.linear);
        glGenRenderbuffers(1, &gpu.depth);
    }
    gpu.width = in_texture.Width();
    gpu.height = in_texture.Height();
    const GLenum format = halfFloatTargets ? GL_RGBA16F : GL_RGBA8;
    glBindTexture(GL_TEXTURE_2D, gpu.linear);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), gpu.width, gpu.height, 0, GL_RGBA,
                 format == GL_RGBA16F ? GL_HALF_FLOAT : GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindRenderbuffer(GL_RENDERBUFFER, gpu.depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, gpu.width, gpu.height);
    glBindFramebuffer(GL_FRAMEBUFFER, gpu.framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, gpu.linear, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, gpu.depth);
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(drawing));
    return &gpu;
}

GpuMesh* GlDevice::MeshFor(const Mesh& in_mesh) {
    if (in_mesh.VertexCount() == 0 || in_mesh.SubMeshCount() == 0) return nullptr;
    GpuMesh& gpu = GpuOf<GpuMesh>(in_mesh, state);
    if (gpu.vertexArray && gpu.revision == in_mesh.Revision()) return &gpu;

    // One interleaved layout for every mesh: position, normal, tangent, uv, colour, bone
    // indices, bone weights (24 floats); missing streams get neutral values.
    constexpr int stride = 24;
    const int vertexCount = in_mesh.VertexCount();
    std::vector<float> vertices(static_cast<std::size_t>(vertexCount) * stride, 0.0f);
    const auto& positions = in_mesh.Vertices();
    const auto& normals = in_mesh.Normals();
    const auto& tangents = in_mesh.Tangents();
    const auto& uvs = in_mesh.Uv();
    const auto& colors = in_mesh.Colors();
    const auto& weights = in_mesh.BoneWeights();
    for (int i = 0; i < vertexCount; ++i) {
        float* v = &vertices[static_cast<std::size_t>(i) * stride];
        v[0] = positions[i].x, v[1] = positions[i].y, v[2] = positions[i].z;
        if (!normals.empty())
            v[3] = normals[i].x, v[4] = normals[i].y, v[5] = normals[i].z;
        else
            v[4] = 1;
        if (!tangents.empty()) v[6] = tangents[i].x, v[7] = tangents[i].y, v[8] = tangents[i].z, v[9] = tangents[i].w;
        if (!uvs.empty()) v[10] = uvs[i].x, v[11] = uvs[i].y;
        if (!colors.empty())
            v[12] = colors[i].r, v[13] = colors[i].g, v[14] = colors[i].b, v[15] = colors[i].a;
        else
            v[12] = v[13] = v[14] = v[15] = 1;
        if (!weights.empty()) {
            const BoneWeight& w = weights[i];
            const int indices[4] = {w.boneIndex0, w.boneIndex1, w.boneIndex2, w.boneIndex3};
            const float amounts[4] = {w.weight0, w.weight1, w.weight2, w.weight3};
            for (int k = 0; k < 4; ++k) {
                // An index the bone palette cannot hold counts for nothing.
                const bool valid = indices[k] >= 0 && indices[k] < 64;
                v[16 + k] = valid ? static_cast<float>(indices[k]) : 0.0f;
                v[20 + k] = valid ? amounts[k] : 0.0f;
            }
        } else {
            v[20] = 1;
        }
    }
    // Sub-meshes one after another, base vertex applied (GLES 3.0 has no base-vertex draws);
    // quads become two triangles each.
    std::vector<std::uint32_t> indices;
    gpu.subMeshes.clear();
    gpu.triangles = 0;
    const auto& source = in_mesh.Triangles();
    for (const SubMeshDescriptor& sub : in_mesh.SubMeshes()) {
        GpuMesh::Range range;
        range.first = static_cast<std::uint32_t>(indices.size());
        const std::int64_t begin = sub.indexStart, end = std::int64_t{sub.indexStart} + sub.indexCount;
        auto push = [&](std::int64_t in_at) {
            const std::int64_t index = std::int64_t{source[static_cast<std::size_t>(in_at)]} + sub.baseVertex;
            indices.push_back(index >= 0 && index < vertexCount ? static_cast<std::uint32_t>(index) : 0u);
        };
        if (begin < 0 || end > static_cast<std::int64_t>(source.size())) {
            gpu.subMeshes.push_back(range);
            continue;
        }
        switch (sub.topology) {
            case MeshTopology::Quads:
                range.mode = GL_TRIANGLES;
                for (std::int64_t q = begin; q + 3 < end; q += 4)
                    for (int k : {0, 1, 2, 0, 2, 3}) push(q + k);
                break;
            case MeshTopology::Lines: range.mode = GL_LINES; for (auto i = begin; i < end; ++i) push(i); break;
            case MeshTopology::LineStrip: range.mode = GL_LINE_STRIP; for (auto i = begin; i < end; ++i) push(i); break;
            case MeshTopology::Points: range.mode = GL_POINTS; for (auto i = begin; i < end; ++i) push(i); break;
            default:
                range.mode = GL_TRIANGLES;
                for (std::int64_t i = begin; i + 2 < end; i += 3)
                    for (int k = 0; k < 3; ++k) push(i + k);
                break;
        }
        range.count = static_cast<std::uint32_t>(indices.size()) - range.first;
        if (range.mode == GL_TRIANGLES) gpu.triangles += static_cast<int>(range.count / 3);
        gpu.subMeshes.push_back(range);
    }
    if (!gpu.vertexArray) {
        glGenVertexArrays(1, &gpu.vertexArray);
        glGenBuffers(1, &gpu.vertexBuffer);
        glGenBuffers(1, &gpu.indexBuffer);
    }
    glBindVertexArray(gpu.vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, gpu.vertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(float)), vertices.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, gpu.indexBuffer);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(std::uint32_t)), indices.data(),
                 GL_STATIC_DRAW);
    const int sizes[7] = {3, 3, 4, 2, 4, 4, 4};
    int offset = 0;
    for (int a = 0; a < 7; ++a) {
        glEnableVertexAttribArray(static_cast<GLuint>(a));
        glVertexAttribPointer(static_cast<GLuint>(a), sizes[a], GL_FLOAT, GL_FALSE, stride * sizeof(float),
                              reinterpret_cast<void*>(static_cast<std::uintptr_t>(offset * sizeof(float))));
        offset += sizes[a];
    }
    glBindVertexArray(0);
    gpu.revision = in_mesh.Revision();
    return &gpu;
}

}  // namespace vela::gl
