#pragma once
// The resolved, per-frame form of a recipe's animations for one built scene. The recipe stays
// as read; this is built from it once, with the load, and drives the frames:
//   - each track's property name resolved to an action (and, for materials, the property name
//     and component), each target id to its node;
//   - keys searched by binary search when the track's keys are in ascending time (checked
//     here, once), by the stored-order rule otherwise, so results never change;
//   - the glass face state after every prefix of the markers precomputed.
// Applying a resolved animation allocates nothing, logs nothing and builds no text unless a
// track names a property that no action handles (that warning is part of the result).
//
// The scene controller owns it (RecipeSceneController::BuildCompiledAnimations): it lives as
// long as the scene, and whatever changes the recipe after the load does so through the
// controller, which rebuilds it. It therefore never checks on use whether the recipe changed.
// An animation it does not know (made after the build) takes the literal path.
//
// Where the key searches ended (the "hints" the next frame starts from) is no part of it: each
// caller that samples keeps its own PoseSearchContext, so that callers never share state.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/core/Math.h"
#include "platform/core/Ref.h"
#include "recipe/RAnimationClip.h"
#include "recipe/Recipe.h"
#include "recipe/RecipeAnimation.h"

namespace vela {
class Node;
}

namespace kilnworks::viewer {

class RecipeSceneController;
class RecipeSceneBindingTable;
class PoseSearchContext;

// What a track's property name does to its node.
enum class PropertyAction : std::uint8_t {
    PositionX,
    PositionY,
    PositionZ,
    ScaleX,
    ScaleY,
    ScaleZ,
    RotationX,
    RotationY,
    RotationZ,
    MainColor,       // component: channel r g b a = 0..3
    LightIntensity,
    LightRange,
    Active,
    MaterialVector,  // component: x y z w = 0..3; materialProperty: the vector's name
    MaterialColor,   // component: r g b a = 0..3; materialProperty: the colour's name
    MaterialFloat,   // materialProperty: the float's name
    Unhandled,
};

struct ResolvedProperty {
    PropertyAction action = PropertyAction::Unhandled;
    std::uint8_t component = 0;
    std::string_view materialProperty;  // a view into the name that was resolved
};

// "material." names by their last character (x y z w: vector; r g b a: colour; else a float
// of the whole rest), other names by exact comparison with the table of transform, colour,
// light and active-state names.
ResolvedProperty ResolvePropertyName(std::string_view in_name);

// Writes one resolved value. Rotation actions only set a component of inout_rotation and
// inout_hasBeenRotated. in_propertyName is for the unhandled-property warning only.
void ApplyResolvedProperty(vela::Node& in_node, const ResolvedProperty& in_property, float in_value,
                           std::string_view in_propertyName, vela::Vector3& inout_rotation,
                           bool& inout_hasBeenRotated);

// Where one caller's key searches ended, per track of one resolved scene, and how far each
// moved on from the one before: at a steady frame rate the next search finds its key at the
// first or second look. The results never depend on it, only the speed does. A player, the
// debug clock and each tool keep their own, taken from the scene controller
// (RecipeSceneController::MakePoseSearchContext); a context made for an earlier build of the
// resolved form starts over the first time it is used with the new one.
class PoseSearchContext {
public:
    PoseSearchContext() = default;

private:
    friend class CompiledAnimation;
    friend class CompiledAnimationCache;
    struct Hint {
        std::uint32_t at = 0;       // the key the last search found
        std::uint32_t advance = 0;  // how far that was from the one before
    };
    std::uint64_t m_build = 0;  // CompiledAnimationCache::BuildId of the hints; 0: none
    std::vector<Hint> m_hints;
};

class CompiledAnimation {
public:
    using RecipeAnimation = kilnworks::recipe::datatypes::RecipeAnimation;
    using Keyframe = RecipeAnimation::Keyframe;

    // The per-frame part of a track, kept small so that a frame walks few cache lines; the
    // names and the owning references are in the lists beside it.
    struct Track {
        const RecipeAnimation::PropertyTrack* source = nullptr;  // owned by m_trackSources
        // Where the source's keys were at the build: only ever prefetched (which cannot fault),
        // never read; the samples read the keys through the source.
        const Keyframe* prefetchKeys = nullptr;
        std::uint32_t prefetchCount = 0;
        std::uint32_t index = 0;  // into m_trackNames, m_materialProperties and the hints
        PropertyAction action = PropertyAction::Unhandled;
        std::uint8_t component = 0;
        bool sorted = true;
    };

    struct Target {
        std::shared_ptr<RecipeAnimation::TargetObject> source;
        vela::Ref<vela::Node> node;  // none when the id has no binding or the binding no node
        std::uint32_t firstTrack = 0;
        std::uint32_t trackCount = 0;
    };

    // The glass face state once the markers before a point have been walked.
    struct GlassState {
        bool hasGlassMarker = false;
        std::int32_t previousFace = -1;  // index into m_faceIds; -1: none
        std::int32_t targetFace = -1;
        std::int32_t markerTimeMs = 0;   // the last glass marker's time
    };

    // in_firstHint: where this animation's tracks start in the hints of its cache.
    CompiledAnimation(std::shared_ptr<RecipeAnimation> in_animation, const RecipeSceneBindingTable& in_scene,
                      std::size_t in_firstHint = 0);

    const std::shared_ptr<RecipeAnimation>& Animation() const { return m_animation; }

    // ApplyPoseAtTime through the resolved form. The searches start where the context's last
    // ones ended and leave their ends there; without a context (or with one that has no room
    // for this animation's tracks) they start from the first key.
    void ApplyPoseAtTime(float in_currentTime, bool in_animReversed, RecipeSceneController& in_sceneController,
                         PoseSearchContext* inout_context) const;

    std::size_t TrackCount() const { return m_tracks.size(); }
    std::size_t SortedTrackCount() const;

private:
    void ApplyGlassFaces(std::int32_t in_timeMs, RecipeSceneController& in_sceneController) const;

    std::shared_ptr<RecipeAnimation> m_animation;
    std::size_t m_firstHint = 0;
    std::vector<Target> m_targets;
    std::vector<Track> m_tracks;
    std::vector<std::shared_ptr<RecipeAnimation::PropertyTrack>> m_trackSources;
    std::vector<std::string> m_trackNames;          // for the unhandled-property warning
    std::vector<std::string> m_materialProperties;  // resolved material property names
    // Markers: their times in stored order, whether ascending, and the glass state after each
    // prefix (m_glassStates[k]: after the first k markers).
    std::vector<std::int32_t> m_markerTimes;
    bool m_markersSorted = true;
    std::vector<GlassState> m_glassStates;
    std::vector<std::string> m_faceIds;
};

// The resolved form of every animation of one recipe against one scene. Owned by that
// scene's controller; built with the load and rebuilt by the controller when the recipe
// changes through it.
class CompiledAnimationCache {
public:
    using RecipeAnimation = kilnworks::recipe::datatypes::RecipeAnimation;
    using Recipe = kilnworks::recipe::Recipe;

    CompiledAnimationCache(const Recipe& in_recipe, const RecipeSceneBindingTable& in_scene);
    CompiledAnimationCache(const CompiledAnimationCache&) = delete;
    CompiledAnimationCache& operator=(const CompiledAnimationCache&) = delete;

    // The resolved form of the animation; none for one it does not know.
    const CompiledAnimation* Find(const RecipeAnimation* in_animation) const;
    // The resolved form of the first animation named so, letter case ignored (as
    // Recipe::GetAnimation finds it); none when no animation has the name.
    const CompiledAnimation* FindByName(const std::optional<std::string>& in_animationName) const;

    std::size_t AnimationCount() const { return m_animations.size(); }
    std::size_t TrackCount() const { return m_trackCount; }
    // Different for every cache made in the process, so that a search context can tell that
    // its hints were made for another one.
    std::uint64_t BuildId() const { return m_buildId; }

    // Prepares the context for this cache: its hints start over when they were made for
    // another (this allocates only then).
    void Prepare(PoseSearchContext& inout_context) const;

private:
    std::uint64_t m_buildId = 0;
    std::size_t m_trackCount = 0;
    std::vector<std::unique_ptr<CompiledAnimation>> m_animations;  // in the recipe's order
    std::unordered_map<const RecipeAnimation*, const CompiledAnimation*> m_byAnimation;
};

}  // namespace kilnworks::viewer
