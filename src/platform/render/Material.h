#pragma once
// vela::Material: a shared asset naming the shader that draws it, with named shader
// properties (textures, floats, vectors, colours). Renderers hold materials in slots and can
// give themselves their own copies (Renderer::Materials) so that a change reaches one renderer.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Asset.h"
#include "platform/core/Math.h"

namespace vela {

class Texture;

class Material : public Asset {
public:
    enum class PropertyKind { Texture, Float, Vector, Color };

    explicit Material(std::string in_name = "Material", std::string in_shaderName = {});
    Material(const Material& in_other) = default;

    const std::string& ShaderName() const { return m_shaderName; }
    void SetShaderName(std::string in_shaderName) { m_shaderName = std::move(in_shaderName); }

    // A property the material holds (set on it by name) of any kind.
    bool HasProperty(std::string_view in_name) const;

    // Setting a name the material does not hold yet adds it; a lookup of a name it does not
    // hold (or holds as another kind) gives the kind's zero value. Replacing a value never
    // allocates.
    void SetFloat(std::string_view in_name, float in_value);
    float GetFloat(std::string_view in_name) const;
    void SetVector(std::string_view in_name, const Vector4& in_value);
    Vector4 GetVector(std::string_view in_name) const;
    void SetColor(std::string_view in_name, const vela::Color& in_value);
    vela::Color GetColor(std::string_view in_name) const;
    void SetTexture(std::string_view in_name, std::shared_ptr<Texture> in_texture);
    std::shared_ptr<Texture> GetTexture(std::string_view in_name) const;

    // The main colour: "_BaseColor" when the material holds it, else "_Color". A material
    // without either reads as white and ignores the setter.
    vela::Color Color() const;
    void SetColor(const vela::Color& in_value);

    struct Property {
        std::string name;
        PropertyKind kind = PropertyKind::Float;
        float floatValue = 0;
        Vector4 vectorValue;  // vectors and colours (x y z w = r g b a)
        std::shared_ptr<Texture> textureValue;
    };
    // Every property held, in the order first set.
    const std::vector<Property>& Properties() const { return m_properties; }

private:
    const Property* FindProperty(std::string_view in_name) const;
    Property& FindOrAddProperty(std::string_view in_name, PropertyKind in_kind);

    std::string m_shaderName;
    std::vector<Property> m_properties;
};

}  // namespace vela
