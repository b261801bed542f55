#include "shell/ViewerScene.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "platform/core/Math.h"
#include "platform/core/Resources.h"
#include "platform/io/JsonMathRecords.h"
#include "platform/io/JsonRecord.h"
#include "platform/render/Camera.h"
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
#include "shell/VideoLoadingSpinner.h"
#include "viewer/ContentRecordFile.h"
#include "viewer/RecipeLoaderComponent.h"
#include "viewer/ViewerContent.h"

namespace {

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
};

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
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::shared_ptr<vela::Texture2D> texture = vela::Texture2D::Create(1, 1, vela::TextureFormat::RGBA8, in_name);
    if (bytes.empty() || !texture->LoadImage(bytes)) {
        vela::Debug::LogErrorFormat("Viewer sprite missing or unreadable: {0}", file.string());
        return nullptr;
    }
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

}  // namespace

template <>
struct vela::JsonRecordOf<ViewerSceneRecord> {
    static constexpr std::string_view Name = "ViewerScene";
    template <class T>
    static void Describe(vela::JsonFields<T>& f) {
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
    }
};

ViewerScene ViewerScene::Build(const ViewerSceneOptions& in_options) {
    const std::filesystem::path settingsFile =
        vela::Resources::ContentRoot() / "resources" / (std::string(SettingsResourceName) + ".json");
    const ViewerSceneRecord settings =
        kilnworks::viewer::content::ReadContentRecord<ViewerSceneRecord>(settingsFile).value_or(ViewerSceneRecord{});

    ViewerScene scene;

    vela::Ref<vela::Node> loaderNode = vela::Node::Create("Recipe Loader");
    scene.loader = loaderNode->AddComponent<kilnworks::viewer::RecipeLoaderComponent>();
    kilnworks::viewer::ViewerContent::SetupLoader(*scene.loader, settings.loaderSettings);
    if (in_options.allowAutoLoad) scene.loader->AllowAutoLoad = *in_options.allowAutoLoad;

    vela::Ref<vela::Node> rig = vela::Node::Create("Camera Rig");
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

    vela::Ref<vela::Node> canvas = vela::Node::Create("Canvas");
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
    controls.progressImageBacking =
        Element(controlsNode, "Progress Backing", bottom, {0, 140}, {128, 128})->AddComponent<vela::Image>();
    controls.progressImage = Element(controlsNode, "Progress", bottom, {0, 140}, {128, 128})->AddComponent<vela::Image>();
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
    vela::Ref<ControlsUI> controlsRef = scene.controls;
    playPause->AddComponent<vela::Button>()->OnClick.Add(controlsNode.Get(), [controlsRef] {
        if (controlsRef) controlsRef->TogglePlay();
    });
    Element(controlsNode, "Seek Back", bottom, {-120, 140}, {64, 64})
        ->AddComponent<vela::Button>()
        ->OnClick.Add(controlsNode.Get(), [controlsRef] {
            if (controlsRef) controlsRef->SeekBack();
        });
    Element(controlsNode, "Seek Forward", bottom, {120, 140}, {64, 64})
        ->AddComponent<vela::Button>()
        ->OnClick.Add(controlsNode.Get(), [controlsRef] {
            if (controlsRef) controlsRef->SeekForward();
        });
    // The spinner: "notReady" spins until the "ready" trigger; "ready" shows for a while and
    // its end is bound to VideoReadyShown.
    vela::Ref<vela::Node> spinnerNode = Element(controlsNode, "Spinner", {0.5f, 0.5f}, {0, 0}, {96, 96});
    scene.spinner = spinnerNode->AddComponent<vela::Animator>();
    scene.spinner->AddState("notReady");
    scene.spinner->AddState("ready", settings.spinnerReadySeconds, "readyShown");
    scene.spinner->AddState("readyShown");
    scene.spinner->AddTransition("", "ready", "ready");
    scene.spinner->AddTransition("", "notReady", "notReady");
    controls.videoLoadingAnimator = scene.spinner;
    vela::Ref<VideoLoadingSpinner> spinner = spinnerNode->AddComponent<VideoLoadingSpinner>();
    spinner->controlsUI = scene.controls;
    scene.spinner->OnStateFinished.Add(spinnerNode.Get(), [spinner](const std::string& in_state) {
        if (in_state == "ready" && spinner) spinner->VideoReadyShown();
    });
    vela::Ref<vela::Node> entryNode = Child(canvas, "Debug Console Entry");
    scene.debugEntry = entryNode->AddComponent<DebugConsoleEntry>();
    entryNode->SetActive(settings.debugConsoleEntryActive);
    vela::Ref<vela::Node> compareRoot = Child(canvas, "Compare", false);

    vela::Ref<vela::Node> viewerNode = vela::Node::Create("Viewer");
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
    scene.controls->recipeSelection = scene.controller;
    scene.orbit->recipeSelection = scene.controller;
    scene.bridge = viewerNode->AddComponent<NativeToVelaBridge>();
    scene.bridge->recipeSelector = scene.controller;
    scene.bridge->debugEntry = scene.debugEntry;
    viewerNode->SetActive(true);
    return scene;
}
