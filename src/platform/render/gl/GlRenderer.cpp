#include "platform/render/gl/GlRenderer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <string_view>
#include <unordered_set>

#include "platform/core/Log.h"
#include "platform/core/Node.h"
#include "platform/core/Resources.h"
#include "platform/core/Scene.h"
#include "platform/core/Screen.h"
#include "platform/render/Camera.h"
#include "platform/render/Light.h"
#include "platform/render/Material.h"
#include "platform/render/Mesh.h"
#include "platform/render/MeshRenderer.h"
#include "platform/render/RenderTexture.h"
#include "platform/render/Shader.h"
#include "platform/render/SkinnedMeshRenderer.h"
#include "platform/render/Texture.h"
#include "platform/render/Volume.h"
#include "platform/render/gl/GlDevice.h"

namespace vela::gl {

namespace {

constexpr int MaxLights = 8;
constexpr int MaxBones = 64;
constexpr int ShadowMapSize = 1024;

glm::mat4 ToGlm(const Matrix4x4& in_m) {
    // The engine stores rows; glm stores columns.
    glm::mat4 r;
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col) r[col][row] = in_m.m[row][col];
    return r;
}

glm::vec3 ToGlm(const Vector3& in_v) { return {in_v.x, in_v.y, in_v.z}; }

float SrgbToLinear(float in_c) {
    return in_c <= 0.04045f ? in_c / 12.92f : std::pow((in_c + 0.055f) / 1.055f, 2.4f);
}
glm::vec4 LinearColor(const Color& in_c) { return {SrgbToLinear(in_c.r), SrgbToLinear(in_c.g), SrgbToLinear(in_c.b), in_c.a}; }

// The irradiance of an sRGB cubemap as nine spherical-harmonic coefficients, with the cosine
// lobe and 1/pi folded in, so that sum(c[k] * basis[k](n)) is the diffuse light a white surface
// facing n reflects. The basis (without its constants) is 1, y, z, x, xy, yz, 3z^2 - 1, xz,
// x^2 - y^2.
void SkyIrradiance(const Cubemap& in_cubemap, glm::vec3 out_sh[9]) {
    float decode[256];
    for (int i = 0; i < 256; ++i) decode[i] = SrgbToLinear(static_cast<float>(i) / 255.0f);
    glm::dvec3 sum[9] = {};
    double weightSum = 0;
    const int size = std::max(1, in_cubemap.FaceSize());
    for (int face = 0; face < CubemapFaceCount; ++face) {
        const std::vector<Color32>& pixels = in_cubemap.GetPixels(static_cast<CubemapFace>(face));
        if (pixels.size() < static_cast<std::size_t>(size) * static_cast<std::size_t>(size)) continue;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                // GL's face layout: row 0 of a face is t = -1.
                const float s = 2.0f * (static_cast<float>(x) + 0.5f) / static_cast<float>(size) - 1.0f;
                const float t = 2.0f * (static_cast<float>(y) + 0.5f) / static_cast<float>(size) - 1.0f;
                glm::vec3 d;
                switch (face) {
                    case 0: d = {1, -t, -s}; break;
                    case 1: d = {-1, -t, s}; break;
                    case 2: d = {s, 1, t}; break;
                    case 3: d = {s, -1, -t}; break;
                    case 4: d = {s, -t, 1}; break;
                    default: d = {-s, -t, -1}; break;
                }
                const float length2 = glm::dot(d, d);
                const double solidAngle = 1.0 / (length2 * std::sqrt(length2));
                d = glm::normalize(d);
                const Color32 c = pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(size) + static_cast<std::size_t>(x)];
                const glm::dvec3 radiance{decode[c.r], decode[c.g], decode[c.b]};
                const double basis[9] = {0.282095,
                                         0.488603 * d.y,
                                         0.488603 * d.z,
                                         0.488603 * d.x,
                                         1.092548 * d.x * d.y,
                                         1.092548 * d.y * d.z,
                                         0.315392 * (3.0 * d.z * d.z - 1.0),
                                         1.092548 * d.x * d.z,
                                         0.546274 * (d.x * d.x - d.y * d.y)};
                for (int k = 0; k < 9; ++k) sum[k] += radiance * (basis[k] * solidAngle);
                weightSum += solidAngle;
            }
    }
    if (weightSum <= 0) {
        for (int k = 0; k < 9; ++k) out_sh[k] = glm::vec3(0.0f);
        return;
    }
    // The texel weights add up to the sphere's 4 pi; band factors of the cosine lobe over pi.
    const double normalise = 4.0 * 3.14159265358979 / weightSum;
    const double band[9] = {1.0, 2.0 / 3.0, 2.0 / 3.0, 2.0 / 3.0, 0.25, 0.25, 0.25, 0.25, 0.25};
    const double constant[9] = {0.282095, 0.488603, 0.488603, 0.488603, 1.092548, 1.092548, 0.315392, 1.092548, 0.546274};
    for (int k = 0; k < 9; ++k) out_sh[k] = glm::vec3(sum[k] * (normalise * band[k] * constant[k]));
}

enum class MaterialKind { Lit, Unlit, Glass, Video };

MaterialKind KindOf(const Material& in_material) {
    const std::string& shader = in_material.ShaderName();
    if (shader.find("Unlit") != std::string::npos) return MaterialKind::Unlit;
    if (shader.find("Glass") != std::string::npos) return MaterialKind::Glass;
    if (shader.find("Video") != std::string::npos) return MaterialKind::Video;
    return MaterialKind::Lit;
}

bool IsTransparent(const Material& in_material) {
    const std::string& shader = in_material.ShaderName();
    return shader.find("Transparent") != std::string::npos || shader.find("Glass") != std::string::npos ||
           shader.find("Video") != std::string::npos;
}

// A blended surface whose every pixel has alpha 0 leaves the picture exactly as it is (a video
// screen before its picture fades in, a faded-out panel): drawing it would only cost. As the
// shaders make alpha: the base colour's alpha times the texture's, the glass's "_Opacity", the
// video's "_Lerp".
bool BlendsNothing(const Material& in_material) {
    if (in_material.Color().a <= 0) return true;
    switch (KindOf(in_material)) {
        case MaterialKind::Video:
            return in_material.GetFloat("_Lerp") <= 0;
        case MaterialKind::Glass:
            return in_material.HasProperty("_Opacity") && in_material.GetFloat("_Opacity") <= 0;
        default:
            return false;
    }
}

const char* KindDefine(MaterialKind in_kind) {
    switch (in_kind) {
        case MaterialKind::Unlit: return "MAT_UNLIT";
        case MaterialKind::Glass: return "MAT_GLASS";
        case MaterialKind::Video: return "MAT_VIDEO";
        default: return "MAT_LIT";
    }
}

// One draw: a sub-mesh of a renderer with its material.
struct DrawItem {
    const Renderer* renderer = nullptr;
    const Mesh* mesh = nullptr;
    const Material* material = nullptr;
    int subMesh = 0;
    int layer = 0;
    bool skinned = false;
    bool transparent = false;
    glm::mat4 model{1.0f};
    glm::vec3 center{0.0f};
    float radius = 0;
    float distance = 0;
};

struct LightData {
    int count = 0;
    glm::vec4 posRange[MaxLights];
    glm::vec4 color[MaxLights];
    glm::vec4 dirSpot[MaxLights];
    glm::vec4 spot2[MaxLights];
    std::uint32_t layers[MaxLights] = {};
    int shadowLight = -1;
    float shadowStrength = 1;
    glm::mat4 shadowMatrix{1.0f};
};

struct PostSettings {
    float exposure = 1;
    int tonemap = 0;
    float bloomIntensity = 0;
    float bloomThreshold = 1;
    float vignette = 0;
    float saturation = 1;
    // The bloom threshold as it shows in the encoded picture.
    float bloomDisplayThreshold = 1;
};

// What one draw reads, resolved (uploaded) before its shader variant is chosen.
struct DrawInputs {
    GLuint base = 0, bump = 0, gloss = 0, occlusion = 0, emissionMap = 0, next = 0, video = 0, reflection = 0;
    glm::vec4 emissionColor{0.0f};
    LightData lights;
    bool shadow = false;
    float reflectionStrength = 0;
    glm::mat4 reflectionViewProj{1.0f};
};

struct SkyData {
    GLuint texture = 0;
    float maxLod = 0;
    int faceSize = 0;
    std::uint64_t revision = 0;
    const void* source = nullptr;
};

}  // namespace

class FrameBuilder {
public:
    // in_prepare: a frame drawn unseen to make every program the scene may need, blended
    // surfaces that show nothing yet included, and the rasteriser's code for each draw's state
    // (GlDevice::preparing set): a step at a time within the frame's share, each draw into a
    // single pixel, leaving nothing that a frame shown later reuses.
    explicit FrameBuilder(GlDevice& in_device, bool in_prepare = false) : m_device(in_device), m_prepare(in_prepare) {}

    void Run(int in_width, int in_height);

private:
    void CollectRenderers();
    void CollectLights();
    void CollectPost();
    void CollectSky();
    void DrawShadowMap();
    void DrawCamera(const Camera& in_camera);
    // The texels of in_target this frame's surfaces can read, as {x, y, width, height} (empty
    // when none does); false when that is not known, e.g. in_target is not the planar reflection.
    bool ReflectionReadRect(const RenderTexture& in_target, int in_width, int in_height, int out_rect[4]) const;
    static Matrix4x4 ProjectionOf(const Camera& in_camera, float in_aspect);
    // The number of items left out for want of their GPU mesh or program.
    int DrawItems(std::vector<const DrawItem*>& in_items, const glm::mat4& in_viewProj, const glm::vec3& in_cameraPos,
                   const char* in_pass, bool in_screen = false);
    // Uploads what the draw reads and returns its variant's material defines.
    // in_screen false: a texture camera's draw (the planar reflection, seen only through a
    // surface), which leaves out the shadow taps and reads the sky's specular light from its
    // spherical harmonics instead of the cubemap, as blended surfaces do everywhere.
    std::string Prepare(const DrawItem& in_item, bool in_screen, DrawInputs& out_inputs);
    void BindMaterial(Program& in_program, const DrawItem& in_item, const DrawInputs& in_inputs);
    // The global volume's look, applied by the shaders that draw to the screen picture.
    std::string ScreenDefines() const;
    glm::vec3 DisplayColor(glm::vec3 in_linear) const;
    void SetScreenLook(Program& in_program);
    void DrawSky(const glm::mat4& in_view, const Matrix4x4& in_projection, bool in_screen);
    // The sky in the screen's look, made again when the sky or the look changed; false when
    // screen pixels must apply the look themselves (no sky, flat shading, or a vignette over a
    // look that may clip).
    bool BakeSky();
    void SetSkinning(Program& in_program, const DrawItem& in_item);
    void PostProcess();
    // Resolve and bloom in one full-screen pass from the multisampled texture; false when its
    // shaders are missing (then the copy and the additive pass run).
    bool ResolveWithBloom();
    // The bloom texture from the picture bound on unit 0 (read through in_sourceUniform): its
    // bright taps by in_tapDefines' pass, then their blur. False when a shader is missing.
    bool GatherBloom(const std::string& in_tapDefines, const char* in_sourceUniform);
    // Ends a pass when passes are timed: waits for the GPU and records the time since the last.
    void EndPass(const char* in_name);
    // Whether to make this draw now: always, except while preparing, where a draw state already
    // made this load (named by in_key(), called only then, so that a frame shown builds no key)
    // or one past the frame's share is left out. StepDone after it.
    template <class KeyFn>
    bool Step(KeyFn&& in_key, Preparation::Kind in_kind = Preparation::kDraw) {
        if (!m_prepare || !m_device.preparing) return true;
        return PrepareStep(std::string(in_key()), in_kind);
    }
    bool PrepareStep(std::string in_key, Preparation::Kind in_kind);
    void StepDone();
    // While preparing, every draw goes into one pixel of its target: the state is what counts.
    void PrepareScissor();

    GlDevice& m_device;
    const bool m_prepare;
    std::chrono::steady_clock::time_point m_passStart = std::chrono::steady_clock::now();
    std::vector<DrawItem> m_items;
    LightData m_lights;
    PostSettings m_post;
    SkyData m_sky;
    bool m_skyBaked = false;
    int m_width = 0, m_height = 0;
};

void FrameBuilder::CollectRenderers() {
    const Scene& scene = Scene::Active();
    auto add = [&](const Renderer& in_renderer, const std::shared_ptr<Mesh>& in_mesh, bool in_skinned) {
        if (!in_mesh || in_mesh->VertexCount() == 0) return;
        const Node& node = in_renderer.node();
        glm::mat4 model = ToGlm(node.LocalToWorldMatrix());
        const Bounds& bounds = in_mesh->Bounds();
        glm::vec3 center = glm::vec3(model * glm::vec4(ToGlm(bounds.center), 1.0f));
        const glm::vec3 scale{glm::length(glm::vec3(model[0])), glm::length(glm::vec3(model[1])),
                              glm::length(glm::vec3(model[2]))};
        float radius = glm::length(ToGlm(bounds.extents) * scale);
        if (in_skinned) {
            // Skinned vertices come out in world space; their box follows the root bone.
            const auto& smr = static_cast<const SkinnedMeshRenderer&>(in_renderer);
            if (auto root = smr.RootBone()) center = ToGlm(root->Position());
            radius = std::max(radius, 1.0f);
        }
        const auto& materials = in_renderer.SharedMaterials();
        const int count = std::min(static_cast<int>(materials.size()), in_mesh->SubMeshCount());
        for (int i = 0; i < count; ++i) {
            if (!materials[i]) continue;
            DrawItem item;
            item.renderer = &in_renderer;
            item.mesh = in_mesh.get();
            item.material = materials[i].get();
            item.subMesh = i;
            item.layer = node.Layer();
            item.skinned = in_skinned;
            item.transparent = IsTransparent(*materials[i]);
            item.model = model;
            item.center = center;
            item.radius = radius;
            m_items.push_back(item);
        }
    };
    for (auto& renderer : scene.FindObjectsOfType<MeshRenderer>())
        if (renderer && renderer->Enabled()) add(*renderer, renderer->SharedMesh(), false);
    for (auto& renderer : scene.FindObjectsOfType<SkinnedMeshRenderer>())
        if (renderer && renderer->Enabled()) add(*renderer, renderer->SharedMesh(), true);
    if (!m_prepare || !m_device.preparing) return;
    // A renderer this preparation drew before and that is hidden now is still drawn: what it
    // needs was uploaded when it was shown.
    std::vector<Ref<Renderer>>& seen = m_device.preparing->renderers;
    std::erase_if(seen, [](const Ref<Renderer>& in_renderer) { return !in_renderer; });
    std::unordered_set<const Renderer*> drawn;
    for (const DrawItem& item : m_items) drawn.insert(item.renderer);
    for (const Ref<Renderer>& renderer : seen) {
        if (drawn.count(renderer.Get())) continue;
        if (const auto* skinned = dynamic_cast<const SkinnedMeshRenderer*>(renderer.Get()))
            add(*skinned, skinned->SharedMesh(), true);
        else if (const auto* plain = dynamic_cast<const MeshRenderer*>(renderer.Get()))
            add(*plain, plain->SharedMesh(), false);
        drawn.insert(renderer.Get());
    }
    for (const DrawItem& item : m_items)
        if (std::none_of(seen.begin(), seen.end(), [&](const Ref<Renderer>& r) { return r.Get() == item.renderer; }))
            seen.emplace_back(const_cast<Renderer*>(item.renderer));
}

void FrameBuilder::CollectLights() {
    const Scene& scene = Scene::Active();
    const Light* shadowCaster = nullptr;
    for (auto& light : scene.FindObjectsOfType<Light>()) {
        if (!light || !light->Enabled() || m_lights.count >= MaxLights) continue;
        const LightType type = light->Type();
        // Area lights are baked-only in the authoring tools: they give no real-time light.
        if (type == LightType::Area || type == LightType::Disc) continue;
        const int i = m_lights.count++;
        const Node& node = light->node();
        glm::vec4 color = LinearColor(light->GetColor());
        if (light->UseColorTemperature()) {
            const Color t = Light::CorrelatedColorTemperatureToRGB(light->ColorTemperature());
            color *= glm::vec4(t.r, t.g, t.b, 1.0f);
        }
        const float intensity = std::max(0.0f, light->Intensity());
        const float typeCode = type == LightType::Directional ? 0.0f : type == LightType::Point ? 1.0f : 2.0f;
        m_lights.color[i] = glm::vec4(glm::vec3(color) * intensity, typeCode);
        m_lights.posRange[i] = glm::vec4(ToGlm(node.Position()), light->Range());
        const float outer = std::cos(std::clamp(light->SpotAngle(), 1.0f, 179.0f) * 0.5f * Deg2Rad);
        const float inner = std::cos(std::clamp(std::min(light->InnerSpotAngle(), light->SpotAngle() * 0.8f), 0.0f, 179.0f) *
                                     0.5f * Deg2Rad);
        m_lights.dirSpot[i] = glm::vec4(glm::normalize(ToGlm(node.Forward())), outer);
        m_lights.spot2[i] = glm::vec4(inner, 0, 0, 0);
        m_lights.layers[i] = light->RenderingLayerMask();
        if (!shadowCaster && type == LightType::Directional && light->Shadows() != LightShadows::None) {
            shadowCaster = light.Get();
            m_lights.shadowLight = i;
            m_lights.shadowStrength = std::clamp(light->ShadowStrength(), 0.0f, 1.0f);
        }
    }
}

void FrameBuilder::CollectPost() {
    if (!m_device.options.postProcessing) return;
    const Volume* chosen = nullptr;
    for (auto& volume : Scene::Active().FindObjectsOfType<Volume>()) {
        if (!volume || !volume->Enabled() || !volume->IsGlobal() || !volume->SharedProfile() || volume->Weight() <= 0) continue;
        if (!chosen || volume->Priority() > chosen->Priority()) chosen = volume.Get();
    }
    if (!chosen) return;
    const VolumeProfile& profile = *chosen->SharedProfile();
    const float weight = std::clamp(chosen->Weight(), 0.0f, 1.0f);
    auto get = [&](std::string_view in_key, float in_default) { return profile.GetSetting(in_key).value_or(in_default); };
    m_post.exposure = std::exp2(get("colorAdjustments.postExposure", 0) * weight);
    m_post.tonemap = static_cast<int>(get("tonemapping.mode", 0));
    m_post.bloomIntensity = std::max(0.0f, get("bloom.intensity", 0)) * weight;
    m_post.bloomThreshold = std::max(0.0f, get("bloom.threshold", 0.9f));
    m_post.vignette = std::clamp(get("vignette.intensity", 0) * weight, 0.0f, 1.0f);
    m_post.saturation = std::max(0.0f, 1.0f + get("colorAdjustments.saturation", 0) * weight / 100.0f);
    // Bloom works on the final picture: the threshold goes through the same exposure, tone
    // curve and encoding as the pixels it is compared with.
    m_post.bloomDisplayThreshold = DisplayColor(glm::vec3(m_post.bloomThreshold)).r;
}

glm::vec3 FrameBuilder::DisplayColor(glm::vec3 in_linear) const {
    // As the shaders' Display() (without the vignette).
    glm::vec3 c = in_linear * m_post.exposure;
    if (m_post.tonemap == 2) {
        c *= 0.6f;
        c = glm::clamp((c * (2.51f * c + 0.03f)) / (c * (2.43f * c + 0.59f) + 0.14f), 0.0f, 1.0f);
    } else if (m_post.tonemap == 1) {
        c = c / (1.0f + glm::max(c - 0.6f, 0.0f) * 0.8f);
    }
    const float luma = glm::dot(c, glm::vec3(0.2126f, 0.7152f, 0.0722f));
    c = glm::mix(glm::vec3(luma), c, m_post.saturation);
    for (int i = 0; i < 3; ++i) {
        const float v = std::clamp(c[i], 0.0f, 1.0f);
        c[i] = v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
    }
    return c;
}

void FrameBuilder::CollectSky() {
    std::shared_ptr<Texture> sky = Shader::GetGlobalTexture("_SkyTex");
    if (!sky) sky = Shader::GetGlobalTexture("_Cubemap");
    const auto* cubemap = dynamic_cast<const Cubemap*>(sky.get());
    if (!cubemap) return;
    m_sky.texture = m_device.TextureFor(*cubemap, true, true);
    m_sky.maxLod = std::log2(static_cast<float>(std::max(1, cubemap->FaceSize())));
    m_sky.faceSize = cubemap->FaceSize();
    m_sky.revision = cubemap->Revision();
    m_sky.source = cubemap;
    if (m_device.skyShSource != cubemap || m_device.skyShRevision != cubemap->Revision()) {
        SkyIrradiance(*cubemap, m_device.skySh);
        m_device.skyShSource = cubemap;
        m_device.skyShRevision = cubemap->Revision();
    }
}

void FrameBuilder::DrawShadowMap() {
    if (m_lights.shadowLight < 0) return;
    // The light looks along its forward over a box holding every shadow caster.
    glm::vec3 low(1e30f), high(-1e30f);
    int casters = 0;
    for (const DrawItem& item : m_items) {
        if (!item.renderer->CastShadows() || item.transparent) continue;
        low = glm::min(low, item.center - glm::vec3(item.radius));
        high = glm::max(high, item.center + glm::vec3(item.radius));
        ++casters;
    }
    if (!casters) {
        m_lights.shadowLight = -1;
        return;
    }
    const glm::vec3 center = (low + high) * 0.5f;
    const float radius = std::max(0.01f, glm::length(high - low) * 0.5f);
    const glm::vec3 forward = glm::vec3(m_lights.dirSpot[m_lights.shadowLight]);
    const glm::vec3 up = std::abs(forward.y) > 0.99f ? glm::vec3(0, 0, 1) : glm::vec3(0, 1, 0);
    const glm::mat4 view = glm::lookAt(center - forward * radius * 2.0f, center, up);
    const glm::mat4 projection = glm::ortho(-radius, radius, -radius, radius, radius * 0.5f, radius * 3.5f);
    const glm::mat4 viewProj = projection * view;
    const glm::mat4 bias = glm::translate(glm::mat4(1.0f), glm::vec3(0.5f)) * glm::scale(glm::mat4(1.0f), glm::vec3(0.5f));
    m_lights.shadowMatrix = bias * viewProj;

    std::vector<const DrawItem*> casterItems;
    for (const DrawItem& item : m_items)
        if (item.renderer->CastShadows() && !item.transparent) casterItems.push_back(&item);

    // The map stays as it is while no caster moved, changed its mesh or bent its bones and the
    // light is where it was. The key is made in kept memory: no allocation on a normal frame.
    ShadowKey& key = m_device.shadowKeyScratch;
    key.values.clear();
    key.ids.clear();
    auto addMatrix = [&](const glm::mat4& in_m) {
        const float* f = glm::value_ptr(in_m);
        key.values.insert(key.values.end(), f, f + 16);
    };
    addMatrix(viewProj);
    for (const DrawItem* item : casterItems) {
        key.ids.push_back(reinterpret_cast<std::uintptr_t>(item->mesh));
        key.ids.push_back(item->mesh->Revision());
        key.ids.push_back(static_cast<std::uint64_t>(item->subMesh));
        addMatrix(item->model);
        if (item->skinned)
            for (const auto& bone : static_cast<const SkinnedMeshRenderer&>(*item->renderer).Bones())
                addMatrix(bone ? ToGlm(bone->LocalToWorldMatrix()) : glm::mat4(0.0f));
    }
    const bool unchanged = m_device.shadowSize == ShadowMapSize && m_device.shadowKey == key;
    ++m_device.stats.shadowMapChecks;
    if (unchanged) return;
    const bool newMap = m_prepare && m_device.preparing && m_device.shadowSize != ShadowMapSize;
    if (newMap && !m_device.preparing->Begin(Preparation::kTargets)) return;
    std::swap(m_device.shadowKey, key);
    ++m_device.stats.shadowMapDraws;

    m_device.EnsureShadowMap(ShadowMapSize);
    if (newMap) StepDone();
    glBindFramebuffer(GL_FRAMEBUFFER, m_device.shadowFramebuffer);
    glViewport(0, 0, ShadowMapSize, ShadowMapSize);
    glDepthMask(GL_TRUE);
    glClear(GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    // A map without some of its casters (their meshes held while a load waits, or a program
    // missing), or drawn into one pixel, is drawn again by the next frame.
    if (DrawItems(casterItems, viewProj, center, "PASS_SHADOW") > 0 || m_prepare) m_device.shadowKey = ShadowKey{};
}

void FrameBuilder::SetSkinning(Program& in_program, const DrawItem& in_item) {
    const auto& smr = static_cast<const SkinnedMeshRenderer&>(*in_item.renderer);
    const auto& bindposes = in_item.mesh->Bindposes();
    const auto& bones = smr.Bones();
    static thread_local std::vector<glm::mat4> palette;
    palette.assign(MaxBones, in_item.model);
    const int count = std::min<int>(MaxBones, static_cast<int>(bones.size()));
    for (int i = 0; i < count; ++i) {
        const glm::mat4 bind = i < static_cast<int>(bindposes.size()) ? ToGlm(bindposes[i]) : glm::mat4(1.0f);
        if (bones[i]) palette[i] = ToGlm(bones[i]->LocalToWorldMatrix()) * bind;
    }
    glUniformMatrix4fv(in_program.Uniform("u_bones"), MaxBones, GL_FALSE, glm::value_ptr(palette[0]));
}

std::string FrameBuilder::Prepare(const DrawItem& in_item, bool in_screen, DrawInputs& out) {
    const Material& material = *in_item.material;
    const MaterialKind kind = KindOf(material);
    std::string defines;
    // Uploads bind on the active unit; every texture is bound again below, after all uploads.
    glActiveTexture(GL_TEXTURE0);
    auto texture = [&](const char* in_property, bool in_srgb, bool in_mipmaps = true) -> GLuint {
        std::shared_ptr<Texture> t = material.GetTexture(in_property);
        return t ? m_device.TextureFor(*t, in_srgb, in_mipmaps) : 0;
    };
    if (kind == MaterialKind::Video) {
        // A new video picture each frame: no mipmaps to rebuild.
        out.video = texture("_VideoTex", true, false);
    } else {
        out.base = texture("_BaseMap", true);
        // Glass always mixes two faces; the others skip an absent map.
        if (out.base && kind != MaterialKind::Glass) defines += " HAS_BASE_MAP";
    }
    if (kind == MaterialKind::Glass) out.next = texture("_NextMap", true);
    if (kind == MaterialKind::Lit) {
        out.bump = texture("_BumpMap", false);
        out.gloss = texture("_MetallicGlossMap", false);
        out.occlusion = texture("_OcclusionMap", false);
        out.emissionMap = texture("_EmissionMap", true);
        out.emissionColor = material.HasProperty("_EmissionColor") ? LinearColor(material.GetColor("_EmissionColor"))
                                                                   : glm::vec4(out.emissionMap ? 1.0f : 0.0f);
        const bool emits = out.emissionColor.r > 0 || out.emissionColor.g > 0 || out.emissionColor.b > 0;
        if (out.bump) defines += " HAS_BUMP_MAP";
        if (out.gloss) defines += " HAS_GLOSS_MAP";
        if (out.occlusion) defines += " HAS_OCCLUSION_MAP";
        if (emits) defines += out.emissionMap ? " HAS_EMISSION_MAP" : " HAS_EMISSION";
    }
    if (kind == MaterialKind::Lit || kind == MaterialKind::Glass) {
        // The lights sharing a rendering layer with the renderer, by type: directional (the
        // shadowed one first), point, spot.
        const std::uint32_t rendererLayers = in_item.renderer->RenderingLayerMask();
        int counts[3] = {0, 0, 0};
        for (int pass = 0; pass < 4; ++pass)
            for (int i = 0; i < m_lights.count; ++i) {
                if (!(m_lights.layers[i] & rendererLayers)) continue;
                const int type = static_cast<int>(m_lights.color[i].w);
                // A point or spot light whose range does not reach the renderer's bounds adds
                // nothing there: its pixels do not pay for it.
                if (type != 0 && glm::length(glm::vec3(m_lights.posRange[i]) - in_item.center) >
                                     m_lights.posRange[i].w + in_item.radius)
                    continue;
                const bool shadowed = i == m_lights.shadowLight;
                const int order = shadowed ? 0 : type + 1;
                if (order != pass) continue;
                const int k = out.lights.count++;
                out.lights.posRange[k] = m_lights.posRange[i];
                out.lights.color[k] = m_lights.color[i];
                out.lights.dirSpot[k] = m_lights.dirSpot[i];
                out.lights.spot2[k] = m_lights.spot2[i];
                ++counts[type];
                if (shadowed) out.shadow = true;
            }
        defines += " NUM_DIR=" + std::to_string(counts[0]) + " NUM_POINT=" + std::to_string(counts[1]) +
                   " NUM_SPOT=" + std::to_string(counts[2]);
        if (!in_screen) out.shadow = false;
        if (out.shadow) defines += " HAS_SHADOW";
        // Blended surfaces (glass, covers) show the sky's reflection faintly over what is behind
        // them, two layers deep where both sides draw: its broad light from the harmonics looks
        // the same there and saves a filtered cubemap tap per layer.
        const bool skyTap = in_screen && !in_item.transparent;
        if (m_sky.texture) defines += skyTap ? " HAS_SKY" : " HAS_SKY SKY_SPECULAR_SH";
    }
    if (kind == MaterialKind::Lit || kind == MaterialKind::Unlit) {
        out.reflectionStrength = material.GetFloat("_ReflectionStrength");
        const auto reflectionTexture = Shader::GetGlobalTexture("_ReflectionTex");
        const auto reflectionView = Shader::GetGlobalMatrix("_ReflectionView");
        const auto reflectionProjection = Shader::GetGlobalMatrix("_ReflectionProjection");
        if (out.reflectionStrength > 0 && reflectionTexture && reflectionView && reflectionProjection) {
            out.reflection = m_device.TextureFor(*reflectionTexture, false, false);
            out.reflectionViewProj = ToGlm(*reflectionProjection) * ToGlm(*reflectionView);
        }
        if (out.reflection) defines += " HAS_REFLECTION";
    }
    return defines;
}

void FrameBuilder::BindMaterial(Program& in_program, const DrawItem& in_item, const DrawInputs& in_inputs) {
    const Material& material = *in_item.material;
    int unit = 0;
    auto bind = [&](const char* in_uniform, GLenum in_target, GLuint in_name) {
        const GLint location = in_program.Uniform(in_uniform);
        if (location < 0) return;
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        glBindTexture(in_target, in_name);
        glUniform1i(location, unit++);
    };
    auto setFloat = [&](const char* in_uniform, float in_value) {
        const GLint location = in_program.Uniform(in_uniform);
        if (location >= 0) glUniform1f(location, in_value);
    };
    const glm::vec4 baseColor = LinearColor(material.Color());
    glUniform4fv(in_program.Uniform("u_baseColor"), 1, glm::value_ptr(baseColor));
    Vector4 st = material.HasProperty("_BaseMap_ST") ? material.GetVector("_BaseMap_ST") : Vector4{1, 1, 0, 0};
    if (st.x == 0 && st.y == 0) st = Vector4{1, 1, 0, 0};
    glUniform4f(in_program.Uniform("u_baseST"), st.x, st.y, st.z, st.w);
    setFloat("u_cutoff", material.HasProperty("_Cutoff") ? material.GetFloat("_Cutoff") : 0.5f);
    const MaterialKind kind = KindOf(material);
    bind("u_videoTex", GL_TEXTURE_2D, in_inputs.video ? in_inputs.video : m_device.blackTexture);
    bind("u_baseMap", GL_TEXTURE_2D, in_inputs.base ? in_inputs.base : m_device.whiteTexture);
    if (kind == MaterialKind::Video || kind == MaterialKind::Glass) setFloat("u_lerp", material.GetFloat("_Lerp"));
    if (kind == MaterialKind::Lit) {
        bind("u_bumpMap", GL_TEXTURE_2D, in_inputs.bump);
        setFloat("u_bumpScale", material.HasProperty("_BumpScale") ? material.GetFloat("_BumpScale") : 1.0f);
        bind("u_metallicGlossMap", GL_TEXTURE_2D, in_inputs.gloss);
        setFloat("u_metallic", material.GetFloat("_Metallic"));
        setFloat("u_smoothness", material.HasProperty("_Smoothness") ? material.GetFloat("_Smoothness") : 0.5f);
        bind("u_occlusionMap", GL_TEXTURE_2D, in_inputs.occlusion);
        setFloat("u_occlusionStrength", material.HasProperty("_OcclusionStrength") ? material.GetFloat("_OcclusionStrength") : 1.0f);
        bind("u_emissionMap", GL_TEXTURE_2D, in_inputs.emissionMap);
        if (const GLint location = in_program.Uniform("u_emissionColor"); location >= 0)
            glUniform3fv(location, 1, glm::value_ptr(in_inputs.emissionColor));
    } else if (kind == MaterialKind::Glass) {
        bind("u_nextMap", GL_TEXTURE_2D, in_inputs.next ? in_inputs.next : m_device.whiteTexture);
        setFloat("u_smoothness", material.HasProperty("_Smoothness") ? material.GetFloat("_Smoothness") : 0.9f);
        setFloat("u_opacity", material.HasProperty("_Opacity") ? material.GetFloat("_Opacity") : 1.0f);
    }

    // Frame-wide inputs: lights, shadow, sky, planar reflection.
    const LightData& lights = in_inputs.lights;
    if (lights.count > 0) {
        glUniform4fv(in_program.Uniform("u_lightPosRange"), lights.count, glm::value_ptr(lights.posRange[0]));
        glUniform4fv(in_program.Uniform("u_lightColor"), lights.count, glm::value_ptr(lights.color[0]));
        glUniform4fv(in_program.Uniform("u_lightDirSpot"), lights.count, glm::value_ptr(lights.dirSpot[0]));
        glUniform4fv(in_program.Uniform("u_lightSpot2"), lights.count, glm::value_ptr(lights.spot2[0]));
    }
    if (in_inputs.shadow) {
        glUniformMatrix4fv(in_program.Uniform("u_shadowMatrix"), 1, GL_FALSE, glm::value_ptr(m_lights.shadowMatrix));
        setFloat("u_shadowStrength", m_lights.shadowStrength);
        bind("u_shadowMap", GL_TEXTURE_2D, m_device.shadowTexture);
    }
    if (m_sky.texture) {
        bind("u_skyTex", GL_TEXTURE_CUBE_MAP, m_sky.texture);
        setFloat("u_skyMaxLod", m_sky.maxLod);
        if (const GLint location = in_program.Uniform("u_skySh[0]"); location >= 0)
            glUniform3fv(location, 9, glm::value_ptr(m_device.skySh[0]));
    } else if (const GLint location = in_program.Uniform("u_ambientColor"); location >= 0) {
        glUniform3f(location, 0.25f, 0.25f, 0.27f);
    }
    if (in_inputs.reflection) {
        bind("u_reflectionTex", GL_TEXTURE_2D, in_inputs.reflection);
        setFloat("u_reflectionStrength", in_inputs.reflectionStrength);
        glUniformMatrix4fv(in_program.Uniform("u_reflectionViewProj"), 1, GL_FALSE, glm::value_ptr(in_inputs.reflectionViewProj));
    }
    glActiveTexture(GL_TEXTURE0);
}

void FrameBuilder::SetScreenLook(Program& in_program) {
    glUniform1f(in_program.Uniform("u_exposure"), m_post.exposure);
    glUniform1f(in_program.Uniform("u_saturation"), m_post.saturation);
    glUniform1f(in_program.Uniform("u_vignette"), m_post.vignette);
    glUniform2f(in_program.Uniform("u_screenSize"), static_cast<float>(m_width), static_cast<float>(m_height));
}

std::string FrameBuilder::ScreenDefines() const { return " SCREEN TONEMAP=" + std::to_string(m_post.tonemap == 1 || m_post.tonemap == 2 ? m_post.tonemap : 0); }

int FrameBuilder::DrawItems(std::vector<const DrawItem*>& in_items, const glm::mat4& in_viewProj,
                             const glm::vec3& in_cameraPos, const char* in_pass, bool in_screen) {
    int missing = 0;
    for (const DrawItem* item : in_items) {
        GpuMesh* gpu = m_device.MeshFor(*item->mesh);
        if (!gpu) ++missing;
        if (!gpu || item->subMesh >= static_cast<int>(gpu->subMeshes.size())) continue;
        const GpuMesh::Range& range = gpu->subMeshes[static_cast<std::size_t>(item->subMesh)];
        if (range.count == 0) continue;
        std::string defines = in_pass;
        const bool meshPass = std::string_view(in_pass) == "PASS_MESH";
        DrawInputs inputs;
        if (meshPass) {
            defines += std::string(" ") + KindDefine(KindOf(*item->material)) + Prepare(*item, in_screen, inputs);
            if (in_screen) defines += ScreenDefines();
        }
        // Alpha clipping is a variant of its own: a shader that may drop pixels loses the
        // early depth test.
        const bool alphaClip = meshPass && item->material->GetFloat("_AlphaClip") > 0.5f;
        if (alphaClip) defines += " ALPHA_CLIP";
        if (item->skinned) defines += " SKINNED";
        Program* program = m_device.GetProgram(defines);
        if (!program) {
            ++missing;
            continue;
        }
        // The rasteriser's code depends on the program, the target, blending and what the
        // textures bound are.
        if (!Step([&] {
                return defines + (item->transparent ? " blended" : "") + " " + std::to_string(inputs.base) + "," +
                       std::to_string(inputs.bump) + "," + std::to_string(inputs.gloss) + "," +
                       std::to_string(inputs.occlusion) + "," + std::to_string(inputs.emissionMap) + "," +
                       std::to_string(inputs.next) + "," + std::to_string(inputs.video) + "," +
                       std::to_string(inputs.reflection);
            }))
            continue;
        glUseProgram(program->id);
        glUniformMatrix4fv(program->Uniform("u_model"), 1, GL_FALSE, glm::value_ptr(item->model));
        glUniformMatrix4fv(program->Uniform("u_viewProj"), 1, GL_FALSE, glm::value_ptr(in_viewProj));
        if (item->skinned) SetSkinning(*program, *item);
        if (meshPass) {
            glUniform3fv(program->Uniform("u_cameraPos"), 1, glm::value_ptr(in_cameraPos));
            BindMaterial(*program, *item, inputs);
            if (in_screen) SetScreenLook(*program);
        } else if (std::string_view(in_pass) == "PASS_FLAT") {
            glUniform4f(program->Uniform("u_flatColor"), 0.6f, 0.6f, 0.6f, 1.0f);
        }
        if (item->transparent && meshPass) {
            glEnable(GL_BLEND);
            glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
            glDepthMask(GL_FALSE);
        } else {
            glDisable(GL_BLEND);
            glDepthMask(GL_TRUE);
        }
        glBindVertexArray(gpu->vertexArray);
        glDrawElements(range.mode, static_cast<GLsizei>(range.count), GL_UNSIGNED_INT,
                       reinterpret_cast<void*>(static_cast<std::uintptr_t>(range.first * sizeof(std::uint32_t))));
        StepDone();
        ++m_device.stats.drawCalls;
        if (range.mode == GL_TRIANGLES) m_device.stats.triangles += static_cast<int>(range.count / 3);
    }
    glBindVertexArray(0);
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    return missing;
}

Matrix4x4 FrameBuilder::ProjectionOf(const Camera& in_camera, float in_aspect) {
    // The camera's projection at the aspect it draws with (its own when set).
    if (in_camera.TargetTexture() || in_camera.Orthographic()) return in_camera.ProjectionMatrix();
    return Matrix4x4::Perspective(in_camera.FieldOfView(), in_aspect, in_camera.NearClipPlane(), in_camera.FarClipPlane());
}

void FrameBuilder::DrawCamera(const Camera& in_camera) {
    GLuint framebuffer = m_device.msaaFramebuffer;
    int width = m_width, height = m_height;
    float aspect = in_camera.Aspect();
    if (const auto& target = in_camera.TargetTexture()) {
        const bool newTarget = m_prepare && m_device.preparing && m_device.RenderTargetChanges(*target);
        if (newTarget && !m_device.preparing->Begin(Preparation::kTargets)) return;
        GpuTexture* gpu = m_device.RenderTarget(*target);
        if (newTarget) StepDone();
        if (!gpu) return;
        framebuffer = gpu->framebuffer;
        width = gpu->width;
        height = gpu->height;
    } else if (height > 0) {
        aspect = static_cast<float>(width) / static_cast<float>(height);
    }
    ++m_device.stats.cameras;
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glViewport(0, 0, width, height);
    // A planar reflection is read only under the surfaces that show it: the rest of its texture
    // is neither cleared nor drawn.
    int readRect[4];
    const bool scissor = in_camera.TargetTexture() && !m_device.options.flatShading &&
                         ReflectionReadRect(*in_camera.TargetTexture(), width, height, readRect);
    if (scissor) {
        glEnable(GL_SCISSOR_TEST);
        glScissor(readRect[0], readRect[1], readRect[2], readRect[3]);
    }
    PrepareScissor();

    const Matrix4x4 projection = ProjectionOf(in_camera, aspect);
    const glm::mat4 view = ToGlm(in_camera.WorldToCameraMatrix());
    const glm::mat4 viewProj = ToGlm(GetGPUProjectionMatrix(projection, in_camera.TargetTexture() != nullptr)) * view;
    const glm::vec3 cameraPos = ToGlm(in_camera.node().Position());

    glDepthMask(GL_TRUE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    const CameraClearFlags flags = in_camera.ClearFlags();
    const bool drawSky = flags == CameraClearFlags::Skybox && m_sky.texture;
    const bool screen = !in_camera.TargetTexture();
    if (flags == CameraClearFlags::Skybox || flags == CameraClearFlags::SolidColor) {
        glm::vec4 clear = LinearColor(in_camera.ClearColor());
        // The screen picture holds final colours: the clear colour gets the look too (all but
        // the vignette, which varies over the screen).
        if (screen) clear = glm::vec4(DisplayColor(glm::vec3(clear)), clear.a);
        // A texture camera keeps the clear alpha, so what it did not draw stays see-through.
        glClearColor(clear.r, clear.g, clear.b, in_camera.TargetTexture() ? clear.a : 1.0f);
        // The sky covers every pixel the meshes leave: only depth needs clearing then.
        glClear(drawSky ? GL_DEPTH_BUFFER_BIT : GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    } else if (flags == CameraClearFlags::Depth) {
        glClear(GL_DEPTH_BUFFER_BIT);
    }
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);

    // Culling by layer, then opaque front to back and transparent back to front.
    const std::uint32_t mask = static_cast<std::uint32_t>(in_camera.CullingMask());
    // Kept from frame to frame, so that a normal frame allocates nothing for them (cameras
    // are drawn one after another).
    static thread_local std::vector<const DrawItem*> opaque, transparent;
    opaque.clear();
    transparent.clear();
    const glm::vec3 forward = ToGlm(in_camera.node().Forward());
    for (DrawItem& item : m_items) {
        if (item.layer < 0 || item.layer > 31 || !(mask & (1u << item.layer))) continue;
        if (item.transparent && !m_prepare && BlendsNothing(*item.material)) continue;
        item.distance = glm::dot(item.center - cameraPos, forward);
        (item.transparent ? transparent : opaque).push_back(&item);
    }
    std::stable_sort(opaque.begin(), opaque.end(), [](const DrawItem* a, const DrawItem* b) { return a->distance < b->distance; });
    std::stable_sort(transparent.begin(), transparent.end(),
                     [](const DrawItem* a, const DrawItem* b) { return a->distance > b->distance; });
    // The engine's front faces are clockwise; the view matrix keeps that on screen.
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CW);
    const char* pass = m_device.options.flatShading ? "PASS_FLAT" : "PASS_MESH";
    // A sky whose pixels only read a texture goes first, without the depth test: testing every
    // sample of the screen against the far plane costs more than colouring the pixels the meshes
    // cover afterwards. A sky that applies the look per pixel goes after the opaque meshes, at
    // the far plane, so that the depth test leaves out every pixel they cover. Neither writes
    // depth, and the opaque meshes overwrite what they cover: the picture is the same.
    const bool skyFirst = drawSky && (!screen || m_skyBaked || m_device.options.flatShading);
    if (skyFirst) {
        glDisable(GL_DEPTH_TEST);
        DrawSky(view, projection, screen);
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_CULL_FACE);
    }
    DrawItems(opaque, viewProj, cameraPos, pass, screen);
    if (drawSky && !skyFirst) DrawSky(view, projection, screen);
    // Transparent surfaces (glass, panels) show both sides.
    glDisable(GL_CULL_FACE);
    DrawItems(transparent, viewProj, cameraPos, pass, screen);
    glDisable(GL_CULL_FACE);
    glDisable(GL_SCISSOR_TEST);
    PrepareScissor();
}

bool FrameBuilder::ReflectionReadRect(const RenderTexture& in_target, int in_width, int in_height, int out_rect[4]) const {
    const auto texture = Shader::GetGlobalTexture("_ReflectionTex");
    const auto reflectionView = Shader::GetGlobalMatrix("_ReflectionView");
    const auto reflectionProjection = Shader::GetGlobalMatrix("_ReflectionProjection");
    if (!texture || texture.get() != static_cast<const Texture*>(&in_target) || !reflectionView || !reflectionProjection)
        return false;
    // The surfaces read it through these matrices (see Prepare and PlanarReflection in the
    // shader) where a camera shows them: in their boxes, inside that camera's view. Each box's
    // faces cut to the view are convex polygons whose corners bound where it is read, as long as
    // all of them lie in front of the reflection's camera too.
    const glm::mat4 viewProj = ToGlm(*reflectionProjection) * ToGlm(*reflectionView);
    static thread_local std::vector<glm::mat4> cameras;  // kept: no allocation a frame
    cameras.clear();
    const float aspect = static_cast<float>(m_width) / static_cast<float>(std::max(1, m_height));
    for (const Ref<Camera>& camera : Camera::DrawOrder())
        if (camera)
            cameras.push_back(ToGlm(GetGPUProjectionMatrix(ProjectionOf(*camera, aspect), camera->TargetTexture() != nullptr)) *
                              ToGlm(camera->WorldToCameraMatrix()));
    constexpr float kFront = 1e-4f;
    glm::vec2 low(1e30f), high(-1e30f);
    auto add = [&](const glm::vec3& in_world) {
        const glm::vec4 clip = viewProj * glm::vec4(in_world, 1.0f);
        if (!(clip.w > kFront * 0.5f)) return false;
        const glm::vec2 uv = glm::vec2(clip) / clip.w * 0.5f + 0.5f;
        low = glm::min(low, uv);
        high = glm::max(high, uv);
        return true;
    };
    // The view's sides in clip space (kept where dot(plane, clip) >= offset), in front of the eye.
    static const glm::vec4 planes[7] = {{1, 0, 0, 1}, {-1, 0, 0, 1}, {0, 1, 0, 1}, {0, -1, 0, 1},
                                        {0, 0, 1, 1}, {0, 0, -1, 1}, {0, 0, 0, 1}};
    struct Corner {
        glm::vec4 clip;
        glm::vec3 world;
    };
    static thread_local std::vector<Corner> polygon, cut;  // kept, as the cameras
    for (const DrawItem& item : m_items) {
        const Material& material = *item.material;
        const MaterialKind kind = KindOf(material);
        if ((kind != MaterialKind::Lit && kind != MaterialKind::Unlit) || !(material.GetFloat("_ReflectionStrength") > 0))
            continue;
        // Skinned vertices leave their mesh's box.
        if (item.skinned) return false;
        const Bounds& bounds = item.mesh->Bounds();
        glm::vec3 corners[8];
        for (int i = 0; i < 8; ++i) {
            const glm::vec3 sign((i & 1) ? 1.0f : -1.0f, (i & 2) ? 1.0f : -1.0f, (i & 4) ? 1.0f : -1.0f);
            corners[i] = glm::vec3(item.model * glm::vec4(ToGlm(bounds.center) + ToGlm(bounds.extents) * sign, 1.0f));
        }
        // The six faces, by corner index (bit 0: x, bit 1: y, bit 2: z).
        static const int faces[6][4] = {{0, 2, 6, 4}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 5, 7, 6}};
        for (const glm::mat4& camera : cameras)
            for (const auto& face : faces) {
                polygon.clear();
                for (const int i : face) polygon.push_back({camera * glm::vec4(corners[i], 1.0f), corners[i]});
                for (int p = 0; p < 7 && !polygon.empty(); ++p) {
                    const float offset = p == 6 ? kFront : 0.0f;
                    cut.clear();
                    for (std::size_t i = 0; i < polygon.size(); ++i) {
                        const Corner& a = polygon[i];
                        const Corner& b = polygon[(i + 1) % polygon.size()];
                        const float da = glm::dot(planes[p], a.clip) - offset, db = glm::dot(planes[p], b.clip) - offset;
                        if (da >= 0) cut.push_back(a);
                        if ((da >= 0) != (db >= 0)) {
                            const float t = da / (da - db);
                            cut.push_back({glm::mix(a.clip, b.clip, t), glm::mix(a.world, b.world, t)});
                        }
                    }
                    std::swap(polygon, cut);
                }
                for (const Corner& corner : polygon)
                    if (!add(corner.world)) return false;
            }
    }
    if (low.x > high.x) {
        out_rect[0] = out_rect[1] = out_rect[2] = out_rect[3] = 0;
        return true;
    }
    // Whole texels, and one more around for the bilinear reads at the edge.
    const glm::vec2 size(static_cast<float>(in_width), static_cast<float>(in_height));
    const glm::vec2 first = glm::clamp(glm::floor(low * size) - 2.0f, glm::vec2(0.0f), size);
    const glm::vec2 last = glm::clamp(glm::ceil(high * size) + 2.0f, glm::vec2(0.0f), size);
    out_rect[0] = static_cast<int>(first.x);
    out_rect[1] = static_cast<int>(first.y);
    out_rect[2] = std::max(0, static_cast<int>(last.x) - out_rect[0]);
    out_rect[3] = std::max(0, static_cast<int>(last.y) - out_rect[1]);
    return true;
}

bool FrameBuilder::BakeSky() {
    if (!m_sky.texture || m_device.options.flatShading) return false;
    // A vignette darkens the finished colours only where none was cut at 1 (a clamping tone
    // curve and no saturation boost).
    if (m_post.vignette > 0 && (m_post.tonemap != 2 || m_post.saturation > 1)) return false;
    const SkyBakeKey key{m_sky.texture, m_sky.revision, m_sky.source, m_sky.faceSize,
                         m_post.exposure, m_post.saturation, m_post.tonemap};
    if (m_device.bakedSky && m_device.bakedSkyKey == key) return true;
    const std::string defines = "PASS_SKY SKY_BAKE" + ScreenDefines();
    Program* bake = m_device.GetProgram(defines);
    if (!bake) return false;
    // While preparing, the whole bake is one step: its result is kept for the frames shown.
    if (m_prepare && m_device.preparing && !m_device.preparing->Begin(Preparation::kTargets)) return false;
    // Finer than the sky's own faces, so that filtering the finished colours between texels
    // stays within a step of 8-bit colour of filtering the sky before its look.
    const int size = std::clamp(std::max(256, m_sky.faceSize * 2), 1, 1024);
    if (!m_device.bakedSky || m_device.bakedSkySize != size) {
        if (!m_device.bakedSky) {
            glGenTextures(1, &m_device.bakedSky);
            glGenFramebuffers(1, &m_device.bakedSkyFramebuffer);
        }
        glBindTexture(GL_TEXTURE_CUBE_MAP, m_device.bakedSky);
        for (int face = 0; face < 6; ++face)
            glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(face), 0, GL_RGBA8, size, size, 0, GL_RGBA,
                         GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAX_LEVEL, 0);
        for (const GLenum wrap : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
            glTexParameteri(GL_TEXTURE_CUBE_MAP, wrap, GL_CLAMP_TO_EDGE);
        m_device.bakedSkySize = size;
    }
    // Columns: the direction's change along s, along t, and the face's centre (GL's layout).
    static const glm::mat3 faces[6] = {
        {{0, 0, -1}, {0, -1, 0}, {1, 0, 0}},  {{0, 0, 1}, {0, -1, 0}, {-1, 0, 0}}, {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
        {{1, 0, 0}, {0, 0, -1}, {0, -1, 0}}, {{1, 0, 0}, {0, -1, 0}, {0, 0, 1}},  {{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}}};
    glUseProgram(bake->id);
    glUniform1f(bake->Uniform("u_exposure"), m_post.exposure);
    glUniform1f(bake->Uniform("u_saturation"), m_post.saturation);
    glUniform1f(bake->Uniform("u_vignette"), 0.0f);
    glUniform2f(bake->Uniform("u_screenSize"), static_cast<float>(size), static_cast<float>(size));
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_CUBE_MAP, m_sky.texture);
    glBindSampler(0, m_device.skySampler);
    glUniform1i(bake->Uniform("u_skyTex"), 0);
    glBindFramebuffer(GL_FRAMEBUFFER, m_device.bakedSkyFramebuffer);
    glViewport(0, 0, size, size);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glDepthMask(GL_FALSE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glBindVertexArray(m_device.emptyVertexArray);
    for (int face = 0; face < 6; ++face) {
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(face),
                               m_device.bakedSky, 0);
        glUniformMatrix3fv(bake->Uniform("u_face"), 1, GL_FALSE, glm::value_ptr(faces[face]));
        glDrawArrays(GL_TRIANGLES, 0, 3);
    }
    glBindVertexArray(0);
    glBindSampler(0, 0);
    glDepthMask(GL_TRUE);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    m_device.bakedSkyKey = key;
    StepDone();
    return true;
}

void FrameBuilder::DrawSky(const glm::mat4& in_view, const Matrix4x4& in_projection, bool in_screen) {
    const bool baked = in_screen && m_skyBaked;
    std::string defines = "PASS_SKY";
    if (m_device.options.flatShading) defines += " FLAT";
    else if (baked) defines += m_post.vignette > 0 ? " SKY_BAKED VIGNETTE" : " SKY_BAKED";
    else if (in_screen) defines += ScreenDefines();
    Program* sky = m_device.GetProgram(defines);
    if (!sky) return;
    glUseProgram(sky->id);
    if (in_screen && !m_device.options.flatShading) SetScreenLook(*sky);
    // Direction only: the sky is infinitely far.
    glm::mat4 rotationOnly = in_view;
    rotationOnly[3] = glm::vec4(0, 0, 0, 1);
    const glm::mat4 inverse = glm::inverse(ToGlm(in_projection) * rotationOnly);
    glUniformMatrix4fv(sky->Uniform("u_invViewProj"), 1, GL_FALSE, glm::value_ptr(inverse));
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_CUBE_MAP, baked ? m_device.bakedSky : m_sky.texture);
    glBindSampler(0, m_device.skySampler);
    glUniform1i(sky->Uniform("u_skyTex"), 0);
    glDepthMask(GL_FALSE);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glBindVertexArray(m_device.emptyVertexArray);
    if (Step([&] { return defines + " sky " + std::to_string(baked ? m_device.bakedSky : m_sky.texture); })) {
        glDrawArrays(GL_TRIANGLES, 0, 3);
        StepDone();
    }
    glBindSampler(0, 0);
    glBindVertexArray(0);
    glDepthMask(GL_TRUE);
}

void FrameBuilder::PostProcess() {
    const bool bloom = m_device.options.postProcessing && m_post.bloomIntensity > 0;
    // With bloom on desktop GL: the bright parts gathered straight from the samples, then one
    // pass that resolves and adds them. Every full-screen pass counts on a software rasteriser.
    if (bloom && m_device.msaaTextureSamples > 0 && ResolveWithBloom()) return;
    // The screen picture is already in its final look (the shaders apply it): resolving the
    // samples is a plain copy of same-format 8-bit pixels into the output.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_device.msaaFramebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_device.outputFramebuffer);
    if (Step([] { return "resolve blit"; })) {
        glBlitFramebuffer(0, 0, m_width, m_height, 0, 0, m_width, m_height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        StepDone();
    }
    EndPass("resolve");
    if (!bloom) return;
    Program* add = m_device.GetProgram("PASS_BLOOM BLOOM_MODE=1");
    if (!add) return;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, m_device.outputTexture);
    if (!GatherBloom("PASS_BLOOM BLOOM_MODE=0", "u_source")) return;
    // The blur added onto the picture.
    glBindFramebuffer(GL_FRAMEBUFFER, m_device.outputFramebuffer);
    glViewport(0, 0, m_width, m_height);
    glUseProgram(add->id);
    glUniform1i(add->Uniform("u_source"), 0);
    glBindTexture(GL_TEXTURE_2D, m_device.bloomTexture);
    glUniform1f(add->Uniform("u_intensity"), m_post.bloomIntensity);
    glEnable(GL_BLEND);
    glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ZERO, GL_ONE);
    if (Step([] { return "PASS_BLOOM BLOOM_MODE=1"; })) {
        glDrawArrays(GL_TRIANGLES, 0, 3);
        StepDone();
    }
    glDisable(GL_BLEND);
    glBindVertexArray(0);
}

bool FrameBuilder::GatherBloom(const std::string& in_tapDefines, const char* in_sourceUniform) {
    Program* taps = m_device.GetProgram(in_tapDefines);
    Program* blur = m_device.GetProgram("PASS_BLOOM BLOOM_MODE=3");
    if (!taps || !blur) return false;
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glBindVertexArray(m_device.emptyVertexArray);
    // The picture to gather from is bound on unit 0.
    glViewport(0, 0, m_device.bloomTapsWidth, m_device.bloomTapsHeight);
    glUseProgram(taps->id);
    glUniform1i(taps->Uniform(in_sourceUniform), 0);
    glUniform1f(taps->Uniform("u_threshold"), m_post.bloomDisplayThreshold);
    glBindFramebuffer(GL_FRAMEBUFFER, m_device.bloomTapsFramebuffer);
    if (Step([&] { return in_tapDefines; })) {
        glDrawArrays(GL_TRIANGLES, 0, 3);
        StepDone();
    }
    glViewport(0, 0, m_device.bloomWidth, m_device.bloomHeight);
    glUseProgram(blur->id);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, m_device.bloomTapsTexture);
    glUniform1i(blur->Uniform("u_source"), 1);
    glBindFramebuffer(GL_FRAMEBUFFER, m_device.bloomFramebuffer);
    if (Step([] { return "PASS_BLOOM BLOOM_MODE=3"; })) {
        glDrawArrays(GL_TRIANGLES, 0, 3);
        StepDone();
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    EndPass("bloom gather");
    return true;
}

bool FrameBuilder::ResolveWithBloom() {
    const std::string samples = " SAMPLES=" + std::to_string(m_device.msaaTextureSamples);
    Program* resolve = m_device.GetProgram("PASS_RESOLVE" + samples);
    if (!resolve) return false;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, m_device.msaaColorTexture);
    if (!GatherBloom("PASS_BLOOM BLOOM_MODE=2" + samples, "u_samples")) {
        glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, 0);
        return false;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, m_device.outputFramebuffer);
    glViewport(0, 0, m_width, m_height);
    glUseProgram(resolve->id);
    glUniform1i(resolve->Uniform("u_samples"), 0);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, m_device.bloomTexture);
    glUniform1i(resolve->Uniform("u_bloom"), 1);
    glUniform1f(resolve->Uniform("u_intensity"), m_post.bloomIntensity);
    if (Step([&] { return "PASS_RESOLVE" + samples; })) {
        glDrawArrays(GL_TRIANGLES, 0, 3);
        StepDone();
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, 0);
    glBindVertexArray(0);
    return true;
}

void FrameBuilder::EndPass(const char* in_name) {
    if (!m_device.options.timePasses) return;
    glFinish();
    const auto now = std::chrono::steady_clock::now();
    m_device.stats.passes.push_back({in_name, std::chrono::duration<double, std::milli>(now - m_passStart).count()});
    m_passStart = now;
}

bool FrameBuilder::PrepareStep(std::string in_key, Preparation::Kind in_kind) {
    GLint framebuffer = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
    return m_device.preparing->DrawStep(in_key + " @" + std::to_string(framebuffer), in_kind);
}

void FrameBuilder::StepDone() {
    if (m_prepare && m_device.preparing) m_device.preparing->End();
}

void FrameBuilder::PrepareScissor() {
    if (!m_prepare) return;
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 1, 1);
}

void FrameBuilder::Run(int in_width, int in_height) {
    m_width = std::max(1, in_width);
    m_height = std::max(1, in_height);
    if (m_device.options.timePasses) glFinish();
    m_passStart = std::chrono::steady_clock::now();
    // Making the screen targets touches tens of megabytes (25 ms at 1280x720 here): a part a
    // frame, each a step of its own.
    if (m_prepare && m_device.preparing && m_device.ScreenTargetsChange(m_width, m_height)) {
        if (m_device.preparing->Begin(Preparation::kTargets)) {
            m_device.MakeScreenTargets(m_width, m_height);
            StepDone();
            m_device.preparing->Stop();
        }
        return;
    }
    m_device.EnsureScreenTargets(m_width, m_height);
    CollectRenderers();
    CollectLights();
    CollectPost();
    CollectSky();
    m_skyBaked = BakeSky();
    PrepareScissor();
    EndPass("collect");
    DrawShadowMap();
    EndPass("shadow");

    const std::vector<Ref<Camera>> cameras = Camera::DrawOrder();
    // Where no camera draws, the screen is black; the first screen camera that clears makes
    // this clear unnecessary (a full clear costs milliseconds on a software rasteriser).
    const auto firstScreen = std::find_if(cameras.begin(), cameras.end(),
                                          [](const Ref<Camera>& c) { return c && !c->TargetTexture(); });
    const bool screenCleared = firstScreen != cameras.end() && ((*firstScreen)->ClearFlags() == CameraClearFlags::Skybox ||
                                                                (*firstScreen)->ClearFlags() == CameraClearFlags::SolidColor);
    if (!screenCleared) {
        glBindFramebuffer(GL_FRAMEBUFFER, m_device.msaaFramebuffer);
        glViewport(0, 0, m_width, m_height);
        glClearColor(0, 0, 0, 1);
        glDepthMask(GL_TRUE);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    for (const Ref<Camera>& camera : cameras)
        if (camera) {
            DrawCamera(*camera);
            EndPass(camera->TargetTexture() ? "texture camera" : "screen camera");
        }
    PostProcess();
    EndPass("bloom");
    glBindFramebuffer(GL_FRAMEBUFFER, m_device.outputFramebuffer);
    glViewport(0, 0, m_width, m_height);
    if (Step([] { return "overlay"; })) {
        m_device.DrawOverlay();
        StepDone();
    }
    EndPass("overlay");
    if (m_prepare) glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

std::unique_ptr<GlRenderer> GlRenderer::Create(std::unique_ptr<GlContext> in_context, std::string& out_error,
                                               const RendererOptions& in_options) {
    if (!in_context) {
        out_error = "no GL context";
        return nullptr;
    }
    auto device = std::make_unique<GlDevice>();
    device->context = std::move(in_context);
    device->options = in_options;
    const std::filesystem::path shaderPath = in_options.shaderPath.empty()
                                                 ? Resources::ContentRoot() / "shaders" / "Glimpse.glsl"
                                                 : std::filesystem::path(in_options.shaderPath);
    auto source = detail::ReadContentText(shaderPath);
    if (!source) {
        out_error = "the viewer's shader source cannot be read: " + shaderPath.string();
        return nullptr;
    }
    device->shaderSource = std::move(*source);
    if (!device->Initialize(out_error)) return nullptr;
    std::unique_ptr<GlRenderer> renderer(new GlRenderer());
    renderer->m_device = std::move(device);
    GpuUploads::Install(renderer->m_device->uploads.get());
    return renderer;
}

GlRenderer::~GlRenderer() {
    if (m_device) GpuUploads::Remove(m_device->uploads.get());
}

GlApi GlRenderer::Api() const { return m_device->context->Api(); }

void GlRenderer::RenderFrame(int in_width, int in_height) {
    UploadPending(in_width, in_height);
    FrameBuilder(*m_device).Run(in_width, in_height);
}

void GlRenderer::UploadPending(int in_width, int in_height) {
    const auto frameStart = std::chrono::steady_clock::now();
    m_device->context->MakeCurrent();
    m_device->FreePending();
    // The frame before is complete now: its uploads count.
    if (m_device->framesStarted++ > 0) GpuUploads::ReportFrame(m_device->stats.uploadMs, m_device->stats.uploads);
    m_device->stats = FrameStats{};
    m_device->UploadStreamedTextures();
    m_device->sceneHeld = false;
    UploadQueue& queue = *m_device->uploads;
    if (!GpuUploads::Loading()) {
        // No load waits (none, or it was cancelled): nothing of a preparation is left to do.
        m_device->preparedForLoad = false;
        m_device->preparation.Reset();
        queue.OweSceneDraw(0);
        return;
    }
    const bool uploaded = queue.Drain(GpuUploads::BudgetMs());
    queue.OweSceneDraw(0);
    if (m_device->preparedForLoad) return;
    m_device->sceneHeld = true;
    if (queue.Pending() > 0) return;
    // The load's assets are all up: the next frames show its scene. A software rasteriser
    // compiles each program, and its own code for each draw's state, at the first draw, which
    // takes a few hundred milliseconds for a whole scene; drawing the scene unseen over the
    // next loading frames (Preparation) moves that into the load, a share a frame. Its uploads
    // count; its draws are not this frame's. It starts in a loading frame of its own: after a
    // frame's share of queued uploads, what it uploads at first draw itself (whatever the
    // queue did not hold, such as assets made before the renderer) would overrun the budget.
    if (uploaded) {
        queue.OweSceneDraw(1);
        return;
    }
    int width = in_width > 0 ? in_width : m_device->width;
    int height = in_height > 0 ? in_height : m_device->height;
    if (width <= 0 || height <= 0) {
        width = Screen::Width();
        height = Screen::Height();
    }
    if (width <= 0 || height <= 0) {
        m_device->preparedForLoad = true;
        m_device->sceneHeld = false;
        return;
    }
    const FrameStats before = m_device->stats;
    Preparation& preparation = m_device->preparation;
    preparation.BeginFrame(frameStart, GpuUploads::BudgetMs());
    m_device->preparing = &preparation;
    FrameBuilder(*m_device, true).Run(width, height);
    m_device->preparing = nullptr;
    // Done once a frame's walk of the scene found nothing left to make.
    if (preparation.Left() > 0) {
        queue.OweSceneDraw(static_cast<std::size_t>(preparation.Left()));
    } else {
        m_device->preparedForLoad = true;
        m_device->sceneHeld = false;
        preparation.Reset();
    }
    FrameStats& after = m_device->stats;
    after.drawCalls = before.drawCalls;
    after.triangles = before.triangles;
    after.cameras = before.cameras;
    after.shadowMapChecks = before.shadowMapChecks;
    after.shadowMapDraws = before.shadowMapDraws;
    after.passes = before.passes;
}

void GlRenderer::PresentToWindow(int in_windowWidth, int in_windowHeight) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_device->outputFramebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glViewport(0, 0, in_windowWidth, in_windowHeight);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glBlitFramebuffer(0, 0, m_device->width, m_device->height, 0, 0, in_windowWidth, in_windowHeight, GL_COLOR_BUFFER_BIT,
                      GL_LINEAR);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

std::vector<std::uint8_t> GlRenderer::ReadPixels() const {
    const int w = m_device->width, h = m_device->height;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    if (pixels.empty()) return pixels;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_device->outputFramebuffer);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // GL rows are bottom-up; image files are top-down.
    const std::size_t row = static_cast<std::size_t>(w) * 4;
    std::vector<std::uint8_t> swap(row);
    for (int y = 0; y < h / 2; ++y) {
        std::uint8_t* a = pixels.data() + static_cast<std::size_t>(y) * row;
        std::uint8_t* b = pixels.data() + static_cast<std::size_t>(h - 1 - y) * row;
        std::copy(a, a + row, swap.data());
        std::copy(b, b + row, a);
        std::copy(swap.data(), swap.data() + row, b);
    }
    return pixels;
}

int GlRenderer::Width() const { return m_device->width; }
int GlRenderer::Height() const { return m_device->height; }
void GlRenderer::Finish() const { glFinish(); }
const FrameStats& GlRenderer::LastFrameStats() const { return m_device->stats; }
int GlRenderer::LiveMeshCount() const { return m_device->state->liveMeshes; }
int GlRenderer::LiveTextureCount() const { return m_device->state->liveTextures; }

}  // namespace vela::gl
