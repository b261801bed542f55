/*
 * Writes live scene nodes and their components as JSON through a streaming writer, so the order of
 * the calls is the order of the output. WriteNode walks the hierarchy: BeginNode opens each node,
 * writes its own settings and passes its live components to WriteComponent, and the walk closes
 * the node once its children are done. WriteComponent chooses the members to write by the
 * component's dynamic type. The writer is the state these functions share, so each must leave it
 * balanced; BeginNode is the exception and leaves an object and an array open for WriteNode.
 */
#include "glimpse/SceneDump.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>

#include "animation/GlimpseAnimationSequencing.h"
#include "platform/render/Camera.h"
#include "platform/render/Light.h"
#include "platform/render/Material.h"
#include "platform/render/Mesh.h"
#include "platform/render/MeshRenderer.h"
#include "platform/render/ReflectionProbe.h"
#include "platform/render/SkinnedMeshRenderer.h"
#include "platform/render/Texture.h"
#include "platform/render/Volume.h"
#include "recipe/RecipeGlassMultiPanel.h"
#include "viewer/RecipeGlassMultiPanelRenderer.h"
#include "viewer/RecipeSceneBindingTable.h"
#include "viewer/RecipeSceneController.h"

namespace glimpse {

namespace {

void WriteVector3(vela::JsonWriter& w, const vela::Vector3& v) {
    w.BeginArray().Float(v.x).Float(v.y).Float(v.z).EndArray();
}

void WriteColor(vela::JsonWriter& w, const vela::Color& c) {
    w.BeginArray().Float(c.r).Float(c.g).Float(c.b).Float(c.a).EndArray();
}

const char* LightTypeText(vela::LightType in_type) {
    switch (in_type) {
        case vela::LightType::Spot: return "spot";
        case vela::LightType::Directional: return "directional";
        case vela::LightType::Point: return "point";
        case vela::LightType::Area: return "area";
        case vela::LightType::Disc: return "disc";
    }
    // Reached by a value that no case names, for instance an integer cast to the enum. With no
    // default in the switch, a compiler can still warn when an enumerator has no case.
    return "unknown";
}

const char* LightShapeText(vela::LightShape in_shape) {
    switch (in_shape) {
        case vela::LightShape::Cone: return "cone";
        case vela::LightShape::Pyramid: return "pyramid";
        case vela::LightShape::Box: return "box";
    }
    return "unknown";
}

const char* ShadowsText(vela::LightShadows in_shadows) {
    switch (in_shadows) {
        case vela::LightShadows::None: return "none";
        case vela::LightShadows::Hard: return "hard";
        case vela::LightShadows::Soft: return "soft";
    }
    return "unknown";
}

void WriteNodeName(vela::JsonWriter& w, const vela::Ref<vela::Node>& in_node) {
    if (in_node)
        w.String(in_node->Name());
    else
        w.Null();
}

// Tests the object's dynamic type: a Cubemap gives "cube", and whatever else derives from Texture
// gives "2d".
const char* TextureKindText(const vela::Texture& in_texture) {
    return dynamic_cast<const vela::Cubemap*>(&in_texture) ? "cube" : "2d";
}

// {"name", "shader", "textures", "floats", "vectors", "colors"}: every property the material
// holds, each under its kind, in the material's order.
void WriteMaterial(vela::JsonWriter& w, const vela::Material& in_material) {
    using Kind = vela::Material::PropertyKind;
    w.BeginObject();
    w.Key("name").String(in_material.Name());
    w.Key("shader").String(in_material.BaseMaterialName());
    w.Key("textures").BeginObject();
    // The writer streams, so one kind's object must be finished before the next one opens. That is
    // why the property list is walked again for each kind instead of being sorted in a single
    // pass.
    for (const auto& p : in_material.Properties()) {
        if (p.kind != Kind::Texture) continue;
        // The key goes out before the value is tested, so a texture property with nothing assigned
        // shows as null instead of vanishing from the document.
        w.Key(p.name);
        if (p.textureValue) {
            w.BeginObject();
            w.Key("name").String(p.textureValue->Name());
            w.Key("width").Int(p.textureValue->Width());
            w.Key("height").Int(p.textureValue->Height());
            w.Key("kind").String(TextureKindText(*p.textureValue));
            w.EndObject();
        } else {
            w.Null();
        }
    }
    w.EndObject();
    w.Key("floats").BeginObject();
    for (const auto& p : in_material.Properties())
        if (p.kind == Kind::Float) w.Key(p.name).Float(p.floatValue);
    w.EndObject();
    // Vector and colour properties both keep their value in vectorValue, so one loop serves both,
    // and a colour comes out as four numbers in x, y, z, w order.
    for (const auto& [key, kind] : {std::pair{"vectors", Kind::Vector}, std::pair{"colors", Kind::Color}}) {
        w.Key(key).BeginObject();
        for (const auto& p : in_material.Properties()) {
            if (p.kind != kind) continue;
            const vela::Vector4& v = p.vectorValue;
            w.Key(p.name).BeginArray().Float(v.x).Float(v.y).Float(v.z).Float(v.w).EndArray();
        }
        w.EndObject();
    }
    w.EndObject();
}

// Writes members into the component object that WriteComponent has already opened. The mesh is an
// argument because WriteComponent reads it through the concrete renderer type, while the rest
// comes from the Renderer base.
void WriteRendererCommon(vela::JsonWriter& w, const vela::Renderer& in_renderer, const std::shared_ptr<vela::Mesh>& in_mesh) {
    w.Key("mesh");
    if (in_mesh) {
        w.BeginObject();
        w.Key("name").String(in_mesh->Name());
        w.Key("vertexCount").Int(in_mesh->VertexCount());
        w.Key("indexCount").Int(in_mesh->IndexCount());
        w.Key("subMeshCount").Int(in_mesh->SubMeshCount());
        w.EndObject();
    } else {
        w.Null();
    }
    w.Key("materials").BeginArray();
    // An empty slot is written as null and not skipped, so an index in this array is also the
    // index in SharedMaterials().
    for (const auto& material : in_renderer.SharedMaterials()) {
        if (material)
            WriteMaterial(w, *material);
        else
            w.Null();
    }
    w.EndArray();
    w.Key("renderingLayerMask").Uint(in_renderer.RenderingLayerMask());
    w.Key("castShadows").Bool(in_renderer.CastShadows());
}

}  // namespace

// The typeid of a reference to a polymorphic object names its dynamic type, so a call through the
// Component base still reports the derived class. If demangling fails, the mangled name is used in
// its place.
std::string ComponentTypeName(const vela::Component& in_component) {
    const char* mangled = typeid(in_component).name();
    int status = 0;
    // __cxa_demangle returns a buffer it got from malloc, so the pointer must release it with
    // std::free and not with delete.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    std::string name = (status == 0 && demangled) ? demangled.get() : mangled;
    // Cuts after the last "::". In "kilnworks::viewer::RecipeSceneController" that is at index 17,
    // so the text from index 19 on, "RecipeSceneController", is kept. A name without a namespace
    // is returned whole.
    const std::size_t colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

// The first matching branch wins, so a type that derives from another type tested here has to be
// tested before it. A component that matches no branch still gets its "type" and "enabled"
// members.
void WriteComponent(vela::JsonWriter& w, const vela::Component& in_component) {
    w.BeginObject();
    w.Key("type").String(ComponentTypeName(in_component));
    if (const auto* light = dynamic_cast<const vela::Light*>(&in_component)) {
        w.Key("lightType").String(LightTypeText(light->Type()));
        w.Key("color");
        WriteColor(w, light->Color());
        w.Key("range").Float(light->Range());
        w.Key("spotAngle").Float(light->SpotAngle());
        w.Key("renderingLayerMask").Uint(light->RenderingLayerMask());
        w.Key("useColorTemperature").Bool(light->UseColorTemperature());
        w.Key("colorTemperature").Float(light->ColorTemperature());
        w.Key("bounceIntensity").Float(light->BounceIntensity());
        w.Key("shape").String(LightShapeText(light->Shape()));
        w.Key("intensity").Float(light->Intensity());
        w.Key("shadows").String(ShadowsText(light->Shadows()));
        w.Key("shadowCustomResolution").Int(light->ShadowCustomResolution());
        w.Key("shadowNearPlane").Float(light->ShadowNearPlane());
    } else if (const auto* probe = dynamic_cast<const vela::ReflectionProbe*>(&in_component)) {
        w.Key("size");
        WriteVector3(w, probe->Size());
        w.Key("blendDistance").Float(probe->BlendDistance());
        w.Key("nearClipPlane").Float(probe->NearClipPlane());
        w.Key("farClipPlane").Float(probe->FarClipPlane());
        w.Key("cullingMask").Int(probe->CullingMask());
    } else if (const auto* camera = dynamic_cast<const vela::Camera*>(&in_component)) {
        w.Key("fieldOfView").Float(camera->FieldOfView());
        w.Key("nearClipPlane").Float(camera->NearClipPlane());
        w.Key("farClipPlane").Float(camera->FarClipPlane());
        w.Key("orthographic").Bool(camera->Orthographic());
        w.Key("orthographicSize").Float(camera->OrthographicSize());
        w.Key("cullingMask").Int(camera->CullingMask());
        w.Key("clearColor");
        WriteColor(w, camera->ClearColor());
    } else if (const auto* skinned = dynamic_cast<const vela::SkinnedMeshRenderer*>(&in_component)) {
        WriteRendererCommon(w, *skinned, skinned->SharedMesh());
        w.Key("rootBone");
        WriteNodeName(w, skinned->RootBone());
        w.Key("bones").BeginArray();
        // A missing bone becomes null, which keeps each entry at its index in Bones().
        for (const auto& bone : skinned->Bones()) WriteNodeName(w, bone);
        w.EndArray();
    } else if (const auto* meshRenderer = dynamic_cast<const vela::MeshRenderer*>(&in_component)) {
        WriteRendererCommon(w, *meshRenderer, meshRenderer->SharedMesh());
    } else if (const auto* volume = dynamic_cast<const vela::Volume*>(&in_component)) {
        w.Key("profile");
        if (volume->SharedProfile())
            w.String(volume->SharedProfile()->Name());
        else
            w.Null();
    } else if (const auto* controller = dynamic_cast<const kilnworks::viewer::RecipeSceneController*>(&in_component)) {
        // Without a scene the binding and glass renderer counts are 0, and without sequencing the
        // animation count is 0, so readers find a number in all three.
        w.Key("bindingCount").Int(controller->Scene() ? static_cast<int>(controller->Scene()->recipeSceneBindings.size()) : 0);
        w.Key("glassRendererCount");
        w.Int(controller->Scene() ? static_cast<int>(controller->Scene()->glassMultiPanelRenderers.size()) : 0);
        w.Key("sequencedAnimationCount");
        w.Int(controller->Sequencing() ? static_cast<int>(controller->Sequencing()->Animations().size()) : 0);
    } else if (const auto* glass =
                   dynamic_cast<const kilnworks::viewer::scenecomponents::RecipeGlassMultiPanelRenderer*>(&in_component)) {
        // Without a recipe object the id is null while "panelCount" is 0. A recipe object without
        // a panel list also counts 0 but keeps its id.
        w.Key("applyToId");
        if (glass->recipeObject)
            w.Int(glass->recipeObject->applyToId);
        else
            w.Null();
        w.Key("panelCount").Int(glass->recipeObject && glass->recipeObject->panels
                                    ? static_cast<int>(glass->recipeObject->panels->size())
                                    : 0);
        // The faces shown (ids, null without panels) and the blend between them.
        for (const auto& [key, face] : {std::pair{"currentFace", glass->CurrentFaceId()},
                                        std::pair{"targetFace", glass->TargetFaceId()}}) {
            w.Key(key);
            if (face)
                w.String(*face);
            else
                w.Null();
        }
        w.Key("lerp").Float(glass->TargetPanelLerpAlpha());
    }
    // Stands after the whole chain so that it is written for every component, whichever branch
    // ran.
    w.Key("enabled").Bool(in_component.Enabled());
    w.EndObject();
}

namespace {

// A node's members up to its open "children" array.
void BeginNode(vela::JsonWriter& w, const vela::Node& in_node, const kilnworks::viewer::RecipeSceneBindingTable* in_bindings) {
    w.BeginObject();
    w.Key("name").String(in_node.Name());
    w.Key("id");
    const int velaId = in_node.GetInstanceID();
    // The table is asked whether it holds the node's instance id before the recipe id is looked
    // up, so an unbound node gives null. A null table makes the id null for the whole tree.
    if (in_bindings && in_bindings->ContainsVelaId(velaId)) {
        const int id = in_bindings->GetRecipeObjectIdFromVelaId(velaId);
        w.Int(id);
    } else {
        w.Null();
    }
    w.Key("active").Bool(in_node.ActiveSelf());
    w.Key("layer").Int(in_node.Layer());
    w.Key("position");
    WriteVector3(w, in_node.LocalPosition());
    const vela::Quaternion r = in_node.LocalRotation();
    w.Key("rotation").BeginArray().Float(r.x).Float(r.y).Float(r.z).Float(r.w).EndArray();
    w.Key("scale");
    WriteVector3(w, in_node.LocalScale());
    w.Key("components").BeginArray();
    // Null and dead components are dropped, not written as null, so an index in this array can
    // differ from the index in Components().
    for (const auto& component : in_node.Components())
        if (component && component->IsAlive()) WriteComponent(w, *component);
    w.EndArray();
    // Left open on purpose: WriteNode puts the children in here and later closes both this array
    // and the node's object.
    w.Key("children").BeginArray();
}

}  // namespace

void WriteNode(vela::JsonWriter& w, const vela::Node& in_node, const kilnworks::viewer::RecipeSceneBindingTable* in_bindings) {
    // Depth-first with an explicit stack: a hierarchy of any depth is written without
    // deepening the call stack.
    struct Frame {
        // A plain pointer that owns nothing. The child Ref in the loop ends with each pass, so the
        // walk relies on the hierarchy keeping its nodes, and must not be mixed with changes to
        // the tree.
        const vela::Node* node;
        // Index of the next child to visit, from 0 up to ChildCount().
        int next;
    };
    BeginNode(w, in_node, in_bindings);
    // Each frame on the stack stands for one node whose object and "children" array are open. The
    // starting node is begun before the loop to make this hold from the first pass.
    std::vector<Frame> stack{{&in_node, 0}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        // All children are written, so the node can be closed. For a root with leaves A and B: A
        // is begun and pushed, then closed here on the next pass; the root's frame goes on with B
        // at index 1, and at 2 the root itself is closed.
        if (f.next == f.node->ChildCount()) {
            w.EndArray();
            w.EndObject();
            stack.pop_back();
            continue;
        }
        // The index moves on before anything else happens. The later push_back may reallocate the
        // stack and leave f dangling, so f must not be used after it.
        vela::Ref<vela::Node> child = f.node->GetChild(f.next++);
        // The index has already advanced, so skipping an empty child cannot make the loop visit it
        // again.
        if (!child) continue;
        BeginNode(w, *child, in_bindings);
        stack.push_back({child.Get(), 0});
    }
}

void WriteLog(vela::JsonWriter& w, const std::vector<vela::LogEntry>& in_entries) {
    w.BeginArray();
    for (const auto& entry : in_entries) {
        w.BeginObject();
        w.Key("level").String(vela::LogTypeName(entry.type));
        w.Key("message").String(entry.message);
        w.EndObject();
    }
    w.EndArray();
}

// Closes an object that the caller opened, so it must be the caller's last write to that object,
// with everything nested inside already closed.
void EndObjectWithLog(vela::JsonWriter& w, const std::vector<vela::LogEntry>& in_entries) {
    w.Key("log");
    WriteLog(w, in_entries);
    w.EndObject();
}

}  // namespace glimpse
