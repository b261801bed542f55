#pragma once
// A mesh the viewer provides itself, addressed by path from a recipe's BuiltIn assets.
#include <memory>
#include <string>

#include "platform/render/Mesh.h"

namespace kilnworks::viewer::scenecomponents {

struct BuiltInMeshBinding {
    std::string path;
    std::shared_ptr<vela::Mesh> mesh;  // none until one is assigned
};

}  // namespace kilnworks::viewer::scenecomponents
