#pragma once
// vela::Material: a shared asset drawn by a shader, with named shader properties (textures,
// floats, vectors, colours). A material made from a shader holds every property the shader
// declares, at its default; a value set by a name the shader does not declare is held too
// (and reported), as engines keep such values for a later shader. Renderers hold materials in
// slots and can give themselves their own copies (Renderer::Materials) so that a change
// reaches one renderer.
//
// resources/<name>.json (a base material of the viewer's content): {"name", "shader": <shader
//   resource name>, "floats": [{"name", "value"}], "vectors": [{"name", "value": {"x","y","z",
//   "w"}}], "colors": [{"name", "value": {"r","g","b","a"}}]}
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Asset.h"
#include "platform/core/Math.h"
#include "platform/render/Shader.h"

namespace vela {

class Texture;

class Material : public Asset {
public:
    using PropertyKind = ShaderPropertyKind;

    // A material without a shader: it holds what is set on it by name.
    explicit Material(std::string in_name = "Material", std::string in_shaderName = {});
    // A material of that shader, holding each declared property at its default.
    Material(std::string in_name, std::shared_ptr<Shader> in_shader);
    // Same shader, every property value copied (textures are shared, not copied).
    Material(const Material& in_other) = default;

    // A new registered material copied from in_source (same shader, same values), named as it.
    // The copy remembers the base material it stems from (through copies of copies).
    static std::shared_ptr<Material> CreateCopy(const Material& in_source);
    // The name of the authored base material this one was copied from; its own name when it
    // is not a copy. Tools show it as the material's "shader".
    const std::string& BaseMaterialName() const { return m_baseMaterialName.empty() ? Name() : m_baseMaterialName; }

    const std::shared_ptr<Shader>& GetShader() const { return m_shader; }
    // The shader's name when there is a shader, else the name given at construction.
    const std::string& ShaderName() const { return m_shader ? m_shader->Name() : m_shaderName; }
    void SetShaderName(std::string in_shaderName) { m_shaderName = std::move(in_shaderName); }

    // A property the material holds: declared by its shader or set on it by name.
    bool HasProperty(std::string_view in_name) const;
    // The kind of a held property (false when not held).
    bool TryGetPropertyKind(std::string_view in_name, PropertyKind& out_kind) const;

    // Setting a name the material does not hold yet adds it; a lookup of a name it does not
    // hold (or holds as another kind) gives the kind's zero value. A property the shader
    // declares keeps its kind: a setter of another kind is ignored (vectors and colours are
    // interchangeable). Replacing a value never allocates. Setting no texture clears it.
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
    // Every property held: the shader's in declaration order, then the others in the order
    // first set.
    const std::vector<Property>& Properties() const { return m_properties; }

    // A content file (header); its shader is the named shader resource. Unreadable or
    // malformed, or a shader that does not load: a logged error and nullptr.
    static std::shared_ptr<Material> LoadResource(const std::filesystem::path& in_path);

private:
    const Property* FindProperty(std::string_view in_name) const;
    // Null when a declared property of another kind refuses the setter.
    Property* FindOrAddProperty(std::string_view in_name, PropertyKind in_kind);

    std::shared_ptr<Shader> m_shader;
    std::string m_shaderName;
    std::string m_baseMaterialName;
    std::vector<Property> m_properties;
};

}  // namespace vela
