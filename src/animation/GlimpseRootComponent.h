#pragma once
// A component of the glimpse scene template: it holds a post-processing profile and accepts
// the named calls that authoring tools attach to markers. In this viewer the calls have no
// effect and nothing reads the profile; they exist so that authored scenes bind.
#include <memory>
#include <string>

#include "platform/core/Component.h"
#include "platform/render/VolumeProfile.h"

namespace kilnworks::glimpse::scenecomponents {

class GlimpseRootComponent : public vela::ComponentT<GlimpseRootComponent> {
public:
    std::shared_ptr<vela::VolumeProfile> postProcessingProfile;

    void AnimMarker(const std::string& /*in_stringArg*/) {}
    void SequenceBegin(const std::string& /*in_poseName*/) {}
    void SequenceEnd(const std::string& /*in_poseName*/) {}
    void PoseBegin(const std::string& /*in_poseName*/) {}
    void PoseEnd(const std::string& /*in_poseName*/) {}
    void Still(const std::string& /*in_stillName*/) {}
    void VideoPlaybackHold() {}
};

}  // namespace kilnworks::glimpse::scenecomponents
