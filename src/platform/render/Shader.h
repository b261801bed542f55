#pragma once
// vela::Shader: the authored program a material draws with, reduced to what the scene needs
// before anything is drawn: its name and the properties it declares (name, kind, default).
// A material made from a shader holds every declared property at its default from the start,
// so "has this property" answers for the shader.
//
// resources/<name>.json: {"name", "properties": [{"name", "kind": "texture"|"float"|"vector"|
//   "color", "float": default, "vector": {"x","y","z","w"}, "color": {"r","g","b","a"}}]}
// (a texture property's default is no texture).
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Asset.h"
#include "platform/core/Math.h"

namespace vela {

class Texture;

enum class ShaderPropertyKind { Texture, Float, Vector, Color };

struct ShaderProperty {
    std::string name;
    ShaderPropertyKind kind = ShaderPropertyKind::Float;
    float defaultFloat = 0;
    Vector4 defaultVector;  // vectors and colours (x y z w = r g b a)
};

class Shader : public Asset {
public:
    explicit Shader(std::string in_name = "Shader", std::vector<ShaderProperty> in_properties = {});

    const std::vector<ShaderProperty>& Properties() const { return m_properties; }
    // The declaration of that name, or nullptr.
    const ShaderProperty* FindProperty(std::string_view in_name) const;
    bool HasProperty(std::string_view in_name) const { return FindProperty(in_name) != nullptr; }

    // Adds a declaration; a name already declared is a logged error and is not added (a
    // shader declares each name once).
    bool AddProperty(ShaderProperty in_property);

    // A content file (header). Unreadable or malformed: a logged error and nullptr.
    static std::shared_ptr<Shader> LoadResource(const std::filesystem::path& in_path);

    // Global shader values by name: every material sees them where it holds no value of its
    // own. Setting no texture removes the name.
    static void SetGlobalMatrix(std::string_view in_name, const Matrix4x4& in_value);
    static std::optional<Matrix4x4> GetGlobalMatrix(std::string_view in_name);
    static void SetGlobalTexture(std::string_view in_name, std::shared_ptr<Texture> in_texture);
    static std::shared_ptr<Texture> GetGlobalTexture(std::string_view in_name);
    // Drops every global value (tests, and the end of a run).
    static void ClearGlobals();

private:
    std::vector<ShaderProperty> m_properties;
};

// "texture", "float", "vector", "color".
std::string_view ShaderPropertyKindName(ShaderPropertyKind in_kind);

namespace detail {
// The whole text of an authored content file; a logged error and none when it cannot be read.
std::optional<std::string> ReadContentText(const std::filesystem::path& in_path);
}  // namespace detail

}  // namespace vela
