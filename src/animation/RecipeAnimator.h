#pragma once
// Playing recipe animations into a built scene: keeping an animation's clock inside its length
// by its wrap mode, and applying a pose (a sequence at a time, or an animation at a time) to
// the nodes, lights, materials and glass panels the animation's targets are bound to.
//
// The operations keep no state. Applying a pose first looks for the resolved form of the
// animation in what the scene controller built with the load (CompiledAnimationCache: names
// resolved to actions and nodes, keys searched by binary search) and takes it when it is
// there; otherwise it follows the records literally. Both give the same scene. The caller's
// own PoseSearchContext (RecipeSceneController::MakePoseSearchContext), when it passes one,
// keeps where its searches ended, so that the next frame's start there.
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/core/Math.h"
#include "platform/core/Ref.h"
#include "recipe/RSequence.h"
#include "recipe/RecipeAnimation.h"

namespace vela {
class Node;
class Light;
class Material;
}  // namespace vela
namespace kilnworks::viewer {

class RecipeSceneController;
class CompiledAnimation;
class PoseSearchContext;

// A non-owning reference to a callable, for modifiers that are called while the caller's
// lambda is alive: unlike std::function it never allocates.
template <class Sig>
class FunctionRef;

template <class R, class... A>
class FunctionRef<R(A...)> {
public:
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, FunctionRef> &&
                                                std::is_invocable_r_v<R, F&, A...>>>
    FunctionRef(F&& in_callable)  // NOLINT: implicit on purpose, like std::function
        : m_object(const_cast<void*>(static_cast<const void*>(std::addressof(in_callable)))),
          m_call([](void* in_object, A... in_args) -> R {
              return (*static_cast<std::remove_reference_t<F>*>(in_object))(std::forward<A>(in_args)...);
          }) {}

    R operator()(A... in_args) const { return m_call(m_object, std::forward<A>(in_args)...); }

private:
    void* m_object;
    R (*m_call)(void*, A...);
};

class RecipeAnimator {
public:
    using RecipeAnimation = kilnworks::recipe::datatypes::RecipeAnimation;
    using RSequence = kilnworks::recipe::datatypes::RSequence;

    using OnAnimationFinishedDelegate = std::function<void()>;
    using OnAnimationLoopedDelegate = std::function<void()>;
    using ColorModifier = FunctionRef<void(vela::Color&)>;
    using Vector4Modifier = FunctionRef<void(vela::Vector4&)>;
    using LightModifier = FunctionRef<void(vela::Light&)>;
    using MaterialModifier = FunctionRef<void(vela::Material&)>;

    // ---- time wrapping (only the time and direction passed by reference change) ----

    static void UpdateCurrentTimeWrapping(const RecipeAnimation* in_animation, float& inout_currentTime,
                                          bool& inout_animReversed,
                                          const OnAnimationFinishedDelegate& in_onAnimationFinished = {},
                                          const OnAnimationLoopedDelegate& in_onAnimationLooped = {});
    static void UpdateCurrentTimeWrapping_Once(float in_maxTime, float& inout_currentTime,
                                               const OnAnimationFinishedDelegate& in_onAnimationFinished = {});
    static void UpdateCurrentTimeWrapping_Loop(float in_maxTime, float& inout_currentTime,
                                               const OnAnimationLoopedDelegate& in_onAnimationLooped = {});
    static void UpdateCurrentTimeWrapping_PingPing(float in_maxTime, float& inout_currentTime,
                                                   bool& inout_animReversed);
    static void UpdateCurrentTimeWrapping_ClampToEnd(float in_maxTime, float& inout_currentTime);

    // ---- poses ----

    // The clip covering the sequence time (the first before the first start, the last after
    // the last), its time mapped onto its animation, then ApplyCurrentPose.
    static void ApplySequence(const RSequence* in_sequence, float in_timeSeconds,
                              RecipeSceneController* in_sceneController, PoseSearchContext* inout_context = nullptr);
    static void ApplySequence(const std::shared_ptr<RSequence>& in_sequence, float in_timeSeconds,
                              const vela::Ref<RecipeSceneController>& in_sceneController,
                              PoseSearchContext* inout_context = nullptr) {
        ApplySequence(in_sequence.get(), in_timeSeconds, in_sceneController.Get(), inout_context);
    }
    // Wraps the animation time by the animation's wrap mode, then ApplyPoseAtTime.
    static void ApplyCurrentPose(float in_currentTime, RecipeSceneController* in_sceneController,
                                 const RecipeAnimation* in_animation, PoseSearchContext* inout_context = nullptr);
    static void ApplyCurrentPose(float in_currentTime, const vela::Ref<RecipeSceneController>& in_sceneController,
                                 const std::shared_ptr<RecipeAnimation>& in_animation,
                                 PoseSearchContext* inout_context = nullptr) {
        ApplyCurrentPose(in_currentTime, in_sceneController.Get(), in_animation.get(), inout_context);
    }
    // Samples every track at the (already wrapped) time and writes the values, then the
    // glass faces from the animation's markers.
    static void ApplyPoseAtTime(float in_currentTime, bool in_animReversed, RecipeSceneController* in_sceneController,
                                const RecipeAnimation* in_animation, PoseSearchContext* inout_context = nullptr);
    static void ApplyPoseAtTime(float in_currentTime, bool in_animReversed,
                                const vela::Ref<RecipeSceneController>& in_sceneController,
                                const std::shared_ptr<RecipeAnimation>& in_animation,
                                PoseSearchContext* inout_context = nullptr) {
        ApplyPoseAtTime(in_currentTime, in_animReversed, in_sceneController.Get(), in_animation.get(), inout_context);
    }

    // The same operations without the resolved forms: the records followed literally (the
    // reference the resolved path is checked and measured against).
    static void ApplySequenceLiteral(const RSequence* in_sequence, float in_timeSeconds,
                                     RecipeSceneController* in_sceneController);
    static void ApplyPoseAtTimeLiteral(float in_currentTime, bool in_animReversed,
                                       RecipeSceneController* in_sceneController, const RecipeAnimation* in_animation);

    // One sampled value of one track, written to the node bound to the target. Rotation tracks
    // only change inout_rotation (degrees) and set inout_hasBeenRotated; the caller writes it.
    static void ApplyPropertyValue(const RecipeAnimation::TargetObject& in_targetObject,
                                   const RecipeAnimation::PropertyTrack& in_property, float in_value,
                                   RecipeSceneController* in_sceneController, vela::Vector3& inout_rotation,
                                   bool& inout_hasBeenRotated);

    // ---- setters ----

    static void SetLocalPositionX(vela::Node& in_node, float in_value);
    static void SetLocalPositionY(vela::Node& in_node, float in_value);
    static void SetLocalPositionZ(vela::Node& in_node, float in_value);
    static void SetLocalScaleX(vela::Node& in_node, float in_value);
    static void SetLocalScaleY(vela::Node& in_node, float in_value);
    static void SetLocalScaleZ(vela::Node& in_node, float in_value);
    // The main colour of every material of the node's renderer; only when the node has no
    // renderer, the light's colour. False when it has neither.
    static bool SetColor(vela::Node& in_node, ColorModifier in_modifier);
    static bool SetLightProperty(vela::Node& in_node, LightModifier in_modifier);
    // Calls the modifier on each of the renderer's own materials; false without a renderer.
    static bool SetMaterialProperty(vela::Node& in_node, MaterialModifier in_modifier);
    // The renderer's own material instances (the list stays the renderer's); false and none
    // without a renderer.
    static bool FindMaterials(vela::Node& in_node, const std::vector<std::shared_ptr<vela::Material>>*& out_materials);
    // Read, modify and write the named vector (colour) of each material that has it.
    static void SetMaterialVectorProperty(vela::Node& in_node, std::string_view in_matPropertyName,
                                          Vector4Modifier in_modifier);
    static void SetMaterialColorProperty(vela::Node& in_node, std::string_view in_matPropertyName,
                                         ColorModifier in_modifier);

private:
    friend class CompiledAnimation;
    // in_allowCompiled false: the literal path; otherwise in_compiled, when given, is the
    // animation's resolved form, found by the caller.
    static void ApplySequenceImpl(const RSequence* in_sequence, float in_timeSeconds,
                                  RecipeSceneController* in_sceneController, bool in_allowCompiled,
                                  PoseSearchContext* inout_context);
    static void ApplyCurrentPoseImpl(float in_currentTime, RecipeSceneController* in_sceneController,
                                     const RecipeAnimation* in_animation, const CompiledAnimation* in_compiled,
                                     bool in_allowCompiled, PoseSearchContext* inout_context);
    static void ApplyPoseAtTimeImpl(float in_currentTime, bool in_animReversed,
                                    RecipeSceneController* in_sceneController, const RecipeAnimation* in_animation,
                                    const CompiledAnimation* in_compiled, bool in_allowCompiled,
                                    PoseSearchContext* inout_context);
    // One target's tracks at evaluation time t (tMs its whole milliseconds), as the records say.
    static void ApplyTargetLiteral(const RecipeAnimation::TargetObject& in_targetObject, float in_t,
                                   std::int32_t in_tMs, RecipeSceneController* in_sceneController);
    static void ApplyGlassFaces(const RecipeAnimation& in_animation, std::int32_t in_timeMs,
                                RecipeSceneController& in_sceneController);
};

}  // namespace kilnworks::viewer
