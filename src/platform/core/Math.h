#pragma once
// Value types shared by the engine and the recipe document: float32 vectors, quaternions
// (x, y, z, w), colours (r, g, b, a), 4x4 matrices, boxes and bone weights.
// Conventions: left-handed, +Y up, +Z forward; Euler angles in degrees applied Z, then X,
// then Y (R = Ry * Rx * Rz); angles read back lie in [0, 360).
// All arithmetic is float32 (no double intermediates) so that results match across builds.
#include <cstdint>

namespace vela {

struct Vector2 {
    float x = 0, y = 0;
    friend bool operator==(const Vector2&, const Vector2&) = default;

    static constexpr Vector2 Zero() { return {0, 0}; }
    static constexpr Vector2 One() { return {1, 1}; }
    float Magnitude() const;
    float SqrMagnitude() const { return x * x + y * y; }
    Vector2 Normalized() const;
};

// A rectangle: its lower-left corner and its size.
struct Rect {
    float x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
    bool Contains(Vector2 in_point) const {
        return in_point.x >= x && in_point.y >= y && in_point.x < x + width && in_point.y < y + height;
    }
};

struct Vector3 {
    float x = 0, y = 0, z = 0;
    friend bool operator==(const Vector3&, const Vector3&) = default;

    static constexpr Vector3 Zero() { return {0, 0, 0}; }
    static constexpr Vector3 One() { return {1, 1, 1}; }
    static constexpr Vector3 Up() { return {0, 1, 0}; }
    static constexpr Vector3 Down() { return {0, -1, 0}; }
    static constexpr Vector3 Right() { return {1, 0, 0}; }
    static constexpr Vector3 Left() { return {-1, 0, 0}; }
    static constexpr Vector3 Forward() { return {0, 0, 1}; }
    static constexpr Vector3 Back() { return {0, 0, -1}; }
    float Magnitude() const;
    float SqrMagnitude() const { return x * x + y * y + z * z; }
    Vector3 Normalized() const;
};

struct Vector4 {
    float x = 0, y = 0, z = 0, w = 0;
    friend bool operator==(const Vector4&, const Vector4&) = default;

    static constexpr Vector4 Zero() { return {0, 0, 0, 0}; }
    static constexpr Vector4 One() { return {1, 1, 1, 1}; }
    float Magnitude() const;
    float SqrMagnitude() const { return x * x + y * y + z * z + w * w; }
    Vector4 Normalized() const;
};

struct Quaternion {
    float x = 0, y = 0, z = 0, w = 0;
    static constexpr Quaternion Identity() { return {0, 0, 0, 1}; }
    friend bool operator==(const Quaternion&, const Quaternion&) = default;

    // Rotation by Euler angles in degrees: Z first, then X, then Y (R = Ry * Rx * Rz).
    static Quaternion Euler(const Vector3& in_degrees);
    static Quaternion Euler(float in_x, float in_y, float in_z) { return Euler(Vector3{in_x, in_y, in_z}); }
    // Rotation of in_degrees about in_axis (normalised here; a zero axis gives the identity).
    static Quaternion AngleAxis(float in_degrees, const Vector3& in_axis);
    static Quaternion Inverse(const Quaternion& in_q);
    // Unit length; a zero (or non-finite) quaternion becomes the identity.
    static Quaternion Normalize(const Quaternion& in_q);
    static float Dot(const Quaternion& in_a, const Quaternion& in_b);
    // Angle in degrees between two rotations.
    static float Angle(const Quaternion& in_a, const Quaternion& in_b);
    // Rotation that turns in_from onto in_to.
    static Quaternion FromToRotation(const Vector3& in_from, const Vector3& in_to);
    // Rotation looking along in_forward with in_up as close to up as possible.
    static Quaternion LookRotation(const Vector3& in_forward, const Vector3& in_up = Vector3::Up());
    // Spherical interpolation along the shorter arc; t clamped to [0, 1].
    static Quaternion Slerp(const Quaternion& in_a, const Quaternion& in_b, float in_t);
    static Quaternion SlerpUnclamped(const Quaternion& in_a, const Quaternion& in_b, float in_t);
    // Normalised linear interpolation along the shorter arc; t clamped to [0, 1].
    static Quaternion Lerp(const Quaternion& in_a, const Quaternion& in_b, float in_t);

    // Euler angles in degrees, each in [0, 360), such that Euler(EulerAngles()) is this
    // rotation. At the poles (x = 90 or 270) z is 0 and y carries the whole turn.
    Vector3 EulerAngles() const;
    Quaternion Normalized() const { return Normalize(*this); }
};

struct Color {
    float r = 0, g = 0, b = 0, a = 0;
    friend bool operator==(const Color&, const Color&) = default;

    static constexpr Color White() { return {1, 1, 1, 1}; }
    static constexpr Color Black() { return {0, 0, 0, 1}; }
    static constexpr Color Clear() { return {0, 0, 0, 0}; }
};

// Row-major storage: m[row][col]; e00..e33 in the JSON forms are (row, column).
// Points are column vectors: p' = M * p, translation in the last column.
struct Matrix4x4 {
    float m[4][4] = {};
    static Matrix4x4 Identity() {
        Matrix4x4 r;
        r.m[0][0] = r.m[1][1] = r.m[2][2] = r.m[3][3] = 1;
        return r;
    }
    friend bool operator==(const Matrix4x4&, const Matrix4x4&) = default;

    // Translation * rotation * scale.
    static Matrix4x4 TRS(const Vector3& in_position, const Quaternion& in_rotation, const Vector3& in_scale);
    static Matrix4x4 Translate(const Vector3& in_position);
    static Matrix4x4 Rotate(const Quaternion& in_rotation);
    static Matrix4x4 Scale(const Vector3& in_scale);
    // General inverse; a singular matrix gives the all-zero matrix.
    static Matrix4x4 Inverse(const Matrix4x4& in_m);
    static Matrix4x4 Transpose(const Matrix4x4& in_m);
    // Perspective projection (vertical field of view in degrees), depth mapped to [-1, 1].
    static Matrix4x4 Perspective(float in_fovDegrees, float in_aspect, float in_near, float in_far);
    static Matrix4x4 Ortho(float in_left, float in_right, float in_bottom, float in_top, float in_near, float in_far);

    float Determinant() const;
    Vector3 MultiplyPoint(const Vector3& in_point) const;       // with the projective divide
    Vector3 MultiplyPoint3x4(const Vector3& in_point) const;    // affine only
    Vector3 MultiplyVector(const Vector3& in_vector) const;     // no translation
    Vector4 GetColumn(int in_index) const;
    Vector4 GetRow(int in_index) const;
    Vector3 GetPosition() const { return {m[0][3], m[1][3], m[2][3]}; }
    Matrix4x4 Inverse() const { return Inverse(*this); }
    Matrix4x4 Transposed() const { return Transpose(*this); }
};

// An axis-aligned box: centre and extents (half sizes).
struct Bounds {
    Vector3 center;
    Vector3 extents;
    friend bool operator==(const Bounds&, const Bounds&) = default;

    Vector3 Min() const;
    Vector3 Max() const;
    Vector3 Size() const;
    // Grows the box to contain the point or box.
    void Encapsulate(const Vector3& in_point);
    void Encapsulate(const Bounds& in_bounds);
    bool Contains(const Vector3& in_point) const;
};

// Four weights and four bone indices per vertex.
struct BoneWeight {
    float weight0 = 0, weight1 = 0, weight2 = 0, weight3 = 0;
    std::int32_t boneIndex0 = 0, boneIndex1 = 0, boneIndex2 = 0, boneIndex3 = 0;
    friend bool operator==(const BoneWeight&, const BoneWeight&) = default;
};

// ---- operations -------------------------------------------------------------------------

inline constexpr float Deg2Rad = 0.0174532924f;  // float32 of pi / 180
inline constexpr float Rad2Deg = 57.2957802f;    // float32 of 180 / pi

Vector2 operator+(const Vector2& a, const Vector2& b);
Vector2 operator-(const Vector2& a, const Vector2& b);
Vector2 operator-(const Vector2& a);
Vector2 operator*(const Vector2& a, float s);
Vector2 operator*(float s, const Vector2& a);
Vector2 operator/(const Vector2& a, float s);

Vector3 operator+(const Vector3& a, const Vector3& b);
Vector3 operator-(const Vector3& a, const Vector3& b);
Vector3 operator-(const Vector3& a);
Vector3 operator*(const Vector3& a, float s);
Vector3 operator*(float s, const Vector3& a);
Vector3 operator/(const Vector3& a, float s);
Vector3& operator+=(Vector3& a, const Vector3& b);
Vector3& operator-=(Vector3& a, const Vector3& b);
Vector3& operator*=(Vector3& a, float s);

Vector4 operator+(const Vector4& a, const Vector4& b);
Vector4 operator-(const Vector4& a, const Vector4& b);
Vector4 operator-(const Vector4& a);
Vector4 operator*(const Vector4& a, float s);
Vector4 operator*(float s, const Vector4& a);
Vector4 operator/(const Vector4& a, float s);

Color operator+(const Color& a, const Color& b);
Color operator-(const Color& a, const Color& b);
Color operator*(const Color& a, float s);
Color operator*(float s, const Color& a);
Color operator*(const Color& a, const Color& b);

// Composition: (a * b) applies b first, then a.
Quaternion operator*(const Quaternion& a, const Quaternion& b);
// Rotates a vector.
Vector3 operator*(const Quaternion& q, const Vector3& v);
Matrix4x4 operator*(const Matrix4x4& a, const Matrix4x4& b);
Vector4 operator*(const Matrix4x4& a, const Vector4& v);

float Dot(const Vector2& a, const Vector2& b);
float Dot(const Vector3& a, const Vector3& b);
float Dot(const Vector4& a, const Vector4& b);
float Dot(const Quaternion& a, const Quaternion& b);
Vector3 Cross(const Vector3& a, const Vector3& b);
float Length(const Vector2& v);
float Length(const Vector3& v);
float Length(const Vector4& v);
float Magnitude(const Vector2& v);
float Magnitude(const Vector3& v);
float Magnitude(const Vector4& v);
// Unit length; vectors shorter than 1e-5 become zero.
Vector2 Normalized(const Vector2& v);
Vector3 Normalized(const Vector3& v);
Vector4 Normalized(const Vector4& v);
float Distance(const Vector3& a, const Vector3& b);
Vector3 Scale(const Vector3& a, const Vector3& b);  // component-wise product
Vector3 Lerp(const Vector3& a, const Vector3& b, float t);  // t clamped to [0, 1]
Color Lerp(const Color& a, const Color& b, float t);        // t clamped to [0, 1]
Vector3 Min(const Vector3& a, const Vector3& b);
Vector3 Max(const Vector3& a, const Vector3& b);
Quaternion Inverse(const Quaternion& q);
Quaternion Normalize(const Quaternion& q);
Matrix4x4 Inverse(const Matrix4x4& m);

// Angle in degrees brought into [0, 360).
float Repeat360(float in_degrees);
// |a - b| within a small tolerance scaled to the values (single-precision epsilon based).
bool Approximately(float a, float b);

}  // namespace vela
