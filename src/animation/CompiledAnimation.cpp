/*
 * Turns a recipe's animations into a form that can be posed cheaply each frame. Property names are
 * resolved once, when CompiledAnimationCache builds its CompiledAnimation objects, into an action,
 * a component and a material property name; posing then only samples keys and applies the values.
 * The tracks of all the cached animations share one numbering of search hints, so Prepare must
 * have sized the caller's PoseSearchContext before ApplyPoseAtTime can use it. The hints only
 * choose where a key search starts and never change its result. Glass faces follow from states
 * computed per marker at build time, so a pose depends on the time and not on earlier poses.
 */
#include "animation/CompiledAnimation.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <span>

#include "animation/AnimationCurves.h"
#include "animation/GlassFaceMarkers.h"
#include "animation/RecipeAnimator.h"
#include "common/MathExtensions.h"
#include "common/TimingExtensions.h"
#include "platform/core/Log.h"
#include "platform/core/Node.h"
#include "platform/io/TextCase.h"
#include "platform/render/Light.h"
#include "platform/render/Material.h"
#include "viewer/RecipeGlassMultiPanelRenderer.h"
#include "viewer/RecipeSceneBindingTable.h"
#include "viewer/RecipeSceneController.h"

namespace kilnworks::viewer {

using kilnworks::common::AnimationCurves;
using kilnworks::common::extensions::MathExtensions;
using kilnworks::common::extensions::TimingExtensions;
using kilnworks::recipe::datatypes::AnimMarker;
using kilnworks::recipe::datatypes::RecipeAnimation;

namespace {

constexpr std::string_view kMaterialPrefix = "material.";

// Any index above 2 selects alpha, so the reference returned is valid for every input.
float& Channel(vela::Color& c, std::uint8_t in_component) {
    switch (in_component) {
        case 0: return c.r;
        case 1: return c.g;
        case 2: return c.b;
        default: return c.a;
    }
}

float& Component(vela::Vector4& v, std::uint8_t in_component) {
    switch (in_component) {
        case 0: return v.x;
        case 1: return v.y;
        case 2: return v.z;
        default: return v.w;
    }
}

// Differences of int32 times as the two's-complement arithmetic of the recipe's times gives
// them, without the undefined behaviour of a signed overflow.
std::int32_t WrappingSub(std::int32_t a, std::int32_t b) {
    // Unsigned subtraction wraps modulo 2^32, and the cast brings the result back to signed:
    // -2147483648 minus 1 gives 2147483647.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

}  // namespace

// Maps a property name to what it changes. The materialProperty returned is a view into in_name,
// so the caller must keep that text alive for as long as it uses the result. Matching is exact and
// case-sensitive; a name outside both forms comes back as the default ResolvedProperty.
ResolvedProperty ResolvePropertyName(std::string_view in_name) {
    ResolvedProperty out;
    if (in_name.starts_with(kMaterialPrefix)) {
        // "material._Tint.g" leaves the rest "_Tint.g", the base "_Tint" and the last letter g, so
        // it becomes MaterialColor, component 1. The size test below keeps size() - 2 from
        // wrapping around on a rest shorter than two characters.
        const std::string_view rest = in_name.substr(kMaterialPrefix.size());
        // The suffix ".x" (or ".r") names a component; the property is the rest without it.
        const std::string_view base = rest.size() >= 2 ? rest.substr(0, rest.size() - 2) : std::string_view();
        // back() on an empty view is undefined, so the bare name "material." takes '\0' here and
        // ends up as a MaterialFloat with an empty name.
        const char last = rest.empty() ? '\0' : rest.back();
        switch (last) {
            case 'x': return {PropertyAction::MaterialVector, 0, base};
            case 'y': return {PropertyAction::MaterialVector, 1, base};
            case 'z': return {PropertyAction::MaterialVector, 2, base};
            case 'w': return {PropertyAction::MaterialVector, 3, base};
            case 'r': return {PropertyAction::MaterialColor, 0, base};
            case 'g': return {PropertyAction::MaterialColor, 1, base};
            case 'b': return {PropertyAction::MaterialColor, 2, base};
            case 'a': return {PropertyAction::MaterialColor, 3, base};
            // With no component letter at the end, the whole rest is the name: "material._Cutoff"
            // sets the float "_Cutoff".
            default: return {PropertyAction::MaterialFloat, 0, rest};
        }
    }
    struct Row {
        std::string_view name;
        PropertyAction action;
        std::uint8_t component;
    };
    // Position, scale and rotation have one action per axis and leave the component at 0; only the
    // m_Color rows use it to pick a channel.
    static constexpr Row kTable[] = {
        {"position.x", PropertyAction::PositionX, 0},      {"position.y", PropertyAction::PositionY, 0},
        {"position.z", PropertyAction::PositionZ, 0},      {"scale.x", PropertyAction::ScaleX, 0},
        {"scale.y", PropertyAction::ScaleY, 0},            {"scale.z", PropertyAction::ScaleZ, 0},
        {"rotationEuler.x", PropertyAction::RotationX, 0}, {"rotationEuler.y", PropertyAction::RotationY, 0},
        {"rotationEuler.z", PropertyAction::RotationZ, 0}, {"m_Color.r", PropertyAction::MainColor, 0},
        {"m_Color.g", PropertyAction::MainColor, 1},       {"m_Color.b", PropertyAction::MainColor, 2},
        {"m_Color.a", PropertyAction::MainColor, 3},       {"m_Intensity", PropertyAction::LightIntensity, 0},
        {"m_Range", PropertyAction::LightRange, 0},        {"m_IsActive", PropertyAction::Active, 0},
        {"m_Enabled", PropertyAction::Active, 0},
    };
    for (const Row& row : kTable)
        if (row.name == in_name) return {row.action, row.component, {}};
    return out;
}

// Applies one sampled value to the node, except for rotation: the angle is only stored in
// inout_rotation and flagged, and the caller must write the three axes together once all tracks
// are done. in_propertyName serves only the warning for unhandled properties.
void ApplyResolvedProperty(vela::Node& in_node, const ResolvedProperty& in_property, float in_value,
                           std::string_view in_propertyName, vela::Vector3& inout_rotation,
                           bool& inout_hasBeenRotated) {
    const std::uint8_t component = in_property.component;
    switch (in_property.action) {
        case PropertyAction::PositionX: RecipeAnimator::SetLocalPositionX(in_node, in_value); return;
        case PropertyAction::PositionY: RecipeAnimator::SetLocalPositionY(in_node, in_value); return;
        case PropertyAction::PositionZ: RecipeAnimator::SetLocalPositionZ(in_node, in_value); return;
        case PropertyAction::ScaleX: RecipeAnimator::SetLocalScaleX(in_node, in_value); return;
        case PropertyAction::ScaleY: RecipeAnimator::SetLocalScaleY(in_node, in_value); return;
        case PropertyAction::ScaleZ: RecipeAnimator::SetLocalScaleZ(in_node, in_value); return;
        case PropertyAction::RotationX:
            inout_rotation.x = in_value;
            inout_hasBeenRotated = true;
            return;
        case PropertyAction::RotationY:
            inout_rotation.y = in_value;
            inout_hasBeenRotated = true;
            return;
        case PropertyAction::RotationZ:
            inout_rotation.z = in_value;
            inout_hasBeenRotated = true;
            return;
        case PropertyAction::MainColor:
            // The callback changes a single channel, so tracks for r, g and b can run one after
            // another without overwriting each other's part.
            RecipeAnimator::SetColor(in_node, [&](vela::Color& c) { Channel(c, component) = in_value; });
            return;
        case PropertyAction::LightIntensity:
            RecipeAnimator::SetLightProperty(in_node, [&](vela::Light& l) { l.SetIntensity(in_value); });
            return;
        case PropertyAction::LightRange:
            RecipeAnimator::SetLightProperty(in_node, [&](vela::Light& l) { l.SetRange(in_value); });
            return;
        // Anything but exactly zero activates the node, so a curve blending from 0 to 1 switches
        // it on as soon as the value leaves 0.
        case PropertyAction::Active: in_node.SetActive(in_value != 0.0f); return;
        case PropertyAction::MaterialVector:
            RecipeAnimator::SetMaterialVectorProperty(in_node, in_property.materialProperty,
                                                      [&](vela::Vector4& v) { Component(v, component) = in_value; });
            return;
        case PropertyAction::MaterialColor:
            RecipeAnimator::SetMaterialColorProperty(in_node, in_property.materialProperty,
                                                     [&](vela::Color& c) { Channel(c, component) = in_value; });
            return;
        case PropertyAction::MaterialFloat: {
            const std::string_view name = in_property.materialProperty;
            RecipeAnimator::SetMaterialProperty(in_node, [&](vela::Material& m) { m.SetFloat(name, in_value); });
            return;
        }
        case PropertyAction::Unhandled:
            // Logged on every call, so an unhandled track that has keys warns again at each pose.
            vela::Debug::LogWarningFormat("Unhandled Animated property: {0} [{1}]", in_propertyName, in_node.Name());
            return;
    }
}

// ---- CompiledAnimation ------------------------------------------------------------------

CompiledAnimation::CompiledAnimation(std::shared_ptr<RecipeAnimation> in_animation,
                                     const RecipeSceneBindingTable& in_scene, std::size_t in_firstHint)
    : m_animation(std::move(in_animation)), m_firstHint(in_firstHint) {
    // The animation must not be null, since it is dereferenced at once. The parameter has been
    // moved from by now, so only m_animation may be used.
    const RecipeAnimation& animation = *m_animation;

    if (animation.targetObjects) {
        for (const auto& targetObject : *animation.targetObjects) {
            if (!targetObject) continue;
            Target target;
            target.source = targetObject;
            const auto binding = in_scene.FindRecipeObjectBinding(targetObject->id);
            // Without a binding the target keeps an empty node: its tracks are still compiled and
            // take up hint slots, but ApplyPoseAtTime skips it.
            if (binding) target.node = binding->sceneNode;
            // A target's tracks lie side by side in m_tracks, from firstTrack on for trackCount
            // entries, so nothing may be pushed there for another target before this one's count
            // is taken.
            target.firstTrack = static_cast<std::uint32_t>(m_tracks.size());
            if (targetObject->properties) {
                for (const auto& property : *targetObject->properties) {
                    if (!property) continue;
                    Track track;
                    track.source = property.get();
                    // One index serves m_tracks, m_trackSources, m_trackNames,
                    // m_materialProperties and the animation's hints. Each of the four lists must
                    // therefore grow by exactly one entry per property, also when the property has
                    // no keys.
                    track.index = static_cast<std::uint32_t>(m_trackSources.size());
                    m_trackSources.push_back(property);
                    // The name is resolved from the stored string and not from the value_or
                    // temporary, which is gone after this statement while the resolved view is
                    // still needed.
                    const std::string& name = m_trackNames.emplace_back(property->name.value_or(""));
                    const ResolvedProperty resolved = ResolvePropertyName(name);
                    track.action = resolved.action;
                    track.component = resolved.component;
                    m_materialProperties.emplace_back(resolved.materialProperty);
                    if (property->keyframes) {
                        // The order is checked only once. If key times are edited later so that
                        // they no longer ascend, the binary search would return wrong keys for
                        // this track.
                        track.sorted = AnimationCurves::AreKeyframesSorted(*property->keyframes);
                        // These two fields only steer the prefetch; the sampling itself goes
                        // through track.source.
                        track.prefetchKeys = property->keyframes->data();
                        track.prefetchCount = static_cast<std::uint32_t>(property->keyframes->size());
                    }
                    m_tracks.push_back(track);
                }
            }
            target.trackCount = static_cast<std::uint32_t>(m_tracks.size()) - target.firstTrack;
            m_targets.push_back(std::move(target));
        }
    }

    // Glass face state after each prefix of the markers, as the stored-order walk leaves it.
    GlassState state;
    // The entry for no markers passed. m_glassStates thus has one entry more than m_markerTimes,
    // and entry k is the state after the first k markers.
    m_glassStates.push_back(state);
    // Gives each distinct face id one index into m_faceIds, adding the id the first time it is
    // seen.
    auto faceIndex = [&](std::string_view in_id) {
        for (std::size_t i = 0; i < m_faceIds.size(); ++i)
            if (m_faceIds[i] == in_id) return static_cast<std::int32_t>(i);
        m_faceIds.emplace_back(in_id);
        return static_cast<std::int32_t>(m_faceIds.size() - 1);
    };
    if (animation.markers) {
        for (const auto& marker : *animation.markers) {
            // A missing marker never stops the walk (it has no time to compare).
            const std::int32_t time = marker ? marker->TimeMs : std::numeric_limits<std::int32_t>::min();
            // A missing marker after a timed one also counts as out of order, because its time is
            // the smallest int32. The lookup then falls back to the stored-order walk, which
            // passes it at any time.
            if (!m_markerTimes.empty() && time < m_markerTimes.back()) m_markersSorted = false;
            m_markerTimes.push_back(time);
            if (marker && marker->Value) {
                if (const auto glass = ReadGlassFaceMarker(*marker->Value)) {
                    const std::int32_t id = faceIndex(glass->faceId);
                    // SetFace makes both faces the same, so there is nothing to blend. Any other
                    // kind starts from the target so far: SetFace A followed by a transition to B
                    // gives previous A, target B.
                    if (glass->kind == GlassFaceMarkerKind::SetFace)
                        state = {true, id, id, marker->TimeMs};
                    else
                        state = {true, state.targetFace, id, marker->TimeMs};
                }
            }
            // Pushed for missing and non-glass markers too, repeating the last state, to keep the
            // index in step with m_markerTimes.
            m_glassStates.push_back(state);
        }
    }
}

// Counts the tracks that have keys and are sampled by the fast search; empty tracks are left out
// even though they count as sorted.
std::size_t CompiledAnimation::SortedTrackCount() const {
    return static_cast<std::size_t>(std::count_if(m_tracks.begin(), m_tracks.end(), [](const Track& t) {
        return t.sorted && t.source->keyframes && !t.source->keyframes->empty();
    }));
}

// Poses each bound node at the given time, target by target, then sets the glass faces.
// inout_context may be null; each sorted track's search then starts at its first key and finds the
// same key with more steps.
void CompiledAnimation::ApplyPoseAtTime(float in_currentTime, bool in_animReversed,
                                        RecipeSceneController& in_sceneController,
                                        PoseSearchContext* inout_context) const {
    const RecipeAnimation& animation = *m_animation;
    // With a length of 2 s, a current time of 0.5 s reversed samples the curves at 1.5 s; the
    // markers are read at that same mirrored time.
    const float t = in_animReversed ? animation.lengthSeconds() - in_currentTime : in_currentTime;
    const std::int32_t tMs = TimingExtensions::ToMillis(t);

    // This animation's part of the caller's hints; none when the caller keeps none.
    PoseSearchContext::Hint* hints = nullptr;
    // The hints are used only if the context covers this whole animation: a first hint of 10 with
    // 5 tracks needs at least 15 entries. This keeps an unprepared context from being read out of
    // bounds.
    if (inout_context && m_firstHint + m_tracks.size() <= inout_context->m_hints.size())
        hints = inout_context->m_hints.data() + m_firstHint;

    // The keys a frame reads lie near where the previous frame's search ended; asking for the
    // keys of a few targets ahead overlaps their memory latency with the work on this one.
    // The tracks are read through the records they were built from (which this form keeps
    // alive), so that the keys are always the records' own.
    constexpr std::size_t kPrefetchAhead = 8;
    const std::size_t targetCount = m_targets.size();
    for (std::size_t targetIndex = 0; targetIndex < targetCount; ++targetIndex) {
        if (hints && targetIndex + kPrefetchAhead < targetCount) {
            const Target& ahead = m_targets[targetIndex + kPrefetchAhead];
            const Track* a = m_tracks.data() + ahead.firstTrack;
            for (const Track* e = a + ahead.trackCount; a != e; ++a) {
                if (!a->sorted || a->prefetchCount == 0) continue;
                // Where the search will look first: the predicted key and the one before.
                const Keyframe* keys = a->prefetchKeys;
                const std::size_t last = a->prefetchCount - 1;
                const PoseSearchContext::Hint& hint = hints[a->index];
                // The target ahead has not been searched yet in this pose, so its hint still holds
                // the previous one's result: at 7 with advance 1 asks for key 8, capped at the
                // last key.
                const std::size_t guess = std::min(std::size_t{hint.at} + hint.advance, last);
                __builtin_prefetch(keys + guess);
                __builtin_prefetch(keys + (guess > 0 ? guess - 1 : 0));
                __builtin_prefetch(keys + std::min(guess + 1, last));
            }
        }
        const Target& target = m_targets[targetIndex];
        vela::Node* node = target.node.Get();
        // A skipped target leaves its hints as they were, which does no harm, as a stale hint only
        // lengthens the next search.
        if (!node) continue;
        // The angles of the axes without a track are read only when a rotation is written
        // (the tracks before the write do not change the node's rotation).
        vela::Vector3 rotation{};
        bool hasBeenRotated = false;
        const Track* track = m_tracks.data() + target.firstTrack;
        const Track* end = track + target.trackCount;
        unsigned rotatedAxes = 0;
        for (; track != end; ++track) {
            const auto& keyframes = track->source->keyframes;
            // Needed before sampling: EvaluateAtKey reads the last key when none is at or after
            // the time, which is undefined on an empty list.
            if (!keyframes || keyframes->empty()) continue;
            const std::span<const Keyframe> span{keyframes->data(), keyframes->size()};
            float value;
            if (track->sorted) {
                std::size_t found;
                if (hints) {
                    PoseSearchContext::Hint& hint = hints[track->index];
                    // If the last search ended at key 5 after moving by 1, this one tries key 6
                    // first. The sum may run past the end; the search caps it.
                    found = AnimationCurves::LowerBoundFromGuess(span, tMs, std::size_t{hint.at} + hint.advance);
                    // When time went backwards, as on a loop or in reverse, the advance is set to
                    // 0, because the unsigned difference would wrap to a huge number.
                    hint.advance = found > hint.at ? static_cast<std::uint32_t>(found) - hint.at : 0;
                    hint.at = static_cast<std::uint32_t>(found);
                } else {
                    found = AnimationCurves::LowerBoundFromGuess(span, tMs, 0);
                }
                value = AnimationCurves::EvaluateAtKey(span, found, t);
            } else {
                value = AnimationCurves::SampleKeyframes(span, t, tMs);
            }
            // Rotation is handled here instead of in ApplyResolvedProperty so that the axes with a
            // track can be recorded in rotatedAxes. The continue statements move on to the next
            // track, not just out of the switch.
            switch (track->action) {
                case PropertyAction::RotationX:
                    rotation.x = value;
                    rotatedAxes |= 1u;
                    hasBeenRotated = true;
                    continue;
                case PropertyAction::RotationY:
                    rotation.y = value;
                    rotatedAxes |= 2u;
                    hasBeenRotated = true;
                    continue;
                case PropertyAction::RotationZ:
                    rotation.z = value;
                    rotatedAxes |= 4u;
                    hasBeenRotated = true;
                    continue;
                default: break;
            }
            ApplyResolvedProperty(*node, {track->action, track->component, m_materialProperties[track->index]}, value,
                                  m_trackNames[track->index], rotation, hasBeenRotated);
        }
        if (hasBeenRotated) {
            // With a track for y alone the mask is 2, so x and z are taken from the node and keep
            // their angles; without this they would be reset to 0. With all three axes animated
            // the mask is 7 and the read is saved.
            if (rotatedAxes != 7u) {
                const vela::Vector3 current = node->LocalEulerAngles();
                if (!(rotatedAxes & 1u)) rotation.x = current.x;
                if (!(rotatedAxes & 2u)) rotation.y = current.y;
                if (!(rotatedAxes & 4u)) rotation.z = current.z;
            }
            node->SetLocalEulerAngles(rotation);
        }
    }
    ApplyGlassFaces(tMs, in_sceneController);
}

// Finds the state left by the markers passed so far and hands every glass renderer the two faces
// and the blend between them.
void CompiledAnimation::ApplyGlassFaces(std::int32_t in_timeMs, RecipeSceneController& in_sceneController) const {
    std::size_t walked;
    if (m_markersSorted) {
        // upper_bound counts a marker exactly at the time as passed: for times 0, 500, 500, 900 at
        // 500 it gives 3, so the later of the two equal markers decides.
        walked = static_cast<std::size_t>(std::upper_bound(m_markerTimes.begin(), m_markerTimes.end(), in_timeMs) -
                                          m_markerTimes.begin());
    } else {
        // Stops at the first marker later than the time, even if earlier ones follow: for 0, 900,
        // 500 at 600 only the first is passed.
        walked = 0;
        while (walked < m_markerTimes.size() && m_markerTimes[walked] <= in_timeMs) ++walked;
    }
    const GlassState& state = m_glassStates[walked];
    if (!state.hasGlassMarker) return;
    std::int32_t previous = state.previousFace;
    float lerpAlpha = 1.0f;
    // A transition with no face before it has nothing to blend from, so the target stands in for
    // both faces and alpha stays 1.
    if (previous < 0) {
        previous = state.targetFace;
    } else if (m_faceIds[static_cast<std::size_t>(previous)] != m_faceIds[static_cast<std::size_t>(state.targetFace)]) {
        // The blend lasts 0.35 s from the marker: 70 ms after it alpha is 0.2, and from 350 ms on
        // it stays at 1.
        lerpAlpha = MathExtensions::Clamp(
            TimingExtensions::ToSeconds(WrappingSub(in_timeMs, state.markerTimeMs)) / 0.35f, 0.0f, 1.0f);
    }
    const auto* renderers = in_sceneController.GetAllGlassRenderers();
    if (!renderers) return;
    const std::string& previousId = m_faceIds[static_cast<std::size_t>(previous)];
    const std::string& targetId = m_faceIds[static_cast<std::size_t>(state.targetFace)];
    for (const auto& renderer : *renderers)
        if (auto* glass = renderer.Get()) glass->SetFaceTransitions(previousId, targetId, lerpAlpha);
}

// ---- CompiledAnimationCache ---------------------------------------------------------------

namespace {
// Gives each cache in the process its own number, starting at 1. Relaxed order is enough, since
// only uniqueness matters and no other data is published through the counter.
std::uint64_t NextBuildId() {
    static std::atomic<std::uint64_t> s_next{1};
    return s_next.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

CompiledAnimationCache::CompiledAnimationCache(const Recipe& in_recipe, const RecipeSceneBindingTable& in_scene)
    : m_buildId(NextBuildId()) {
    if (!in_recipe.animations) return;
    for (const auto& animation : *in_recipe.animations) {
        // An animation listed twice is compiled once, so both entries share one set of tracks and
        // hints.
        if (!animation || m_byAnimation.contains(animation.get())) continue;
        // The running total is the new animation's first hint slot: after one with 3 tracks, the
        // next starts at slot 3. The total must be raised only after this call, or the slots would
        // be shifted.
        m_animations.push_back(std::make_unique<CompiledAnimation>(animation, in_scene, m_trackCount));
        m_trackCount += m_animations.back()->TrackCount();
        // The map holds plain pointers to objects owned by m_animations; they stay valid when that
        // vector grows, because only the unique_ptrs move.
        m_byAnimation.emplace(animation.get(), m_animations.back().get());
    }
}

// Looks up by the identity of the animation object, not by its name; null or an animation that was
// not in the recipe gives null.
const CompiledAnimation* CompiledAnimationCache::Find(const RecipeAnimation* in_animation) const {
    if (!in_animation) return nullptr;
    const auto found = m_byAnimation.find(in_animation);
    return found != m_byAnimation.end() ? found->second : nullptr;
}

// A linear search in recipe order, so the first of several animations with an equal name wins. The
// result belongs to the cache and must not outlive it.
const CompiledAnimation* CompiledAnimationCache::FindByName(const std::optional<std::string>& in_animationName) const {
    for (const auto& compiled : m_animations)
        if (vela::EqualsIgnoringCase(compiled->Animation()->name, in_animationName))
            return compiled.get();
    return nullptr;
}

// Makes the context fit this cache, resetting all hints if they came from another build or have
// the wrong count. When nothing has changed it returns at once and keeps the hints, so it can be
// called before every pose.
void CompiledAnimationCache::Prepare(PoseSearchContext& inout_context) const {
    if (inout_context.m_build == m_buildId && inout_context.m_hints.size() == m_trackCount) return;
    inout_context.m_hints.assign(m_trackCount, PoseSearchContext::Hint{});
    inout_context.m_build = m_buildId;
}

}  // namespace kilnworks::viewer
