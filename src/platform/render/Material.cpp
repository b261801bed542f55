#include "platform/render/Material.h"

namespace vela {

Material::Material(std::string in_name, std::string in_shaderName)
    : Asset("Material", std::move(in_name)), m_shaderName(std::move(in_shaderName)) {}

}  // namespace vela
