#pragma once
// The glass face markers of an animation, read in one place for everything that follows them:
// the animator's face transitions, the resolved per-frame form, and the viewer's splits.
// "Glass_SetFace_<id>" shows a face at once; "Glass_TransitionToFace_<id>" cross-fades to it.
#include <optional>
#include <string_view>

namespace kilnworks::viewer {

enum class GlassFaceMarkerKind { SetFace, TransitionToFace };

struct GlassFaceMarker {
    GlassFaceMarkerKind kind;
    std::string_view faceId;  // a view into the marker's text
};

inline constexpr std::string_view GlassSetFacePrefix = "Glass_SetFace_";
inline constexpr std::string_view GlassTransitionToFacePrefix = "Glass_TransitionToFace_";

// The glass face marker a marker's text names, or none.
inline std::optional<GlassFaceMarker> ReadGlassFaceMarker(std::string_view in_value) {
    if (in_value.starts_with(GlassSetFacePrefix))
        return GlassFaceMarker{GlassFaceMarkerKind::SetFace, in_value.substr(GlassSetFacePrefix.size())};
    if (in_value.starts_with(GlassTransitionToFacePrefix))
        return GlassFaceMarker{GlassFaceMarkerKind::TransitionToFace, in_value.substr(GlassTransitionToFacePrefix.size())};
    return std::nullopt;
}

}  // namespace kilnworks::viewer
