#pragma once
// glTF animation samplers -> recipe keyframe tracks, one per axis.
//
// The recipe's curve blends, under an ease, a line along the out-tangent of one key with a line
// along the in-tangent of the next; with both tangents equal to the segment's slope the two
// lines coincide and the segment is exactly linear. So:
// - LINEAR translation and scale keep the file's keys, with slope tangents;
// - STEP keys keep the file's keys with infinite tangents (stepped segments);
// - CUBICSPLINE is evaluated and resampled at 60 keys per second (linear in between);
// - rotations are quaternions: sampled (slerp, step or cubic) at 60 keys per second and at the
//   file's own keys, converted to the engine frame, turned into Euler angles (degrees,
//   R = Ry * Rx * Rz) and unwrapped so that no key jumps by 360 degrees from the one before.
//   Keys that the line through their neighbours reproduces within 0.02 degrees are then
//   dropped. A STEP rotation keeps the file's keys exactly.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "recipe/RecipeAnimation.h"

namespace glimpse::importer {

struct SampledChannel {
    std::vector<float> times;
    std::vector<float> values;  // per key: components (x3 for CUBICSPLINE: in-tangent, value, out-tangent)
    std::string interpolation;  // "LINEAR", "STEP", "CUBICSPLINE"
    int components = 3;

    // Empty when usable; otherwise what is wrong (times not ascending, counts that do not fit).
    std::string Check() const;
    // The channel's value at a time (glTF frame; a rotation is normalised).
    std::vector<double> Sample(double in_time) const;
};

struct AxisTrack {
    std::string axis;  // "x", "y", "z"
    std::vector<kilnworks::recipe::datatypes::RecipeAnimation::Keyframe> keys;
};

constexpr int kResampleKeysPerSecond = 60;

std::int32_t ToMillis(float in_seconds);

// position.* (with Z negated when in_negateZ) or scale.* tracks.
std::vector<AxisTrack> VectorTracks(const SampledChannel& in_channel, bool in_negateZ);
// rotationEuler.* tracks in the engine frame.
std::vector<AxisTrack> RotationTracks(const SampledChannel& in_channel);

// Euler angles (degrees; Z, then X, then Y) of a unit quaternion (x, y, z, w) in the engine frame,
// the solution nearest to in_previous (each angle may leave [0, 360)).
std::array<double, 3> EulerNearest(const std::array<double, 4>& in_q, const std::array<double, 3>* in_previous);

}  // namespace glimpse::importer
