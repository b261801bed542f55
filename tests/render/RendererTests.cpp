// The GL backend's bookkeeping and ordering: GPU objects live exactly as long as their assets,
// pixels go up again only when they change, cameras draw in the right order and take only the
// layers of their culling mask.
#include <algorithm>
#include <cmath>

#include "platform/render/RenderTexture.h"
#include "platform/render/Volume.h"
#include "platform/render/VolumeProfile.h"
#include "platform/ui/Image.h"
#include "platform/ui/ScreenRect.h"
#include "render/RenderTestSupport.h"

namespace rendertest {
namespace {

using vela::gl::GlApi;

class RendererTest : public RendererFixture {
protected:
    vela::LogCapture log{true};
};

std::shared_ptr<vela::Texture2D> SolidTexture(vela::Color32 in_colour) {
    auto texture = vela::CreateAsset<vela::Texture2D>(4, 4, "Solid");
    texture->SetPixels32(std::vector<vela::Color32>(16, in_colour));
    return texture;
}

TEST_F(RendererTest, GpuObjectsAreMadeAtTheFirstDrawAndFreedWithTheirAssets) {
    AddCamera({0, 0, -5}, {0, 0, 0});
    auto material = MakeMaterial("Materials/Unlit");
    material->SetTexture("_BaseMap", SolidTexture({255, 0, 0, 255}));
    auto cube = AddMesh("Cube", MakeCube(), material, {0, 0, 0});
    material.reset();
    EXPECT_EQ(renderer->LiveMeshCount(), 0);
    Render(*renderer);
    EXPECT_EQ(renderer->LiveMeshCount(), 1);
    EXPECT_EQ(renderer->LiveTextureCount(), 1);
    Render(*renderer);  // nothing new
    EXPECT_EQ(renderer->LiveMeshCount(), 1);
    EXPECT_EQ(renderer->LiveTextureCount(), 1);
    vela::DestroyImmediate(cube->GetNode());
    vela::UnloadUnusedAssets();
    EXPECT_EQ(renderer->LiveMeshCount(), 0);
    EXPECT_EQ(renderer->LiveTextureCount(), 0);
    EXPECT_EQ(vela::Asset::LiveCount("Mesh"), 0);
    Render(*renderer);  // the queued names are deleted without trouble
    EXPECT_TRUE(log.Entries().empty() || log.Entries().back().type != vela::LogType::Error);
}

TEST_F(RendererTest, PixelsGoUpAgainOnlyWhenTheTextureChanges) {
    AddCamera({0, 0, -5}, {0, 0, 0});
    auto texture = SolidTexture({255, 0, 0, 255});
    auto material = MakeMaterial("Materials/Unlit");
    material->SetTexture("_BaseMap", texture);
    AddMesh("Cube", MakeCube(), material, {0, 0, 0});
    Picture first = Render(*renderer);
    EXPECT_EQ(renderer->LastFrameStats().textureUploads, 1);
    Render(*renderer);
    EXPECT_EQ(renderer->LastFrameStats().textureUploads, 0);
    texture->SetPixels32(std::vector<vela::Color32>(16, vela::Color32{0, 0, 255, 255}));
    Picture changed = Render(*renderer);
    EXPECT_EQ(renderer->LastFrameStats().textureUploads, 1);
    const auto before = first.At(80, 60), after = changed.At(80, 60);
    EXPECT_GT(before[0], 200);
    EXPECT_LT(before[2], 40);
    EXPECT_GT(after[2], 200);
    EXPECT_LT(after[0], 40);
}

TEST_F(RendererTest, TheCullingMaskLeavesOutOtherLayers) {
    auto camera = AddCamera({0, 0, -5}, {0, 0, 0});
    auto material = MakeMaterial("Materials/Unlit");
    material->SetColor("_BaseColor", {1, 1, 1, 1});
    auto cube = AddMesh("Cube", MakeCube(), material, {0, 0, 0});
    cube->node().SetLayer(3);
    EXPECT_GT(Render(*renderer).At(80, 60)[0], 240);
    camera->SetCullingMask(~(1 << 3));
    EXPECT_LT(Render(*renderer).At(80, 60)[0], 140);  // the clear colour
}

// A screen camera that draws before the texture camera by depth still shows the texture
// camera's picture of this frame: texture cameras draw first.
TEST_F(RendererTest, TextureCamerasDrawBeforeScreenCamerasWhateverTheirDepth) {
    auto screenCamera = AddCamera({0, 0, -5}, {0, 0, 0});
    screenCamera->SetDepth(-10);
    screenCamera->SetCullingMask(1 << 0);
    auto target = vela::CreateAsset<vela::RenderTexture>(32, 32, "Target");
    auto textureCamera = AddCamera({0, 20, -5}, {0, 20, 0});
    textureCamera->SetDepth(10);
    textureCamera->SetTargetTexture(target);
    textureCamera->SetClearColor({0, 1, 0, 1});
    textureCamera->SetCullingMask(1 << 4);
    auto material = MakeMaterial("Materials/Unlit");
    material->SetTexture("_BaseMap", target);
    AddMesh("Screen", MakeQuad(), material, {0, 0, 0}, vela::Quaternion::Identity(), {2, 2, 1});
    const auto centre = Render(*renderer).At(80, 60);
    EXPECT_GT(centre[1], 200);  // green: the texture camera's clear colour, this frame
    EXPECT_LT(centre[0], 60);
}

// Transparent surfaces are drawn back to front: the nearer red half-transparent quad tints the
// farther blue one, not the other way round.
TEST_F(RendererTest, TransparentSurfacesDrawBackToFront) {
    AddCamera({0, 0, -5}, {0, 0, 0});
    auto red = MakeMaterial("Materials/LitTransparent");
    auto blue = MakeMaterial("Materials/LitTransparent");
    red->SetColor("_BaseColor", {1, 0, 0, 0.5f});
    blue->SetColor("_BaseColor", {0, 0, 1, 0.5f});
    AddMesh("Near", MakeQuad(), red, {0, 0, 0});
    AddMesh("Far", MakeQuad(), blue, {0, 0, 1});
    const auto centre = Render(*renderer).At(80, 60);
    EXPECT_GT(centre[0], centre[2]);  // the nearer red lies on top
    EXPECT_GT(centre[2], 40);         // the blue one shows through
}

// A blended surface whose alpha is 0 everywhere is not drawn: the picture is the one without it.
// Made visible, it draws and shows.
TEST_F(RendererTest, BlendedSurfacesThatShowNothingAreNotDrawn) {
    struct Case {
        const char* base;
        const char* property;  // a float, or "_BaseColor" for the colour's alpha
        float hidden, shown;
    };
    const Case cases[] = {
        {"Materials/Video", "_Lerp", 0, 0.5f},
        {"Materials/Glass", "_Opacity", 0, 0.5f},
        {"Materials/LitTransparent", "_BaseColor", 0, 0.5f},
        {"Materials/Glass", "_BaseColor", 0, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " " + c.property);
        vela::Application::Instance().ResetForTests();
        vela::UnloadUnusedAssets();
        AddCamera({0, 0, -5}, {0, 0, 0});
        AddLight(vela::LightType::Directional, {0, 4, 0}, vela::Quaternion::Euler(50, -30, 0), 1.2f);
        auto behind = MakeMaterial("Materials/Lit");
        behind->SetColor("_BaseColor", {0.2f, 0.7f, 0.3f, 1});
        AddMesh("Behind", MakeQuad(), behind, {0.3f, 0, 1}, vela::Quaternion::Identity(), {2, 2, 1});
        const Picture without = Render(*renderer);
        const int drawsWithout = renderer->LastFrameStats().drawCalls;

        auto material = MakeMaterial(c.base);
        auto set = [&](float in_value) {
            if (std::string(c.property) == "_BaseColor") material->SetColor("_BaseColor", {0.9f, 0.3f, 0.2f, in_value});
            else material->SetFloat(c.property, in_value);
        };
        set(c.hidden);
        AddMesh("Panel", MakeQuad(), material, {0, 0, 0});
        EXPECT_EQ(Render(*renderer).rgba, without.rgba);
        EXPECT_EQ(renderer->LastFrameStats().drawCalls, drawsWithout);
        set(c.shown);
        EXPECT_NE(Render(*renderer).rgba, without.rgba);
        EXPECT_EQ(renderer->LastFrameStats().drawCalls, drawsWithout + 1);
    }
}


// The global volume's profile: exposure in stops brightens, the vignette darkens the corners.
TEST_F(RendererTest, PostProcessingProfilesSetExposureAndVignette) {
    AddCamera({0, 0, -5}, {0, 0, 0});
    auto material = MakeMaterial("Materials/Unlit");
    material->SetColor("_BaseColor", {0.3f, 0.3f, 0.3f, 1});
    AddMesh("Wall", MakeQuad(), material, {0, 0, 0}, vela::Quaternion::Identity(), {10, 10, 1});
    const Picture plain = Render(*renderer);
    auto profile = vela::CreateAsset<vela::VolumeProfile>("Test Profile");
    profile->SetSetting("colorAdjustments.postExposure", 1);
    auto volume = vela::Node::Create("Volume")->AddComponent<vela::Volume>();
    volume->SetSharedProfile(profile);
    const Picture exposed = Render(*renderer);
    EXPECT_GT(exposed.At(80, 60)[0], plain.At(80, 60)[0] + 30);
    EXPECT_NEAR(plain.At(2, 2)[0], plain.At(80, 60)[0], 2);
    profile->SetSetting("colorAdjustments.postExposure", 0);
    profile->SetSetting("vignette.intensity", 0.5f);
    const Picture vignette = Render(*renderer);
    EXPECT_LT(vignette.At(2, 2)[0], vignette.At(80, 60)[0] - 10);
    EXPECT_NEAR(vignette.At(80, 60)[0], plain.At(80, 60)[0], 2);
}

// Among screen cameras the higher depth draws later, on top.
TEST_F(RendererTest, ScreenCamerasDrawInDepthOrder) {
    auto back = AddCamera({0, 0, -5}, {0, 0, 0});
    back->SetDepth(1);
    back->SetClearColor({1, 0, 0, 1});
    auto front = AddCamera({0, 0, -5}, {0, 0, 0});
    front->SetDepth(0);
    front->SetClearColor({0, 0, 1, 1});
    auto centre = Render(*renderer).At(80, 60);
    EXPECT_GT(centre[0], 200);  // the depth-1 camera cleared last
    back->SetDepth(-1);
    centre = Render(*renderer).At(80, 60);
    EXPECT_GT(centre[2], 200);
}


// "_AlphaClip" on drops the pixels below "_Cutoff"; off, the same texture draws opaque.
TEST_F(RendererTest, AlphaClipDropsPixelsBelowTheCutoff) {
    AddCamera({0, 0, -5}, {0, 0, 0});
    auto texture = vela::CreateAsset<vela::Texture2D>(2, 1, "Half");
    texture->SetPixels32(std::vector<vela::Color32>{{255, 255, 255, 0}, {255, 255, 255, 255}});
    auto material = MakeMaterial("Materials/Unlit");
    material->SetTexture("_BaseMap", texture);
    AddMesh("Wall", MakeQuad(), material, {0, 0, 0}, vela::Quaternion::Identity(), {10, 10, 1});
    EXPECT_GT(Render(*renderer).At(20, 60)[0], 240);
    material->SetFloat("_AlphaClip", 1);
    const Picture clipped = Render(*renderer);
    EXPECT_LT(clipped.At(20, 60)[0], 140);   // the left half: the background
    EXPECT_GT(clipped.At(140, 60)[0], 240);  // the right half stays
}


// A light reaches only the renderers that share a rendering layer with it.
TEST_F(RendererTest, LightsReachRenderersOfTheirRenderingLayers) {
    AddCamera({0, 0, -5}, {0, 0, 0});
    auto material = MakeMaterial("Materials/Lit");
    material->SetColor("_BaseColor", {1, 1, 1, 1});
    AddMesh("Wall", MakeQuad(), material, {0, 0, 0}, vela::Quaternion::Identity(), {10, 10, 1});
    auto light = AddLight(vela::LightType::Directional, {0, 0, -5}, vela::Quaternion::Identity(), 2);
    const int lit = Render(*renderer).At(80, 60)[0];
    light->SetRenderingLayerMask(2);
    const int unlit = Render(*renderer).At(80, 60)[0];
    EXPECT_GT(lit, unlit + 60);
}

}  // namespace
}  // namespace rendertest

namespace rendertest {
// The shadow map is kept while nothing casting moves, and drawn again when a caster or the
// light moves: the kept renderer's picture after a move is the one a fresh renderer draws.
TEST_F(RendererTest, TheShadowMapIsDrawnAgainOnlyWhenACasterOrTheLightMoves) {
    AddCamera({0, 4, -5}, {0, 0, 0});
    auto floorMaterial = MakeMaterial("Materials/Lit");
    floorMaterial->SetColor("_BaseColor", {0.8f, 0.8f, 0.8f, 1});
    AddMesh("Floor", MakeFloor(), floorMaterial, {0, 0, 0}, vela::Quaternion::Identity(), {3, 1, 3});
    auto cubeMaterial = MakeMaterial("Materials/Lit");
    auto cube = AddMesh("Caster", MakeCube(), cubeMaterial, {0, 0.8f, 0}, vela::Quaternion::Identity(), {0.5f, 0.5f, 0.5f});
    auto light = AddLight(vela::LightType::Directional, {0, 5, 0}, vela::Quaternion::Euler(60, -90, 0), 1.5f);
    light->SetShadows(vela::LightShadows::Hard);
    auto draws = [&] {
        const auto& stats = renderer->LastFrameStats();
        return std::pair{stats.shadowMapChecks, stats.shadowMapDraws};
    };
    const Picture first = Render(*renderer);
    EXPECT_EQ(draws(), std::pair(1, 1));
    EXPECT_EQ(Render(*renderer).rgba, first.rgba);
    EXPECT_EQ(draws(), std::pair(1, 0));

    cube->node().SetPosition({0.9f, 0.8f, 0.4f});
    const Picture moved = Render(*renderer);
    EXPECT_EQ(draws(), std::pair(1, 1));
    EXPECT_NE(moved.rgba, first.rgba);
    Render(*renderer);
    EXPECT_EQ(draws(), std::pair(1, 0));
    light->node().SetRotation(vela::Quaternion::Euler(60, 90, 0));
    const Picture lightMoved = Render(*renderer);
    EXPECT_EQ(draws(), std::pair(1, 1));

    auto fresh = MakeRenderer(GlApi::Core33);
    ASSERT_TRUE(fresh);
    const Picture expected = Render(*fresh);
    EXPECT_EQ(lightMoved.rgba, expected.rgba);
    light->SetShadows(vela::LightShadows::None);
    Render(*renderer);
    EXPECT_EQ(draws(), std::pair(0, 0));
}

// Bloom spreads light around what is brighter than its threshold, and only with an intensity
// above 0: a small white square on black glows into the pixels beside it.
TEST_F(RendererTest, BloomSpreadsLightAroundBrightPartsWhenItsIntensityIsAboveZero) {
    auto camera = AddCamera({0, 0, -5}, {0, 0, 0});
    camera->SetClearColor({0, 0, 0, 1});
    auto material = MakeMaterial("Materials/Unlit");
    material->SetColor("_BaseColor", {1, 1, 1, 1});
    AddMesh("Bright", MakeQuad(), material, {0, 0, 0}, vela::Quaternion::Identity(), {0.3f, 0.3f, 1});
    const Picture plain = Render(*renderer);
    auto profile = vela::CreateAsset<vela::VolumeProfile>("Bloom Profile");
    profile->SetSetting("bloom.threshold", 0.5f);
    profile->SetSetting("bloom.intensity", 0);
    auto volume = vela::Node::Create("Volume")->AddComponent<vela::Volume>();
    volume->SetSharedProfile(profile);
    EXPECT_EQ(Render(*renderer).rgba, plain.rgba);
    profile->SetSetting("bloom.intensity", 1);
    const Picture bloom = Render(*renderer);
    // The square spans about 20 pixels around the centre; 6 pixels beside it is black without bloom.
    EXPECT_EQ(plain.At(80, 60)[0], 255);
    EXPECT_LT(plain.At(96, 60)[0], 5);
    EXPECT_GT(bloom.At(96, 60)[0], plain.At(96, 60)[0] + 10);
    EXPECT_EQ(bloom.At(80, 60)[0], 255);
    // Far from it nothing changes.
    EXPECT_LT(bloom.At(5, 5)[0], 5);
}

// With bloom, desktop GL resolves the samples and adds the bloom in one pass (GLES 3.0, without
// multisampled textures, copies the samples out and adds the bloom in a second pass). Either way
// the samples average as the plain copy does (a dim, anti-aliased quad away from the glow is
// unchanged) and the glow sits evenly around its source (not shifted or mirrored).
TEST_F(RendererTest, BloomKeepsTheResolvedPictureAndGlowsEvenlyAroundItsSource) {
    for (const GlApi api : {GlApi::Core33, GlApi::Es30}) {
        SCOPED_TRACE(ApiName(api));
        RestartWith(api);
        if (HasFatalFailure()) return;
        auto camera = AddCamera({0, 0, -5}, {0, 0, 0});
        camera->SetClearColor({0, 0, 0, 1});
        auto bright = MakeMaterial("Materials/Unlit");
        bright->SetColor("_BaseColor", {1, 1, 1, 1});
        AddMesh("Bright", MakeQuad(), bright, {1, 0.5f, 0}, vela::Quaternion::Identity(), {0.3f, 0.3f, 1});
        auto dim = MakeMaterial("Materials/Unlit");
        dim->SetColor("_BaseColor", {0.3f, 0.3f, 0.3f, 1});
        AddMesh("Dim", MakeQuad(), dim, {-1.1f, 0, 0}, vela::Quaternion::Euler(0, 0, 25), {0.6f, 0.6f, 1});
        auto profile = vela::CreateAsset<vela::VolumeProfile>("Bloom Profile");
        profile->SetSetting("bloom.threshold", 0.5f);
        profile->SetSetting("bloom.intensity", 0);
        vela::Node::Create("Volume")->AddComponent<vela::Volume>()->SetSharedProfile(profile);
        const Picture plain = Render(*renderer);
        profile->SetSetting("bloom.intensity", 1.5f);
        const Picture bloom = Render(*renderer);

        // The bright square's box in the plain picture.
        int left = plain.width, right = -1, top = plain.height, bottom = -1;
        for (int y = 0; y < plain.height; ++y)
            for (int x = 0; x < plain.width; ++x)
                if (plain.At(x, y)[0] == 255) {
                    left = std::min(left, x), right = std::max(right, x);
                    top = std::min(top, y), bottom = std::max(bottom, y);
                }
        ASSERT_GT(right, left);
        ASSERT_GT(bottom, top);
        // The dim quad, its edges' blended samples included, is as the copy resolved it.
        int edges = 0;
        for (int y = 0; y < plain.height; ++y)
            for (int x = 0; x < left - 20; ++x) {
                EXPECT_NEAR(bloom.At(x, y)[0], plain.At(x, y)[0], 1) << x << "," << y;
                const int v = plain.At(x, y)[0];
                if (v > 5 && v < 140) ++edges;
            }
        EXPECT_GT(edges, 20);
        // Four pixels out from each side of the square, the glow is about equal (within what the
        // bloom's eighth-size grid makes of the square's place on it).
        const int cx = (left + right) / 2, cy = (top + bottom) / 2;
        const int sides[4] = {bloom.At(left - 4, cy)[0], bloom.At(right + 4, cy)[0], bloom.At(cx, top - 4)[0],
                              bloom.At(cx, bottom + 4)[0]};
        for (const int glow : sides) {
            EXPECT_GT(glow, 20);
            EXPECT_NEAR(glow, sides[0], 25);
        }
        EXPECT_EQ(bloom.At(cx, cy)[0], 255);
        EXPECT_EQ(bloom.At(cx, cy)[3], 255);
    }
}

// The bloom is the formula it stands for, on both APIs and at sizes that are not a multiple of
// its eighth-size grid: the bright part of each 2x2 pixel average on a 4-pixel grid of taps,
// blurred by a 5x5 binomial over the taps (eighth size), read back bilinearly and added. Worked
// out here from the picture without bloom. The squares' edges lie on pixel edges (orthographic,
// a whole number of pixels a tenth of a unit), so that every sample of a pixel is the pixel:
// desktop GL reads one sample of each.
TEST_F(RendererTest, TheBloomIsItsBlurOfBrightTapsOnBothApisAtAnySize) {
    struct Size {
        int width, height;
    };
    for (const GlApi api : {GlApi::Core33, GlApi::Es30})
        for (const Size size : {Size{160, 120}, Size{100, 60}}) {
            const int w = size.width, h = size.height;
            SCOPED_TRACE(std::string(ApiName(api)) + " " + std::to_string(w) + "x" + std::to_string(h));
            RestartWith(api);
            if (HasFatalFailure()) return;
            auto camera = AddCamera({0, 0, -5}, {0, 0, 0});
            camera->SetOrthographic(true);
            camera->SetOrthographicSize(static_cast<float>(h) / 20);
            camera->SetClearColor({0, 0, 0, 1});
            auto white = MakeMaterial("Materials/Unlit");
            white->SetColor("_BaseColor", {1, 1, 1, 1});
            auto orange = MakeMaterial("Materials/Unlit");
            orange->SetColor("_BaseColor", {0.9f, 0.6f, 0.3f, 1});
            const float right = static_cast<float>(w) / 20, top = static_cast<float>(h) / 20;
            AddMesh("Small", MakeQuad(), white, {0.3f, -0.2f, 0}, vela::Quaternion::Identity(), {0.8f, 0.8f, 1});
            // Over the top right corner: its taps clamp there.
            AddMesh("Corner", MakeQuad(), white, {right - 0.5f, top - 0.5f, 0}, vela::Quaternion::Identity(), {2, 2, 1});
            // Partly above the threshold (its red).
            AddMesh("Orange", MakeQuad(), orange, {-2.1f, 0.4f, 0}, vela::Quaternion::Identity(), {1.4f, 1.8f, 1});
            auto profile = vela::CreateAsset<vela::VolumeProfile>("Bloom Profile");
            profile->SetSetting("bloom.threshold", 0.5f);
            profile->SetSetting("bloom.intensity", 0);
            vela::Node::Create("Volume")->AddComponent<vela::Volume>()->SetSharedProfile(profile);
            const Picture plain = Render(*renderer, w, h);
            const float intensity = 1.5f;
            profile->SetSetting("bloom.intensity", intensity);
            const Picture bloom = Render(*renderer, w, h);

            // The picture's pixel at GL's (x, y), bottom up, clamped.
            auto pixel = [&](int in_x, int in_y) {
                const auto p = plain.At(std::clamp(in_x, 0, w - 1), h - 1 - std::clamp(in_y, 0, h - 1));
                return std::array<float, 3>{p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f};
            };
            // The threshold as it shows in the encoded picture (no tone curve here).
            const float threshold = 1.055f * std::pow(0.5f, 1 / 2.4f) - 0.055f;
            auto tap = [&](int in_jx, int in_jy) {
                std::array<float, 3> sum{};
                const int x = 4 * (in_jx - 1), y = 4 * (in_jy - 1);
                for (const auto& [dx, dy] : {std::pair{0, 0}, std::pair{1, 0}, std::pair{0, 1}, std::pair{1, 1}})
                    for (int c = 0; c < 3; ++c) sum[c] += pixel(x + dx, y + dy)[c] / 4;
                const float brightness = std::max({sum[0], sum[1], sum[2]});
                const float k = std::max(brightness - threshold, 0.0f) / (1 - threshold);
                for (float& v : sum) v *= k;
                return sum;
            };
            const int bw = std::max(1, w / 8), bh = std::max(1, h / 8);
            std::vector<std::array<float, 3>> blurred(static_cast<std::size_t>(bw * bh));
            const float weights[5] = {1, 4, 6, 4, 1};
            for (int by = 0; by < bh; ++by)
                for (int bx = 0; bx < bw; ++bx) {
                    std::array<float, 3> sum{};
                    for (int y = 0; y < 5; ++y)
                        for (int x = 0; x < 5; ++x) {
                            const auto t = tap(2 * bx + x, 2 * by + y);
                            for (int c = 0; c < 3; ++c) sum[c] += t[c] * weights[x] * weights[y] / 256;
                        }
                    // The bloom texture holds 8 bits.
                    for (float& v : sum) v = std::round(v * 255) / 255;
                    blurred[static_cast<std::size_t>(by * bw + bx)] = sum;
                }
            auto texel = [&](int in_x, int in_y) {
                return blurred[static_cast<std::size_t>(std::clamp(in_y, 0, bh - 1) * bw + std::clamp(in_x, 0, bw - 1))];
            };
            int worst = 0, glowing = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const float s = (static_cast<float>(x) + 0.5f) / static_cast<float>(w) * static_cast<float>(bw) - 0.5f;
                    const float t = (static_cast<float>(y) + 0.5f) / static_cast<float>(h) * static_cast<float>(bh) - 0.5f;
                    const int s0 = static_cast<int>(std::floor(s)), t0 = static_cast<int>(std::floor(t));
                    const float fs = s - static_cast<float>(s0), ft = t - static_cast<float>(t0);
                    const auto got = bloom.At(x, h - 1 - y);
                    for (int c = 0; c < 3; ++c) {
                        const float glow = (texel(s0, t0)[c] * (1 - fs) + texel(s0 + 1, t0)[c] * fs) * (1 - ft) +
                                           (texel(s0, t0 + 1)[c] * (1 - fs) + texel(s0 + 1, t0 + 1)[c] * fs) * ft;
                        const float expected = std::min(pixel(x, y)[c] + glow * intensity, 1.0f);
                        worst = std::max(worst, std::abs(got[c] - static_cast<int>(std::lround(expected * 255))));
                        if (glow * intensity > 0.1f) ++glowing;
                    }
                }
            EXPECT_LE(worst, 3);
            // The scene glows at all (a bloom of nothing would match too).
            EXPECT_GT(glowing, 200);
            // The squares' edges are on pixel edges: nothing but the three colours and black.
            int others = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const int r = plain.At(x, y)[0];
                    if (r != 0 && r != 255 && std::abs(r - 230) > 1) ++others;
                }
            EXPECT_EQ(others, 0);
        }
}

// A frame with a sky shows nothing of the frame before it (the sky is drawn without the depth
// test, before the meshes, and must still reach every pixel the meshes leave). Two runs, one
// after a magenta frame and one after a green one, must give the same picture, for views where
// the floor's far edge, its sides, a tilt or its near end meet the sky.
TEST_F(RendererTest, ASkyFrameShowsNothingOfTheFrameBefore) {
    struct View {
        vela::Vector3 position, target;
        float roll;
    };
    const View views[] = {
        {{0, 1.6f, -6}, {0, 0.3f, 0}, 0},   // the floor's far corners in view
        {{3, 1, -2}, {0, 0, 3}, 0},         // looking across it
        {{0, 3, -4}, {0, 0, 0}, 14},        // tilted: the covered rows end at the lower corner
        {{0, 0.4f, -5.9f}, {0, 0.3f, 5}, 0}, // its near end close under the camera
    };
    auto cubemap = vela::CreateAsset<vela::Cubemap>(8, "Plain Sky");
    for (int face = 0; face < 6; ++face)
        cubemap->SetPixels(static_cast<vela::CubemapFace>(face), std::vector<vela::Color32>(64, vela::Color32{150, 170, 200, 255}));
    cubemap->Apply();
    vela::Shader::SetGlobalTexture("_SkyTex", cubemap);
    auto floorMaterial = MakeMaterial("Materials/Lit");
    floorMaterial->SetColor("_BaseColor", {0.4f, 0.4f, 0.45f, 1});
    AddMesh("Floor", MakeCube(), floorMaterial, {0, -0.01f, 0}, vela::Quaternion::Identity(), {12, 0.02f, 12});
    auto boxMaterial = MakeMaterial("Materials/Lit");
    boxMaterial->SetColor("_BaseColor", {0.8f, 0.3f, 0.2f, 1});
    AddMesh("Box", MakeCube(), boxMaterial, {0, 0.5f, 0}, vela::Quaternion::Euler(0, 30, 0));
    AddLight(vela::LightType::Directional, {0, 4, 0}, vela::Quaternion::Euler(50, -30, 0), 1.2f);
    auto camera = AddCamera({0, 0, 0}, {0, 0, 1}, 60);
    for (const View& view : views) {
        SCOPED_TRACE(view.position.z);
        camera->node().SetPosition(view.position);
        camera->node().SetRotation(vela::Quaternion::LookRotation(view.target - view.position) *
                                   vela::Quaternion::Euler(0, 0, view.roll));
        std::vector<std::uint8_t> pictures[2];
        for (int run = 0; run < 2; ++run) {
            camera->SetClearFlags(vela::CameraClearFlags::SolidColor);
            camera->SetClearColor(run == 0 ? vela::Color{1, 0, 1, 1} : vela::Color{0, 1, 0, 1});
            Render(*renderer);
            camera->SetClearFlags(vela::CameraClearFlags::Skybox);
            pictures[run] = Render(*renderer).rgba;
        }
        EXPECT_EQ(pictures[0], pictures[1]);
    }
}

// The sky drawn through its baked copy gets the whole look: exposure, tone curve and the
// vignette, as the pixels of a mesh get it. Changing the look makes the copy again.
TEST_F(RendererTest, TheSkyGetsTheProfilesLookAndFollowsItsChanges) {
    auto camera = AddCamera({0, 0, 0}, {0, 0, 1}, 60);
    camera->SetClearFlags(vela::CameraClearFlags::Skybox);
    const vela::Color32 skyColour{150, 170, 200, 255};
    auto cubemap = vela::CreateAsset<vela::Cubemap>(8, "Plain Sky");
    for (int face = 0; face < 6; ++face)
        cubemap->SetPixels(static_cast<vela::CubemapFace>(face), std::vector<vela::Color32>(64, skyColour));
    cubemap->Apply();
    vela::Shader::SetGlobalTexture("_SkyTex", cubemap);
    auto profile = vela::CreateAsset<vela::VolumeProfile>("Sky Look");
    profile->SetSetting("tonemapping.mode", 2);
    profile->SetSetting("colorAdjustments.postExposure", 0.5f);
    profile->SetSetting("vignette.intensity", 0.6f);
    vela::Node::Create("Volume")->AddComponent<vela::Volume>()->SetSharedProfile(profile);

    // The shaders' look, on the CPU.
    auto expected = [&](int in_x, int in_y, const Picture& in_picture, float in_exposureStops) {
        std::array<int, 3> out{};
        const float dx = ((static_cast<float>(in_x) + 0.5f) / static_cast<float>(in_picture.width) - 0.5f) * 2.0f;
        const float dy = ((static_cast<float>(in_y) + 0.5f) / static_cast<float>(in_picture.height) - 0.5f) * 2.0f;
        const float k = 1.0f - 0.6f * std::clamp((dx * dx + dy * dy) * 0.5f, 0.0f, 1.0f);
        const std::uint8_t in[3] = {skyColour.r, skyColour.g, skyColour.b};
        for (int i = 0; i < 3; ++i) {
            const float s = static_cast<float>(in[i]) / 255.0f;
            float c = (s <= 0.04045f ? s / 12.92f : std::pow((s + 0.055f) / 1.055f, 2.4f)) * std::exp2(in_exposureStops);
            c *= 0.6f;
            c = std::clamp((c * (2.51f * c + 0.03f)) / (c * (2.43f * c + 0.59f) + 0.14f), 0.0f, 1.0f) * k;
            const float e = c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
            out[static_cast<std::size_t>(i)] = static_cast<int>(std::lround(e * 255.0f));
        }
        return out;
    };
    auto expectLook = [&](const Picture& in_picture, float in_exposureStops) {
        for (const auto& [x, y] : {std::pair{80, 60}, std::pair{2, 2}, std::pair{157, 100}, std::pair{40, 30}}) {
            const auto want = expected(x, y, in_picture, in_exposureStops);
            const auto got = in_picture.At(x, y);
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(got[static_cast<std::size_t>(c)], want[static_cast<std::size_t>(c)], 2) << "at " << x << "," << y;
        }
    };
    const Picture first = Render(*renderer);
    expectLook(first, 0.5f);
    EXPECT_LT(first.At(2, 2)[2], first.At(80, 60)[2] - 10);
    profile->SetSetting("colorAdjustments.postExposure", -1.0f);
    const Picture darker = Render(*renderer);
    expectLook(darker, -1.0f);
    EXPECT_LT(darker.At(80, 60)[2], first.At(80, 60)[2] - 20);
    // A new sky colour under the same look is made again too.
    cubemap->SetPixels(vela::CubemapFace::PositiveZ, std::vector<vela::Color32>(64, vela::Color32{255, 0, 0, 255}));
    cubemap->Apply();
    const Picture red = Render(*renderer);
    EXPECT_GT(red.At(80, 60)[0], red.At(80, 60)[2] + 100);
}

namespace {

// Image fills: which parts of a 100x100 white image on a black screen each fill shows. Points
// are offsets from the image's centre in pixels (y up), checked as lit or dark.
struct FillCase {
    vela::ImageFillMethod method;
    int origin;
    bool clockwise;
    float amount;
    std::vector<std::pair<vela::Vector2, bool>> points;
};

TEST_F(RendererTest, ImageFillsShowTheirPart) {
    using M = vela::ImageFillMethod;
    const std::vector<FillCase> cases = {
        {M::Horizontal, 0, true, 0.3f, {{{-40, 0}, true}, {{0, 0}, false}, {{40, 0}, false}}},
        {M::Horizontal, 1, true, 0.3f, {{{-40, 0}, false}, {{40, 0}, true}}},
        {M::Vertical, 0, true, 0.5f, {{{0, -30}, true}, {{0, 30}, false}}},
        {M::Vertical, 1, true, 0.5f, {{{0, -30}, false}, {{0, 30}, true}}},
        // From the top, clockwise: a quarter covers the upper right.
        {M::Radial360, 2, true, 0.25f, {{{30, 30}, true}, {{-30, 30}, false}, {{30, -30}, false}}},
        {M::Radial360, 2, false, 0.25f, {{{-30, 30}, true}, {{30, 30}, false}}},
        // From the bottom, clockwise: half covers the left.
        {M::Radial360, 0, true, 0.5f, {{{-30, 10}, true}, {{-30, -10}, true}, {{30, 0}, false}}},
        {M::Radial360, 0, true, 1.0f, {{{30, 30}, true}, {{-45, -45}, true}}},
        {M::Radial360, 0, true, 0.0f, {{{30, 30}, false}, {{-30, -30}, false}}},
        // A half circle around the bottom edge's middle, from the left: half of it is the left quarter.
        {M::Radial180, 0, true, 0.5f, {{{-30, 20}, true}, {{30, 20}, false}}},
        // A quarter around the bottom-left corner, from the top edge clockwise: 0.5 is the upper
        // left triangle above the diagonal.
        {M::Radial90, 0, true, 0.5f, {{{-30, 30}, true}, {{30, -30}, false}}},
    };
    auto camera = AddCamera({0, 0, -5}, {0, 0, 0});
    camera->SetClearColor({0, 0, 0, 1});
    auto node = vela::Node::Create("Fill");
    auto rect = node->AddComponent<vela::ScreenRect>();
    rect->SetSize({100, 100});
    auto image = node->AddComponent<vela::Image>();
    for (const FillCase& c : cases) {
        image->SetFillMethod(c.method);
        image->SetFillOrigin(c.origin);
        image->SetFillClockwise(c.clockwise);
        image->SetFillAmount(c.amount);
        const Picture picture = Render(*renderer, 200, 200);
        for (const auto& [offset, lit] : c.points) {
            // Picture rows are top-down; screen y is up.
            const int x = 100 + static_cast<int>(offset.x), y = 100 - static_cast<int>(offset.y);
            EXPECT_EQ(picture.At(x, y)[0] > 128, lit)
                << "method " << static_cast<int>(c.method) << " origin " << c.origin << " clockwise " << c.clockwise
                << " amount " << c.amount << " at (" << offset.x << ", " << offset.y << ")";
        }
    }
}

// A node's turn about the screen's axis turns its element about the pivot: the left half of
// an image (a horizontal fill of 0.5) goes to the top when turned a quarter clockwise.
TEST_F(RendererTest, OverlayElementsTurnWithTheirNode) {
    struct TurnCase {
        float degrees;  // counter-clockwise
        std::vector<std::pair<vela::Vector2, bool>> points;
    };
    const std::vector<TurnCase> cases = {
        {0, {{{-30, 0}, true}, {{30, 0}, false}}},
        {-90, {{{0, 30}, true}, {{0, -30}, false}, {{30, 20}, true}, {{-30, -20}, false}}},
        {90, {{{0, -30}, true}, {{0, 30}, false}}},
        {180, {{{30, 0}, true}, {{-30, 0}, false}}},
    };
    auto camera = AddCamera({0, 0, -5}, {0, 0, 0});
    camera->SetClearColor({0, 0, 0, 1});
    auto node = vela::Node::Create("Turned");
    node->AddComponent<vela::ScreenRect>()->SetSize({100, 100});
    auto image = node->AddComponent<vela::Image>();
    image->SetFillMethod(vela::ImageFillMethod::Horizontal);
    image->SetFillAmount(0.5f);
    for (const TurnCase& c : cases) {
        node->SetLocalEulerAngles({0, 0, c.degrees});
        const Picture picture = Render(*renderer, 200, 200);
        for (const auto& [offset, lit] : c.points) {
            const int x = 100 + static_cast<int>(offset.x), y = 100 - static_cast<int>(offset.y);
            EXPECT_EQ(picture.At(x, y)[0] > 128, lit) << "turned " << c.degrees << " at (" << offset.x << ", " << offset.y << ")";
        }
    }
}

}  // namespace
}  // namespace rendertest
