/*
 * Builds materials as small tables of named values, either empty, filled with a shader's declared
 * defaults, or read from a JSON content file. Setters go through FindOrAddProperty, which decides
 * whether a name may be added, overwritten or retyped, while getters go through FindProperty and
 * check the kind before reading. Loading parses text into MaterialRecord, resolves the shader,
 * constructs the material so that defaults are in place, then applies the file's values through
 * the same public setters.
 */
#include "platform/render/Material.h"

#include <optional>

#include "platform/core/Log.h"
#include "platform/core/Resources.h"
#include "platform/io/JsonMathRecords.h"
#include "platform/io/JsonReadError.h"
#include "platform/io/JsonReader.h"
#include "platform/render/Texture.h"

namespace vela {
namespace {

// Both kinds store their value in vectorValue, so either accessor can read or write a property of
// the other kind.
bool FourFloats(ShaderPropertyKind in_kind) {
    return in_kind == ShaderPropertyKind::Vector || in_kind == ShaderPropertyKind::Color;
}

template <class V>
struct NamedValueRecord {
    std::string name;
    V value{};
};

// The optional members let LoadResource tell an absent entry from a given one: a missing list is
// skipped, a missing name falls back to the file's stem.
struct MaterialRecord {
    std::optional<std::string> name;
    std::optional<std::string> shader;
    std::optional<std::vector<NamedValueRecord<float>>> floats;
    std::optional<std::vector<NamedValueRecord<Vector4>>> vectors;
    std::optional<std::vector<NamedValueRecord<vela::Color>>> colors;
};

}  // namespace
}  // namespace vela

template <class V>
struct vela::JsonRecordOf<vela::NamedValueRecord<V>> {
    static constexpr std::string_view Name = "MaterialValue";
    template <class T>
    static void Describe(vela::JsonFields<T>& f) {
        f.Field("name", &vela::NamedValueRecord<V>::name);
        f.Field("value", &vela::NamedValueRecord<V>::value);
    }
};
// Both descriptions must be declared before LoadResource uses the reader, because a specialization
// has to precede the first use that would instantiate it.
template <>
struct vela::JsonRecordOf<vela::MaterialRecord> {
    static constexpr std::string_view Name = "Material";
    template <class T>
    static void Describe(vela::JsonFields<T>& f) {
        f.Field("name", &vela::MaterialRecord::name);
        f.Field("shader", &vela::MaterialRecord::shader);
        f.Field("floats", &vela::MaterialRecord::floats);
        f.Field("vectors", &vela::MaterialRecord::vectors);
        f.Field("colors", &vela::MaterialRecord::colors);
    }
};

namespace vela {

Material::Material(std::string in_name, std::string in_shaderName)
    : Asset("Material", std::move(in_name)), m_shaderName(std::move(in_shaderName)) {}

// A null shader is accepted and gives a material with no properties and an empty shader name.
Material::Material(std::string in_name, std::shared_ptr<Shader> in_shader)
    : Asset("Material", std::move(in_name)), m_shader(std::move(in_shader)) {
    if (!m_shader) return;
    m_shaderName = m_shader->Name();
    m_properties.reserve(m_shader->Properties().size());
    for (const ShaderProperty& declared : m_shader->Properties()) {
        // textureValue is left null, so a declared texture property is held but starts without a
        // texture.
        Property& held = m_properties.emplace_back();
        held.name = declared.name;
        held.kind = declared.kind;
        held.floatValue = declared.defaultFloat;
        held.vectorValue = declared.defaultVector;
    }
}

std::shared_ptr<Material> Material::CreateCopy(const Material& in_source) {
    auto copy = CreateAsset<Material>(in_source);
    // Taking BaseMaterialName() rather than the copied field fills it on the first copy, where the
    // source's field is still empty. Copying "Stone" stores "Stone", and copying that copy stores
    // "Stone" again.
    copy->m_baseMaterialName = in_source.BaseMaterialName();
    return copy;
}

// Names match exactly, by linear search. The pointer refers into m_properties, so adding a
// property can invalidate it.
const Material::Property* Material::FindProperty(std::string_view in_name) const {
    for (const auto& property : m_properties)
        if (property.name == in_name) return &property;
    return nullptr;
}

Material::Property* Material::FindOrAddProperty(std::string_view in_name, PropertyKind in_kind) {
    for (auto& property : m_properties) {
        if (property.name != in_name) continue;
        // The held kind is kept: SetColor on a property declared as Vector writes the four floats,
        // and TryGetPropertyKind still reports Vector.
        if (FourFloats(in_kind) && FourFloats(property.kind)) return &property;
        if (property.kind == in_kind) return &property;
        // Reached only when the kinds are incompatible. A declared property is refused, but one
        // that was merely set by name may change kind.
        if (m_shader && m_shader->HasProperty(in_name)) return nullptr;
        // Values of the former kind stay in their own field but become unreadable: after
        // SetFloat("x", 2) and then SetVector on an undeclared "x", GetFloat("x") returns 0.
        property.kind = in_kind;
        return &property;
    }
    Property& added = m_properties.emplace_back();
    added.name = std::string(in_name);
    added.kind = in_kind;
    return &added;
}

bool Material::HasProperty(std::string_view in_name) const { return FindProperty(in_name) != nullptr; }

// out_kind is written only on success, so a caller's initial value survives a miss.
bool Material::TryGetPropertyKind(std::string_view in_name, PropertyKind& out_kind) const {
    const Property* p = FindProperty(in_name);
    if (!p) return false;
    out_kind = p->kind;
    return true;
}

void Material::SetFloat(std::string_view in_name, float in_value) {
    if (Property* p = FindOrAddProperty(in_name, PropertyKind::Float)) p->floatValue = in_value;
}

float Material::GetFloat(std::string_view in_name) const {
    const Property* p = FindProperty(in_name);
    // The kind test matters because a retyped property can still carry an old floatValue.
    return p && p->kind == PropertyKind::Float ? p->floatValue : 0.0f;
}

void Material::SetVector(std::string_view in_name, const Vector4& in_value) {
    if (Property* p = FindOrAddProperty(in_name, PropertyKind::Vector)) p->vectorValue = in_value;
}

Vector4 Material::GetVector(std::string_view in_name) const {
    const Property* p = FindProperty(in_name);
    return p && FourFloats(p->kind) ? p->vectorValue : Vector4{};
}

void Material::SetColor(std::string_view in_name, const vela::Color& in_value) {
    if (Property* p = FindOrAddProperty(in_name, PropertyKind::Color))
        p->vectorValue = {in_value.r, in_value.g, in_value.b, in_value.a};
}

vela::Color Material::GetColor(std::string_view in_name) const {
    const Property* p = FindProperty(in_name);
    if (!p || !FourFloats(p->kind)) return {};
    return {p->vectorValue.x, p->vectorValue.y, p->vectorValue.z, p->vectorValue.w};
}

// A null texture clears the value but not the entry, so HasProperty stays true afterwards.
void Material::SetTexture(std::string_view in_name, std::shared_ptr<Texture> in_texture) {
    if (Property* p = FindOrAddProperty(in_name, PropertyKind::Texture)) p->textureValue = std::move(in_texture);
}

std::shared_ptr<Texture> Material::GetTexture(std::string_view in_name) const {
    const Property* p = FindProperty(in_name);
    return p && p->kind == PropertyKind::Texture ? p->textureValue : nullptr;
}

// The choice depends on the name being held, not on its kind, and the first name found decides the
// result.
vela::Color Material::Color() const {
    if (HasProperty("_BaseColor")) return GetColor("_BaseColor");
    if (HasProperty("_Color")) return GetColor("_Color");
    return vela::Color::White();
}

// Writes only to a name already held, so it never adds a property. When both names are held,
// "_Color" keeps its value.
void Material::SetColor(const vela::Color& in_value) {
    if (HasProperty("_BaseColor"))
        SetColor(std::string_view("_BaseColor"), in_value);
    else if (HasProperty("_Color"))
        SetColor(std::string_view("_Color"), in_value);
}

std::shared_ptr<Material> Material::LoadResource(const std::filesystem::path& in_path) {
    std::optional<std::string> text = detail::ReadContentText(in_path);
    if (!text) return nullptr;
    MaterialRecord record;
    try {
        // A parse failure may leave the record partly filled; it is dropped here, before a
        // material exists.
        JsonReader::ReadInto(*text, record);
    } catch (const JsonReadError& e) {
        Debug::LogErrorFormat("Could not read content file {0}: {1}", in_path.string(), e.what());
        return nullptr;
    }
    if (!record.shader || record.shader->empty()) {
        Debug::LogErrorFormat("Material {0} names no shader", in_path.string());
        return nullptr;
    }
    std::shared_ptr<Shader> shader = Resources::Load<Shader>(*record.shader);
    if (!shader) {
        Debug::LogErrorFormat("Material {0}: shader not found: {1}", in_path.string(), *record.shader);
        return nullptr;
    }
    // The constructor puts the shader's defaults in first, so the lists below act as overrides.
    // Without a name, "stone.json" yields "stone".
    auto material = CreateAsset<Material>(record.name.value_or(in_path.stem().string()), shader);
    // Asks the shader, not the material, since the material also holds undeclared names once they
    // are set. This only warns; the value is still applied.
    auto warnUndeclared = [&](const std::string& in_name) {
        if (!shader->HasProperty(in_name))
            Debug::LogWarningFormat("Material {0} sets {1}, which its shader {2} does not declare", material->Name(),
                                    in_name, shader->Name());
    };
    // Entries apply in file order, so the last duplicate wins. Across lists the order is floats,
    // vectors, colors: an undeclared name in both floats and vectors ends as a Vector, while one
    // declared Float keeps its float and ignores the vector entry.
    if (record.floats)
        for (const auto& v : *record.floats) {
            warnUndeclared(v.name);
            material->SetFloat(v.name, v.value);
        }
    if (record.vectors)
        for (const auto& v : *record.vectors) {
            warnUndeclared(v.name);
            material->SetVector(v.name, v.value);
        }
    if (record.colors)
        for (const auto& v : *record.colors) {
            warnUndeclared(v.name);
            material->SetColor(v.name, v.value);
        }
    return material;
}

}  // namespace vela
