#pragma once
// The marker-derived animations of one loaded recipe: one RenderAnimation per recipe animation
// that has markers, with the poses and stills of all of them gathered into two flat lists that
// the viewer pages through. The lists share their sequence objects with the RenderAnimations.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "animation/RenderAnimation.h"

namespace kilnworks::viewer::animgraph {

class GlimpseAnimationSequencing {
public:
    using RecipeAnimation = kilnworks::recipe::datatypes::RecipeAnimation;
    using RSequence = kilnworks::recipe::datatypes::RSequence;
    using AnimationPtr = std::shared_ptr<RecipeAnimation>;
    using RenderAnimationPtr = std::shared_ptr<RenderAnimation>;
    using SequencePtr = std::shared_ptr<RSequence>;
    // The RenderAnimation that holds a sequence, and the sequence; both none when not found.
    using Found = std::pair<RenderAnimationPtr, SequencePtr>;

    void AddAnim(AnimationPtr in_anim, const std::optional<RenderAnimation::MarkerParameters>& in_parameters);
    // Rebuilds every RenderAnimation from the animation it has, under the new parameters.
    // Sequences taken before keep pointing at the old objects.
    void ReInitAnims(const std::optional<RenderAnimation::MarkerParameters>& in_parameters);

    // First match in the order the animations were added, letter case ignored.
    Found GetAnimatedPose(std::string_view in_poseName) const;
    Found GetStill(std::string_view in_stillName) const;

    bool IsEmpty() const { return m_renderAnims.empty(); }
    // Every RenderAnimation's cues, in order (RecipeAudioMarkers.cpp).
    std::vector<RecipeAnimatorAudioMarker> GetAudioMarkers(const scenecomponents::RecipeAudioTable* in_audioTable, std::string_view in_relativeToSequence) const;

    const std::vector<SequencePtr>& CachedPoses() const { return m_cachedPoses; }
    const std::vector<SequencePtr>& CachedStills() const { return m_cachedStills; }
    const std::vector<RenderAnimationPtr>& RenderAnims() const { return m_renderAnims; }
    // The same list under the name the scene dump reads.
    const std::vector<RenderAnimationPtr>& Animations() const { return m_renderAnims; }

    // Grows with every AddAnim and ReInitAnims, so that anything built from the sequences
    // (a compiled per-frame form) can tell that it is stale.
    std::uint64_t Revision() const { return m_revision; }

private:
    void AppendCached(const RenderAnimation& in_renderAnim);

    std::vector<RenderAnimationPtr> m_renderAnims;
    std::vector<SequencePtr> m_cachedPoses;
    std::vector<SequencePtr> m_cachedStills;
    std::uint64_t m_revision = 0;
};

}  // namespace kilnworks::viewer::animgraph
