#pragma once
// The resolved, per-frame form of a recipe's animations for one built scene. The recipe stays
// as read; this is built from it once (per loaded recipe) and drives the frames:
//   - each track's property name resolved to an action (and, for materials, the property name
//     and component), each target id to its node;
//   - keys searched by binary search when the track's keys are in ascending time (checked
//     here, once), by the stored-order rule otherwise, so results never change;
//   - the glass face state after every prefix of the markers precomputed;
//   - clips resolved to their animation once per clip.
// Applying a resolved animation allocates nothing, logs nothing and builds no text unless a
// track names a property that no action handles (that warning is part of the result).
//
// The cache is keyed by the scene (the controller's binding table) and the animation. It holds
// what it was built from and checks, cheaply, on every use that it still matches: a different
// list of animations, targets, bindings, glass renderers or keys (a MergeFrom after the load,
// a rebuilt scene) drops the entry, that call takes the literal path, and the next call
// rebuilds. An animation it does not know (made after it was built) takes the literal path.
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

class CompiledAnimation {
public:
    using RecipeAnimation = kilnworks::recipe::datatypes::RecipeAnimation;
    using Keyframe = RecipeAnimation::Keyframe;

    // The per-frame part of a track, kept small so that a frame walks few cache lines; the
    // names and the owning references are in the lists beside it.
    struct Track {
        const RecipeAnimation::PropertyTrack* source = nullptr;  // owned by m_trackSources
        const Keyframe* keys = nullptr;  // the source's keys as they were when built
        std::uint32_t keyCount = 0;
        mutable std::uint32_t searchHint = 0;    // where the last search ended (sorted keys)
        mutable std::uint32_t searchAdvance = 0; // how far it moved on from the one before
        std::uint32_t index = 0;               // into m_trackNames and m_materialProperties
        PropertyAction action = PropertyAction::Unhandled;
        std::uint8_t component = 0;
        bool sorted = true;
    };

    struct Target {
        std::shared_ptr<RecipeAnimation::TargetObject> source;
        const void* propertiesData = nullptr;  // the source's track list as built
        std::size_t propertiesCount = 0;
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

    CompiledAnimation(std::shared_ptr<RecipeAnimation> in_animation, const RecipeSceneBindingTable& in_scene);

    const std::shared_ptr<RecipeAnimation>& Animation() const { return m_animation; }
    // False once the animation's target or marker lists are no longer those it was built from.
    bool Matches() const;

    // ApplyPoseAtTime through the resolved form. False (nothing applied) when a list no
    // longer matches; then the caller takes the literal path. A track whose keys changed is
    // sampled from its current keys by the stored-order rule, and in_outStale is set.
    bool ApplyPoseAtTime(float in_currentTime, bool in_animReversed, RecipeSceneController& in_sceneController,
                         bool& out_stale) const;

    std::size_t TrackCount() const { return m_tracks.size(); }
    std::size_t SortedTrackCount() const;

private:
    void ApplyGlassFaces(std::int32_t in_timeMs, RecipeSceneController& in_sceneController) const;

    std::shared_ptr<RecipeAnimation> m_animation;
    const void* m_targetsData = nullptr;
    std::size_t m_targetsCount = 0;
    const void* m_markersData = nullptr;
    std::size_t m_markersCount = 0;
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

class CompiledAnimationCache {
public:
    using RecipeAnimation = kilnworks::recipe::datatypes::RecipeAnimation;
    using RAnimationClip = kilnworks::recipe::datatypes::RAnimationClip;

    // Resolves every animation of the controller's recipe against its scene, replacing what
    // was built for that scene before. Entries of scenes that no longer exist are dropped.
    static void Build(const RecipeSceneController& in_sceneController);
    // Drops what was built for the controller's scene (a clean-up, a re-initialisation).
    static void Drop(const RecipeSceneController& in_sceneController);
    static void DropAll();
    static bool IsBuilt(const RecipeSceneController& in_sceneController);

    // The resolved form of the animation for the controller's scene, building the scene's
    // entry on first use; none for an animation the entry does not know or an entry that no
    // longer matches its recipe and scene (it is dropped then, and rebuilt on the next call).
    static const CompiledAnimation* Find(RecipeSceneController& in_sceneController,
                                         const RecipeAnimation* in_animation);
    // The resolved form of the clip's animation (Recipe::GetAnimation of its name, resolved
    // once per clip); none when the recipe has no such animation (the caller then reports it)
    // or the entry does not know it.
    static const CompiledAnimation* FindForClip(RecipeSceneController& in_sceneController,
                                                const std::shared_ptr<RAnimationClip>& in_clip);
    // Marks the controller's entry to be rebuilt on its next use.
    static void MarkStale(const RecipeSceneController& in_sceneController);

    struct Entry;  // defined with the cache's code

private:
    static Entry* FindEntry(RecipeSceneController& in_sceneController, bool in_buildWhenMissing);
};

}  // namespace kilnworks::viewer
