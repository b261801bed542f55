/*
 * Keeps the flat pose and still lists in step with the RenderAnimations: each one is initialised
 * first and its sequences appended afterwards, so the lists follow the order in which animations
 * were added. The lookups ask the RenderAnimations in that same order and return the first hit
 * together with its holder.
 */
#include "animation/GlimpseAnimationSequencing.h"

namespace kilnworks::viewer::animgraph {

void GlimpseAnimationSequencing::AppendCached(const RenderAnimation& in_renderAnim) {
    m_cachedPoses.insert(m_cachedPoses.end(), in_renderAnim.AnimatedPoses().begin(),
                         in_renderAnim.AnimatedPoses().end());
    m_cachedStills.insert(m_cachedStills.end(), in_renderAnim.Stills().begin(), in_renderAnim.Stills().end());
}

void GlimpseAnimationSequencing::AddAnim(AnimationPtr in_anim,
                                         const std::optional<RenderAnimation::MarkerParameters>& in_parameters) {
    auto renderAnim = std::make_shared<RenderAnimation>();
    // Init comes before AppendCached, which copies only the sequence pointers that exist at that
    // moment.
    renderAnim->Init(std::move(in_anim), in_parameters);
    m_renderAnims.push_back(renderAnim);
    AppendCached(*renderAnim);
    ++m_revision;
}

void GlimpseAnimationSequencing::ReInitAnims(const std::optional<RenderAnimation::MarkerParameters>& in_parameters) {
    // AppendCached only adds, so without this the old sequences would stay listed beside the
    // rebuilt ones.
    m_cachedPoses.clear();
    m_cachedStills.clear();
    for (const auto& renderAnim : m_renderAnims) {
        renderAnim->Init(nullptr, in_parameters);
        AppendCached(*renderAnim);
    }
    ++m_revision;
}

GlimpseAnimationSequencing::Found GlimpseAnimationSequencing::GetAnimatedPose(std::string_view in_poseName) const {
    for (const auto& renderAnim : m_renderAnims)
        if (SequencePtr pose = renderAnim->GetPose(in_poseName)) return {renderAnim, pose};
    return {nullptr, nullptr};
}

GlimpseAnimationSequencing::Found GlimpseAnimationSequencing::GetStill(std::string_view in_stillName) const {
    for (const auto& renderAnim : m_renderAnims)
        if (SequencePtr still = renderAnim->GetStill(in_stillName)) return {renderAnim, still};
    return {nullptr, nullptr};
}

}  // namespace kilnworks::viewer::animgraph
