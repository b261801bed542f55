/*
 * Computes the probe's box from the node's position, without rotation or scale.
 */
#include "platform/render/ReflectionProbe.h"

namespace vela {

Bounds ReflectionProbe::GetBounds() const {
    Vector3 origin = GetNode() ? node().Position() : Vector3{};
    // Half the size goes to each side: 10 gives 5.
    return Bounds{origin + m_center, m_size * 0.5f};
}

}  // namespace vela
