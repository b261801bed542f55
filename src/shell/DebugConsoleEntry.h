#pragma once
// The tap target that opens the debug console. The bridge shows and hides its node; the
// console itself lives with the diagnostics.
#include "platform/core/Component.h"

class DebugConsoleEntry : public vela::ComponentT<DebugConsoleEntry> {};
