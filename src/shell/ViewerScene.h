#pragma once
// The viewer's own scene, built in one place from the authored content
// (resources/ViewerScene.json and the loader's settings):
//
//   "Viewer"               NativeToVelaBridge, DebugRecipeSelection
//   "Recipe Loader"        RecipeLoaderComponent (set up by ViewerContent::SetupLoader)
//   "Canvas"               the overlay: "Loading" (with the "Loading Progress" bar image),
//                          "Error", "Close Button", "Orbit Input" (CameraOrbitController over
//                          the whole screen), "Controls" (ControlsUI, with the "Play Pause",
//                          "Seek Back" and "Seek Forward" buttons, the "Progress Backing" ring,
//                          the "Progress" fill and the "Spinner" with VideoLoadingSpinner),
//                          "Debug Console Entry",
//                          "Compare" (hidden)
//   "Camera Rig"           the orbit target, with "Main Camera" (Camera tagged "MainCamera",
//                          CameraOverrides)
//   "Skybox"               SkyboxOverride (the authored sky cubemap)
//   "Reflection Camera"    PlanarReflection (its camera draws into the reflection texture,
//                          published as the global texture "_ReflectionTex")
//
// The controller is enabled only once every reference is set, so that its start-up (target
// frame rate, halved resolution, velaEngineReady, subscriptions) sees the whole scene.
#include <optional>
#include <string_view>

#include "platform/core/Node.h"
#include "platform/core/Ref.h"

namespace kilnworks::viewer {
class RecipeLoaderComponent;
}
namespace vela {
class Animator;
}
class CameraOrbitController;
class CameraOverrides;
class ControlsUI;
class DebugConsoleEntry;
class DebugRecipeSelection;
class NativeToVelaBridge;
class PlanarReflection;
class SkyboxOverride;

struct ViewerSceneOptions {
    // Overrides the loader's authored auto-load flag.
    std::optional<bool> allowAutoLoad;
};

class ViewerScene {
public:
    static constexpr std::string_view SettingsResourceName = "ViewerScene";

    vela::Ref<NativeToVelaBridge> bridge;
    vela::Ref<DebugRecipeSelection> controller;
    vela::Ref<kilnworks::viewer::RecipeLoaderComponent> loader;
    vela::Ref<ControlsUI> controls;
    vela::Ref<CameraOrbitController> orbit;
    vela::Ref<CameraOverrides> cameraOverrides;
    vela::Ref<DebugConsoleEntry> debugEntry;
    vela::Ref<vela::Node> loadingRoot;
    vela::Ref<vela::Node> errorRoot;
    vela::Ref<vela::Node> closeButtonRoot;
    vela::Ref<vela::Animator> spinner;
    vela::Ref<SkyboxOverride> skybox;
    vela::Ref<PlanarReflection> reflection;

    // Builds the scene into the active scene. Missing authored settings are logged and
    // replaced by defaults.
    static ViewerScene Build(const ViewerSceneOptions& in_options = {});
};
