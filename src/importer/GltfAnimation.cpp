#include "importer/GltfAnimation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "common/TimingExtensions.h"

namespace glimpse::importer {

namespace {

using Keyframe = kilnworks::recipe::datatypes::RecipeAnimation::Keyframe;

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = 180.0 / kPi;
// Longest animation read (one hour): resampling at 60 keys per second stays bounded.
constexpr double kMaxSeconds = 3600;
// Resampled Euler keys that a straight line through their neighbours reproduces this closely
// (per axis) are dropped: a rotation stays within a few hundredths of a degree of the file's.
constexpr double kEulerToleranceDegrees = 0.02;

double Wrap(double in_angle, double in_near) {
    return in_angle + 360.0 * std::round((in_near - in_angle) / 360.0);
}

// Drops the keys that the straight line between their kept neighbours reproduces within
// in_tolerance (greedy, in time order), and a track whose keys are all equal keeps one key.
std::vector<Keyframe> Reduce(const std::vector<Keyframe>& in_keys, double in_tolerance) {
    if (in_keys.size() <= 2) return in_keys;
    bool constant = true;
    for (const Keyframe& k : in_keys) constant = constant && std::abs(k.value - in_keys.front().value) <= in_tolerance;
    if (constant) return {in_keys.front()};
    // The line from the anchor to a key j fits every key between them when its slope lies in each
    // of their tolerance bands, seen from the anchor: one pass keeps the intersection of those.
    std::vector<Keyframe> out{in_keys.front()};
    std::size_t anchor = 0;
    double lo = -std::numeric_limits<double>::infinity(), hi = std::numeric_limits<double>::infinity();
    for (std::size_t j = anchor + 1; j < in_keys.size(); ++j) {
        const Keyframe& a = in_keys[anchor];
        const double dt = in_keys[j].timeMillis - a.timeMillis;
        const double slope = (static_cast<double>(in_keys[j].value) - a.value) / dt;
        if (j > anchor + 1 && (slope < lo || slope > hi)) {
            // Key j - 1 is needed: it becomes the anchor, and j is looked at again from there.
            anchor = j - 1;
            out.push_back(in_keys[anchor]);
            lo = -std::numeric_limits<double>::infinity();
            hi = std::numeric_limits<double>::infinity();
            --j;
            continue;
        }
        lo = std::max(lo, (static_cast<double>(in_keys[j].value) - in_tolerance - a.value) / dt);
        hi = std::min(hi, (static_cast<double>(in_keys[j].value) + in_tolerance - a.value) / dt);
    }
    out.push_back(in_keys.back());
    return out;
}

// Linear keys through (times, values) with slope tangents; keys that fall on one millisecond
// keep the last value. With a tolerance, keys the line through their neighbours reproduces are
// dropped first.
std::vector<Keyframe> LinearKeys(const std::vector<std::int32_t>& in_ms, const std::vector<double>& in_values,
                                 double in_tolerance = -1) {
    std::vector<Keyframe> keys;
    for (std::size_t i = 0; i < in_ms.size(); ++i) {
        if (!keys.empty() && keys.back().timeMillis == in_ms[i]) {
            keys.back().value = static_cast<float>(in_values[i]);
            continue;
        }
        Keyframe k;
        k.timeMillis = in_ms[i];
        k.value = static_cast<float>(in_values[i]);
        keys.push_back(k);
    }
    if (in_tolerance >= 0) keys = Reduce(keys, in_tolerance);
    for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
        const double dt = (keys[i + 1].timeMillis - keys[i].timeMillis) / 1000.0;
        const float slope = static_cast<float>((static_cast<double>(keys[i + 1].value) - keys[i].value) / dt);
        keys[i].outTangent = slope;
        keys[i + 1].inTangent = slope;
    }
    return keys;
}

std::vector<Keyframe> StepKeys(const std::vector<std::int32_t>& in_ms, const std::vector<double>& in_values) {
    std::vector<Keyframe> keys = LinearKeys(in_ms, in_values);
    for (Keyframe& k : keys) k.inTangent = k.outTangent = std::numeric_limits<float>::infinity();
    return keys;
}

// The times to sample at: the file's keys and a 60-per-second grid between the first and the last.
std::vector<double> SampleTimes(const SampledChannel& in_channel) {
    std::vector<double> times;
    if (in_channel.times.empty()) return times;
    const double first = in_channel.times.front(), last = in_channel.times.back();
    for (float t : in_channel.times) times.push_back(t);
    const double step = 1.0 / kResampleKeysPerSecond;
    const long long n = static_cast<long long>(std::floor((last - first) / step));
    for (long long i = 1; i <= n; ++i) times.push_back(first + static_cast<double>(i) * step);
    std::sort(times.begin(), times.end());
    return times;
}

std::array<double, 4> Normalize(std::array<double, 4> q) {
    const double len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (!(len > 1e-12) || !std::isfinite(len)) return {0, 0, 0, 1};
    for (double& c : q) c /= len;
    return q;
}

}  // namespace

std::int32_t ToMillis(float in_seconds) { return kilnworks::common::extensions::TimingExtensions::ToMillis(in_seconds); }

std::string SampledChannel::Check() const {
    const std::size_t n = times.size();
    if (n == 0) return "the input has no keys";
    const std::size_t per = interpolation == "CUBICSPLINE" ? 3 : 1;
    if (values.size() != n * per * static_cast<std::size_t>(components))
        return "the output count does not fit the input count";
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(times[i]) || times[i] < 0 || times[i] > kMaxSeconds) return "a key time is negative, too large or not a number";
        if (i && times[i] < times[i - 1]) return "the key times are not ascending";
    }
    for (float v : values)
        if (!std::isfinite(v)) return "an output value is not a number";
    if (interpolation != "LINEAR" && interpolation != "STEP" && interpolation != "CUBICSPLINE")
        return "unknown interpolation '" + interpolation + "'";
    return {};
}

std::vector<double> SampledChannel::Sample(double in_time) const {
    const std::size_t c = static_cast<std::size_t>(components);
    const bool cubic = interpolation == "CUBICSPLINE";
    auto value = [&](std::size_t k, std::size_t j) -> double {
        return cubic ? values[(k * 3 + 1) * c + j] : values[k * c + j];
    };
    std::vector<double> out(c);
    const std::size_t n = times.size();
    std::size_t k = 0;
    if (in_time <= times.front()) {
        for (std::size_t j = 0; j < c; ++j) out[j] = value(0, j);
    } else if (in_time >= times.back()) {
        for (std::size_t j = 0; j < c; ++j) out[j] = value(n - 1, j);
    } else {
        k = static_cast<std::size_t>(std::upper_bound(times.begin(), times.end(), static_cast<float>(in_time)) - times.begin()) - 1;
        const double t0 = times[k], t1 = times[k + 1];
        const double dt = t1 - t0;
        const double u = dt > 0 ? (in_time - t0) / dt : 0;
        if (interpolation == "STEP" || dt <= 0) {
            for (std::size_t j = 0; j < c; ++j) out[j] = value(k, j);
        } else if (cubic) {
            const double u2 = u * u, u3 = u2 * u;
            const double h00 = 2 * u3 - 3 * u2 + 1, h10 = u3 - 2 * u2 + u, h01 = -2 * u3 + 3 * u2, h11 = u3 - u2;
            for (std::size_t j = 0; j < c; ++j) {
                const double p0 = value(k, j), p1 = value(k + 1, j);
                const double m0 = values[(k * 3 + 2) * c + j] * dt;      // out-tangent of key k
                const double m1 = values[((k + 1) * 3 + 0) * c + j] * dt;  // in-tangent of key k + 1
                out[j] = h00 * p0 + h10 * m0 + h01 * p1 + h11 * m1;
            }
        } else if (c == 4) {
            // Spherical interpolation along the shorter arc.
            std::array<double, 4> a{value(k, 0), value(k, 1), value(k, 2), value(k, 3)};
            std::array<double, 4> b{value(k + 1, 0), value(k + 1, 1), value(k + 1, 2), value(k + 1, 3)};
            a = Normalize(a);
            b = Normalize(b);
            double d = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
            if (d < 0) {
                for (double& x : b) x = -x;
                d = -d;
            }
            double wa, wb;
            if (d > 0.9995) {
                wa = 1 - u;
                wb = u;
            } else {
                const double theta = std::acos(std::min(d, 1.0));
                wa = std::sin((1 - u) * theta) / std::sin(theta);
                wb = std::sin(u * theta) / std::sin(theta);
            }
            for (std::size_t j = 0; j < 4; ++j) out[j] = wa * a[j] + wb * b[j];
        } else {
            for (std::size_t j = 0; j < c; ++j) out[j] = value(k, j) + (value(k + 1, j) - value(k, j)) * u;
        }
    }
    if (c == 4) {
        const std::array<double, 4> q = Normalize({out[0], out[1], out[2], out[3]});
        out.assign(q.begin(), q.end());
    }
    return out;
}

std::array<double, 3> EulerNearest(const std::array<double, 4>& in_q, const std::array<double, 3>* in_previous) {
    const double x = in_q[0], y = in_q[1], z = in_q[2], w = in_q[3];
    // Elements of R = Ry * Rx * Rz (row, column).
    const double m02 = 2 * (x * z + w * y);
    const double m10 = 2 * (x * y + w * z);
    const double m11 = 1 - 2 * (x * x + z * z);
    const double m12 = 2 * (y * z - w * x);
    const double m22 = 1 - 2 * (x * x + y * y);
    const double m00 = 1 - 2 * (y * y + z * z);
    const double m20 = 2 * (x * z - w * y);
    const double cx = std::sqrt(m10 * m10 + m11 * m11);
    double ax = std::atan2(-m12, cx) * kDeg, ay, az;
    if (cx > 1e-6) {
        ay = std::atan2(m02, m22) * kDeg;
        az = std::atan2(m10, m11) * kDeg;
    } else {
        // At a pole only y - z (or y + z) is defined: the whole turn goes into y.
        az = 0;
        ay = std::atan2(-m20, m00) * kDeg;
    }
    std::array<double, 3> a{ax, ay, az};
    if (!in_previous) return a;
    // The same rotation: (x, y, z) and (180 - x, y + 180, z + 180); each axis modulo 360.
    std::array<double, 3> b{180 - ax, ay + 180, az + 180};
    const std::array<double, 3>& p = *in_previous;
    for (int i = 0; i < 3; ++i) {
        a[i] = Wrap(a[i], p[i]);
        b[i] = Wrap(b[i], p[i]);
    }
    double da = 0, db = 0;
    for (int i = 0; i < 3; ++i) {
        da += std::abs(a[i] - p[i]);
        db += std::abs(b[i] - p[i]);
    }
    return db < da ? b : a;
}

std::vector<AxisTrack> VectorTracks(const SampledChannel& in_channel, bool in_negateZ) {
    std::vector<AxisTrack> tracks{{"x", {}}, {"y", {}}, {"z", {}}};
    std::vector<double> times;
    if (in_channel.interpolation == "CUBICSPLINE") times = SampleTimes(in_channel);
    else times.assign(in_channel.times.begin(), in_channel.times.end());
    std::vector<std::int32_t> ms;
    for (double t : times) ms.push_back(ToMillis(static_cast<float>(t)));
    for (int axis = 0; axis < 3; ++axis) {
        std::vector<double> values;
        for (std::size_t i = 0; i < times.size(); ++i) {
            double v;
            if (in_channel.interpolation == "CUBICSPLINE") v = in_channel.Sample(times[i])[static_cast<std::size_t>(axis)];
            else v = in_channel.values[i * 3 + static_cast<std::size_t>(axis)];
            values.push_back(axis == 2 && in_negateZ ? -v : v);
        }
        // Linear keys are kept as the file has them; resampled cubic ones are reduced.
        const bool cubic = in_channel.interpolation == "CUBICSPLINE";
        tracks[static_cast<std::size_t>(axis)].keys =
            in_channel.interpolation == "STEP" ? StepKeys(ms, values) : LinearKeys(ms, values, cubic ? 1e-5 : -1);
    }
    return tracks;
}

std::vector<AxisTrack> RotationTracks(const SampledChannel& in_channel) {
    const bool step = in_channel.interpolation == "STEP";
    std::vector<double> times;
    if (step) times.assign(in_channel.times.begin(), in_channel.times.end());
    else times = SampleTimes(in_channel);
    // Samples are taken at the millisecond the key lands on, so the key is exact there.
    std::vector<std::int32_t> ms;
    std::vector<std::array<double, 3>> euler;
    for (double t : times) {
        const std::int32_t m = ToMillis(static_cast<float>(t));
        const double at = step ? t : m / 1000.0;
        std::vector<double> q = in_channel.Sample(at);
        // Engine frame: (-x, -y, z, w).
        const std::array<double, 4> e{-q[0], -q[1], q[2], q[3]};
        euler.push_back(EulerNearest(e, euler.empty() ? nullptr : &euler.back()));
        ms.push_back(m);
    }
    std::vector<AxisTrack> tracks{{"x", {}}, {"y", {}}, {"z", {}}};
    for (std::size_t axis = 0; axis < 3; ++axis) {
        std::vector<double> values;
        for (const auto& e : euler) values.push_back(e[axis]);
        tracks[axis].keys = step ? StepKeys(ms, values) : LinearKeys(ms, values, kEulerToleranceDegrees);
    }
    return tracks;
}

}  // namespace glimpse::importer
