#pragma once
// The camera's pull-back with the video. Its motion comes with the video playback; the viewer
// controller holds the reference from the start.
#include "platform/core/Component.h"

class CameraOverrides : public vela::ComponentT<CameraOverrides> {
public:
    float m_videoAlphaPosMin = -2.5f;
    float m_videoAlphaPosMax = -2.5f;
};
