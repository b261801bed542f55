/*
 * Does the arithmetic for the engine's value types: vectors, colours, quaternions, 4x4 matrices
 * and boxes. Nothing is cached, so the functions can be called in any order. Degenerate input is
 * answered with a value rather than an error: a zero vector, the identity rotation or the all-zero
 * matrix, and the rotation builders test for the zero vector to choose their fallback. Quaternion
 * and matrix code share one convention, so the element formulas in Rotate, EulerAngles and
 * FromBasis have to change together.
 */
#include "platform/core/Math.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vela {

namespace {
// NaN fails both comparisons and comes back as NaN; everything else lands in [0, 1].
float Clamp01(float t) { return t < 0 ? 0.0f : (t > 1 ? 1.0f : t); }
// Compared with the length, not the squared length, and with a strict greater-than.
constexpr float kNormalizeEpsilon = 1e-5f;
}  // namespace

// ---- vectors -----------------------------------------------------------------------------

float Vector2::Magnitude() const { return std::sqrt(SqrMagnitude()); }
// The vela:: qualifier is needed: inside the class the plain name finds the member itself, which
// takes no argument. The same holds for the other members that share a name with a free function.
Vector2 Vector2::Normalized() const { return vela::Normalized(*this); }
float Vector3::Magnitude() const { return std::sqrt(SqrMagnitude()); }
Vector3 Vector3::Normalized() const { return vela::Normalized(*this); }
float Vector4::Magnitude() const { return std::sqrt(SqrMagnitude()); }
Vector4 Vector4::Normalized() const { return vela::Normalized(*this); }

Vector2 operator+(const Vector2& a, const Vector2& b) { return {a.x + b.x, a.y + b.y}; }
Vector2 operator-(const Vector2& a, const Vector2& b) { return {a.x - b.x, a.y - b.y}; }
Vector2 operator-(const Vector2& a) { return {-a.x, -a.y}; }
Vector2 operator*(const Vector2& a, float s) { return {a.x * s, a.y * s}; }
Vector2 operator*(float s, const Vector2& a) { return a * s; }
// A zero divisor is not checked here and gives infinities or NaN; Normalized tests the length
// before it divides.
Vector2 operator/(const Vector2& a, float s) { return {a.x / s, a.y / s}; }

Vector3 operator+(const Vector3& a, const Vector3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vector3 operator-(const Vector3& a, const Vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vector3 operator-(const Vector3& a) { return {-a.x, -a.y, -a.z}; }
Vector3 operator*(const Vector3& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
Vector3 operator*(float s, const Vector3& a) { return a * s; }
Vector3 operator/(const Vector3& a, float s) { return {a.x / s, a.y / s, a.z / s}; }
Vector3& operator+=(Vector3& a, const Vector3& b) { return a = a + b; }
Vector3& operator-=(Vector3& a, const Vector3& b) { return a = a - b; }
Vector3& operator*=(Vector3& a, float s) { return a = a * s; }

Vector4 operator+(const Vector4& a, const Vector4& b) { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
Vector4 operator-(const Vector4& a, const Vector4& b) { return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }
Vector4 operator-(const Vector4& a) { return {-a.x, -a.y, -a.z, -a.w}; }
Vector4 operator*(const Vector4& a, float s) { return {a.x * s, a.y * s, a.z * s, a.w * s}; }
Vector4 operator*(float s, const Vector4& a) { return a * s; }
Vector4 operator/(const Vector4& a, float s) { return {a.x / s, a.y / s, a.z / s, a.w / s}; }

// Colour arithmetic covers alpha too and does not clamp, so channels may leave [0, 1].
Color operator+(const Color& a, const Color& b) { return {a.r + b.r, a.g + b.g, a.b + b.b, a.a + b.a}; }
Color operator-(const Color& a, const Color& b) { return {a.r - b.r, a.g - b.g, a.b - b.b, a.a - b.a}; }
Color operator*(const Color& a, float s) { return {a.r * s, a.g * s, a.b * s, a.a * s}; }
Color operator*(float s, const Color& a) { return a * s; }
Color operator*(const Color& a, const Color& b) { return {a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a}; }

float Dot(const Vector2& a, const Vector2& b) { return a.x * b.x + a.y * b.y; }
float Dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float Dot(const Vector4& a, const Vector4& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
float Dot(const Quaternion& a, const Quaternion& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
// The order of the arguments sets the sign: Right x Up is Forward, and Up x Right is Back.
// LookRotation relies on this for its axes.
Vector3 Cross(const Vector3& a, const Vector3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float Length(const Vector2& v) { return v.Magnitude(); }
float Length(const Vector3& v) { return v.Magnitude(); }
float Length(const Vector4& v) { return v.Magnitude(); }
float Magnitude(const Vector2& v) { return v.Magnitude(); }
float Magnitude(const Vector3& v) { return v.Magnitude(); }
float Magnitude(const Vector4& v) { return v.Magnitude(); }
Vector2 Normalized(const Vector2& v) {
    // A NaN length fails the comparison below and so also yields the zero vector, which callers
    // can detect by an exact compare with Vector3{}.
    float len = v.Magnitude();
    return len > kNormalizeEpsilon ? v / len : Vector2{};
}
Vector3 Normalized(const Vector3& v) {
    float len = v.Magnitude();
    return len > kNormalizeEpsilon ? v / len : Vector3{};
}
Vector4 Normalized(const Vector4& v) {
    float len = v.Magnitude();
    return len > kNormalizeEpsilon ? v / len : Vector4{};
}
float Distance(const Vector3& a, const Vector3& b) { return (a - b).Magnitude(); }
Vector3 Scale(const Vector3& a, const Vector3& b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
Vector3 Lerp(const Vector3& a, const Vector3& b, float t) {
    t = Clamp01(t);
    // At t = 1 the result can differ from b by rounding, because b is reached through a + (b - a).
    return a + (b - a) * t;
}
Color Lerp(const Color& a, const Color& b, float t) {
    t = Clamp01(t);
    return a + (b - a) * t;
}
Vector3 Min(const Vector3& a, const Vector3& b) {
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)};
}
Vector3 Max(const Vector3& a, const Vector3& b) {
    return {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)};
}

// For example 725 gives 5, and -90 gives 270. Infinities and NaN become 0.
float Repeat360(float in_degrees) {
    if (!std::isfinite(in_degrees)) return 0;
    float r = std::fmod(in_degrees, 360.0f);
    // fmod keeps the sign of its first argument, so a negative angle leaves a remainder in (-360,
    // 0] that is shifted up by one turn.
    if (r < 0) r += 360.0f;
    // -tiny + 360 rounds to 360 in float32; and -0 reads as 0.
    if (r >= 360.0f || r == 0) r = 0;
    return r;
}

bool Approximately(float a, float b) {
    // The tolerance is relative for large values and has a floor of about 9.5e-7 near zero. Around
    // 1000 it is about 0.001; for values below roughly 0.95 the floor applies.
    float tolerance = std::max(1e-6f * std::max(std::fabs(a), std::fabs(b)),
                               std::numeric_limits<float>::epsilon() * 8);
    // The comparison is strict, and a NaN on either side makes it false.
    return std::fabs(b - a) < tolerance;
}

// ---- quaternions -------------------------------------------------------------------------

Quaternion operator*(const Quaternion& a, const Quaternion& b) {
    // The vector part is a.w * b + b.w * a + a x b, and w is a.w * b.w minus the dot product of
    // the vector parts. The cross product makes the order matter. The result is not normalised, so
    // long chains of products drift slowly from unit length.
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y + a.y * b.w + a.z * b.x - a.x * b.z,
            a.w * b.z + a.z * b.w + a.x * b.y - a.y * b.x, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// Gives the same result as q * v * inverse(q) with two cross products, but only for a unit q,
// which is not enforced here. For 90 degrees about Y, q is (0, 0.7071, 0, 0.7071); Forward gives t
// = (1.4142, 0, 0), and the sum (0, 0, 1) + (1, 0, 0) + (0, 0, -1) is Right.
Vector3 operator*(const Quaternion& q, const Vector3& v) {
    Vector3 u{q.x, q.y, q.z};
    Vector3 t = Cross(u, v) * 2.0f;
    return v + t * q.w + Cross(u, t);
}

Quaternion Quaternion::Inverse(const Quaternion& in_q) {
    // Dividing the conjugate by the squared length makes this a true inverse for non-unit input
    // too: (0, 0, 0, 2) has n = 4 and gives w = 0.5.
    float n = Dot(in_q, in_q);
    // Written as !(n > 0) so that NaN is caught together with zero.
    if (!(n > 0) || !std::isfinite(n)) return Identity();
    return {-in_q.x / n, -in_q.y / n, -in_q.z / n, in_q.w / n};
}

Quaternion Quaternion::Normalize(const Quaternion& in_q) {
    float len = std::sqrt(Dot(in_q, in_q));
    // The root of even the smallest positive float is about 3.7e-23, so the first test in effect
    // catches zero and NaN. Very short quaternions are still scaled up to unit length.
    if (!(len > 1e-30f) || !std::isfinite(len)) return Identity();
    return {in_q.x / len, in_q.y / len, in_q.z / len, in_q.w / len};
}

float Quaternion::Dot(const Quaternion& in_a, const Quaternion& in_b) { return vela::Dot(in_a, in_b); }

float Quaternion::Angle(const Quaternion& in_a, const Quaternion& in_b) {
    // q and -q are the same rotation, so the sign of the dot product is dropped; this keeps the
    // result within [0, 180].
    float d = std::fabs(Dot(Normalize(in_a), Normalize(in_b)));
    // Rounding can push the dot product of two unit quaternions just above 1, where acos would
    // return NaN.
    if (d >= 1.0f) return 0;
    // The dot product is the cosine of half the angle, hence the factor 2: for a 90 degree turn d
    // is 0.7071, acos gives 45 degrees, and the result is 90.
    return 2.0f * std::acos(d) * Rad2Deg;
}

Quaternion Quaternion::AngleAxis(float in_degrees, const Vector3& in_axis) {
    Vector3 axis = vela::Normalized(in_axis);
    if (axis == Vector3{}) return Identity();
    // A quaternion stores half the angle. The input is not wrapped, so 360 degrees gives w = -1,
    // which is the same rotation as the identity although operator== tells them apart.
    float half = in_degrees * Deg2Rad * 0.5f;
    float s = std::sin(half);
    return {axis.x * s, axis.y * s, axis.z * s, std::cos(half)};
}

Quaternion Quaternion::Euler(const Vector3& in_degrees) {
    float hx = in_degrees.x * Deg2Rad * 0.5f, hy = in_degrees.y * Deg2Rad * 0.5f, hz = in_degrees.z * Deg2Rad * 0.5f;
    Quaternion qx{std::sin(hx), 0, 0, std::cos(hx)};
    Quaternion qy{0, std::sin(hy), 0, std::cos(hy)};
    Quaternion qz{0, 0, std::sin(hz), std::cos(hz)};
    // The rightmost factor acts on a vector first, so this order is what makes Z come before X and
    // X before Y. Reordering it would break the round trip with EulerAngles.
    return qy * qx * qz;
}

// Reads the angles from the matrix elements: m12 is -sin(x), m10 and m11 are cos(x) times sin(z)
// and cos(z), and m02 and m22 are cos(x) times sin(y) and cos(y). The angles may differ from those
// given to Euler while describing the same rotation: (100, 0, 0) reads back as (80, 180, 180).
Vector3 Quaternion::EulerAngles() const {
    Quaternion q = Normalize(*this);
    // Elements of R = Ry * Rx * Rz (row, column) that the angles are read from.
    float m00 = 1 - 2 * (q.y * q.y + q.z * q.z);
    float m02 = 2 * (q.x * q.z + q.w * q.y);
    float m10 = 2 * (q.x * q.y + q.w * q.z);
    float m11 = 1 - 2 * (q.x * q.x + q.z * q.z);
    float m12 = 2 * (q.y * q.z - q.w * q.x);
    float m20 = 2 * (q.x * q.z - q.w * q.y);
    float m22 = 1 - 2 * (q.x * q.x + q.y * q.y);
    // cos(x) from the row that does not involve y: more exact near the poles than asin.
    float cx = std::sqrt(m10 * m10 + m11 * m11);
    // cx is never negative, so x falls in [-90, 90] before wrapping, that is in [0, 90] or [270,
    // 360) afterwards.
    float x = std::atan2(-m12, cx);
    float y, z;
    // Below this limit, about 0.03 degrees from a pole, the elements holding y and z are all close
    // to zero and atan2 would mostly read rounding noise.
    if (cx > 5e-4f) {
        y = std::atan2(m02, m22);
        z = std::atan2(m10, m11);
    } else {
        // At a pole only y - z (or y + z) is defined: put the whole turn into y.
        z = 0;
        // With z taken as 0, m20 is -sin(y) and m00 is cos(y). For example Euler(90, 30, 10) reads
        // back as about (90, 20, 0).
        y = std::atan2(-m20, m00);
    }
    return {Repeat360(x * Rad2Deg), Repeat360(y * Rad2Deg), Repeat360(z * Rad2Deg)};
}

Quaternion Quaternion::SlerpUnclamped(const Quaternion& in_a, const Quaternion& in_b, float in_t) {
    Quaternion a = Normalize(in_a), b = Normalize(in_b);
    float d = vela::Dot(a, b);
    // Negating b keeps its rotation but puts it on the same side as a, so the blend takes the
    // shorter way. Afterwards d is not negative and theta is at most 90 degrees.
    if (d < 0) {
        b = {-b.x, -b.y, -b.z, -b.w};
        d = -d;
    }
    float wa, wb;
    // For nearly equal rotations sin(theta) approaches zero and the division below would lose
    // precision, so plain linear weights are used. The limit corresponds to rotations about 3.6
    // degrees apart.
    if (d > 0.9995f) {
        wa = 1 - in_t;
        wb = in_t;
    } else {
        float theta = std::acos(d);
        float s = std::sin(theta);
        // Halfway between rotations 90 degrees apart, theta is 45 degrees and both weights are
        // sin(22.5) / sin(45) = 0.5412. A t outside [0, 1] extrapolates along the same arc.
        wa = std::sin((1 - in_t) * theta) / s;
        wb = std::sin(in_t * theta) / s;
    }
    // The linear weights do not keep unit length, so the result has to be normalised.
    return Normalize({a.x * wa + b.x * wb, a.y * wa + b.y * wb, a.z * wa + b.z * wb, a.w * wa + b.w * wb});
}

Quaternion Quaternion::Slerp(const Quaternion& in_a, const Quaternion& in_b, float in_t) {
    return SlerpUnclamped(in_a, in_b, Clamp01(in_t));
}

Quaternion Quaternion::Lerp(const Quaternion& in_a, const Quaternion& in_b, float in_t) {
    float t = Clamp01(in_t);
    Quaternion b = in_b;
    // Unlike SlerpUnclamped, the inputs are not normalised first, so a longer quaternion pulls the
    // blend towards itself. Only the result is brought to unit length.
    if (vela::Dot(in_a, in_b) < 0) b = {-b.x, -b.y, -b.z, -b.w};
    return Normalize({in_a.x + (b.x - in_a.x) * t, in_a.y + (b.y - in_a.y) * t, in_a.z + (b.z - in_a.z) * t,
                      in_a.w + (b.w - in_a.w) * t});
}

namespace {
// Rotation from an orthonormal basis given as the matrix columns (right, up, forward).
Quaternion FromBasis(const Vector3& r, const Vector3& u, const Vector3& f) {
    float m00 = r.x, m01 = u.x, m02 = f.x;
    float m10 = r.y, m11 = u.y, m12 = f.y;
    float m20 = r.z, m21 = u.z, m22 = f.z;
    // For a rotation the trace is 4 * w * w - 1. A positive trace means w is large enough to
    // divide by; otherwise the branches pick the largest of x, y and z. In each branch s is four
    // times the chosen component and, for an orthonormal basis, is not below 2 apart from
    // rounding.
    float trace = m00 + m11 + m22;
    Quaternion q;
    if (trace > 0) {
        float s = std::sqrt(trace + 1.0f) * 2;
        q = {(m21 - m12) / s, (m02 - m20) / s, (m10 - m01) / s, 0.25f * s};
    } else if (m00 > m11 && m00 > m22) {
        float s = std::sqrt(1.0f + m00 - m11 - m22) * 2;
        q = {0.25f * s, (m01 + m10) / s, (m02 + m20) / s, (m21 - m12) / s};
    } else if (m11 > m22) {
        // A half turn about Y has the diagonal (-1, 1, -1) and trace -1, so it comes here: s = 4
        // and q = (0, 1, 0, 0).
        float s = std::sqrt(1.0f + m11 - m00 - m22) * 2;
        q = {(m01 + m10) / s, 0.25f * s, (m12 + m21) / s, (m02 - m20) / s};
    } else {
        float s = std::sqrt(1.0f + m22 - m00 - m11) * 2;
        q = {(m02 + m20) / s, (m12 + m21) / s, 0.25f * s, (m10 - m01) / s};
    }
    return Quaternion::Normalize(q);
}
}  // namespace

Quaternion Quaternion::LookRotation(const Vector3& in_forward, const Vector3& in_up) {
    Vector3 f = vela::Normalized(in_forward);
    if (f == Vector3{}) return Identity();
    // Up x forward, in this order, gives the right-hand axis: Up x Forward is Right. Swapping the
    // operands would mirror the basis, and FromBasis needs a proper rotation.
    Vector3 r = vela::Normalized(Cross(in_up, f));
    // A zero in_up also ends up here.
    if (r == Vector3{}) {
        // Up parallel to forward: any perpendicular will do.
        r = vela::Normalized(Cross(std::fabs(f.y) < 0.9f ? Vector3::Up() : Vector3::Right(), f));
    }
    // Up is rebuilt from the other two axes because in_up need not be perpendicular to forward. f
    // and r are perpendicular unit vectors, so u already has unit length.
    Vector3 u = Cross(f, r);
    return FromBasis(r, u, f);
}

Quaternion Quaternion::FromToRotation(const Vector3& in_from, const Vector3& in_to) {
    Vector3 a = vela::Normalized(in_from), b = vela::Normalized(in_to);
    if (a == Vector3{} || b == Vector3{}) return Identity();
    float d = vela::Dot(a, b);
    // Directions less than about 0.08 degrees apart count as equal.
    if (d >= 1.0f - 1e-6f) return Identity();
    // For opposite directions both the cross product and 1 + d vanish, leaving no axis to
    // normalise. Any axis perpendicular to a will do for the half turn; the second attempt serves
    // an a that lies along X.
    if (d <= -1.0f + 1e-6f) {
        Vector3 axis = vela::Normalized(Cross(Vector3::Right(), a));
        if (axis == Vector3{}) axis = vela::Normalized(Cross(Vector3::Up(), a));
        return AngleAxis(180.0f, axis);
    }
    Vector3 c = Cross(a, b);
    // The cross product has length sin(angle) and w is 1 + cos(angle), which is the half-angle
    // quaternion times a common factor that Normalize removes. Right to Up gives (0, 0, 1, 1),
    // normalised to (0, 0, 0.7071, 0.7071), a 90 degree turn about Z.
    return Normalize({c.x, c.y, c.z, 1.0f + d});
}

Quaternion Inverse(const Quaternion& q) { return Quaternion::Inverse(q); }
Quaternion Normalize(const Quaternion& q) { return Quaternion::Normalize(q); }

// ---- matrices ----------------------------------------------------------------------------

Matrix4x4 operator*(const Matrix4x4& a, const Matrix4x4& b) {
    Matrix4x4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
    return r;
}

Vector4 operator*(const Matrix4x4& a, const Vector4& v) {
    return {a.m[0][0] * v.x + a.m[0][1] * v.y + a.m[0][2] * v.z + a.m[0][3] * v.w,
            a.m[1][0] * v.x + a.m[1][1] * v.y + a.m[1][2] * v.z + a.m[1][3] * v.w,
            a.m[2][0] * v.x + a.m[2][1] * v.y + a.m[2][2] * v.z + a.m[2][3] * v.w,
            a.m[3][0] * v.x + a.m[3][1] * v.y + a.m[3][2] * v.z + a.m[3][3] * v.w};
}

Matrix4x4 Matrix4x4::Rotate(const Quaternion& in_rotation) {
    // The formulas below hold only for unit quaternions; without this step a longer or shorter one
    // would distort the matrix.
    Quaternion q = Quaternion::Normalize(in_rotation);
    Matrix4x4 r = Identity();
    r.m[0][0] = 1 - 2 * (q.y * q.y + q.z * q.z);
    r.m[0][1] = 2 * (q.x * q.y - q.w * q.z);
    r.m[0][2] = 2 * (q.x * q.z + q.w * q.y);
    r.m[1][0] = 2 * (q.x * q.y + q.w * q.z);
    r.m[1][1] = 1 - 2 * (q.x * q.x + q.z * q.z);
    r.m[1][2] = 2 * (q.y * q.z - q.w * q.x);
    r.m[2][0] = 2 * (q.x * q.z - q.w * q.y);
    r.m[2][1] = 2 * (q.y * q.z + q.w * q.x);
    r.m[2][2] = 1 - 2 * (q.x * q.x + q.y * q.y);
    return r;
}

Matrix4x4 Matrix4x4::Translate(const Vector3& in_position) {
    Matrix4x4 r = Identity();
    r.m[0][3] = in_position.x;
    r.m[1][3] = in_position.y;
    r.m[2][3] = in_position.z;
    return r;
}

Matrix4x4 Matrix4x4::Scale(const Vector3& in_scale) {
    Matrix4x4 r = Identity();
    r.m[0][0] = in_scale.x;
    r.m[1][1] = in_scale.y;
    r.m[2][2] = in_scale.z;
    return r;
}

Matrix4x4 Matrix4x4::TRS(const Vector3& in_position, const Quaternion& in_rotation, const Vector3& in_scale) {
    Matrix4x4 r = Rotate(in_rotation);
    const float s[3] = {in_scale.x, in_scale.y, in_scale.z};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.m[i][j] *= s[j];
    r.m[0][3] = in_position.x;
    r.m[1][3] = in_position.y;
    r.m[2][3] = in_position.z;
    return r;
}

Matrix4x4 Matrix4x4::Transpose(const Matrix4x4& in_m) {
    Matrix4x4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) r.m[i][j] = in_m.m[j][i];
    return r;
}

namespace {
// Cofactor expansion through 2x2 sub-determinants (the usual closed form).
bool Invert(const float a[16], float out[16], float& det) {
    // Holds the transposed cofactors, indexed as row * 4 + column. Because it is separate from
    // out, a failed inversion leaves out untouched.
    float inv[16];
    inv[0] = a[5] * a[10] * a[15] - a[5] * a[11] * a[14] - a[9] * a[6] * a[15] + a[9] * a[7] * a[14] +
             a[13] * a[6] * a[11] - a[13] * a[7] * a[10];
    inv[4] = -a[4] * a[10] * a[15] + a[4] * a[11] * a[14] + a[8] * a[6] * a[15] - a[8] * a[7] * a[14] -
             a[12] * a[6] * a[11] + a[12] * a[7] * a[10];
    inv[8] = a[4] * a[9] * a[15] - a[4] * a[11] * a[13] - a[8] * a[5] * a[15] + a[8] * a[7] * a[13] +
             a[12] * a[5] * a[11] - a[12] * a[7] * a[9];
    inv[12] = -a[4] * a[9] * a[14] + a[4] * a[10] * a[13] + a[8] * a[5] * a[14] - a[8] * a[6] * a[13] -
              a[12] * a[5] * a[10] + a[12] * a[6] * a[9];
    inv[1] = -a[1] * a[10] * a[15] + a[1] * a[11] * a[14] + a[9] * a[2] * a[15] - a[9] * a[3] * a[14] -
             a[13] * a[2] * a[11] + a[13] * a[3] * a[10];
    inv[5] = a[0] * a[10] * a[15] - a[0] * a[11] * a[14] - a[8] * a[2] * a[15] + a[8] * a[3] * a[14] +
             a[12] * a[2] * a[11] - a[12] * a[3] * a[10];
    inv[9] = -a[0] * a[9] * a[15] + a[0] * a[11] * a[13] + a[8] * a[1] * a[15] - a[8] * a[3] * a[13] -
             a[12] * a[1] * a[11] + a[12] * a[3] * a[9];
    inv[13] = a[0] * a[9] * a[14] - a[0] * a[10] * a[13] - a[8] * a[1] * a[14] + a[8] * a[2] * a[13] +
              a[12] * a[1] * a[10] - a[12] * a[2] * a[9];
    inv[2] = a[1] * a[6] * a[15] - a[1] * a[7] * a[14] - a[5] * a[2] * a[15] + a[5] * a[3] * a[14] +
             a[13] * a[2] * a[7] - a[13] * a[3] * a[6];
    inv[6] = -a[0] * a[6] * a[15] + a[0] * a[7] * a[14] + a[4] * a[2] * a[15] - a[4] * a[3] * a[14] -
             a[12] * a[2] * a[7] + a[12] * a[3] * a[6];
    inv[10] = a[0] * a[5] * a[15] - a[0] * a[7] * a[13] - a[4] * a[1] * a[15] + a[4] * a[3] * a[13] +
              a[12] * a[1] * a[7] - a[12] * a[3] * a[5];
    inv[14] = -a[0] * a[5] * a[14] + a[0] * a[6] * a[13] + a[4] * a[1] * a[14] - a[4] * a[2] * a[13] -
              a[12] * a[1] * a[6] + a[12] * a[2] * a[5];
    inv[3] = -a[1] * a[6] * a[11] + a[1] * a[7] * a[10] + a[5] * a[2] * a[11] - a[5] * a[3] * a[10] -
             a[9] * a[2] * a[7] + a[9] * a[3] * a[6];
    inv[7] = a[0] * a[6] * a[11] - a[0] * a[7] * a[10] - a[4] * a[2] * a[11] + a[4] * a[3] * a[10] +
             a[8] * a[2] * a[7] - a[8] * a[3] * a[6];
    inv[11] = -a[0] * a[5] * a[11] + a[0] * a[7] * a[9] + a[4] * a[1] * a[11] - a[4] * a[3] * a[9] -
              a[8] * a[1] * a[7] + a[8] * a[3] * a[5];
    inv[15] = a[0] * a[5] * a[10] - a[0] * a[6] * a[9] - a[4] * a[1] * a[10] + a[4] * a[2] * a[9] +
              a[8] * a[1] * a[6] - a[8] * a[2] * a[5];
    // Expands along the first row, using the first column of the transposed cofactors. It is set
    // before the test below because Determinant needs the value even when the inversion fails.
    det = a[0] * inv[0] + a[1] * inv[4] + a[2] * inv[8] + a[3] * inv[12];
    // Only an exact zero counts as singular: a uniform scale of 0.001 already has a determinant of
    // about 1e-9 and must still invert.
    if (det == 0 || !std::isfinite(det)) return false;
    float invDet = 1.0f / det;
    for (int i = 0; i < 16; ++i) out[i] = inv[i] * invDet;
    return true;
}
}  // namespace

Matrix4x4 Matrix4x4::Inverse(const Matrix4x4& in_m) {
    Matrix4x4 r;
    float det = 0;
    // Callers that need to notice a singular matrix can compare the result with Matrix4x4{}.
    if (!Invert(&in_m.m[0][0], &r.m[0][0], det)) return Matrix4x4{};
    return r;
}

float Matrix4x4::Determinant() const {
    float out[16], det = 0;
    // The return value is ignored on purpose, since det is valid either way; out may stay unset
    // and is not read.
    Invert(&m[0][0], out, det);
    return det;
}

Matrix4x4 Inverse(const Matrix4x4& m) { return Matrix4x4::Inverse(m); }

Matrix4x4 Matrix4x4::Perspective(float in_fovDegrees, float in_aspect, float in_near, float in_far) {
    Matrix4x4 r;
    // The cotangent of half the vertical field of view: 90 degrees gives 1, and a narrower angle
    // gives more magnification.
    float f = 1.0f / std::tan(in_fovDegrees * Deg2Rad * 0.5f);
    r.m[0][0] = f / in_aspect;
    r.m[1][1] = f;
    r.m[2][2] = (in_far + in_near) / (in_near - in_far);
    r.m[2][3] = 2 * in_far * in_near / (in_near - in_far);
    // Makes w equal to -z, so this projection expects a view space that looks along -Z, unlike the
    // +Z forward of the other conventions. With near 1 and far 3 the depth terms are -2 and -3: z
    // = -1 gives -1 / 1 = -1, and z = -3 gives 3 / 3 = 1.
    r.m[3][2] = -1;
    return r;
}

Matrix4x4 Matrix4x4::Ortho(float in_left, float in_right, float in_bottom, float in_top, float in_near, float in_far) {
    Matrix4x4 r = Identity();
    r.m[0][0] = 2 / (in_right - in_left);
    r.m[1][1] = 2 / (in_top - in_bottom);
    // Looks along -Z like Perspective, so z = -near maps to -1 and z = -far to 1. Opposite planes
    // must differ, or the divisions have a zero denominator.
    r.m[2][2] = -2 / (in_far - in_near);
    // Moves the middle of the range to 0: for left 0 and right 10 the scale is 0.2 and the offset
    // -1, so x = 5 gives 0.
    r.m[0][3] = -(in_right + in_left) / (in_right - in_left);
    r.m[1][3] = -(in_top + in_bottom) / (in_top - in_bottom);
    r.m[2][3] = -(in_far + in_near) / (in_far - in_near);
    return r;
}

Vector3 Matrix4x4::MultiplyPoint(const Vector3& in_point) const {
    Vector4 v = *this * Vector4{in_point.x, in_point.y, in_point.z, 1};
    // With w = 0 there is no finite point, so the undivided coordinates are returned. With w = 1,
    // the usual affine case, the division would change nothing.
    if (v.w != 0 && v.w != 1) return {v.x / v.w, v.y / v.w, v.z / v.w};
    return {v.x, v.y, v.z};
}

// Ignores the last row, so it agrees with MultiplyPoint only when that row is (0, 0, 0, 1).
Vector3 Matrix4x4::MultiplyPoint3x4(const Vector3& p) const {
    return {m[0][0] * p.x + m[0][1] * p.y + m[0][2] * p.z + m[0][3],
            m[1][0] * p.x + m[1][1] * p.y + m[1][2] * p.z + m[1][3],
            m[2][0] * p.x + m[2][1] * p.y + m[2][2] * p.z + m[2][3]};
}

Vector3 Matrix4x4::MultiplyVector(const Vector3& v) const {
    return {m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z, m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
            m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z};
}

Vector4 Matrix4x4::GetColumn(int in_index) const {
    // An index out of range yields a zero vector instead of reading past the array.
    if (in_index < 0 || in_index > 3) return {};
    return {m[0][in_index], m[1][in_index], m[2][in_index], m[3][in_index]};
}

Vector4 Matrix4x4::GetRow(int in_index) const {
    if (in_index < 0 || in_index > 3) return {};
    return {m[in_index][0], m[in_index][1], m[in_index][2], m[in_index][3]};
}

// ---- bounds ------------------------------------------------------------------------------

Vector3 Bounds::Min() const { return center - extents; }
Vector3 Bounds::Max() const { return center + extents; }
Vector3 Bounds::Size() const { return extents * 2.0f; }

// A default Bounds is a single point at the origin, not an empty box, so growing one keeps the
// origin inside: adding (4, 0, 0) gives centre 2 and extent 2 on x. To bound a set of points,
// start with the centre at the first one.
void Bounds::Encapsulate(const Vector3& in_point) {
    // Both corners are taken before any assignment, since Min() and Max() read the centre and the
    // extents that are replaced next.
    Vector3 lo = vela::Min(Min(), in_point), hi = vela::Max(Max(), in_point);
    center = (lo + hi) * 0.5f;
    extents = (hi - lo) * 0.5f;
}

void Bounds::Encapsulate(const Bounds& in_bounds) {
    // The two opposite corners are enough, because an axis-aligned box that holds both holds
    // everything between them.
    Encapsulate(in_bounds.Min());
    Encapsulate(in_bounds.Max());
}

bool Bounds::Contains(const Vector3& p) const {
    Vector3 lo = Min(), hi = Max();
    // Both faces are inclusive, unlike Rect::Contains, so a box with zero extents still contains
    // its centre. A negative extent puts lo above hi, and then no point is inside.
    return p.x >= lo.x && p.x <= hi.x && p.y >= lo.y && p.y <= hi.y && p.z >= lo.z && p.z <= hi.z;
}

}  // namespace vela
