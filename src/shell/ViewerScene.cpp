#include "shell/ViewerScene.h"

#include <memory>

#include "platform/core/Math.h"
#include "platform/core/Resources.h"
#include "platform/io/JsonMathRecords.h"
#include "platform/io/JsonRecord.h"
#include "platform/render/Camera.h"
#include "platform/ui/Image.h"
#include "shell/CameraOrbitController.h"
#include "shell/CameraOverrides.h"
#include "shell/ControlsUI.h"
#include "shell/DebugConsoleEntry.h"
#include "shell/DebugRecipeSelection.h"
#include "shell/NativeToVelaBridge.h"
#include "viewer/ContentRecordFile.h"
#include "viewer/RecipeLoaderComponent.h"
#include "viewer/ViewerContent.h"

namespace {

struct ViewerSceneRecord {
    std::string loaderSettings = "RecipeLoaderSettings";
    float videoLerpTime = 0.5f;
    float videoAlphaPosMin = -2.5f;
    float videoAlphaPosMax = -2.5f;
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
    cameraNode->AddComponent<vela::Camera>()->SetFieldOfView(settings.cameraFieldOfView);
    scene.cameraOverrides = cameraNode->AddComponent<CameraOverrides>();
    scene.cameraOverrides->m_videoAlphaPosMin = settings.videoAlphaPosMin;
    scene.cameraOverrides->m_videoAlphaPosMax = settings.videoAlphaPosMax;

    vela::Ref<vela::Node> canvas = vela::Node::Create("Canvas");
    scene.loadingRoot = Child(canvas, "Loading", false);
    vela::Ref<vela::Image> progress = Child(scene.loadingRoot, "Loading Progress")->AddComponent<vela::Image>();
    progress->SetFillAmount(0);
    scene.errorRoot = Child(canvas, "Error", false);
    scene.closeButtonRoot = Child(canvas, "Close Button", false);
    vela::Ref<vela::Node> controlsNode = Child(canvas, "Controls", false);
    scene.controls = controlsNode->AddComponent<ControlsUI>();
    scene.orbit = Child(canvas, "Orbit Input")->AddComponent<CameraOrbitController>();
    scene.orbit->SetTarget(rig);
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
    scene.bridge = viewerNode->AddComponent<NativeToVelaBridge>();
    scene.bridge->recipeSelector = scene.controller;
    scene.bridge->debugEntry = scene.debugEntry;
    viewerNode->SetActive(true);
    return scene;
}
