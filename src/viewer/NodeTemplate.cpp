/*
 * Turns an authored JSON file into a node held by an asset. LoadResource has ReadContentRecord
 * parse the text into a NodeTemplateRecord, steered by the JsonEnumOf and JsonRecordOf
 * specialisations, then creates a node and copies the record's values onto newly added components.
 * The records live only while loading; the node carries the result. A value that is to reach the
 * engine therefore needs a record member, a line in Describe and a setter call in LoadResource.
 */
#include "viewer/NodeTemplate.h"

#include <cstdint>
#include <optional>
#include <string>

#include "platform/io/JsonMathRecords.h"
#include "platform/io/JsonRecord.h"
#include "platform/render/Light.h"
#include "platform/render/ReflectionProbe.h"
#include "viewer/ContentRecordFile.h"

namespace kilnworks::viewer::scenecomponents {
namespace {

// Authored names of the engine's light enumerations (their numbers are the engine's).
enum class AuthoredLightType : std::int32_t { Spot = 0, Directional = 1, Point = 2, Area = 3, Disc = 4 };
// LoadResource casts these numbers straight to vela::LightShape, so renumbering an entry changes
// the shape the engine gets.
enum class AuthoredLightShape : std::int32_t { Cone = 0, Pyramid = 1, Box = 2 };
// Cast to vela::LightShadows by number in the same way.
enum class AuthoredLightShadows : std::int32_t { None = 0, Hard = 1, Soft = 2 };

// Every member defaults to the engine light's own default, so a template lists only what it changes.
struct LightRecord {
    AuthoredLightType type = AuthoredLightType::Point;
    vela::Color color{1, 1, 1, 1};
    float range = 10;
    float spotAngle = 30;
    // A bit mask: 1 sets only the lowest bit.
    std::uint32_t renderingLayerMask = 1;
    bool useColorTemperature = false;
    // Handed to the light even while useColorTemperature is false.
    float colorTemperature = 6570;
    float bounceIntensity = 1;
    AuthoredLightShape shape = AuthoredLightShape::Cone;
    float intensity = 1;
    AuthoredLightShadows shadows = AuthoredLightShadows::None;
    std::int32_t shadowCustomResolution = -1;
    float shadowNearPlane = 0.2f;
};

// These defaults matter only when the file has a probe object; without one no probe component is
// added at all.
struct ReflectionProbeRecord {
    vela::Vector3 size{10, 10, 10};
    float blendDistance = 1;
    float nearClipPlane = 0.3f;
    float farClipPlane = 1000;
    // As a 32-bit mask, -1 has every bit set.
    std::int32_t cullingMask = -1;
    float intensity = 1;
    bool boxProjection = false;
};

struct NodeTemplateRecord {
    // Optional so that LoadResource can tell a missing name, which falls back to the file's stem,
    // from a given one. A name given as empty text is used as it is.
    std::optional<std::string> name;
    std::int32_t layer = 0;
    // Null means the file has no such object. LoadResource tests the pointer, not the values, to
    // decide whether to add the component.
    std::shared_ptr<LightRecord> light;
    std::shared_ptr<ReflectionProbeRecord> reflectionProbe;
};

}  // namespace
}  // namespace kilnworks::viewer::scenecomponents

namespace nt = kilnworks::viewer::scenecomponents;

// The specialisations stand at global scope because a template of vela cannot be specialised from
// inside the kilnworks namespace. They must also come before LoadResource, whose call to
// ReadContentRecord instantiates the reader for these types.
template <>
struct vela::JsonEnumOf<nt::AuthoredLightType> {
    static constexpr bool WriteAsName = true;
    // The array size is written by hand, so a new type needs both a row and a higher count. A
    // count above the number of rows still compiles and adds an entry that pairs an empty name
    // with value 0, here Spot.
    static constexpr std::array<std::pair<std::string_view, nt::AuthoredLightType>, 5> Values = {{
        {"Spot", nt::AuthoredLightType::Spot},
        {"Directional", nt::AuthoredLightType::Directional},
        {"Point", nt::AuthoredLightType::Point},
        {"Area", nt::AuthoredLightType::Area},
        {"Disc", nt::AuthoredLightType::Disc},
    }};
};
template <>
struct vela::JsonEnumOf<nt::AuthoredLightShape> {
    static constexpr bool WriteAsName = true;
    static constexpr std::array<std::pair<std::string_view, nt::AuthoredLightShape>, 3> Values = {{
        {"Cone", nt::AuthoredLightShape::Cone},
        {"Pyramid", nt::AuthoredLightShape::Pyramid},
        {"Box", nt::AuthoredLightShape::Box},
    }};
};
template <>
struct vela::JsonEnumOf<nt::AuthoredLightShadows> {
    static constexpr bool WriteAsName = true;
    static constexpr std::array<std::pair<std::string_view, nt::AuthoredLightShadows>, 3> Values = {{
        {"None", nt::AuthoredLightShadows::None},
        {"Hard", nt::AuthoredLightShadows::Hard},
        {"Soft", nt::AuthoredLightShadows::Soft},
    }};
};

template <>
struct vela::JsonRecordOf<nt::LightRecord> {
    static constexpr std::string_view Name = "NodeTemplate.Light";
    // Describe works on member pointers alone and touches no record, so the one list serves
    // whatever T the library passes in.
    template <class T>
    static void Describe(vela::JsonFields<T>& f) {
        // The quoted keys are the file format. A member can be renamed freely, but a changed key
        // no longer matches the files already authored.
        f.Field("type", &nt::LightRecord::type);
        f.Field("color", &nt::LightRecord::color);
        f.Field("range", &nt::LightRecord::range);
        f.Field("spotAngle", &nt::LightRecord::spotAngle);
        f.Field("renderingLayerMask", &nt::LightRecord::renderingLayerMask);
        f.Field("useColorTemperature", &nt::LightRecord::useColorTemperature);
        f.Field("colorTemperature", &nt::LightRecord::colorTemperature);
        f.Field("bounceIntensity", &nt::LightRecord::bounceIntensity);
        f.Field("shape", &nt::LightRecord::shape);
        f.Field("intensity", &nt::LightRecord::intensity);
        f.Field("shadows", &nt::LightRecord::shadows);
        f.Field("shadowCustomResolution", &nt::LightRecord::shadowCustomResolution);
        f.Field("shadowNearPlane", &nt::LightRecord::shadowNearPlane);
    }
};
template <>
struct vela::JsonRecordOf<nt::ReflectionProbeRecord> {
    static constexpr std::string_view Name = "NodeTemplate.ReflectionProbe";
    template <class T>
    static void Describe(vela::JsonFields<T>& f) {
        f.Field("size", &nt::ReflectionProbeRecord::size);
        f.Field("blendDistance", &nt::ReflectionProbeRecord::blendDistance);
        f.Field("nearClipPlane", &nt::ReflectionProbeRecord::nearClipPlane);
        f.Field("farClipPlane", &nt::ReflectionProbeRecord::farClipPlane);
        f.Field("cullingMask", &nt::ReflectionProbeRecord::cullingMask);
        f.Field("intensity", &nt::ReflectionProbeRecord::intensity);
        f.Field("boxProjection", &nt::ReflectionProbeRecord::boxProjection);
    }
};
// The light and probe members are records themselves and rely on the two specialisations above.
template <>
struct vela::JsonRecordOf<nt::NodeTemplateRecord> {
    static constexpr std::string_view Name = "NodeTemplate";
    template <class T>
    static void Describe(vela::JsonFields<T>& f) {
        f.Field("name", &nt::NodeTemplateRecord::name);
        f.Field("layer", &nt::NodeTemplateRecord::layer);
        f.Field("light", &nt::NodeTemplateRecord::light);
        f.Field("reflectionProbe", &nt::NodeTemplateRecord::reflectionProbe);
    }
};

namespace kilnworks::viewer::scenecomponents {

// Base classes are initialised before members, so the node's name is read before in_node is moved
// into m_node. A null node is accepted and gives the asset the name "NodeTemplate".
NodeTemplate::NodeTemplate(std::shared_ptr<vela::Node> in_node)
    : vela::Asset("NodeTemplate", in_node ? in_node->Name() : std::string("NodeTemplate")), m_node(std::move(in_node)) {}

std::shared_ptr<NodeTemplate> NodeTemplate::LoadResource(const std::filesystem::path& in_path) {
    std::optional<NodeTemplateRecord> record = content::ReadContentRecord<NodeTemplateRecord>(in_path);
    // ReadContentRecord has already logged the reason, so the caller just gets null.
    if (!record) return nullptr;
    // With no name in the file, "resources/Lamp.json" gives a node called "Lamp".
    std::shared_ptr<vela::Node> node = vela::Node::CreateTemplate(record->name.value_or(in_path.stem().string()));
    node->SetLayer(record->layer);
    if (const auto& l = record->light) {
        vela::Ref<vela::Light> light = node->AddComponent<vela::Light>();
        // The cast keeps the number: "Area" is read as AuthoredLightType::Area, which is 3, and
        // reaches the engine as light type 3.
        light->SetType(static_cast<vela::LightType>(l->type));
        light->SetColor(l->color);
        light->SetRange(l->range);
        light->SetSpotAngle(l->spotAngle);
        light->SetRenderingLayerMask(l->renderingLayerMask);
        light->SetUseColorTemperature(l->useColorTemperature);
        light->SetColorTemperature(l->colorTemperature);
        light->SetBounceIntensity(l->bounceIntensity);
        light->SetShape(static_cast<vela::LightShape>(l->shape));
        light->SetIntensity(l->intensity);
        light->SetShadows(static_cast<vela::LightShadows>(l->shadows));
        light->SetShadowCustomResolution(l->shadowCustomResolution);
        light->SetShadowNearPlane(l->shadowNearPlane);
    }
    // Tested apart from the light, so a template may carry both components, one of them or
    // neither.
    if (const auto& p = record->reflectionProbe) {
        vela::Ref<vela::ReflectionProbe> probe = node->AddComponent<vela::ReflectionProbe>();
        probe->SetSize(p->size);
        probe->SetBlendDistance(p->blendDistance);
        probe->SetNearClipPlane(p->nearClipPlane);
        probe->SetFarClipPlane(p->farClipPlane);
        probe->SetCullingMask(p->cullingMask);
        probe->SetIntensity(p->intensity);
        probe->SetBoxProjection(p->boxProjection);
    }
    // Moving the pointer hands this function's share of the node to the new asset, which keeps the
    // node alive through m_node.
    return vela::CreateAsset<NodeTemplate>(std::move(node));
}

}  // namespace kilnworks::viewer::scenecomponents
