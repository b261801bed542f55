// The audio cues of the marker-derived animations: "Audio_" markers resolved through the
// viewer's audio table.
#include <algorithm>
#include <iterator>
#include <string_view>

#include "animation/GlimpseAnimationSequencing.h"
#include "animation/RecipeAudioTable.h"
#include "animation/RenderAnimation.h"

namespace {
constexpr std::string_view AudioPrefix = "Audio_";
}

std::optional<std::vector<kilnworks::viewer::RecipeAnimatorAudioMarker>> RenderAnimation::GetAudioMarkers(
    const kilnworks::viewer::scenecomponents::RecipeAudioTable* in_audioTable,
    std::string_view in_relativeToSequence) const {
    if (!m_anim || !in_audioTable) return std::nullopt;
    std::vector<kilnworks::viewer::RecipeAnimatorAudioMarker> cues;
    for (const auto& [marker, alias] : m_markerAliases) {
        if (!alias.starts_with(AudioPrefix) || !marker->Value) continue;
        // The alias says it is a cue, but the clip name is cut from the stored text: a tag or
        // "{aspect}" in front of the name stays part of it.
        const std::string& stored = *marker->Value;
        const std::string_view clipName =
            std::string_view(stored).substr(std::min(stored.size(), AudioPrefix.size()));
        const auto binding = in_audioTable->FindAudioBinding(clipName);
        if (!binding || !binding->clip || !binding->clip->IsAlive()) continue;
        std::int32_t time = marker->TimeMs;
        // Looked up again by prefix: cues of equal text all get the first such marker's time.
        if (!in_relativeToSequence.empty()) time = GetMarkerTimeSequenceRelative(in_relativeToSequence, stored);
        cues.push_back({binding->clipName, binding->clip, time});
    }
    return cues;
}

namespace kilnworks::viewer::animgraph {

std::vector<RecipeAnimatorAudioMarker> GlimpseAnimationSequencing::GetAudioMarkers(
    const scenecomponents::RecipeAudioTable* in_audioTable, std::string_view in_relativeToSequence) const {
    std::vector<RecipeAnimatorAudioMarker> cues;
    for (const auto& renderAnim : m_renderAnims) {
        if (!renderAnim) continue;
        auto found = renderAnim->GetAudioMarkers(in_audioTable, in_relativeToSequence);
        if (!found) continue;
        cues.insert(cues.end(), std::make_move_iterator(found->begin()), std::make_move_iterator(found->end()));
    }
    return cues;
}

}  // namespace kilnworks::viewer::animgraph
