#include "platform/render/Material.h"

#include "platform/render/Texture.h"

namespace vela {

Material::Material(std::string in_name, std::string in_shaderName)
    : Asset("Material", std::move(in_name)), m_shaderName(std::move(in_shaderName)) {}

const Material::Property* Material::FindProperty(std::string_view in_name) const {
    for (const auto& property : m_properties)
        if (property.name == in_name) return &property;
    return nullptr;
}

Material::Property& Material::FindOrAddProperty(std::string_view in_name, PropertyKind in_kind) {
    for (auto& property : m_properties) {
        if (property.name == in_name) {
            // Vectors and colours share their storage: either setter keeps the kind declared.
            const bool fourFloats = [](PropertyKind k) { return k == PropertyKind::Vector || k == PropertyKind::Color; }(in_kind);
            const bool heldFourFloats = property.kind == PropertyKind::Vector || property.kind == PropertyKind::Color;
            if (!(fourFloats && heldFourFloats)) property.kind = in_kind;
            return property;
        }
    }
    Property& added = m_properties.emplace_back();
    added.name = std::string(in_name);
    added.kind = in_kind;
    return added;
}

bool Material::HasProperty(std::string_view in_name) const { return FindProperty(in_name) != nullptr; }

void Material::SetFloat(std::string_view in_name, float in_value) {
    FindOrAddProperty(in_name, PropertyKind::Float).floatValue = in_value;
}

float Material::GetFloat(std::string_view in_name) const {
    const Property* p = FindProperty(in_name);
    return p && p->kind == PropertyKind::Float ? p->floatValue : 0.0f;
}

void Material::SetVector(std::string_view in_name, const Vector4& in_value) {
    FindOrAddProperty(in_name, PropertyKind::Vector).vectorValue = in_value;
}

Vector4 Material::GetVector(std::string_view in_name) const {
    const Property* p = FindProperty(in_name);
    return p && (p->kind == PropertyKind::Vector || p->kind == PropertyKind::Color) ? p->vectorValue : Vector4{};
}

void Material::SetColor(std::string_view in_name, const vela::Color& in_value) {
    FindOrAddProperty(in_name, PropertyKind::Color).vectorValue = {in_value.r, in_value.g, in_value.b, in_value.a};
}

vela::Color Material::GetColor(std::string_view in_name) const {
    const Property* p = FindProperty(in_name);
    if (!p || !(p->kind == PropertyKind::Color || p->kind == PropertyKind::Vector)) return {};
    return {p->vectorValue.x, p->vectorValue.y, p->vectorValue.z, p->vectorValue.w};
}

void Material::SetTexture(std::string_view in_name, std::shared_ptr<Texture> in_texture) {
    FindOrAddProperty(in_name, PropertyKind::Texture).textureValue = std::move(in_texture);
}

std::shared_ptr<Texture> Material::GetTexture(std::string_view in_name) const {
    const Property* p = FindProperty(in_name);
    return p && p->kind == PropertyKind::Texture ? p->textureValue : nullptr;
}

vela::Color Material::Color() const {
    if (HasProperty("_BaseColor")) return GetColor("_BaseColor");
    if (HasProperty("_Color")) return GetColor("_Color");
    return vela::Color::White();
}

void Material::SetColor(const vela::Color& in_value) {
    if (HasProperty("_BaseColor"))
        SetColor(std::string_view("_BaseColor"), in_value);
    else if (HasProperty("_Color"))
        SetColor(std::string_view("_Color"), in_value);
}

}  // namespace vela
