#include "animation/GlimpseAnimationSequencing.h"

std::string RenderAnimation::MarkerParameters::AspectId() const {
    if (resolutionX <= 0 || resolutionY <= 0) return "invalid";
    if (resolutionY < resolutionX) return "landscape";
    if (resolutionX < resolutionY) return "portrait";
    return "square";
}

namespace kilnworks::viewer::animgraph {

void GlimpseAnimationSequencing::AddAnim(AnimationPtr in_anim,
                                         const RenderAnimation::MarkerParameters& in_parameters) {
    m_anims.emplace_back(std::move(in_anim), in_parameters);
}

}  // namespace kilnworks::viewer::animgraph
