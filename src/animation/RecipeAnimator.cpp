/*
 * Turns a time into a scene state. A sequence time is first mapped through a clip to an animation
 * time, that time is wrapped by the animation's wrap mode, and the result is applied to nodes,
 * materials, lights and glass faces. All pose entry points end in ApplyPoseAtTimeImpl, which uses
 * the controller's resolved form when it has one for the animation and otherwise walks the
 * recipe's own tracks and markers. Nothing is remembered here between calls: clock, direction and
 * search context belong to the caller.
 */
#include "animation/RecipeAnimator.h"

#include <cmath>
#include <span>

#include "animation/AnimationCurves.h"
#include "animation/CompiledAnimation.h"
#include "animation/GlassFaceMarkers.h"
#include "common/MathExtensions.h"
#include "common/TimingExtensions.h"
#include "platform/core/Log.h"
#include "platform/core/Node.h"
#include "platform/render/Light.h"
#include "platform/render/Material.h"
#include "platform/render/MeshRenderer.h"
#include "recipe/Recipe.h"
#include "viewer/RecipeGlassMultiPanelRenderer.h"
#include "viewer/RecipeSceneBindingTable.h"
#include "viewer/RecipeSceneController.h"

namespace kilnworks::viewer {

using kilnworks::common::AnimationCurves;
using kilnworks::common::extensions::MathExtensions;
using kilnworks::common::extensions::TimingExtensions;
using kilnworks::recipe::datatypes::RAnimationClip;
using kilnworks::recipe::datatypes::RecipeAnimationWrapMode;

namespace {

// Signed overflow is undefined in C++, so the arithmetic is done unsigned and wraps: the lowest
// 32-bit value minus 1 gives the highest.
std::int32_t WrappingSub(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
std::int32_t WrappingAdd(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// Wraps taken one subtraction at a time. Past this many (or when a subtraction no longer
// changes the time, as for a huge or infinite time) the rest is taken in one step, so that a
// wild time cannot stall the frame.
constexpr int kMaxStepwiseWraps = 1 << 16;

// Repeats "subtract in_maxTime" while the time is at or past it; returns the number of wraps
// (for the jump, the parity is what matters to ping-pong and one callback stands for it).
std::uint64_t SubtractWhilePast(float in_maxTime, float& inout_currentTime, const std::function<void()>* in_onWrap) {
    // Needs in_maxTime above zero; the loop and ping-pong callers deal with other lengths before
    // they get here.
    std::uint64_t wraps = 0;
    while (inout_currentTime >= in_maxTime) {
        const float next = inout_currentTime - in_maxTime;
        // The second test catches a time too large for the subtraction to register: at 1e10
        // neighbouring floats lie 1024 apart, so taking off 1 changes nothing and the loop would
        // not end. Written as a negation, it also catches a NaN result.
        if (wraps >= kMaxStepwiseWraps || !(next < inout_currentTime)) {
            // An infinite time has no remainder, so it restarts at 0 and counts as one wrap, which
            // flips ping-pong.
            if (!std::isfinite(inout_currentTime)) {
                inout_currentTime = 0.0f;
                ++wraps;
            } else {
                // The quotient has to be taken before fmod overwrites the time. Only its parity is
                // kept: with 7 left and a length of 2 it is 3, so the time becomes 1 and one wrap
                // is added; an even quotient adds two.
                const double quotient = std::floor(static_cast<double>(inout_currentTime) / in_maxTime);
                inout_currentTime = std::fmod(inout_currentTime, in_maxTime);
                wraps += static_cast<std::uint64_t>(std::fmod(quotient, 2.0) != 0.0 ? 1 : 2);
            }
            if (in_onWrap && *in_onWrap) (*in_onWrap)();
            break;
        }
        inout_currentTime = next;
        ++wraps;
        if (in_onWrap && *in_onWrap) (*in_onWrap)();
    }
    return wraps;
}

}  // namespace

// ---- time wrapping ----------------------------------------------------------------------

void RecipeAnimator::UpdateCurrentTimeWrapping(const RecipeAnimation* in_animation, float& inout_currentTime,
                                               bool& inout_animReversed,
                                               const OnAnimationFinishedDelegate& in_onAnimationFinished,
                                               const OnAnimationLoopedDelegate& in_onAnimationLooped) {
    // A missing animation or negative time goes to 0 without a callback and without touching the
    // direction.
    if (!in_animation || inout_currentTime < 0.0f) {
        inout_currentTime = 0.0f;
        return;
    }
    const float maxTime = in_animation->lengthSeconds();
    // A time equal to the length already counts as past the end. With length 2 and time 2, Loop
    // gives 0, Once and ClampToEnd stay at 2, and a forward PingPong gives 0 with the direction
    // flipped, which samples at 2 again.
    if (inout_currentTime < maxTime) return;
    switch (in_animation->wrapMode) {
        case RecipeAnimationWrapMode::Loop:
            UpdateCurrentTimeWrapping_Loop(maxTime, inout_currentTime, in_onAnimationLooped);
            return;
        case RecipeAnimationWrapMode::PingPong:
            UpdateCurrentTimeWrapping_PingPing(maxTime, inout_currentTime, inout_animReversed);
            return;
        case RecipeAnimationWrapMode::ClampToEnd:
            UpdateCurrentTimeWrapping_ClampToEnd(maxTime, inout_currentTime);
            return;
        case RecipeAnimationWrapMode::Once:
        // A value that matches no case is played as Once.
        default:
            UpdateCurrentTimeWrapping_Once(maxTime, inout_currentTime, in_onAnimationFinished);
            return;
    }
}

void RecipeAnimator::UpdateCurrentTimeWrapping_Once(float in_maxTime, float& inout_currentTime,
                                                    const OnAnimationFinishedDelegate& in_onAnimationFinished) {
    if (inout_currentTime < in_maxTime) return;
    inout_currentTime = in_maxTime <= 0.0f ? 0.0f : in_maxTime;
    // Reported on every call that finds the time at or past the end. The player hears it once per
    // start only because its callback stops further updates.
    if (in_onAnimationFinished) in_onAnimationFinished();
}

void RecipeAnimator::UpdateCurrentTimeWrapping_Loop(float in_maxTime, float& inout_currentTime,
                                                    const OnAnimationLoopedDelegate& in_onAnimationLooped) {
    if (inout_currentTime < in_maxTime) return;
    // Subtracting a zero length would never bring the time below it, and fmod by zero is NaN. Such
    // an animation stays at 0 and reports one loop per call.
    if (in_maxTime <= 0.0f) {
        inout_currentTime = 0.0f;
        if (in_onAnimationLooped) in_onAnimationLooped();
        return;
    }
    SubtractWhilePast(in_maxTime, inout_currentTime, &in_onAnimationLooped);
}

void RecipeAnimator::UpdateCurrentTimeWrapping_PingPing(float in_maxTime, float& inout_currentTime,
                                                        bool& inout_animReversed) {
    if (inout_currentTime < in_maxTime) return;
    if (in_maxTime <= 0.0f) {
        inout_currentTime = 0.0f;
        return;
    }
    // Each wrap turns the direction round, so only an odd number changes it. Length 2, time 7:
    // three subtractions leave 1 and flip the direction, so a run that was forward now samples at
    // 2 - 1 = 1.
    if (SubtractWhilePast(in_maxTime, inout_currentTime, nullptr) % 2 == 1) inout_animReversed = !inout_animReversed;
}

// Holds the end like Once but reports nothing, so a player in this mode goes on playing and is
// clamped again at each update.
void RecipeAnimator::UpdateCurrentTimeWrapping_ClampToEnd(float in_maxTime, float& inout_currentTime) {
    if (inout_currentTime < in_maxTime) return;
    inout_currentTime = in_maxTime <= 0.0f ? 0.0f : in_maxTime;
}

// ---- poses ------------------------------------------------------------------------------

void RecipeAnimator::ApplySequence(const RSequence* in_sequence, float in_timeSeconds,
                                   RecipeSceneController* in_sceneController, PoseSearchContext* inout_context) {
    ApplySequenceImpl(in_sequence, in_timeSeconds, in_sceneController, true, inout_context);
}

// Passes no search context, because the path through the recipe's own tracks has no use for one.
void RecipeAnimator::ApplySequenceLiteral(const RSequence* in_sequence, float in_timeSeconds,
                                          RecipeSceneController* in_sceneController) {
    ApplySequenceImpl(in_sequence, in_timeSeconds, in_sceneController, false, nullptr);
}

// Picks the clip for the time, then maps the position within its TimeSpan linearly onto its
// SubSpan of the animation. For a TimeSpan from 1000 of length 2000 and a SubSpan from 500 of
// length 1000, a time of 2 s is halfway (alpha 0.5) and gives animation time 1 s.
void RecipeAnimator::ApplySequenceImpl(const RSequence* in_sequence, float in_timeSeconds,
                                       RecipeSceneController* in_sceneController, bool in_allowCompiled,
                                       PoseSearchContext* inout_context) {
    if (!in_sequence) return;
    const std::int32_t tMs = TimingExtensions::ToMillis(in_timeSeconds);
    const auto& clips = in_sequence->Clips;
    if (clips.empty()) return;

    // The clip before the first one that starts after the time (the first clip when that is
    // the first; the last when none starts after it).
    std::size_t index = 0;
    while (index < clips.size() && !(clips[index] && clips[index]->TimeSpan.Start > tMs)) ++index;
    // With starts at 0, 1000 and 2000 and a time of 1500, the search stops at index 2 and clip 1
    // is taken. A null clip does not stop the search but can still be the one taken, hence the
    // check that follows.
    const std::shared_ptr<RAnimationClip>& clip =
        index == clips.size() ? clips.back() : clips[index == 0 ? 0 : index - 1];
    if (!clip || !in_sceneController) return;

    const CompiledAnimationCache* cache = in_allowCompiled ? in_sceneController->CompiledAnimations() : nullptr;
    // A hit supplies both the animation and its resolved form; the form is handed on so that it
    // need not be looked up again by pointer.
    const CompiledAnimation* compiled = cache ? cache->FindByName(clip->AnimationName) : nullptr;
    const RecipeAnimation* animation = compiled ? compiled->Animation().get() : nullptr;
    // Owns the animation found through the recipe until the pose is applied, since animation
    // itself is only a raw pointer.
    std::shared_ptr<RecipeAnimation> found;
    if (!animation) {
        if (in_sceneController->Recipe()) found = in_sceneController->Recipe()->GetAnimation(clip->AnimationName);
        animation = found.get();
    }
    // Nothing is cached about a failed lookup, so an unknown name logs this on each call.
    if (!animation) {
        vela::Debug::LogErrorFormat("Failed to find animation {0}. Specified by clip {1}.",
                                    clip->AnimationName.value_or(""), clip->Name.value_or(""));
        return;
    }

    float animationTime;
    // A clip without length would divide by zero below; it shows the start of its SubSpan instead.
    if (clip->TimeSpan.Length <= 0) {
        animationTime = TimingExtensions::ToSeconds(clip->SubSpan.Start);
    } else {
        // The clamp holds the first pose for a time before the clip's start and the last pose for
        // one after its end, such as in a gap before the next clip.
        const float alpha = MathExtensions::Clamp(TimingExtensions::ToSeconds(WrappingSub(tMs, clip->TimeSpan.Start)) /
                                                      TimingExtensions::ToSeconds(clip->TimeSpan.Length),
                                                  0.0f, 1.0f);
        animationTime = AnimationCurves::InterpolateLinear(
            TimingExtensions::ToSeconds(clip->SubSpan.Start),
            TimingExtensions::ToSeconds(WrappingAdd(clip->SubSpan.Start, clip->SubSpan.Length)), alpha);
    }
    // The mapped time still goes through the animation's own wrap mode, so a SubSpan that runs
    // past the animation's end loops, turns back or stops as that mode says.
    ApplyCurrentPoseImpl(animationTime, in_sceneController, animation, compiled, in_allowCompiled, inout_context);
}

void RecipeAnimator::ApplyCurrentPose(float in_currentTime, RecipeSceneController* in_sceneController,
                                      const RecipeAnimation* in_animation, PoseSearchContext* inout_context) {
    ApplyCurrentPoseImpl(in_currentTime, in_sceneController, in_animation, nullptr, true, inout_context);
}

void RecipeAnimator::ApplyCurrentPoseImpl(float in_currentTime, RecipeSceneController* in_sceneController,
                                          const RecipeAnimation* in_animation, const CompiledAnimation* in_compiled,
                                          bool in_allowCompiled, PoseSearchContext* inout_context) {
    // The direction starts forward on each call, so the time must be the total elapsed time, not
    // one already wrapped. Ping-pong with length 2 and time 2.5 wraps to 0.5 reversed, which is
    // the pose at 1.5. The caller's own clock is not changed, as the time is a copy.
    bool reversed = false;
    UpdateCurrentTimeWrapping(in_animation, in_currentTime, reversed);
    ApplyPoseAtTimeImpl(in_currentTime, reversed, in_sceneController, in_animation, in_compiled, in_allowCompiled,
                        inout_context);
}

// Does no wrapping: it expects a time already wrapped and the direction that goes with it, as
// GlimpseAnimationPlayer keeps them.
void RecipeAnimator::ApplyPoseAtTime(float in_currentTime, bool in_animReversed,
                                     RecipeSceneController* in_sceneController, const RecipeAnimation* in_animation,
                                     PoseSearchContext* inout_context) {
    ApplyPoseAtTimeImpl(in_currentTime, in_animReversed, in_sceneController, in_animation, nullptr, true,
                        inout_context);
}

void RecipeAnimator::ApplyPoseAtTimeLiteral(float in_currentTime, bool in_animReversed,
                                            RecipeSceneController* in_sceneController,
                                            const RecipeAnimation* in_animation) {
    ApplyPoseAtTimeImpl(in_currentTime, in_animReversed, in_sceneController, in_animation, nullptr, false, nullptr);
}

void RecipeAnimator::ApplyPoseAtTimeImpl(float in_currentTime, bool in_animReversed,
                                         RecipeSceneController* in_sceneController,
                                         const RecipeAnimation* in_animation, const CompiledAnimation* in_compiled,
                                         bool in_allowCompiled, PoseSearchContext* inout_context) {
    // The HasScene check is what lets the code below use Scene() without testing it again.
    if (!in_sceneController || !in_animation || !in_sceneController->HasScene()) return;

    if (in_allowCompiled) {
        const CompiledAnimationCache* cache = in_sceneController->CompiledAnimations();
        const CompiledAnimation* compiled = in_compiled ? in_compiled : cache ? cache->Find(in_animation) : nullptr;
        // The resolved form is used only if it was built from this very animation object; with any
        // other, the recipe's own tracks are walked below.
        if (compiled && cache && compiled->Animation().get() == in_animation) {
            // Has to come before sampling: hints are stored by track index, and those of another
            // build would belong to other tracks.
            if (inout_context) cache->Prepare(*inout_context);
            compiled->ApplyPoseAtTime(in_currentTime, in_animReversed, *in_sceneController, inout_context);
            return;
        }
    }

    // On the way back the time counts from the end. Keys and glass markers both use this mirrored
    // time, so markers already passed drop out again as it falls.
    const float t = in_animReversed ? in_animation->lengthSeconds() - in_currentTime : in_currentTime;
    const std::int32_t tMs = TimingExtensions::ToMillis(t);
    if (in_animation->targetObjects) {
        for (const auto& targetObject : *in_animation->targetObjects)
            if (targetObject) ApplyTargetLiteral(*targetObject, t, tMs, in_sceneController);
    }
    ApplyGlassFaces(*in_animation, tMs, *in_sceneController);
}

// Rotation tracks only fill in a local vector, which is written to the node once after all tracks
// have run. It starts from the node's current angles, so an axis without a track keeps its value.
void RecipeAnimator::ApplyTargetLiteral(const RecipeAnimation::TargetObject& in_targetObject, float in_t,
                                        std::int32_t in_tMs, RecipeSceneController* in_sceneController) {
    // A target without a binding still runs through its tracks but changes nothing, because
    // ApplyPropertyValue finds no binding for the same id either.
    const auto binding = in_sceneController->Scene()->FindRecipeObjectBinding(in_targetObject.id);
    const vela::Ref<vela::Node> nodeRef = binding ? binding->sceneNode : vela::Ref<vela::Node>();
    vela::Vector3 rotation{};
    if (vela::Node* node = nodeRef.Get()) rotation = node->LocalEulerAngles();
    bool hasBeenRotated = false;
    if (in_targetObject.properties) {
        for (const auto& property : *in_targetObject.properties) {
            // A track without keys has no value to give, so its property is left as it is rather
            // than set to 0.
            if (!property || !property->keyframes || property->keyframes->empty()) continue;
            const float value = AnimationCurves::SampleKeyframes(*property->keyframes, in_t, in_tMs);
            ApplyPropertyValue(in_targetObject, *property, value, in_sceneController, rotation, hasBeenRotated);
        }
    }
    if (hasBeenRotated) {
        if (vela::Node* node = nodeRef.Get()) node->SetLocalEulerAngles(rotation);
    }
}

// Replays the markers from the first one on each call, so the faces depend only on the time and a
// jump backwards needs no reset.
void RecipeAnimator::ApplyGlassFaces(const RecipeAnimation& in_animation, std::int32_t in_timeMs,
                                     RecipeSceneController& in_sceneController) {
    if (!in_animation.markers) return;
    std::optional<std::string_view> previousFaceId;
    std::optional<std::string_view> targetFaceId;
    const kilnworks::recipe::datatypes::AnimMarker* remembered = nullptr;
    for (const auto& marker : *in_animation.markers) {
        if (!marker) continue;
        // Relies on the stored order: the first marker later than the time ends the walk, even if
        // an earlier time follows it in the list.
        if (marker->TimeMs > in_timeMs) break;
        if (!marker->Value) continue;
        const auto glass = ReadGlassFaceMarker(*marker->Value);
        if (!glass) continue;
        if (glass->kind == GlassFaceMarkerKind::SetFace) {
            // Making both ids equal rules out a fade, so the face shows at full strength at once.
            previousFaceId = targetFaceId = glass->faceId;
        } else {
            // The face shown so far becomes the one to fade from. This must happen before
            // targetFaceId is overwritten, or both ids would name the new face.
            previousFaceId = targetFaceId;
            targetFaceId = glass->faceId;
        }
        // The latest glass marker reached; its time is where the fade starts.
        remembered = marker.get();
    }
    // Before the first glass marker the renderers keep whatever faces they have.
    if (!remembered) return;
    float lerpAlpha = 1.0f;
    // When the first glass marker is a transition there is nothing to fade from, so its face is
    // used on both sides with alpha 1.
    if (!previousFaceId) {
        previousFaceId = targetFaceId;
    } else if (*previousFaceId != *targetFaceId) {
        // The fade lasts 0.35 s from the marker. With a face set at 0 and a transition at 1000 ms,
        // a time of 1175 ms gives 0.175 / 0.35 = 0.5, and from 1350 ms on alpha stays at 1.
        lerpAlpha = MathExtensions::Clamp(
            TimingExtensions::ToSeconds(WrappingSub(in_timeMs, remembered->TimeMs)) / 0.35f, 0.0f, 1.0f);
    }
    const auto* renderers = in_sceneController.GetAllGlassRenderers();
    if (!renderers) return;
    for (const auto& renderer : *renderers)
        if (auto* glass = renderer.Get()) glass->SetFaceTransitions(*previousFaceId, *targetFaceId, lerpAlpha);
}

// Looks up the binding and resolves the property name anew for each value. A rotation only reaches
// inout_rotation here; the caller has to write it to the node, as ApplyTargetLiteral does after
// its last track.
void RecipeAnimator::ApplyPropertyValue(const RecipeAnimation::TargetObject& in_targetObject,
                                        const RecipeAnimation::PropertyTrack& in_property, float in_value,
                                        RecipeSceneController* in_sceneController, vela::Vector3& inout_rotation,
                                        bool& inout_hasBeenRotated) {
    if (!in_sceneController || !in_sceneController->HasScene()) return;
    const auto binding = in_sceneController->Scene()->FindRecipeObjectBinding(in_targetObject.id);
    if (!binding) return;
    vela::Node* node = binding->sceneNode.Get();
    if (!node) return;
    const std::string_view name = in_property.name ? std::string_view(*in_property.name) : std::string_view();
    ApplyResolvedProperty(*node, ResolvePropertyName(name), in_value, name, inout_rotation, inout_hasBeenRotated);
}

// ---- setters ----------------------------------------------------------------------------

void RecipeAnimator::SetLocalPositionX(vela::Node& in_node, float in_value) {
    // The node takes a whole vector, so this setter and the five after it read it, replace one
    // component and write it back. That way tracks for x and y of one node can run one after the
    // other without undoing each other.
    vela::Vector3 v = in_node.LocalPosition();
    v.x = in_value;
    in_node.SetLocalPosition(v);
}
void RecipeAnimator::SetLocalPositionY(vela::Node& in_node, float in_value) {
    vela::Vector3 v = in_node.LocalPosition();
    v.y = in_value;
    in_node.SetLocalPosition(v);
}
void RecipeAnimator::SetLocalPositionZ(vela::Node& in_node, float in_value) {
    vela::Vector3 v = in_node.LocalPosition();
    v.z = in_value;
    in_node.SetLocalPosition(v);
}
void RecipeAnimator::SetLocalScaleX(vela::Node& in_node, float in_value) {
    vela::Vector3 v = in_node.LocalScale();
    v.x = in_value;
    in_node.SetLocalScale(v);
}
void RecipeAnimator::SetLocalScaleY(vela::Node& in_node, float in_value) {
    vela::Vector3 v = in_node.LocalScale();
    v.y = in_value;
    in_node.SetLocalScale(v);
}
void RecipeAnimator::SetLocalScaleZ(vela::Node& in_node, float in_value) {
    vela::Vector3 v = in_node.LocalScale();
    v.z = in_value;
    in_node.SetLocalScale(v);
}

// On success out_materials points at the renderer's own list, not a copy, so use it at once and do
// not keep it. Without a renderer it is null and the result is false.
bool RecipeAnimator::FindMaterials(vela::Node& in_node,
                                   const std::vector<std::shared_ptr<vela::Material>>*& out_materials) {
    out_materials = nullptr;
    vela::Ref<vela::Renderer> renderer = in_node.GetComponent<vela::Renderer>();
    if (!renderer) return false;
    out_materials = &renderer->Materials();
    return true;
}

bool RecipeAnimator::SetMaterialProperty(vela::Node& in_node, MaterialModifier in_modifier) {
    const std::vector<std::shared_ptr<vela::Material>>* materials = nullptr;
    if (!FindMaterials(in_node, materials)) return false;
    for (const auto& material : *materials)
        if (material) in_modifier(*material);
    // True means that the node has a renderer, even if its list is empty or holds only null
    // entries. SetColor bases its choice between materials and light on this.
    return true;
}

void RecipeAnimator::SetMaterialVectorProperty(vela::Node& in_node, std::string_view in_matPropertyName,
                                               Vector4Modifier in_modifier) {
    SetMaterialProperty(in_node, [&](vela::Material& in_material) {
        // Materials without the property are passed over, so on a node with several materials only
        // those that have it change.
        if (!in_material.HasProperty(in_matPropertyName)) return;
        vela::Vector4 v = in_material.GetVector(in_matPropertyName);
        // The modifier gets the current value and may change a single component; the others are
        // written back as they were read.
        in_modifier(v);
        in_material.SetVector(in_matPropertyName, v);
    });
}

void RecipeAnimator::SetMaterialColorProperty(vela::Node& in_node, std::string_view in_matPropertyName,
                                              ColorModifier in_modifier) {
    SetMaterialProperty(in_node, [&](vela::Material& in_material) {
        if (!in_material.HasProperty(in_matPropertyName)) return;
        vela::Color c = in_material.GetColor(in_matPropertyName);
        in_modifier(c);
        in_material.SetColor(in_matPropertyName, c);
    });
}

// Colours the materials if the node has a renderer and turns to the light only if it has none, so
// a node with both keeps its light colour. False means that it has neither.
bool RecipeAnimator::SetColor(vela::Node& in_node, ColorModifier in_modifier) {
    const bool onMaterials = SetMaterialProperty(in_node, [&](vela::Material& in_material) {
        vela::Color c = in_material.Color();
        in_modifier(c);
        in_material.SetColor(c);
    });
    if (onMaterials) return true;
    return SetLightProperty(in_node, [&](vela::Light& in_light) {
        vela::Color c = in_light.GetColor();
        in_modifier(c);
        in_light.SetColor(c);
    });
}

// The modifier runs only when the node has a light; the result tells the caller whether it did.
bool RecipeAnimator::SetLightProperty(vela::Node& in_node, LightModifier in_modifier) {
    vela::Ref<vela::Light> light = in_node.GetComponent<vela::Light>();
    if (!light) return false;
    in_modifier(*light);
    return true;
}

}  // namespace kilnworks::viewer
