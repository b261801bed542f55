#include "platform/render/gl/GlDevice.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <stop_token>
#include <thread>
#include <unordered_map>

#include <sys/resource.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "platform/core/Log.h"
#include "platform/core/Scene.h"
#include "platform/render/Material.h"
#include "platform/render/Mesh.h"
#include "platform/render/MeshRenderer.h"
#include "platform/render/RenderTexture.h"
#include "platform/render/Shader.h"
#include "platform/render/SkinnedMeshRenderer.h"
#include "platform/render/Texture.h"
#include "platform/ui/Image.h"
#include "platform/ui/RawImage.h"

namespace vela::gl {

namespace {

// A large texture's or mesh's storage costs the driver its memory's first touch: a 2048x2048
// with its levels is 22 MB of fresh pages, 12-17 ms on this rasteriser, and one call that
// cannot be split. So a block of that size is taken from the main thread's heap and touched on another
// thread; freed just before the storage call, it is what the driver's allocation gets, and the
// call costs about 1 ms. Needs the heap to serve and keep blocks of that size (SetUpHeap).
// One long-lived thread touches the blocks: starting a thread per block cost the frame loop
// up to tens of milliseconds while the decoders' page faults held the address space's lock.
// The frame loop never waits for a touch: while the decoders keep every core busy the
// touching thread may get little time (waiting for it held single frames for 50-200 ms). A
// touch that is late is shared: the frame loop touches pieces too, in upload steps of their
// own, each bounded in time (a page fault may cost tens or hundreds of microseconds then).
class PrefaultThread {
public:
    // A block, touched a piece at a time by whichever thread takes the piece; freed by the
    // frame loop once every piece is touched, or by the thread if the frame loop gave the
    // block up before that.
    struct Block {
        // 4 pages: a fault has cost up to 250 us here when the host was short of memory.
        static constexpr std::size_t kPieceBytes = std::size_t{4} << 12;
        void* memory = nullptr;
        std::size_t bytes = 0, pieces = 0;
        std::atomic<std::size_t> nextPiece{0}, touchedPieces{0};
        std::mutex mutex;
        bool abandoned = false;  // under mutex
        // Takes and touches pieces until none is left or in_until has passed; true when
        // every piece is touched.
        bool TouchPieces(std::chrono::steady_clock::time_point in_until) {
            for (;;) {
                const std::size_t piece = nextPiece.fetch_add(1);
                if (piece >= pieces) break;
                auto* page = static_cast<volatile char*>(memory) + piece * kPieceBytes;
                const std::size_t end = std::min(kPieceBytes, bytes - piece * kPieceBytes);
                for (std::size_t i = 0; i < end; i += 4096) page[i] = 0;
                touchedPieces.fetch_add(1);
                if (std::chrono::steady_clock::now() >= in_until) break;
            }
            return Touched();
        }
        bool Touched() const { return touchedPieces.load() >= pieces; }
    };
    static PrefaultThread& Instance() {
        static PrefaultThread thread;
        return thread;
    }
    // Tests hold the thread back, as if the decoders starved it.
    static inline std::atomic<bool> s_held{false};
    void Touch(std::shared_ptr<Block> in_block) {
        {
            std::lock_guard lock(m_mutex);
            m_work.push_back(std::move(in_block));
        }
        m_wake.notify_one();
    }

private:
    PrefaultThread()
        : m_thread([this](std::stop_token in_stop) {
              // Background work, below the frame loop: it must not take the core the frame loop
              // runs on, but should not starve behind the decoders either.
              ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
              for (;;) {
                  std::unique_lock lock(m_mutex);
                  m_wake.wait(lock, in_stop, [this] { return !m_work.empty(); });
                  if (m_work.empty()) return;  // stopping
                  std::shared_ptr<Block> block = std::move(m_work.front());
                  m_work.pop_front();
                  lock.unlock();
                  while (s_held.load() && !in_stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                  block->TouchPieces(std::chrono::steady_clock::time_point::max());
                  // The pieces this thread took are touched now; the frame loop's were touched
                  // within its own steps, before it could give the block up.
                  std::lock_guard done(block->mutex);
                  if (block->abandoned && block->memory) {
                      std::free(block->memory);
                      block->memory = nullptr;
                  }
              }
          }) {}
    std::mutex m_mutex;
    std::condition_variable_any m_wake;
    std::deque<std::shared_ptr<Block>> m_work;
    std::jthread m_thread;  // last: stopped and joined first
};

class StoragePrefault {
public:
    StoragePrefault() = default;
    StoragePrefault(const StoragePrefault&) = delete;
    StoragePrefault& operator=(const StoragePrefault&) = delete;
    ~StoragePrefault() { Release(); }

    static bool Helps(std::size_t in_bytes) { return HeapKeeps() && in_bytes >= kMinBytes && in_bytes <= kMaxBytes; }
    bool Started() const { return m_started; }
    std::chrono::steady_clock::duration Age() const { return std::chrono::steady_clock::now() - m_startTime; }
    void Start(std::size_t in_bytes) {
        m_started = true;
        m_startTime = std::chrono::steady_clock::now();
        void* memory = std::malloc(in_bytes);
        if (!memory) return;
        m_block = std::make_shared<PrefaultThread::Block>();
        m_block->memory = memory;
        m_block->bytes = in_bytes;
        m_block->pieces = (in_bytes + PrefaultThread::Block::kPieceBytes - 1) / PrefaultThread::Block::kPieceBytes;
        PrefaultThread::Instance().Touch(m_block);
    }
    bool Ready() const { return !m_block || m_block->Touched(); }
    // Touches pieces on this thread for about in_ms; true when the block is ready.
    bool TouchFor(double in_ms) {
        if (!m_block) return true;
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double, std::milli>(in_ms));
        return m_block->TouchPieces(until);
    }
    // Hands a touched block back to the heap, for the allocation that follows at once. One
    // not wholly touched yet (the asset went meanwhile) is left to the touching thread to
    // free: never waited for.
    void Release() {
        if (!m_block) return;
        {
            std::lock_guard lock(m_block->mutex);
            if (m_block->Touched()) {
                std::free(m_block->memory);
                m_block->memory = nullptr;
            } else {
                m_block->abandoned = true;
            }
        }
        m_block.reset();
    }

    // The heap's thresholds for blocks up to kMaxBytes: served from the heap rather than fresh
    // mappings, and kept at its top when freed. glibc raises its own thresholds to these values
    // after the first large free; this only starts there.
    static void SetUpHeap() {
#if defined(__GLIBC__)
        static const bool set = [] {
            return mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMaxBytes)) == 1 &&
                   mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * kMaxBytes)) == 1;
        }();
        s_heapKeeps = set;
#endif
    }

private:
    static bool HeapKeeps() { return s_heapKeeps; }
    static constexpr std::size_t kMinBytes = std::size_t{4} << 20;
    static constexpr std::size_t kMaxBytes = std::size_t{32} << 20;
    static inline bool s_heapKeeps = false;
    bool m_started = false;
    std::chrono::steady_clock::time_point m_startTime;
    std::shared_ptr<PrefaultThread::Block> m_block;
};


}  // namespace

void HoldStorageTouchForTests(bool in_held) { PrefaultThread::s_held.store(in_held); }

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
    for (auto& [name, program] : programs) {
        glDeleteProgram(program.id);
        if (program.vertex) glDeleteShader(program.vertex);
        if (program.fragment) glDeleteShader(program.fragment);
    }
    GLuint textures[] = {whiteTexture, blackTexture, normalTexture, blackCube, outputTexture,
                         bloomTexture, bloomTapsTexture, shadowTexture, msaaColorTexture, bakedSky};
    glDeleteTextures(static_cast<GLsizei>(std::size(textures)), textures);
    GLuint framebuffers[] = {msaaFramebuffer, outputFramebuffer, bloomFramebuffer, bloomTapsFramebuffer,
                             shadowFramebuffer, bakedSkyFramebuffer};
    glDeleteFramebuffers(static_cast<GLsizei>(std::size(framebuffers)), framebuffers);
    GLuint renderbuffers[] = {msaaColor, msaaDepth};
    glDeleteRenderbuffers(2, renderbuffers);
    glDeleteSamplers(1, &skySampler);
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
    StoragePrefault::SetUpHeap();
    const int version = epoxy_gl_version();
    const bool es = context->Api() == GlApi::Es30;
    if (version < (es ? 30 : 33)) {
        out_error = "the GL context is too old (version " + std::to_string(version) + ")";
        return false;
    }
    textureStorage = es || version >= 42 || epoxy_has_gl_extension("GL_ARB_texture_storage");
    halfFloatTargets = !es || epoxy_has_gl_extension("GL_EXT_color_buffer_float") ||
                       epoxy_has_gl_extension("GL_EXT_color_buffer_half_float");
    // Multisampled textures (GL 3.2) are read by shaders; GLES has them from 3.1 only.
    multisampleTextures = !es;
    // GLES 3.0 always filters across cube faces; desktop GL does so when asked.
    if (!es) glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
    glGenVertexArrays(1, &emptyVertexArray);
    glGenSamplers(1, &skySampler);
    glSamplerParameteri(skySampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glSamplerParameteri(skySampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    for (const GLenum wrap : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
        glSamplerParameteri(skySampler, wrap, GL_CLAMP_TO_EDGE);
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
    // The driver's mipmap generation for each texture kind the frame uploads, run once now:
    // on a software rasteriser its first use compiles code for 50-100 ms, which would
    // otherwise land on the first loading frame that uploads such a texture.
    {
        // Sizes that are powers of two and sizes that are not take different paths.
        const std::vector<std::uint8_t> pixels(6 * 6 * 4, 128);
        GLuint warm[5] = {0, 0, 0, 0, 0};
        glGenTextures(5, warm);
        for (int i = 0; i < 4; ++i) {
            const int size = i < 2 ? 4 : 6;
            glBindTexture(GL_TEXTURE_2D, warm[i]);
            glTexImage2D(GL_TEXTURE_2D, 0, i % 2 ? GL_SRGB8_ALPHA8 : GL_RGBA8, size, size, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                         pixels.data());
            glGenerateMipmap(GL_TEXTURE_2D);
        }
        glBindTexture(GL_TEXTURE_CUBE_MAP, warm[4]);
        for (int face = 0; face < 6; ++face)
            glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_SRGB8_ALPHA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                         pixels.data());
        glGenerateMipmap(GL_TEXTURE_CUBE_MAP);
        glBindTexture(GL_TEXTURE_2D, 0);
        glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
        glDeleteTextures(5, warm);
        glFinish();
    }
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
    if (it != programs.end() && it->second.made) return it->second.id ? &it->second : nullptr;
    // Made in stages (compile each stage, link), so that a preparation frame can stop between
    // them: a cold link alone is most of a frame's share.
    if (preparing && !preparing->Begin(it == programs.end() || it->second.stage < 2 ? Preparation::kCompile
                                                                                    : Preparation::kLink))
        return nullptr;
    Program& program = it != programs.end() ? it->second : programs[in_defines];
    if (it == programs.end()) program.made = false;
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
    auto fail = [&] {
        if (program.vertex) glDeleteShader(program.vertex);
        if (program.fragment) glDeleteShader(program.fragment);
        program.vertex = program.fragment = 0;
        program.made = true;
        ++stats.programsCompiled;
        if (preparing) preparing->End();
        return nullptr;
    };
    for (;;) {
        std::string log;
        if (program.stage == 0) {
            if (!CompileStage(GL_VERTEX_SHADER, header + "#define VERTEX_SHADER\n" + shaderSource, program.vertex, log)) {
                Debug::LogErrorFormat("Shader variant \"{0}\" does not compile: {1}", in_defines, log);
                return fail();
            }
            program.stage = 1;
        } else if (program.stage == 1) {
            if (!CompileStage(GL_FRAGMENT_SHADER, header + "#define FRAGMENT_SHADER\n" + shaderSource, program.fragment, log)) {
                Debug::LogErrorFormat("Shader variant \"{0}\" does not compile: {1}", in_defines, log);
                return fail();
            }
            program.stage = 2;
        } else {
            program.id = glCreateProgram();
            glAttachShader(program.id, program.vertex);
            glAttachShader(program.id, program.fragment);
            glLinkProgram(program.id);
            glDeleteShader(program.vertex);
            glDeleteShader(program.fragment);
            program.vertex = program.fragment = 0;
            GLint ok = 0;
            glGetProgramiv(program.id, GL_LINK_STATUS, &ok);
            if (!ok) {
                char text[4096] = {};
                glGetProgramInfoLog(program.id, sizeof text - 1, nullptr, text);
                Debug::LogErrorFormat("Shader variant \"{0}\" does not link: {1}", in_defines, text);
                glDeleteProgram(program.id);
                program.id = 0;
                return fail();
            }
            program.made = true;
            ++stats.programsCompiled;
            if (preparing) preparing->End();
            return &program;
        }
        if (preparing) {
            preparing->End();
            if (!preparing->Begin(program.stage < 2 ? Preparation::kCompile : Preparation::kLink)) return nullptr;
        }
    }
}

void Preparation::BeginFrame(std::chrono::steady_clock::time_point in_start, double in_budgetMs) {
    m_frameStart = in_start;
    m_budgetMs = in_budgetMs;
    m_steps = m_left = 0;
    m_spent = false;
}

bool Preparation::Begin(Kind in_kind) {
    const auto now = std::chrono::steady_clock::now();
    if (!m_spent && m_steps > 0 &&
        std::chrono::duration<double, std::milli>(now - m_frameStart).count() + m_msPerStep[in_kind] > m_budgetMs)
        m_spent = true;
    if (m_spent) {
        ++m_left;
        return false;
    }
    ++m_steps;
    m_kind = in_kind;
    m_stepStart = now;
    return true;
}

void Preparation::End() {
    const double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_stepStart).count();
    double& estimate = m_msPerStep[m_kind];
    estimate = took > estimate ? 0.5 * (estimate + took) : 0.9 * estimate + 0.1 * took;
}

bool Preparation::DrawStep(const std::string& in_key, Kind in_kind) {
    if (m_made.count(in_key)) return false;
    if (!Begin(in_kind)) return false;
    m_made.insert(in_key);
    return true;
}

void Preparation::Reset() {
    m_made.clear();
    renderers.clear();
    m_steps = m_left = 0;
    m_spent = false;
}

void GlDevice::EnsureScreenTargets(int in_width, int in_height) {
    while (!MakeScreenTargets(in_width, in_height)) {
    }
}

bool GlDevice::MakeScreenTargets(int in_width, int in_height) {
    if (!ScreenTargetsChange(in_width, in_height)) return true;
    if (in_width != width || in_height != height || !msaaFramebuffer) {
        width = in_width;
        height = in_height;
        screenTargetsPart = 0;
    }
    // In three parts, each touching its own memory: the multisampled colour, its depth, the
    // rest (about 10, 11 and 3 ms at 1280x720 here).
    const int part = screenTargetsPart++;
    // The screen picture is drawn in its final 8-bit look (the shaders tone-map and encode), so
    // its samples resolve by a same-format copy into the output.
    const GLenum screenFormat = GL_RGBA8;
    if (part == 0) {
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
            glGenFramebuffers(1, &bloomTapsFramebuffer);
            glGenTextures(1, &bloomTapsTexture);
        }
        msaaTextureSamples = 0;
        if (multisampleTextures && samples > 1) {
            if (!msaaColorTexture) glGenTextures(1, &msaaColorTexture);
            glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, msaaColorTexture);
            glTexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, samples, screenFormat, width, height, GL_TRUE);
            GLint made = 0;
            glGetTexLevelParameteriv(GL_TEXTURE_2D_MULTISAMPLE, 0, GL_TEXTURE_SAMPLES, &made);
            glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, 0);
            msaaTextureSamples = std::max(1, static_cast<int>(made));
            // The depth buffer must have as many samples as the colour.
            samples = msaaTextureSamples;
        } else {
            glBindRenderbuffer(GL_RENDERBUFFER, msaaColor);
            glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, screenFormat, width, height);
        }
        return false;
    }
    if (part == 1) {
        glBindRenderbuffer(GL_RENDERBUFFER, msaaDepth);
        // Depth only: nothing draws with a stencil, and every sample's bytes cost.
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_DEPTH_COMPONENT24, width, height);
        glBindFramebuffer(GL_FRAMEBUFFER, msaaFramebuffer);
        if (msaaTextureSamples > 0)
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D_MULTISAMPLE, msaaColorTexture, 0);
        else
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, msaaColor);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, msaaDepth);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return false;
    }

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
    // Bloom texel b blurs the taps 2b..2b+4 on each axis.
    bloomTapsWidth = 2 * bloomWidth + 3;
    bloomTapsHeight = 2 * bloomHeight + 3;
    colorTexture(bloomTapsTexture, GL_RGBA8, bloomTapsWidth, bloomTapsHeight);
    glBindFramebuffer(GL_FRAMEBUFFER, bloomTapsFramebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, bloomTapsTexture, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return true;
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

void UploadLevelsFromCpu(GLenum in_target, GLenum in_internalFormat, const std::uint8_t* in_pixels, int in_width,
                         int in_height, bool in_srgb, bool in_subImage);
// Textures up to this size get their levels made on the CPU (UploadLevelsFromCpu).
constexpr std::int64_t kCpuLevelsPixels = 512 * 512;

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
    if (!draining && uploads->Holds(in_texture)) return 0;
    GpuTexture& gpu = GpuOf<GpuTexture>(in_texture, state);
    gpu.lastReadFrame = framesStarted;
    GLuint& name = in_srgb ? gpu.srgb : gpu.linear;
    std::uint64_t& revision = in_srgb ? gpu.srgbRevision : gpu.linearRevision;
    if (name && revision == in_texture.Revision()) return name;

    const auto start = std::chrono::steady_clock::now();
    const GLenum internalFormat = in_srgb ? GL_SRGB8_ALPHA8 : GL_RGBA8;
    if (const auto* texture2D = dynamic_cast<const Texture2D*>(&in_texture)) {
        const bool sameSize = name && gpu.width == texture2D->Width() && gpu.height == texture2D->Height();
        // Storage of a fixed size cannot be resized: a new name instead.
        const std::uint8_t bit = in_srgb ? GpuTexture::kImmutableSrgb : GpuTexture::kImmutableLinear;
        if (sameSize && !(gpu.streamed & bit)) {
            gpu.streamed = static_cast<std::uint8_t>(gpu.streamed | bit);
            streamed.push_back({&in_texture, in_texture.AliveToken(), in_srgb, in_mipmaps});
        }
        if (name && !sameSize && (gpu.immutable & bit)) {
            glDeleteTextures(1, &name);
            name = 0;
            gpu.immutable = static_cast<std::uint8_t>(gpu.immutable & ~bit);
        }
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
        if (gpu.mipmaps && std::int64_t{gpu.width} * gpu.height <= kCpuLevelsPixels)
            UploadLevelsFromCpu(GL_TEXTURE_2D, internalFormat, reinterpret_cast<const std::uint8_t*>(texture2D->Pixels().data()),
                                gpu.width, gpu.height, in_srgb, sameSize);
        else if (gpu.mipmaps)
            glGenerateMipmap(GL_TEXTURE_2D);
        SetSampling(GL_TEXTURE_2D, gpu.mipmaps);
    } else if (const auto* cubemap = dynamic_cast<const Cubemap*>(&in_texture)) {
        if (!name) glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_CUBE_MAP, name);
        // GL's face order is the engine's.
        const int size = cubemap->FaceSize();
        const bool cpuLevels = std::int64_t{size} * size <= kCpuLevelsPixels;
        for (int face = 0; face < CubemapFaceCount; ++face) {
            const auto* pixels = reinterpret_cast<const std::uint8_t*>(cubemap->GetPixels(static_cast<CubemapFace>(face)).data());
            glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, static_cast<GLint>(internalFormat), size, size, 0, GL_RGBA,
                         GL_UNSIGNED_BYTE, pixels);
            if (cpuLevels)
                UploadLevelsFromCpu(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, internalFormat, pixels, size, size, in_srgb, false);
        }
        if (!cpuLevels) glGenerateMipmap(GL_TEXTURE_CUBE_MAP);
        SetSampling(GL_TEXTURE_CUBE_MAP, true);
        gpu.width = gpu.height = cubemap->FaceSize();
    } else {
        return 0;
    }
    revision = in_texture.Revision();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    stats.textureUploadMs += ms;
    ++stats.textureUploads;
    stats.uploadMs += ms;
    stats.longestUploadMs = std::max(stats.longestUploadMs, ms);
    ++stats.uploads;
    return name;
}

void GlDevice::UploadStreamedTextures() {
    std::erase_if(streamed, [&](const StreamedTexture& in_entry) {
        if (in_entry.alive.expired()) return true;
        auto* gpu = dynamic_cast<GpuTexture*>(in_entry.texture->Gpu());
        if (!gpu || gpu->device.lock() != state) return true;
        const std::uint8_t bit = in_entry.srgb ? GpuTexture::kImmutableSrgb : GpuTexture::kImmutableLinear;
        // Not read last frame: no longer on screen, so its next draw uploads it as any other.
        if (gpu->lastReadFrame + 1 < framesStarted) {
            gpu->streamed = static_cast<std::uint8_t>(gpu->streamed & ~bit);
            return true;
        }
        const std::uint64_t revision = in_entry.srgb ? gpu->srgbRevision : gpu->linearRevision;
        if (revision != in_entry.texture->Revision()) {
            // An upload binds on the active unit; the frame sets its own bindings later.
            glActiveTexture(GL_TEXTURE0);
            const std::int64_t lastRead = gpu->lastReadFrame;  // this is no read
            TextureFor(*in_entry.texture, in_entry.srgb, in_entry.mipmaps);
            gpu->lastReadFrame = lastRead;
            ++stats.uploadsAhead;
        }
        return false;
    });
}

bool GlDevice::RenderTargetChanges(const Texture& in_texture) const {
    const auto* gpu = dynamic_cast<const GpuTexture*>(in_texture.Gpu());
    return !gpu || gpu->device.lock() != state || !gpu->framebuffer || gpu->width != in_texture.Width() ||
           gpu->height != in_texture.Height();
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

namespace {

// One interleaved layout for every mesh: position, normal, tangent, uv, colour, bone
// indices, bone weights (24 floats); missing streams get neutral values.
constexpr int kVertexStride = 24;

// Vertices [in_begin, in_end) of the mesh in the interleaved layout, into out_vertices.
void InterleaveVertices(const Mesh& in_mesh, int in_begin, int in_end, float* out_vertices) {
    const auto& positions = in_mesh.Vertices();
    const auto& normals = in_mesh.Normals();
    const auto& tangents = in_mesh.Tangents();
    const auto& uvs = in_mesh.Uv();
    const auto& colors = in_mesh.Colors();
    const auto& weights = in_mesh.BoneWeights();
    std::fill(out_vertices, out_vertices + static_cast<std::size_t>(in_end - in_begin) * kVertexStride, 0.0f);
    for (int i = in_begin; i < in_end; ++i) {
        float* v = out_vertices + static_cast<std::size_t>(i - in_begin) * kVertexStride;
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
}

}  // namespace

// Sub-meshes one after another, base vertex applied (GLES 3.0 has no base-vertex draws);
// quads become two triangles each. Made a piece at a time for the uploads in steps.
bool IndexBuilder::Step(const Mesh& in_mesh, std::size_t in_maxIndices) {
    const auto& subMeshes = in_mesh.SubMeshes();
    const int vertexCount = in_mesh.VertexCount();
    const auto& source = in_mesh.Triangles();
    std::size_t budget = in_maxIndices;
    if (indices.empty() && subMesh == 0 && at < 0) {
        // The whole list at once: growing it would copy it into fresh memory again and again.
        std::size_t total = 0;
        for (const SubMeshDescriptor& sub : subMeshes)
            if (sub.indexCount > 0)
                total += sub.topology == MeshTopology::Quads ? std::size_t{static_cast<unsigned>(sub.indexCount)} / 4 * 6
                                                             : static_cast<unsigned>(sub.indexCount);
        indices.reserve(std::min(total, source.size() * 2));
    }
    while (subMesh < subMeshes.size()) {
        const SubMeshDescriptor& sub = subMeshes[subMesh];
        const std::int64_t begin = sub.indexStart, end = std::int64_t{sub.indexStart} + sub.indexCount;
        if (at < 0) {
            GpuMesh::Range range;
            range.first = static_cast<std::uint32_t>(indices.size());
            if (begin < 0 || end > static_cast<std::int64_t>(source.size())) {
                ranges.push_back(range);
                ++subMesh;
                continue;
            }
            switch (sub.topology) {
                case MeshTopology::Lines: range.mode = GL_LINES; break;
                case MeshTopology::LineStrip: range.mode = GL_LINE_STRIP; break;
                case MeshTopology::Points: range.mode = GL_POINTS; break;
                default: range.mode = GL_TRIANGLES; break;
            }
            ranges.push_back(range);
            at = begin;
        }
        auto push = [&](std::int64_t in_at) {
            const std::int64_t index = std::int64_t{source[static_cast<std::size_t>(in_at)]} + sub.baseVertex;
            indices.push_back(index >= 0 && index < vertexCount ? static_cast<std::uint32_t>(index) : 0u);
        };
        const bool quads = sub.topology == MeshTopology::Quads;
        const bool lists = sub.topology == MeshTopology::Lines || sub.topology == MeshTopology::LineStrip ||
                           sub.topology == MeshTopology::Points;
        const std::int64_t group = quads ? 4 : lists ? 1 : 3;
        while (at + group - 1 < end) {
            if (budget < static_cast<std::size_t>(group)) return false;
            if (quads)
                for (int k : {0, 1, 2, 0, 2, 3}) push(at + k);
            else
                for (std::int64_t k = 0; k < group; ++k) push(at + k);
            at += group;
            budget -= static_cast<std::size_t>(group);
        }
        GpuMesh::Range& range = ranges.back();
        range.count = static_cast<std::uint32_t>(indices.size()) - range.first;
        if (range.mode == GL_TRIANGLES) triangles += static_cast<int>(range.count / 3);
        ++subMesh;
        at = -1;
    }
    return true;
}

namespace {

// The vertex array's attributes over the bound vertex buffer.
void SetVertexAttributes() {
    const int sizes[7] = {3, 3, 4, 2, 4, 4, 4};
    int offset = 0;
    for (int a = 0; a < 7; ++a) {
        glEnableVertexAttribArray(static_cast<GLuint>(a));
        glVertexAttribPointer(static_cast<GLuint>(a), sizes[a], GL_FLOAT, GL_FALSE, kVertexStride * sizeof(float),
                              reinterpret_cast<void*>(static_cast<std::uintptr_t>(offset * sizeof(float))));
        offset += sizes[a];
    }
}

}  // namespace

GpuMesh* GlDevice::MeshFor(const Mesh& in_mesh) {
    if (in_mesh.VertexCount() == 0 || in_mesh.SubMeshCount() == 0) return nullptr;
    if (!draining && uploads->Holds(in_mesh)) return nullptr;
    if (sceneHeld && !preparing) return nullptr;
    GpuMesh& gpu = GpuOf<GpuMesh>(in_mesh, state);
    if (gpu.vertexArray && gpu.revision == in_mesh.Revision()) return &gpu;
    const auto start = std::chrono::steady_clock::now();

    const int vertexCount = in_mesh.VertexCount();
    std::vector<float> vertices(static_cast<std::size_t>(vertexCount) * kVertexStride);
    InterleaveVertices(in_mesh, 0, vertexCount, vertices.data());
    IndexBuilder indices;
    indices.Step(in_mesh, ~std::size_t{0});
    gpu.subMeshes = std::move(indices.ranges);
    gpu.triangles = indices.triangles;
    if (!gpu.vertexArray) {
        glGenVertexArrays(1, &gpu.vertexArray);
        glGenBuffers(1, &gpu.vertexBuffer);
        glGenBuffers(1, &gpu.indexBuffer);
    }
    glBindVertexArray(gpu.vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, gpu.vertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(float)), vertices.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, gpu.indexBuffer);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.indices.size() * sizeof(std::uint32_t)),
                 indices.indices.data(), GL_STATIC_DRAW);
    SetVertexAttributes();
    glBindVertexArray(0);
    gpu.revision = in_mesh.Revision();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    stats.uploadMs += ms;
    stats.longestUploadMs = std::max(stats.longestUploadMs, ms);
    ++stats.uploads;
    return &gpu;
}

// ---------------------------------------------------------------------------------------------
// Large uploads in steps.

namespace {

// Work of one step: about a millisecond or two of copying on a software rasteriser.
constexpr std::size_t kStepBytes = 1u << 20;
// A step of touching a storage block's pages on the frame loop (StoragePrefault::TouchFor).
constexpr double kTouchStepMs = 0.5;
// Below these sizes an upload is one piece.
constexpr std::int64_t kJobPixels = 512 * 512;
constexpr int kJobVertices = 20000;

// sRGB <-> linear for averaging sRGB pixels in linear light (as GL's own mipmaps of sRGB
// textures are made).
const float* SrgbToLinearTable() {
    static const auto table = [] {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; ++i) {
            const float c = static_cast<float>(i) / 255.0f;
            t[static_cast<std::size_t>(i)] = c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
        }
        return t;
    }();
    return table.data();
}
const std::uint8_t* LinearToSrgbTable() {
    static const auto table = [] {
        std::array<std::uint8_t, 4096> t{};
        for (int i = 0; i < 4096; ++i) {
            const float l = static_cast<float>(i) / 4095.0f;
            const float c = l <= 0.0031308f ? l * 12.92f : 1.055f * std::pow(l, 1.0f / 2.4f) - 0.055f;
            t[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(std::clamp(std::lround(c * 255.0f), 0L, 255L));
        }
        return t;
    }();
    return table.data();
}

// Rows [in_y0, in_y1) of the next mip level (a 2x2 box filter, clamped at odd edges).
void Downsample(const std::uint8_t* in_source, int in_width, int in_height, std::uint8_t* out_level, int in_levelWidth,
                int in_y0, int in_y1, bool in_srgb) {
    const float* toLinear = SrgbToLinearTable();
    const std::uint8_t* toSrgb = LinearToSrgbTable();
    for (int y = in_y0; y < in_y1; ++y) {
        const std::uint8_t* row0 = in_source + static_cast<std::size_t>(std::min(2 * y, in_height - 1)) * in_width * 4;
        const std::uint8_t* row1 = in_source + static_cast<std::size_t>(std::min(2 * y + 1, in_height - 1)) * in_width * 4;
        std::uint8_t* out = out_level + static_cast<std::size_t>(y) * in_levelWidth * 4;
        for (int x = 0; x < in_levelWidth; ++x, out += 4) {
            const std::size_t x0 = static_cast<std::size_t>(std::min(2 * x, in_width - 1)) * 4;
            const std::size_t x1 = static_cast<std::size_t>(std::min(2 * x + 1, in_width - 1)) * 4;
            for (int c = 0; c < 3; ++c) {
                if (in_srgb) {
                    const float l = 0.25f * (toLinear[row0[x0 + c]] + toLinear[row0[x1 + c]] + toLinear[row1[x0 + c]] +
                                             toLinear[row1[x1 + c]]);
                    out[c] = toSrgb[static_cast<std::size_t>(l * 4095.0f + 0.5f)];
                } else {
                    out[c] = static_cast<std::uint8_t>((row0[x0 + c] + row0[x1 + c] + row1[x0 + c] + row1[x1 + c] + 2) / 4);
                }
            }
            out[3] = static_cast<std::uint8_t>((row0[x0 + 3] + row0[x1 + 3] + row1[x0 + 3] + row1[x1 + 3] + 2) / 4);
        }
    }
}


// Levels 1 and up of a small texture made here: the driver's mipmap generation costs about
// 0.5 ms a level and face on a software rasteriser (a 32x32 cubemap 15 ms, a 64x64 image
// 3 ms), which made single small uploads the longest of a loading frame.
void UploadLevelsFromCpu(GLenum in_target, GLenum in_internalFormat, const std::uint8_t* in_pixels, int in_width,
                         int in_height, bool in_srgb, bool in_subImage) {
    std::vector<std::uint8_t> below, level;
    const std::uint8_t* source = in_pixels;  // the level below: the pixels, then the last made
    int width = in_width, height = in_height;
    for (int index = 1; width > 1 || height > 1; ++index) {
        const int w = std::max(1, width / 2), h = std::max(1, height / 2);
        level.resize(static_cast<std::size_t>(w) * h * 4);
        Downsample(source, width, height, level.data(), w, 0, h, in_srgb);
        if (in_subImage)
            glTexSubImage2D(in_target, index, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, level.data());
        else
            glTexImage2D(in_target, index, static_cast<GLint>(in_internalFormat), w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                         level.data());
        below.swap(level);
        source = below.data();
        width = w;
        height = h;
    }
}
}  // namespace

struct UploadJob {
    std::weak_ptr<Asset> asset;
    bool mesh = false;
    std::uint64_t revision = 0;
    const GpuResource* gpu = nullptr;  // the GPU object it fills
    bool started = false;  // storage made (or kept)
    bool finished = false;  // over because it is done (not because the asset changed)
    // Textures: the level and row being uploaded and that level's size; the CPU copies of the
    // level below (levels 2 and up) and of this one (levels 1 and up) are the device's
    // levelScratch, level L in levelScratch[(L - 1) % 2].
    bool srgb = false;
    bool previous = false;  // the name holds an upload already (same size: same storage)
    GLuint name = 0;
    int levels = 1, level = 0, row = 0;
    int width = 0, height = 0;
    // The storage's memory, touched on another thread first (see PrefaultStorage).
    StoragePrefault prefault;
    // Meshes: the index list, then how far the vertices and the indices are up.
    IndexBuilder indices;
    bool indicesBuilt = false;
    int vertex = 0;
    std::size_t index = 0;
};

// ---------------------------------------------------------------------------------------------
// Large uploads in steps.

std::unique_ptr<UploadJob> GlDevice::StartTextureJob(const std::shared_ptr<Asset>& in_asset, bool in_srgb, bool in_mipmaps) {
    const auto* texture = dynamic_cast<const Texture2D*>(in_asset.get());
    if (!texture || std::int64_t{texture->Width()} * texture->Height() <= kJobPixels) return nullptr;
    GpuTexture& gpu = GpuOf<GpuTexture>(*texture, state);
    const GLuint name = in_srgb ? gpu.srgb : gpu.linear;
    // A new name's sampling follows this use, as at a first draw.
    if (!name) gpu.mipmaps = in_mipmaps;
    auto job = std::make_unique<UploadJob>();
    job->asset = in_asset;
    job->revision = texture->Revision();
    job->gpu = &gpu;
    job->srgb = in_srgb;
    job->name = name;
    job->width = texture->Width();
    job->height = texture->Height();
    // Pixels that changed in a texture of the same size go into the storage it has.
    job->previous = name != 0 && gpu.width == job->width && gpu.height == job->height &&
                    (in_srgb ? gpu.srgbRevision : gpu.linearRevision) != ~0ull;
    if (gpu.mipmaps)
        while ((std::max(job->width, job->height) >> job->levels) > 0) ++job->levels;
    return job;
}

std::unique_ptr<UploadJob> GlDevice::StartMeshJob(const std::shared_ptr<Asset>& in_asset) {
    const auto* mesh = dynamic_cast<const Mesh*>(in_asset.get());
    if (!mesh || mesh->VertexCount() <= kJobVertices || mesh->SubMeshCount() == 0) return nullptr;
    auto job = std::make_unique<UploadJob>();
    job->asset = in_asset;
    job->mesh = true;
    job->revision = mesh->Revision();
    job->gpu = &GpuOf<GpuMesh>(*mesh, state);
    return job;
}

bool GlDevice::UploadWaits(const UploadJob& in_job) const {
    // Past this the frame loop touches pieces of the block as well, in steps of its own.
    constexpr auto kTouchAlone = std::chrono::milliseconds(30);
    if (!in_job.prefault.Started() || in_job.prefault.Ready() || in_job.prefault.Age() >= kTouchAlone) return false;
    // Changed or gone meanwhile: its next step ends the job, so no waiting for that.
    const auto asset = in_job.asset.lock();
    if (!asset || !asset->IsAlive()) return false;
    if (const auto* texture = dynamic_cast<const Texture*>(asset.get())) return texture->Revision() == in_job.revision;
    if (const auto* mesh = dynamic_cast<const Mesh*>(asset.get())) return mesh->Revision() == in_job.revision;
    return false;
}

bool GlDevice::StepUpload(UploadJob& inout_job) {
    const auto asset = inout_job.asset.lock();
    if (!asset || !asset->IsAlive() || asset->Gpu() != inout_job.gpu) return true;
    const auto start = std::chrono::steady_clock::now();
    auto worked = [&] {
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        stats.uploadMs += ms;
        stats.longestUploadMs = std::max(stats.longestUploadMs, ms);
        return false;
    };

    if (inout_job.mesh) {
        const auto& mesh = static_cast<const Mesh&>(*asset);
        auto& gpu = const_cast<GpuMesh&>(static_cast<const GpuMesh&>(*inout_job.gpu));
        // Changed since, or made whole by a draw meanwhile: nothing left to do here.
        if (mesh.Revision() != inout_job.revision || (gpu.vertexArray && gpu.revision == inout_job.revision)) return true;
        const int vertexCount = mesh.VertexCount();
        const std::size_t vertexBytes = std::size_t{static_cast<unsigned>(vertexCount)} * kVertexStride * sizeof(float);
        // Steps: the index list a piece at a time, the two buffers' storage, the vertices and
        // the indices a piece at a time, then the vertex array.
        if (!inout_job.indicesBuilt) {
            inout_job.indicesBuilt = inout_job.indices.Step(mesh, kStepBytes / sizeof(std::uint32_t));
            return worked();
        }
        if (!inout_job.started) {
            // The storage of both buffers (the driver may clear it): one step.
            const std::size_t indexBytes = inout_job.indices.indices.size() * sizeof(std::uint32_t);
            // Both allocations carve the one touched block.
            if (StoragePrefault::Helps(vertexBytes + indexBytes) && !inout_job.prefault.Started()) {
                inout_job.prefault.Start(vertexBytes + indexBytes + (std::size_t{128} << 10));
                return worked();
            }
            if (!inout_job.prefault.Ready()) {
                inout_job.prefault.TouchFor(kTouchStepMs);
                return worked();
            }
            inout_job.prefault.Release();
            if (!gpu.vertexBuffer) glGenBuffers(1, &gpu.vertexBuffer);
            if (!gpu.indexBuffer) glGenBuffers(1, &gpu.indexBuffer);
            glBindBuffer(GL_COPY_WRITE_BUFFER, gpu.vertexBuffer);
            glBufferData(GL_COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(vertexBytes), nullptr, GL_STATIC_DRAW);
            glBindBuffer(GL_COPY_WRITE_BUFFER, gpu.indexBuffer);
            glBufferData(GL_COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(indexBytes), nullptr, GL_STATIC_DRAW);
            glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
            inout_job.started = true;
            return worked();
        }
        if (inout_job.vertex < vertexCount) {
            const int count = std::min(vertexCount - inout_job.vertex,
                                       static_cast<int>(kStepBytes / (kVertexStride * sizeof(float))));
            const std::size_t bytes = static_cast<std::size_t>(count) * kVertexStride * sizeof(float);
            float* interleaved = reinterpret_cast<float*>(vertexScratch.Get(bytes));
            InterleaveVertices(mesh, inout_job.vertex, inout_job.vertex + count, interleaved);
            glBindBuffer(GL_COPY_WRITE_BUFFER, gpu.vertexBuffer);
            glBufferSubData(GL_COPY_WRITE_BUFFER,
                            static_cast<GLintptr>(std::size_t{static_cast<unsigned>(inout_job.vertex)} * kVertexStride * sizeof(float)),
                            static_cast<GLsizeiptr>(bytes), interleaved);
            glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
            inout_job.vertex += count;
            return worked();
        }
        const std::vector<std::uint32_t>& indices = inout_job.indices.indices;
        if (inout_job.index < indices.size()) {
            const std::size_t count = std::min(indices.size() - inout_job.index, kStepBytes / sizeof(std::uint32_t));
            glBindBuffer(GL_COPY_WRITE_BUFFER, gpu.indexBuffer);
            glBufferSubData(GL_COPY_WRITE_BUFFER, static_cast<GLintptr>(inout_job.index * sizeof(std::uint32_t)),
                            static_cast<GLsizeiptr>(count * sizeof(std::uint32_t)), indices.data() + inout_job.index);
            glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
            inout_job.index += count;
            return worked();
        }
        if (!gpu.vertexArray) glGenVertexArrays(1, &gpu.vertexArray);
        glBindVertexArray(gpu.vertexArray);
        glBindBuffer(GL_ARRAY_BUFFER, gpu.vertexBuffer);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, gpu.indexBuffer);
        SetVertexAttributes();
        glBindVertexArray(0);
        gpu.subMeshes = std::move(inout_job.indices.ranges);
        gpu.triangles = inout_job.indices.triangles;
        gpu.revision = inout_job.revision;
        worked();
        ++stats.uploads;
        inout_job.finished = true;
        return true;
    }

    const auto& texture = static_cast<const Texture2D&>(*asset);
    auto& gpu = const_cast<GpuTexture&>(static_cast<const GpuTexture&>(*inout_job.gpu));
    GLuint& slot = inout_job.srgb ? gpu.srgb : gpu.linear;
    std::uint64_t& revision = inout_job.srgb ? gpu.srgbRevision : gpu.linearRevision;
    if (texture.Revision() != inout_job.revision || slot != inout_job.name || revision == inout_job.revision) return true;
    const std::uint8_t bit = inout_job.srgb ? GpuTexture::kImmutableSrgb : GpuTexture::kImmutableLinear;
    if (!inout_job.started) {
        // The storage of every level: the costliest step (the driver clears it) and not
        // divisible; made in one allocation where the context can.
        const GLenum format = inout_job.srgb ? GL_SRGB8_ALPHA8 : GL_RGBA8;
        if (!inout_job.previous) {
            std::size_t bytes = 0;
            for (int level = 0; level < inout_job.levels; ++level)
                bytes += std::size_t{static_cast<unsigned>(std::max(1, inout_job.width >> level))} *
                         static_cast<unsigned>(std::max(1, inout_job.height >> level)) * 4;
            if (StoragePrefault::Helps(bytes) && !inout_job.prefault.Started()) {
                inout_job.prefault.Start(bytes + (std::size_t{64} << 10));
                return worked();
            }
            if (!inout_job.prefault.Ready()) {
                inout_job.prefault.TouchFor(kTouchStepMs);
                return worked();
            }
            inout_job.prefault.Release();
            if (slot && (gpu.immutable & bit)) {
                // Storage of a fixed size cannot be remade: a new name (the old one goes now).
                glDeleteTextures(1, &slot);
                slot = 0;
            }
            if (!slot) glGenTextures(1, &slot);
            inout_job.name = slot;
            glBindTexture(GL_TEXTURE_2D, slot);
            if (textureStorage) {
                glTexStorage2D(GL_TEXTURE_2D, inout_job.levels, format, inout_job.width, inout_job.height);
                gpu.immutable = static_cast<std::uint8_t>(gpu.immutable | bit);
            } else {
                for (int level = 0; level < inout_job.levels; ++level)
                    glTexImage2D(GL_TEXTURE_2D, level, static_cast<GLint>(format), std::max(1, inout_job.width >> level),
                                 std::max(1, inout_job.height >> level), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
                gpu.immutable = static_cast<std::uint8_t>(gpu.immutable & ~bit);
            }
        }
        inout_job.started = true;
        gpu.width = texture.Width();
        gpu.height = texture.Height();
        return worked();
    }
    glBindTexture(GL_TEXTURE_2D, slot);
    const int levelWidth = std::max(1, inout_job.width >> inout_job.level);
    const int levelHeight = std::max(1, inout_job.height >> inout_job.level);
    const int rows = std::clamp(static_cast<int>(kStepBytes / (static_cast<std::size_t>(levelWidth) * 4 * (inout_job.level ? 4 : 1))),
                                1, levelHeight - inout_job.row);
    const std::uint8_t* data;
    if (inout_job.level == 0) {
        data = reinterpret_cast<const std::uint8_t*>(texture.Pixels().data()) +
               static_cast<std::size_t>(inout_job.row) * static_cast<std::size_t>(levelWidth) * 4;
    } else {
        // The level below: the texture's own pixels for level 1, the copy made before otherwise.
        const int belowWidth = std::max(1, inout_job.width >> (inout_job.level - 1));
        const int belowHeight = std::max(1, inout_job.height >> (inout_job.level - 1));
        const std::uint8_t* below = inout_job.level == 1 ? reinterpret_cast<const std::uint8_t*>(texture.Pixels().data())
                                                         : levelScratch[inout_job.level % 2].Get(0);
        // Level 1 is the largest the scratch holds: sized for it at once, so that a later
        // level never reallocates the copy it reads.
        const std::size_t largest = static_cast<std::size_t>(std::max(1, inout_job.width >> 1)) *
                                    static_cast<std::size_t>(std::max(1, inout_job.height >> 1)) * 4;
        std::uint8_t* current = levelScratch[(inout_job.level - 1) % 2].Get(largest);
        Downsample(below, belowWidth, belowHeight, current, levelWidth, inout_job.row, inout_job.row + rows, inout_job.srgb);
        data = current + static_cast<std::size_t>(inout_job.row) * static_cast<std::size_t>(levelWidth) * 4;
    }
    glTexSubImage2D(GL_TEXTURE_2D, inout_job.level, 0, inout_job.row, levelWidth, rows, GL_RGBA, GL_UNSIGNED_BYTE, data);
    inout_job.row += rows;
    if (inout_job.row == levelHeight) {
        inout_job.row = 0;
        ++inout_job.level;
    }
    if (inout_job.level < inout_job.levels) return worked();
    SetSampling(GL_TEXTURE_2D, gpu.mipmaps);
    revision = inout_job.revision;
    worked();
    ++stats.textureUploads;
    ++stats.uploads;
    inout_job.finished = true;
    return true;
}

// ---------------------------------------------------------------------------------------------
// The upload queue.

namespace {

// The texture slots a material is drawn with and the colour space each is read in (as the
// frame binds them); other texture properties are never drawn.
struct TextureSlot {
    std::string_view name;
    bool srgb;
    bool mipmaps;
};
constexpr TextureSlot kTextureSlots[] = {
    {"_BaseMap", true, true},          {"_VideoTex", true, false},     {"_BumpMap", false, true},
    {"_MetallicGlossMap", false, true}, {"_OcclusionMap", false, true}, {"_EmissionMap", true, true},
    {"_NextMap", true, true},
};

bool TextureUpToDate(const Texture& in_texture, const std::shared_ptr<DeviceState>& in_state, bool in_srgb) {
    const auto* gpu = dynamic_cast<const GpuTexture*>(in_texture.Gpu());
    if (!gpu || gpu->device.lock() != in_state) return false;
    return in_srgb ? gpu->srgb && gpu->srgbRevision == in_texture.Revision()
                   : gpu->linear && gpu->linearRevision == in_texture.Revision();
}

bool MeshUpToDate(const Mesh& in_mesh, const std::shared_ptr<DeviceState>& in_state) {
    // Nothing to draw: nothing to upload.
    if (in_mesh.VertexCount() == 0 || in_mesh.SubMeshCount() == 0) return true;
    const auto* gpu = dynamic_cast<const GpuMesh*>(in_mesh.Gpu());
    return gpu && gpu->device.lock() == in_state && gpu->vertexArray && gpu->revision == in_mesh.Revision();
}

}  // namespace

void UploadQueue::Created(const std::shared_ptr<Asset>& in_asset) {
    const Asset* asset = in_asset.get();
    const bool wanted = dynamic_cast<const Mesh*>(asset) ||
                        ((dynamic_cast<const Texture2D*>(asset) || dynamic_cast<const Cubemap*>(asset)) &&
                         !dynamic_cast<const RenderTexture*>(asset));
    if (!wanted) return;
    std::lock_guard lock(m_inboxMutex);
    m_inbox.push_back(in_asset);
}

void UploadQueue::Collect() {
    {
        std::lock_guard lock(m_inboxMutex);
        m_waiting.insert(m_waiting.end(), m_inbox.begin(), m_inbox.end());
        m_inbox.clear();
    }
    std::erase_if(m_waiting, [](const std::weak_ptr<Asset>& in_asset) {
        const auto asset = in_asset.lock();
        return !asset || !asset->IsAlive();
    });
    m_due.clear();
    m_held.clear();
    if (m_waiting.empty()) return;

    // What the active scene draws: the meshes of its enabled renderers, their materials'
    // textures, the sky.
    struct Use {
        bool mesh = false, srgb = false, linear = false, mipmaps = false;
        bool scene = false;  // drawn by the scene, not only by the overlay
    };
    std::unordered_map<const Asset*, Use> uses;
    auto addRenderer = [&](const Renderer& in_renderer, const std::shared_ptr<Mesh>& in_mesh) {
        if (!in_mesh) return;
        Use& meshUse = uses[in_mesh.get()];
        meshUse.mesh = meshUse.scene = true;
        for (const auto& material : in_renderer.SharedMaterials()) {
            if (!material) continue;
            for (const TextureSlot& slot : kTextureSlots) {
                const std::shared_ptr<Texture> texture = material->GetTexture(slot.name);
                if (!texture) continue;
                Use& use = uses[texture.get()];
                (slot.srgb ? use.srgb : use.linear) = true;
                use.mipmaps = use.mipmaps || slot.mipmaps;
                use.scene = true;
            }
        }
    };
    const Scene& scene = Scene::Active();
    for (auto& renderer : scene.FindObjectsOfType<MeshRenderer>())
        if (renderer && renderer->Enabled()) addRenderer(*renderer, renderer->SharedMesh());
    for (auto& renderer : scene.FindObjectsOfType<SkinnedMeshRenderer>())
        if (renderer && renderer->Enabled()) addRenderer(*renderer, renderer->SharedMesh());
    for (const char* global : {"_SkyTex", "_Cubemap"})
        if (auto sky = Shader::GetGlobalTexture(global); dynamic_cast<const Cubemap*>(sky.get())) {
            Use& use = uses[sky.get()];
            use.srgb = use.mipmaps = use.scene = true;
            break;
        }
    // The overlay's pictures, shown or not yet (the controls appear when a load ends); the
    // overlay draws while loading, so they are uploaded ahead but never held back.
    auto addOverlay = [&](const std::shared_ptr<Texture>& in_texture) {
        if (!in_texture) return;
        Use& use = uses[in_texture.get()];
        use.linear = use.mipmaps = true;
    };
    for (auto& image : scene.FindObjectsOfType<Image>(true))
        if (image && image->GetSprite()) addOverlay(image->GetSprite()->GetTexture());
    for (auto& image : scene.FindObjectsOfType<RawImage>(true))
        if (image) addOverlay(image->GetTexture());

    std::erase_if(m_waiting, [&](const std::weak_ptr<Asset>& in_weak) {
        const auto asset = in_weak.lock();
        const auto it = uses.find(asset.get());
        if (it == uses.end()) return false;  // not drawn (yet): stays
        const Use& use = it->second;
        bool upToDate = true;
        Due due{asset, false, false, use.mipmaps};
        if (const auto* mesh = dynamic_cast<const Mesh*>(asset.get())) {
            upToDate = !use.mesh || MeshUpToDate(*mesh, m_device.state);
        } else if (const auto* texture = dynamic_cast<const Texture*>(asset.get())) {
            due.srgb = use.srgb && !TextureUpToDate(*texture, m_device.state, true);
            due.linear = use.linear && !TextureUpToDate(*texture, m_device.state, false);
            upToDate = !due.srgb && !due.linear;
        }
        if (upToDate) return true;
        m_due.push_back(std::move(due));
        if (use.scene) m_held.insert(asset.get());
        return false;
    });
}

std::size_t UploadQueue::Pending() {
    Collect();
    return m_due.size() + (GpuUploads::Loading() ? m_sceneDrawOwed : 0);
}

UploadQueue::UploadQueue(GlDevice& in_device) : m_device(in_device) {}
UploadQueue::~UploadQueue() = default;

bool UploadQueue::Drain(double in_budgetMs) {
    Collect();
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(); };
    // Uploaded in one piece this frame: left to their first draw if that failed.
    std::unordered_set<const Asset*> tried;
    bool any = false;  // at least one piece of work a frame, so a load always moves on
    std::size_t next = 0;
    m_device.draining = true;
    for (;;) {
        // A job whose storage memory is still being touched ahead lets the small uploads go
        // first and waits, frame after frame, without ever blocking one (UploadWaits); asked
        // again after every step, as the step before may have just asked for the memory.
        if (m_job && !m_device.UploadWaits(*m_job)) {
            const double before = elapsed();
            // The storage steps cost several ordinary ones: only at the start of a frame.
            const bool touching = m_job->prefault.Started() && !m_job->prefault.Ready();
            const bool heavy = !m_job->started && (!m_job->mesh || m_job->indicesBuilt) && !touching;
            // Each kind of step has its own cost: copying rows, making a mip band on the CPU
            // (several times a row step), a mesh piece, touching storage pages.
            double& perStep = m_msPerStep[touching ? 3 : m_job->mesh ? 0 : m_job->level == 0 ? 1 : 2];
            if (any && (heavy || before + perStep > in_budgetMs)) break;
            const bool over = m_device.StepUpload(*m_job);
            const double took = elapsed() - before;
            // Quick to rise, slow to fall: a step dearer than thought must not overrun the
            // frame twice.
            if (!heavy) perStep = took > perStep ? 0.5 * (perStep + took) : 0.9 * perStep + 0.1 * took;
            any = true;
            if (over) {
                // Changed under way (a picture that changes every frame): left to its draws,
                // as without the queue, instead of starting over for ever.
                if (!m_job->finished)
                    if (const auto asset = m_job->asset.lock()) tried.insert(asset.get());
                m_job.reset();
            }
            continue;
        }
        if (next == m_due.size()) break;
        const Due& due = m_due[next];
        const auto asset = due.asset.lock();
        if (!asset || tried.count(asset.get()) || (m_job && m_job->asset.lock() == asset)) {
            ++next;
            continue;
        }
        // Large ones in steps: one colour space a job; the next frame's list has what is left.
        if (const auto* mesh = dynamic_cast<const Mesh*>(asset.get())) {
            if (mesh->VertexCount() > kJobVertices && m_job) {
                ++next;  // one large upload at a time
                continue;
            }
            // A job under way (waiting for its memory) is kept: only a large item makes one.
            if (auto job = m_device.StartMeshJob(asset)) {
                m_job = std::move(job);
                ++next;
                continue;
            }
            const double megabytes = static_cast<double>(mesh->VertexCount()) * kVertexStride * sizeof(float) / 1048576.0;
            if (any && elapsed() + megabytes * m_msPerMegabyte > in_budgetMs) break;
            const double before = elapsed();
            m_device.MeshFor(*mesh);
            if (megabytes > 0.25) m_msPerMegabyte = std::max(0.1, 0.7 * m_msPerMegabyte + 0.3 * (elapsed() - before) / megabytes);
        } else if (const auto* texture = dynamic_cast<const Texture*>(asset.get())) {
            if (std::int64_t{texture->Width()} * texture->Height() > kJobPixels && dynamic_cast<const Texture2D*>(texture) &&
                m_job) {
                ++next;  // one large upload at a time
                continue;
            }
            std::unique_ptr<UploadJob> job;
            if (due.srgb) job = m_device.StartTextureJob(asset, true, due.mipmaps);
            if (!job && due.linear) job = m_device.StartTextureJob(asset, false, due.mipmaps);
            if (job) {
                m_job = std::move(job);
                ++next;
                continue;
            }
            const int spaces = (due.srgb ? 1 : 0) + (due.linear ? 1 : 0);
            const double megabytes =
                static_cast<double>(texture->Width()) * texture->Height() * 4 * spaces * (due.mipmaps ? 1.34 : 1.0) / 1048576.0;
            if (any && elapsed() + megabytes * m_msPerMegabyte > in_budgetMs) break;
            const double before = elapsed();
            // An upload binds on the active unit; the frame sets its own bindings later.
            glActiveTexture(GL_TEXTURE0);
            if (due.srgb) m_device.TextureFor(*texture, true, due.mipmaps);
            if (due.linear) m_device.TextureFor(*texture, false, due.mipmaps);
            if (megabytes > 0.25) m_msPerMegabyte = std::max(0.1, 0.7 * m_msPerMegabyte + 0.3 * (elapsed() - before) / megabytes);
        }
        tried.insert(asset.get());
        any = true;
        ++next;
        if (elapsed() >= in_budgetMs) break;
    }
    m_device.draining = false;
    std::erase_if(m_waiting, [&](const std::weak_ptr<Asset>& in_asset) { return tried.count(in_asset.lock().get()) > 0; });
    std::erase_if(m_due, [&](const Due& in_due) { return tried.count(in_due.asset.lock().get()) > 0; });
    for (const Asset* asset : tried) m_held.erase(asset);
    m_device.stats.pendingUploads = static_cast<int>(m_due.size());
    return any;
}

}  // namespace vela::gl
