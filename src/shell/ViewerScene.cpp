/*
 * Builds the viewer's node tree in code and connects its components. Build reads the settings
 * record, or takes the record's defaults, then makes the loader, camera, sky, reflection, canvas
 * and controls, and last the controller and bridge that refer to them. Order matters: a reference
 * can be handed on only after its component exists, and the viewer node stays inactive until its
 * references are set. Missing images do not stop the build; the sprite or cubemap is then null.
 * The returned ViewerScene holds references to the main parts.
 */
#include "shell/ViewerScene.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Math.h"
#include "platform/core/Resources.h"
#include "platform/io/JsonMathRecords.h"
#include "platform/io/JsonRecord.h"
#include "platform/core/Log.h"
#include "platform/io/ImageDecoder.h"
#include "platform/render/Camera.h"
#include "platform/render/RenderTexture.h"
#include "platform/render/Shader.h"
#include "platform/render/Sprite.h"
#include "platform/render/Texture.h"
#include "platform/ui/Animator.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/ScreenRect.h"
#include "shell/CameraOrbitController.h"
#include "shell/CameraOverrides.h"
#include "shell/ControlsUI.h"
#include "shell/DebugConsoleEntry.h"
#include "shell/DebugRecipeSelection.h"
#include "shell/NativeToVelaBridge.h"
#include "shell/PlanarReflection.h"
#include "shell/SkyboxOverride.h"
#include "shell/VideoLoadingSpinner.h"
#include "shell/ViewerPanels.h"
#include "viewer/ContentRecordFile.h"
#include "viewer/RecipeLoaderComponent.h"
#include "viewer/ViewerContent.h"

namespace {

// The authored settings, with the values that apply when the settings file gives no record. A new
// setting needs a member here, a line in Describe below and a use in Build.
struct ViewerSceneRecord {
    std::string loaderSettings = "RecipeLoaderSettings";
    float videoLerpTime = 0.5f;
    float videoAlphaPosMin = -2.5f;
    float videoAlphaPosMax = -2.5f;
    float cameraOverridesFov = 75.0f;
    vela::Vector2 orbitBounds{10, 30};
    float spinnerReadySeconds = 0.5f;
    vela::Vector3 cameraRigPosition{0, 1, 0};
    vela::Vector3 cameraLocalPosition{0, 0, -2.5f};
    float cameraFieldOfView = 40.0f;
    bool debugConsoleEntryActive = false;
    // Rendering: the sky cubemap (six faces resources/<skybox>_px.png ... _nz.png), and the
    // planar reflection's texture, plane and reflected names and mirror settings.
    std::string skybox = "Textures/StudioSky";
    int reflectionTextureSize = 512;
    std::vector<std::string> planeNames{"Floor", "Ground"};
    std::vector<std::string> reflectedNames{"Pedestal"};
    bool mirrorX = false, mirrorY = true, mirrorZ = false;
    bool invertX = true, invertY = false, invertZ = true, invertW = false;
};

// The active flag is set before the node is returned, so components added to a node made inactive
// here join it while it is off.
vela::Ref<vela::Node> Child(const vela::Ref<vela::Node>& in_parent, const char* in_name, bool in_active = true) {
    vela::Ref<vela::Node> node = vela::Node::Create(in_name);
    node->SetParent(in_parent, false);
    node->SetActive(in_active);
    return node;
}

// A sprite of a whole texture from content/resources/Textures/<name>.png, centred; none (logged)
// when the file is missing or unreadable.
std::shared_ptr<vela::Sprite> LoadSprite(const char* in_name) {
    const std::filesystem::path file =
        vela::Resources::ContentRoot() / "resources" / "Textures" / (std::string(in_name) + ".png");
    std::ifstream in(file, std::ios::binary);
    // A file that cannot be opened yields no bytes, so the empty check below covers a missing file
    // as well as an empty one.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::shared_ptr<vela::Texture2D> texture = vela::Texture2D::Create(1, 1, vela::TextureFormat::RGBA8, in_name);
    if (bytes.empty() || !texture->LoadImage(bytes)) {
        vela::Debug::LogErrorFormat("Viewer sprite missing or unreadable: {0}", file.string());
        return nullptr;
    }
    // The size is read after LoadImage, so the sprite covers the decoded picture and not the 1 by
    // 1 texture created above.
    return vela::Sprite::Create(
        texture, vela::Rect{0, 0, static_cast<float>(texture->Width()), static_cast<float>(texture->Height())},
        vela::Vector2{0.5f, 0.5f});
}

// A UI element of that size, anchored at a point of its parent.
vela::Ref<vela::Node> Element(const vela::Ref<vela::Node>& in_parent, const char* in_name, vela::Vector2 in_anchor,
                              vela::Vector2 in_position, vela::Vector2 in_size) {
    vela::Ref<vela::Node> node = Child(in_parent, in_name);
    vela::Ref<vela::ScreenRect> rect = node->AddComponent<vela::ScreenRect>();
    rect->SetAnchor(in_anchor);
    rect->SetPosition(in_position);
    rect->SetSize(in_size);
    return node;
}

// The six faces resources/<name>_px.png, _nx, _py, _ny, _pz, _nz (square, one size). Each
// file's top row is the face's first row, as the GPU's cube faces read them. None, with a
// logged error, when a face is missing or does not fit.
std::shared_ptr<vela::Cubemap> LoadCubemap(const std::string& in_name) {
    // The order must match the values of vela::CubemapFace, because the loop index is cast to a
    // face below.
    static const char* const faces[vela::CubemapFaceCount] = {"px", "nx", "py", "ny", "pz", "nz"};
    std::shared_ptr<vela::Cubemap> cubemap;
    for (int face = 0; face < vela::CubemapFaceCount; ++face) {
        const auto path = vela::Resources::ContentRoot() / "resources" / (in_name + "_" + faces[face] + ".png");
        std::ifstream in(path, std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<vela::Color32> pixels;
        // The decoder reports the size and gets back the buffer to write to, so the pixels land
        // straight in the vector. The factors are widened before the multiplication, which keeps a
        // large picture from overflowing int.
        auto allocate = [&](int in_w, int in_h) {
            pixels.resize(static_cast<std::size_t>(in_w) * static_cast<std::size_t>(in_h));
            return reinterpret_cast<std::uint8_t*>(pixels.data());
        };
        const auto result = vela::ImageDecoder::Decode(bytes, allocate, vela::ImageRowOrder::TopDown);
        // The first face fixes the size for the rest: after a 512 by 512 "px", a 256 by 256 "nx"
        // refuses the whole cubemap, as does a face that is not square.
        if (!result.Succeeded() || result.width != result.height || (cubemap && cubemap->FaceSize() != result.width)) {
            vela::Debug::LogErrorFormat("Sky cubemap face {0} cannot be used: {1}", path.string(), result.message);
            return nullptr;
        }
        // Created only now because the face size is not known until one picture has been decoded.
        if (!cubemap) cubemap = vela::CreateAsset<vela::Cubemap>(result.width, in_name);
        cubemap->SetPixels(static_cast<vela::CubemapFace>(face), pixels);
    }
    // Applied once, after the six faces are in; an early return above never gets here, so no
    // partly filled cubemap is handed out.
    cubemap->Apply();
    return cubemap;
}

}  // namespace

// Ties the JSON keys to the record's members. It has to stand before Build, where
// ReadContentRecord is used with this record, and outside the unnamed namespace, since it
// specialises a template of vela.
template <>
struct vela::JsonRecordOf<ViewerSceneRecord> {
    static constexpr std::string_view Name = "ViewerScene";
    template <class T>
    static void Describe(vela::JsonFields<T>& f) {
        // The keys are written out apart from the member names, so renaming a member leaves
        // existing settings files readable, while changing a key here does not.
        f.Field("loaderSettings", &ViewerSceneRecord::loaderSettings);
        f.Field("videoLerpTime", &ViewerSceneRecord::videoLerpTime);
        f.Field("videoAlphaPosMin", &ViewerSceneRecord::videoAlphaPosMin);
        f.Field("videoAlphaPosMax", &ViewerSceneRecord::videoAlphaPosMax);
        f.Field("cameraOverridesFov", &ViewerSceneRecord::cameraOverridesFov);
        f.Field("orbitBounds", &ViewerSceneRecord::orbitBounds);
        f.Field("spinnerReadySeconds", &ViewerSceneRecord::spinnerReadySeconds);
        f.Field("cameraRigPosition", &ViewerSceneRecord::cameraRigPosition);
        f.Field("cameraLocalPosition", &ViewerSceneRecord::cameraLocalPosition);
        f.Field("cameraFieldOfView", &ViewerSceneRecord::cameraFieldOfView);
        f.Field("debugConsoleEntryActive", &ViewerSceneRecord::debugConsoleEntryActive);
        f.Field("skybox", &ViewerSceneRecord::skybox);
        f.Field("reflectionTextureSize", &ViewerSceneRecord::reflectionTextureSize);
        f.Field("planeNames", &ViewerSceneRecord::planeNames);
        f.Field("reflectedNames", &ViewerSceneRecord::reflectedNames);
        f.Field("mirrorX", &ViewerSceneRecord::mirrorX);
        f.Field("mirrorY", &ViewerSceneRecord::mirrorY);
        f.Field("mirrorZ", &ViewerSceneRecord::mirrorZ);
        f.Field("invertX", &ViewerSceneRecord::invertX);
        f.Field("invertY", &ViewerSceneRecord::invertY);
        f.Field("invertZ", &ViewerSceneRecord::invertZ);
        f.Field("invertW", &ViewerSceneRecord::invertW);
    }
};

ViewerScene ViewerScene::Build(const ViewerSceneOptions& in_options) {
    const std::filesystem::path settingsFile =
        vela::Resources::ContentRoot() / "resources" / (std::string(SettingsResourceName) + ".json");
    // When no record can be read, the whole default record takes its place, so the code below
    // needs no checks for absent settings.
    const ViewerSceneRecord settings =
        kilnworks::viewer::content::ReadContentRecord<ViewerSceneRecord>(settingsFile).value_or(ViewerSceneRecord{});

    ViewerScene scene;

    vela::Ref<vela::Node> loaderNode = vela::Node::Create("Recipe Loader");
    scene.loader = loaderNode->AddComponent<kilnworks::viewer::RecipeLoaderComponent>();
    kilnworks::viewer::ViewerContent::SetupLoader(*scene.loader, settings.loaderSettings);
    // Comes after SetupLoader so that the caller's choice wins over the authored flag. An unset
    // option leaves that flag alone, which is different from passing false.
    if (in_options.allowAutoLoad) scene.loader->AllowAutoLoad = *in_options.allowAutoLoad;

    vela::Ref<vela::Node> rig = vela::Node::Create("Camera Rig");
    // The camera hangs below the rig, and the rig is what the orbit controller turns. With the
    // defaults and no rotation the camera is at (0, 1, -2.5), looking from 2.5 units away.
    rig->SetPosition(settings.cameraRigPosition);
    vela::Ref<vela::Node> cameraNode = Child(rig, "Main Camera");
    cameraNode->SetLocalPosition(settings.cameraLocalPosition);
    // The main camera, as vela::Camera::Main finds it.
    cameraNode->SetTag("MainCamera");
    cameraNode->AddComponent<vela::Camera>()->SetFieldOfView(settings.cameraFieldOfView);
    scene.cameraOverrides = cameraNode->AddComponent<CameraOverrides>();
    scene.cameraOverrides->m_FOV = settings.cameraOverridesFov;
    scene.cameraOverrides->m_videoAlphaPosMin = settings.videoAlphaPosMin;
    scene.cameraOverrides->m_videoAlphaPosMax = settings.videoAlphaPosMax;

    // The sky and the planar reflection of the recipe's floor.
    vela::Ref<vela::Node> skyNode = vela::Node::Create("Skybox");
    scene.skybox = skyNode->AddComponent<SkyboxOverride>();
    scene.skybox->recipeLoader = scene.loader;
    // An empty name means no authored sky. The cubemap stays null then, just as it does when
    // loading a face fails.
    if (!settings.skybox.empty()) scene.skybox->skybox = LoadCubemap(settings.skybox);
    vela::Ref<vela::Node> reflectionNode = vela::Node::Create("Reflection Camera");
    scene.reflection = reflectionNode->AddComponent<PlanarReflection>();
    PlanarReflection& reflection = *scene.reflection;
    reflection.recipeLoader = scene.loader;
    // Needs the camera component added to the node above; the reflection follows the main camera
    // and not one of its own choosing.
    reflection.renderCamera = cameraNode->GetComponent<vela::Camera>();
    // Keeps an authored size within limits before a texture is made from it: 8 becomes 16 and
    // 10000 becomes 4096.
    const int side = std::clamp(settings.reflectionTextureSize, 16, 4096);
    reflection.reflectionTexture = vela::CreateAsset<vela::RenderTexture>(side, side, "Reflection");
    reflection.planeNames = settings.planeNames;
    reflection.reflectedNames = settings.reflectedNames;
    reflection.mirrorX = settings.mirrorX, reflection.mirrorY = settings.mirrorY, reflection.mirrorZ = settings.mirrorZ;
    reflection.invertX = settings.invertX, reflection.invertY = settings.invertY;
    reflection.invertZ = settings.invertZ, reflection.invertW = settings.invertW;
    // The floor's material reads the reflection through this global texture.
    vela::Shader::SetGlobalTexture("_ReflectionTex", reflection.reflectionTexture);

    vela::Ref<vela::Node> canvas = vela::Node::Create("Canvas");
    // The loading, error and close button roots start hidden and are handed to the controller
    // below.
    scene.loadingRoot = Child(canvas, "Loading", false);
    vela::Ref<vela::Image> progress = Child(scene.loadingRoot, "Loading Progress")->AddComponent<vela::Image>();
    progress->SetFillAmount(0);
    scene.errorRoot = Child(canvas, "Error", false);
    scene.closeButtonRoot = Child(canvas, "Close Button", false);
    // The orbit input lies under the controls, over the whole screen.
    vela::Ref<vela::Node> orbitNode = Child(canvas, "Orbit Input");
    orbitNode->AddComponent<vela::ScreenRect>()->SetStretch(true);
    scene.orbit = orbitNode->AddComponent<CameraOrbitController>();
    scene.orbit->SetTarget(rig);
    scene.orbit->m_ViewAngleBounds = settings.orbitBounds;

    vela::Ref<vela::Node> controlsNode = Child(canvas, "Controls", false);
    scene.controls = controlsNode->AddComponent<ControlsUI>();
    ControlsUI& controls = *scene.controls;
    const vela::Vector2 bottom{0.5f, 0.0f};
    // Backing, ring and play button share one anchor and position, so the 64 unit button lies
    // within the 128 unit ring. They must be moved together.
    controls.progressImageBacking =
        Element(controlsNode, "Progress Backing", bottom, {0, 140}, {128, 128})->AddComponent<vela::Image>();
    controls.progressImage = Element(controlsNode, "Progress", bottom, {0, 140}, {128, 128})->AddComponent<vela::Image>();
    // The ring fills as a clock hand moves, from the top round to the right.
    controls.progressImage->SetFillMethod(vela::ImageFillMethod::Radial360);
    controls.progressImage->SetFillOrigin(2);  // top
    controls.progressImage->SetFillClockwise(true);
    controls.baseRingSprite = LoadSprite("ControlsRing");
    controls.progressImage->SetSprite(controls.baseRingSprite);
    controls.playSprite = LoadSprite("ControlsPlay");
    controls.pauseSprite = LoadSprite("ControlsPause");
    vela::Ref<vela::Node> playPause = Element(controlsNode, "Play Pause", bottom, {0, 140}, {64, 64});
    controls.playPauseImage = playPause->AddComponent<vela::Image>();
    controls.playPauseImage->SetSprite(controls.playSprite);
    // The click handlers hold their own reference to the controls, since the local scene object is
    // returned and its copy here ends. Each handler tests the reference when clicked.
    vela::Ref<ControlsUI> controlsRef = scene.controls;
    playPause->AddComponent<vela::Button>()->OnClick.Add(controlsNode.Get(), [controlsRef] {
        if (controlsRef) controlsRef->TogglePlay();
    });
    vela::Ref<vela::Node> seekBack = Element(controlsNode, "Seek Back", bottom, {-120, 140}, {64, 64});
    seekBack->AddComponent<vela::Image>()->SetSprite(LoadSprite("ControlsSeekBack"));
    seekBack->AddComponent<vela::Button>()->OnClick.Add(controlsNode.Get(), [controlsRef] {
        if (controlsRef) controlsRef->SeekBack();
    });
    vela::Ref<vela::Node> seekForward = Element(controlsNode, "Seek Forward", bottom, {120, 140}, {64, 64});
    seekForward->AddComponent<vela::Image>()->SetSprite(LoadSprite("ControlsSeekForward"));
    seekForward->AddComponent<vela::Button>()->OnClick.Add(controlsNode.Get(), [controlsRef] {
        if (controlsRef) controlsRef->SeekForward();
    });
    // The spinner: "notReady" spins until the "ready" trigger; "ready" shows for a while and
    // its end is bound to VideoReadyShown.
    vela::Ref<vela::Node> spinnerNode = Element(controlsNode, "Spinner", {0.5f, 0.5f}, {0, 0}, {96, 96});
    scene.spinner = spinnerNode->AddComponent<vela::Animator>();
    // VideoLoadingSpinner::Update compares against "notReady" and "ready", so these names must
    // stay the same in both places. "readyShown" matches neither, which is what hides the image
    // once the fade is over.
    scene.spinner->AddState("notReady");
    scene.spinner->AddState("ready", settings.spinnerReadySeconds, "readyShown");
    scene.spinner->AddState("readyShown");
    scene.spinner->AddTransition("", "ready", "ready");
    scene.spinner->AddTransition("", "notReady", "notReady");
    controls.videoLoadingAnimator = scene.spinner;
    vela::Ref<VideoLoadingSpinner> spinner = spinnerNode->AddComponent<VideoLoadingSpinner>();
    spinner->controlsUI = scene.controls;
    spinner->animator = scene.spinner;
    // The same length drives the animator's state and the fade, so the image reaches alpha 0 just
    // as "ready" ends. With 0.5 s the alpha is 0.5 after 0.25 s; different values would cut the
    // fade short or leave a gap.
    spinner->readySeconds = settings.spinnerReadySeconds;
    spinner->image = spinnerNode->AddComponent<vela::Image>();
    spinner->image->SetSprite(LoadSprite("ControlsSpinner"));
    // Hidden from the start, until the spinner's own Update finds a state that shows it.
    spinner->image->SetEnabled(false);
    // The event reports the end of other states too, so the name is checked; only the end of
    // "ready" goes on through the spinner to the controls.
    scene.spinner->OnStateFinished.Add(spinnerNode.Get(), [spinner](const std::string& in_state) {
        if (in_state == "ready" && spinner) spinner->VideoReadyShown();
    });
    vela::Ref<vela::Node> entryNode = Child(canvas, "Debug Console Entry");
    scene.debugEntry = entryNode->AddComponent<DebugConsoleEntry>();
    // The node is switched after its component is added, and the bridge gets the reference below
    // whether or not the entry is active.
    entryNode->SetActive(settings.debugConsoleEntryActive);
    vela::Ref<vela::Node> compareRoot = Child(canvas, "Compare", false);

    vela::Ref<vela::Node> viewerNode = vela::Node::Create("Viewer");
    // Switched off before the components are added, so the controller does not start with empty
    // references. Any reference its start-up needs must be set before SetActive(true) below.
    viewerNode->SetActive(false);
    scene.controller = viewerNode->AddComponent<DebugRecipeSelection>();
    DebugRecipeSelection& controller = *scene.controller;
    controller.loader = scene.loader;
    controller.loadingRoot = scene.loadingRoot;
    controller.loadingProgressImage = progress;
    controller.errorRoot = scene.errorRoot;
    controller.closeButtonRoot = scene.closeButtonRoot;
    controller.controlsUI = scene.controls;
    controller.orbitController = scene.orbit;
    controller.compareRoot = compareRoot;
    controller.cameraOverrides = scene.cameraOverrides;
    controller.videoLerpTime = settings.videoLerpTime;
    // Controls and orbit point back at the controller, which already points at them. The spinner
    // also reads this link to ask whether the glimpse has a video, and assumes it has one while
    // the link is unset.
    scene.controls->recipeSelection = scene.controller;
    scene.orbit->recipeSelection = scene.controller;
    // Shares the inactive node with the controller, so both come alive together, with the bridge's
    // own references filled in.
    scene.bridge = viewerNode->AddComponent<NativeToVelaBridge>();
    scene.bridge->recipeSelector = scene.controller;
    scene.bridge->debugEntry = scene.debugEntry;
    viewerNode->SetActive(true);
    // Must follow the creation of the bridge, because the close button's handler copies
    // scene.bridge at this point and would otherwise hold an empty reference and do nothing on a
    // click.
    viewerpanels::Dress(scene);
    return scene;
}
