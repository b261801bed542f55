#pragma once
// The built-in quad: four vertices in the node's XY plane from its origin to (width, height),
// facing -Z, not centred. Each call makes a new mesh.
#include <functional>
#include <memory>

#include "platform/render/Mesh.h"

namespace kilnworks::recipe::scenerendering {

class QuadCreator {
public:
    static void Create(float in_width, float in_height,
                       const std::function<void(std::shared_ptr<vela::Mesh>)>& in_sceneNode);
};

}  // namespace kilnworks::recipe::scenerendering
