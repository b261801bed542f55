#pragma once
// vela::Material: a shared asset naming the shader that draws it. Shader properties and
// per-renderer copies come with the material work; renderers already hold materials so that
// the scene builder can fill their slots.
#include <string>

#include "platform/core/Asset.h"

namespace vela {

class Material : public Asset {
public:
    explicit Material(std::string in_name = "Material", std::string in_shaderName = {});
    Material(const Material& in_other) = default;

    const std::string& ShaderName() const { return m_shaderName; }
    void SetShaderName(std::string in_shaderName) { m_shaderName = std::move(in_shaderName); }

private:
    std::string m_shaderName;
};

}  // namespace vela
