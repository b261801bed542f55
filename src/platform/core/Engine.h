#pragma once
// vela::Engine: the engine's private access to objects (turning their refs false). Only the
// engine layer uses it; it is the friend that Object names.
#include "platform/core/Object.h"

namespace vela {

class Engine {
public:
    static void MarkDestroyed(Object& inout_object) { inout_object.MarkDestroyed(); }
};

}  // namespace vela
