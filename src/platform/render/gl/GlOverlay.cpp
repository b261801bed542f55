#include "platform/render/gl/GlDevice.h"

namespace vela::gl {

void GlDevice::DrawOverlay() {}

}  // namespace vela::gl
