// AnimationCurves is header-only so that the per-frame sampler inlines; this unit checks that
// the header stands on its own.
#include "animation/AnimationCurves.h"
