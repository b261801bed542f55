/*
 * Turns authored JSON into shader declarations and finds them by name. LoadResource reads the
 * text, parses it into plain records through the field tables below, then converts each record and
 * hands it to AddProperty. The constructor goes through AddProperty as well, so both routes refuse
 * duplicate names. An unreadable or malformed file yields no shader, while a nameless or repeated
 * property is logged and left out.
 */
#include "platform/render/Shader.h"

#include <optional>

#include "platform/core/Log.h"
#include "platform/io/JsonMathRecords.h"
#include "platform/io/JsonReadError.h"
#include "platform/io/JsonReader.h"
#include "platform/io/TextFile.h"

namespace vela {
namespace {

// A property as authored, before its default is settled. The pointers tell an absent vector or
// colour from one given as zeros.
struct ShaderPropertyRecord {
    std::string name;
    ShaderPropertyKind kind = ShaderPropertyKind::Float;
    float value = 0;
    std::shared_ptr<Vector4> vector;
    std::shared_ptr<vela::Color> color;
};

// A missing name falls back to the file's stem; missing properties leave the shader with none.
struct ShaderRecord {
    std::optional<std::string> name;
    std::optional<std::vector<ShaderPropertyRecord>> properties;
};

}  // namespace
}  // namespace vela

template <>
struct vela::JsonEnumOf<vela::ShaderPropertyKind> {
    using E = vela::ShaderPropertyKind;
    static constexpr bool WriteAsName = true;
    // A new kind needs an entry here, a larger array size and a case in ShaderPropertyKindName,
    // which spells the same words.
    static constexpr std::array<std::pair<std::string_view, E>, 4> Values = {
        {{"texture", E::Texture}, {"float", E::Float}, {"vector", E::Vector}, {"color", E::Color}}};
};
template <>
struct vela::JsonRecordOf<vela::ShaderPropertyRecord> {
    static constexpr std::string_view Name = "ShaderProperty";
    template <class T>
    static void Describe(vela::JsonFields<T>& f) {
        f.Field("name", &vela::ShaderPropertyRecord::name);
        f.Field("kind", &vela::ShaderPropertyRecord::kind);
        f.Field("float", &vela::ShaderPropertyRecord::value);
        f.Field("vector", &vela::ShaderPropertyRecord::vector);
        f.Field("color", &vela::ShaderPropertyRecord::color);
    }
};
template <>
struct vela::JsonRecordOf<vela::ShaderRecord> {
    static constexpr std::string_view Name = "Shader";
    template <class T>
    static void Describe(vela::JsonFields<T>& f) {
        f.Field("name", &vela::ShaderRecord::name);
        f.Field("properties", &vela::ShaderRecord::properties);
    }
};

namespace vela {

namespace detail {

std::optional<std::string> ReadContentText(const std::filesystem::path& in_path) {
    std::string error;
    std::optional<std::string> text = ReadTextFile(in_path, TextFileLimits::ContentRecord, &error);
    if (!text) Debug::LogErrorFormat("Could not read content file: {0}: {1}", in_path.string(), error);
    return text;
}

}  // namespace detail

std::string_view ShaderPropertyKindName(ShaderPropertyKind in_kind) {
    switch (in_kind) {
        case ShaderPropertyKind::Texture: return "texture";
        case ShaderPropertyKind::Float: return "float";
        case ShaderPropertyKind::Vector: return "vector";
        case ShaderPropertyKind::Color: return "color";
    }
    // Reached only by a value cast from outside the enum.
    return "unknown";
}

Shader::Shader(std::string in_name, std::vector<ShaderProperty> in_properties) : Asset("Shader", std::move(in_name)) {
    for (auto& property : in_properties) AddProperty(std::move(property));
}

// The pointer refers into m_properties, so a later AddProperty may leave it dangling when the
// vector grows.
const ShaderProperty* Shader::FindProperty(std::string_view in_name) const {
    for (const auto& property : m_properties)
        if (property.name == in_name) return &property;
    return nullptr;
}

// The first declaration of a name wins, whatever the kind or default of the second.
bool Shader::AddProperty(ShaderProperty in_property) {
    if (HasProperty(in_property.name)) {
        Debug::LogErrorFormat("Shader {0} declares the property {1} twice", Name(), in_property.name);
        return false;
    }
    m_properties.push_back(std::move(in_property));
    return true;
}

std::shared_ptr<Shader> Shader::LoadResource(const std::filesystem::path& in_path) {
    std::optional<std::string> text = detail::ReadContentText(in_path);
    if (!text) return nullptr;
    ShaderRecord record;
    try {
        JsonReader::ReadInto(*text, record);
    } catch (const JsonReadError& e) {
        Debug::LogErrorFormat("Could not read content file {0}: {1}", in_path.string(), e.what());
        return nullptr;
    }
    // A nameless record in glow.json gives a shader called "glow"; a name authored as empty stays
    // empty.
    auto shader = CreateAsset<Shader>(record.name.value_or(in_path.stem().string()));
    if (record.properties) {
        for (const auto& authored : *record.properties) {
            ShaderProperty property{authored.name, authored.kind, authored.value, {}};
            if (authored.kind == ShaderPropertyKind::Color) {
                // A colour without a value starts as white rather than the zero vector, and a
                // "vector" authored beside it is ignored.
                const vela::Color c = authored.color ? *authored.color : vela::Color::White();
                property.defaultVector = {c.r, c.g, c.b, c.a};
            } else if (authored.vector) {
                // Applies to every kind but colour, so a float property that carries a vector
                // keeps it too.
                property.defaultVector = *authored.vector;
            }
            // Checked here because AddProperty looks only for duplicates and would accept the
            // first empty name.
            if (property.name.empty()) {
                Debug::LogErrorFormat("Shader {0} declares a property without a name", shader->Name());
                continue;
            }
            shader->AddProperty(std::move(property));
        }
    }
    return shader;
}

}  // namespace vela
