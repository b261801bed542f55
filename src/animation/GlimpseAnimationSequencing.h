#pragma once
// The marker-derived animations of one loaded recipe. For now the sequencing only keeps the
// animations it is given, with the parameters they came with; poses, stills and their queries
// arrive with the marker work, which also brings the full RenderAnimation.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kilnworks::recipe::datatypes {
class RecipeAnimation;
}

// The viewer's options that markers may depend on. Zero resolutions make the aspect "invalid".
class RenderAnimation {
public:
    struct MarkerParameters {
        std::int32_t resolutionX = 0;
        std::int32_t resolutionY = 0;
        bool playEmbeddedVideo = false;
        bool playPopoutVideo = false;
        bool excludePosesOutsideComplete = false;

        // "invalid", "landscape", "portrait" or "square".
        std::string AspectId() const;
    };
};

namespace kilnworks::viewer::animgraph {

class GlimpseAnimationSequencing {
public:
    using AnimationPtr = std::shared_ptr<kilnworks::recipe::datatypes::RecipeAnimation>;

    void AddAnim(AnimationPtr in_anim, const RenderAnimation::MarkerParameters& in_parameters);
    bool IsEmpty() const { return m_anims.empty(); }

    // The animations added so far, in order, with the parameters each was added with.
    const std::vector<std::pair<AnimationPtr, RenderAnimation::MarkerParameters>>& Animations() const {
        return m_anims;
    }

private:
    std::vector<std::pair<AnimationPtr, RenderAnimation::MarkerParameters>> m_anims;
};

}  // namespace kilnworks::viewer::animgraph
