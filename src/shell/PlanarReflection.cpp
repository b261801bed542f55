/*
 * Start sets up the reflection camera and leaves the component disabled until a successful load
 * finds a plane. From then on LateUpdate hangs the camera's node under the plane, copies the
 * render camera's pose onto it, mirrors that pose in the plane's local space, publishes the
 * matrices and detaches the node again. The mirroring steps work on the node's current local pose,
 * so they depend on being run once each, after the copy.
 */
#include "shell/PlanarReflection.h"

#include <stdexcept>

#include "platform/core/Layers.h"
#include "platform/render/Camera.h"
#include "platform/render/RenderTexture.h"
#include "platform/render/Shader.h"
#include "viewer/RecipeLoaderComponent.h"

using kilnworks::viewer::RecipeLoaderComponent;

void PlanarReflection::Start() {
    reflectionCamera = GetComponent<vela::Camera>();
    if (!reflectionCamera) reflectionCamera = node().AddComponent<vela::Camera>();
    reflectionLayer = vela::LayerMask::NameToLayer("Reflection");
    // The copy comes before the lines below so that they override what it brought over; the depth,
    // for one, ends up one above the render camera's.
    if (renderCamera) reflectionCamera->CopyFrom(*renderCamera);
    reflectionCamera->SetTargetTexture(reflectionTexture);
    // -1 (no such layer) gives bit 31, as the layer's bit taken modulo 32.
    const int bit = ((reflectionLayer % 32) + 32) % 32;
    // Shifted as unsigned because bit can be 31, the sign bit of the mask's signed type.
    reflectionCamera->SetCullingMask(static_cast<std::int32_t>(1u << bit));
    reflectionCamera->SetDepth(reflectionCamera->Depth() + 1);
    reflectionTransform = GetNode();
    if (renderCamera) renderTransform = renderCamera->GetNode();
    if (recipeLoader)
        recipeLoader->OnRecipeLoaded.Add(this, [this](RecipeLoaderComponent& in_loader, bool in_success) {
            RecipeLoader_OnRecipeLoaded(in_loader, in_success);
        });
    SetEnabled(false);
}

void PlanarReflection::OnDestroy() {
    // The handler captures this, so it must not outlive the component.
    if (recipeLoader) recipeLoader->OnRecipeLoaded.RemoveAll(this);
}

void PlanarReflection::RecipeLoader_OnRecipeLoaded(RecipeLoaderComponent& /*in_loader*/, bool in_success) {
    // A failed load leaves the plane and the enabled state as they were.
    if (!in_success) return;
    reflectionPlane = Find(planeNames);
    const bool found = static_cast<bool>(reflectionPlane);
    SetEnabled(found);
    if (reflectionCamera) reflectionCamera->SetEnabled(found);
    if (found) SetLayers();
}

vela::Ref<vela::Node> PlanarReflection::Find(const std::vector<std::string>& in_names) const {
    if (!recipeLoader) return {};
    vela::Ref<vela::Node> found;
    // Depth-first, parents before children, inactive nodes included: the first node in the
    // walk that carries any of the names wins.
    recipeLoader->node().Walk([&](vela::Node& in_node) {
        // Later nodes are still visited after a match, so this check keeps the first one. Tree
        // order outranks list order: with names A and B, a B higher up beats an A below it.
        if (found || !in_node.IsAlive()) return;
        for (const std::string& name : in_names)
            if (in_node.Name() == name) {
                found = vela::Ref<vela::Node>(&in_node);
                return;
            }
    });
    return found;
}

void PlanarReflection::SetLayers() {
    if (vela::Ref<vela::Node> reflected = Find(reflectedNames)) reflected->SetLayer(reflectionLayer);
}

void PlanarReflection::UpdatePosition() {
    // Under the plane, negating a local axis mirrors across it: (2, 3, 5) with mirrorY becomes (2,
    // -3, 5).
    vela::Vector3 p = reflectionTransform->LocalPosition();
    if (mirrorX) p.x = -p.x;
    if (mirrorY) p.y = -p.y;
    if (mirrorZ) p.z = -p.z;
    reflectionTransform->SetLocalPosition(p);
}

void PlanarReflection::UpdateRotation() {
    const vela::Quaternion q = reflectionTransform->LocalRotation();
    auto component = [&](int in_index) {
        switch (in_index) {
            case 0: return q.x;
            case 1: return q.y;
            case 2: return q.z;
            case 3: return q.w;
            default: throw std::out_of_range("Invalid Quaternion index!");
        }
    };
    // Each order picks the source component for its slot, and the inversions then act on the slot:
    // (0.1, 0.2, 0.3, 0.9) with orders 2, 1, 0, 3 and invertX becomes (-0.3, 0.2, 0.1, 0.9).
    vela::Quaternion r{component(orderX), component(orderY), component(orderZ), component(orderW)};
    if (invertX) r.x = -r.x;
    if (invertY) r.y = -r.y;
    if (invertZ) r.z = -r.z;
    if (invertW) r.w = -r.w;
    quat = r;
    reflectionTransform->SetLocalRotation(r);
}

void PlanarReflection::LateUpdate() {
    // After the camera rig has moved this frame, so the reflection is of this frame's view.
    if (!reflectionPlane || !reflectionTransform || !renderTransform || !reflectionCamera) return;
    if (renderCamera) {
        // Follow the render camera's projection (its field of view changes with the screen).
        reflectionCamera->SetFieldOfView(renderCamera->FieldOfView());
        reflectionCamera->SetNearClipPlane(renderCamera->NearClipPlane());
        reflectionCamera->SetFarClipPlane(renderCamera->FarClipPlane());
        reflectionCamera->SetOrthographic(renderCamera->Orthographic());
        reflectionCamera->SetOrthographicSize(renderCamera->OrthographicSize());
        reflectionCamera->SetAspect(renderCamera->Aspect());
    }
    reflectionTransform->SetParent(reflectionPlane, true);
    reflectionTransform->SetPositionAndRotation(renderTransform->Position(), renderTransform->Rotation());
    UpdatePosition();
    try {
        UpdateRotation();
    } catch (...) {
        // The camera node must not stay under the recipe's plane, or it would die with it.
        reflectionTransform->SetParent({}, true);
        // Passed on before the matrices are published, so the shaders keep the previous ones.
        throw;
    }
    vela::Shader::SetGlobalMatrix("_ReflectionView", reflectionCamera->WorldToCameraMatrix());
    vela::Shader::SetGlobalMatrix("_ReflectionProjection",
                                  vela::GetGPUProjectionMatrix(reflectionCamera->ProjectionMatrix(), true));
    reflectionTransform->SetParent({}, true);
}
