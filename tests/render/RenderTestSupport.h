/*
 * The scene lives in engine-wide state: the Add functions create nodes in it, and Render draws
 * whatever is there into a Picture, which a test probes by pixel or hands to ExpectGolden.
 * RendererFixture resets that state before and after a test, so tests don't remove their nodes
 * themselves. Functions that return a pointer report trouble as a test failure and give back null,
 * leaving it to the caller to stop.
 */
#pragma once
// Shared pieces of the renderer tests: headless renderers on both APIs, small scenes built from
// engine objects, and comparison with committed golden images.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Application.h"
#include "platform/core/Asset.h"
#include "platform/core/Log.h"
#include "platform/core/Node.h"
#include "platform/core/Resources.h"
#include "platform/core/Scene.h"
#include "platform/core/Screen.h"
#include "platform/core/Time.h"
#include "platform/io/ImageDecoder.h"
#include "platform/io/ImageEncoder.h"
#include "platform/render/Camera.h"
#include "platform/render/Light.h"
#include "platform/render/Material.h"
#include "platform/render/Mesh.h"
#include "platform/render/MeshRenderer.h"
#include "platform/render/Shader.h"
#include "platform/render/SkinnedMeshRenderer.h"
#include "platform/render/Texture.h"
#include "platform/render/gl/GlRenderer.h"

namespace rendertest {

inline const char* ApiName(vela::gl::GlApi in_api) { return in_api == vela::gl::GlApi::Es30 ? "gles30" : "gl33"; }

// ADD_FAILURE stands in for ASSERT here because GoogleTest's fatal assertions need a function
// returning void. The test therefore runs on after a failure unless the caller asserts on the
// result, as the fixture does.
inline std::unique_ptr<vela::gl::GlRenderer> MakeRenderer(vela::gl::GlApi in_api, vela::gl::RendererOptions in_options = {}) {
    std::string error;
    auto context = vela::gl::GlContext::CreateHeadless(in_api, error);
    if (!context) {
        ADD_FAILURE() << "no headless context: " << error;
        return nullptr;
    }
    // The context is handed over to the renderer and must not be used after this line.
    auto renderer = vela::gl::GlRenderer::Create(std::move(context), error, in_options);
    if (!renderer) ADD_FAILURE() << "no renderer: " << error;
    return renderer;
}

// A fresh engine and a renderer for each test (desktop GL unless Api() says otherwise), and the
// engine's state put back after.
class RendererFixture : public ::testing::Test {
protected:
    virtual vela::gl::GlApi Api() const { return vela::gl::GlApi::Core33; }
    // Api() is asked here rather than in a constructor, where a derived class's override would not
    // take effect. A fatal failure in SetUp makes GoogleTest skip the test body.
    void SetUp() override {
        vela::Application::Instance().ResetForTests();
        vela::Shader::ClearGlobals();
        renderer = MakeRenderer(Api());
        ASSERT_TRUE(renderer);
    }
    // Within a test that runs on several APIs: a fresh engine and a renderer for in_api.
    void RestartWith(vela::gl::GlApi in_api) {
        // The old scene and renderer go before the new renderer is made. The assertion below
        // leaves only this function, so a test has to check HasFatalFailure() before it goes on.
        vela::Application::Instance().ResetForTests();
        renderer.reset();
        vela::UnloadUnusedAssets();
        renderer = MakeRenderer(in_api);
        ASSERT_TRUE(renderer);
    }
    void TearDown() override {
        // The scene goes first, so that assets held only by its nodes count as unused when they
        // are unloaded. Screen is reset because Render changes its size.
        vela::Application::Instance().ResetForTests();
        vela::Shader::ClearGlobals();
        renderer.reset();
        vela::UnloadUnusedAssets();
        vela::Screen::Reset();
    }
    std::unique_ptr<vela::gl::GlRenderer> renderer;
};

// A 2x2x2 cube centred on the origin: 24 vertices with normals, tangents and uv, clockwise
// front faces as the engine draws them.
inline std::shared_ptr<vela::Mesh> MakeCube() {
    auto mesh = vela::CreateAsset<vela::Mesh>("Test Cube");
    std::vector<vela::Vector3> positions, normals;
    std::vector<vela::Vector4> tangents;
    std::vector<vela::Vector2> uvs;
    std::vector<std::int32_t> indices;
    const vela::Vector3 ns[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (const vela::Vector3& n : ns) {
        // The Y faces take Z as their up, since Y would be parallel to the normal and the cross
        // product below would be zero. For n = (0, 0, -1), up is (0, 1, 0), d is (0, 0, 1) and
        // right comes out as (1, 0, 0).
        const vela::Vector3 up = std::abs(n.y) > 0.5f ? vela::Vector3{0, 0, 1} : vela::Vector3{0, 1, 0};
        const vela::Vector3 d = -n;  // the viewer's forward
        // right = up x forward in the engine's left-handed axes
        const vela::Vector3 right{up.y * d.z - up.z * d.y, up.z * d.x - up.x * d.z, up.x * d.y - up.y * d.x};
        // Faces share no vertices, because a corner needs a different normal on each of its three
        // faces. The base is thus 0, 4, 8 and so on up to 20.
        const int base = static_cast<int>(positions.size());
        const float corners[4][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
        for (const auto& c : corners) {
            // The normal has length 1, so it also serves as the face's centre: with n = (0, 0,
            // -1), corner (-1, 1) lands at (-1, 1, -1).
            positions.push_back(n + right * c[0] + up * c[1]);
            normals.push_back(n);
            tangents.push_back({right.x, right.y, right.z, 1});
            uvs.push_back({(c[0] + 1) * 0.5f, (c[1] + 1) * 0.5f});
        }
        // Two triangles share the diagonal from lower left to upper right, and keep the clockwise
        // order of the corners. The second face gets 4, 5, 6, 4, 6, 7.
        for (int k : {0, 1, 2, 0, 2, 3}) indices.push_back(base + k);
    }
    mesh->SetVertices(std::move(positions));
    mesh->SetNormals(std::move(normals));
    mesh->SetTangents(std::move(tangents));
    mesh->SetUv(std::move(uvs));
    mesh->SetTriangles(std::move(indices));
    return mesh;
}

// A quad of 2x2 in the node's XY plane facing -Z (towards a camera looking +Z).
inline std::shared_ptr<vela::Mesh> MakeQuad() {
    auto mesh = vela::CreateAsset<vela::Mesh>("Test Quad");
    // Seen from -Z, with +X to the right, the corners run clockwise from the lower left; the uv
    // below follow the same order.
    mesh->SetVertices({{-1, -1, 0}, {-1, 1, 0}, {1, 1, 0}, {1, -1, 0}});
    mesh->SetNormals({{0, 0, -1}, {0, 0, -1}, {0, 0, -1}, {0, 0, -1}});
    mesh->SetUv({{0, 0}, {0, 1}, {1, 1}, {1, 0}});
    mesh->SetTriangles({0, 1, 2, 0, 2, 3});
    return mesh;
}

// A 2x2 floor in the node's XZ plane facing +Y (its local Y is the plane's normal).
inline std::shared_ptr<vela::Mesh> MakeFloor() {
    auto mesh = vela::CreateAsset<vela::Mesh>("Test Floor");
    mesh->SetVertices({{-1, 0, -1}, {-1, 0, 1}, {1, 0, 1}, {1, 0, -1}});
    mesh->SetNormals({{0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}});
    mesh->SetUv({{0, 0}, {0, 1}, {1, 1}, {1, 0}});
    mesh->SetTriangles({0, 1, 2, 0, 2, 3});
    return mesh;
}

// The copy lets a test change colours or textures without touching the loaded base, so two
// materials made from one base can differ.
inline std::shared_ptr<vela::Material> MakeMaterial(const std::string& in_base) {
    auto base = vela::Resources::Load<vela::Material>(in_base);
    if (!base) {
        ADD_FAILURE() << "no base material " << in_base;
        return nullptr;
    }
    return vela::Material::CreateCopy(*base);
}

// The node keeps the component, so a caller may drop the returned Ref. The test meshes are 2 units
// wide, so a scale of 0.5 gives a width of 1.
inline vela::Ref<vela::MeshRenderer> AddMesh(const std::string& in_name, std::shared_ptr<vela::Mesh> in_mesh,
                                             std::shared_ptr<vela::Material> in_material, vela::Vector3 in_position,
                                             vela::Quaternion in_rotation = vela::Quaternion::Identity(),
                                             vela::Vector3 in_scale = vela::Vector3::One()) {
    auto node = vela::Node::Create(in_name);
    node->SetPosition(in_position);
    node->SetRotation(in_rotation);
    node->SetLocalScale(in_scale);
    auto renderer = node->AddComponent<vela::MeshRenderer>();
    renderer->SetSharedMesh(std::move(in_mesh));
    renderer->SetSharedMaterials({std::move(in_material)});
    return renderer;
}

// A camera at in_position looking at in_target.
inline vela::Ref<vela::Camera> AddCamera(vela::Vector3 in_position, vela::Vector3 in_target, float in_fov = 40) {
    auto node = vela::Node::Create("Camera");
    node->SetPosition(in_position);
    // The target must differ from the position, or there is no direction to look in.
    node->SetRotation(vela::Quaternion::LookRotation(in_target - in_position));
    auto camera = node->AddComponent<vela::Camera>();
    camera->SetFieldOfView(in_fov);
    camera->SetClearFlags(vela::CameraClearFlags::SolidColor);
    camera->SetClearColor({0.2f, 0.22f, 0.25f, 1});
    return camera;
}

// Settings not given here, such as shadows, stay at the component's defaults; tests change them
// through the returned Ref.
inline vela::Ref<vela::Light> AddLight(vela::LightType in_type, vela::Vector3 in_position, vela::Quaternion in_rotation,
                                       float in_intensity = 1) {
    auto node = vela::Node::Create("Light");
    node->SetPosition(in_position);
    node->SetRotation(in_rotation);
    auto light = node->AddComponent<vela::Light>();
    light->SetType(in_type);
    light->SetIntensity(in_intensity);
    return light;
}

struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;  // top-down
    // The pixel must lie inside the picture. At a width of 160, (80, 60) starts at byte (60 * 160
    // + 80) * 4 = 38720.
    std::array<int, 4> At(int in_x, int in_y) const {
        const std::size_t i = (static_cast<std::size_t>(in_y) * width + in_x) * 4;
        return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
    }
};

// Screen gets the size before the frame is drawn, so that anything laid out by it agrees with the
// picture. Each call draws a new frame, and LastFrameStats() then describes that one. At the
// default size the centre is (80, 60).
inline Picture Render(vela::gl::GlRenderer& in_renderer, int in_width = 160, int in_height = 120) {
    vela::Screen::SetScreenSize(in_width, in_height);
    in_renderer.RenderFrame(in_width, in_height);
    return {in_width, in_height, in_renderer.ReadPixels()};
}

inline std::filesystem::path GoldenPath(const std::string& in_name) {
    return std::filesystem::path(GLIMPSE_SOURCE_DIR) / "tests" / "render" / "golden" / (in_name + ".png");
}

// Compares with the committed golden image (GLIMPSE_UPDATE_GOLDEN=1 writes it instead). Both
// APIs compare with the same image: within 6/255 per channel, and at most 0.3% of the pixels
// (anti-aliased edges) may differ by more.
inline void ExpectGolden(const Picture& in_picture, const std::string& in_name) {
    const auto path = GoldenPath(in_name);
    const char* update = std::getenv("GLIMPSE_UPDATE_GOLDEN");
    // Only the exact value 1 updates. Nothing is compared in that mode, so a test passes with any
    // picture that can be written.
    if (update && std::string(update) == "1") {
        ASSERT_TRUE(vela::ImageEncoder::WritePng(path, in_picture.rgba, in_picture.width, in_picture.height));
        return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "missing golden image " << path;
    // The extra parentheses keep this from being parsed as a function declaration.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::uint8_t> golden;
    // The decoder calls this with the image's size, and writes its four bytes per pixel into
    // golden.
    auto allocate = [&](int in_w, int in_h) {
        golden.resize(static_cast<std::size_t>(in_w) * in_h * 4);
        return golden.data();
    };
    const auto result = vela::ImageDecoder::Decode(bytes, allocate, vela::ImageRowOrder::TopDown);
    ASSERT_TRUE(result.Succeeded()) << result.message;
    // The loop below indexes both pictures by the golden image's size, so the sizes have to match
    // first.
    ASSERT_EQ(result.width, in_picture.width);
    ASSERT_EQ(result.height, in_picture.height);
    int far = 0, worst = 0;
    for (std::size_t i = 0; i < golden.size(); i += 4) {
        int d = 0;
        // A pixel counts by its worst colour channel, and alpha is left out. Differences of 2, 7
        // and 0 give 7, which is over the limit; 6 would still pass.
        for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int(golden[i + c]) - int(in_picture.rgba[i + c])));
        worst = std::max(worst, d);
        if (d > 6) ++far;
    }
    const int pixels = in_picture.width * in_picture.height;
    // This is 0.3% in whole numbers: of 160 x 120 = 19200 pixels, 57 may differ (57000 against
    // 57600) and 58 fail.
    if (far * 1000 > pixels * 3) {
        auto failed = path.parent_path().parent_path() / ("failed-" + in_name + ".png");
        // The picture goes to the build folder, so the committed image stays as it was for
        // comparison.
        vela::ImageEncoder::WritePng(std::filesystem::path(GLIMPSE_BINARY_DIR) / failed.filename(), in_picture.rgba,
                                     in_picture.width, in_picture.height);
        ADD_FAILURE() << in_name << ": " << far << " of " << pixels << " pixels differ by more than 6 (worst " << worst
                      << "); the picture is in the build folder as " << failed.filename();
    }
}

}  // namespace rendertest
