#pragma once
// Value types shared by the engine and the recipe document: float32 vectors, quaternions
// (x, y, z, w), colours (r, g, b, a), 4x4 matrices, boxes and bone weights.
// Conventions: left-handed, +Y up, +Z forward; Euler angles in degrees applied Z, then X,
// then Y (R = Ry * Rx * Rz); angles read back lie in [0, 360).
#include <cstdint>

namespace vela {

struct Vector2 {
    float x = 0, y = 0;
    friend bool operator==(const Vector2&, const Vector2&) = default;
};

struct Vector3 {
    float x = 0, y = 0, z = 0;
    friend bool operator==(const Vector3&, const Vector3&) = default;
};

struct Vector4 {
    float x = 0, y = 0, z = 0, w = 0;
    friend bool operator==(const Vector4&, const Vector4&) = default;
};

struct Quaternion {
    float x = 0, y = 0, z = 0, w = 0;
    static constexpr Quaternion Identity() { return {0, 0, 0, 1}; }
    friend bool operator==(const Quaternion&, const Quaternion&) = default;
};

struct Color {
    float r = 0, g = 0, b = 0, a = 0;
    friend bool operator==(const Color&, const Color&) = default;
};

// Row-major storage: m[row][col]; e00..e33 in the JSON forms are (row, column).
struct Matrix4x4 {
    float m[4][4] = {};
    static Matrix4x4 Identity() {
        Matrix4x4 r;
        r.m[0][0] = r.m[1][1] = r.m[2][2] = r.m[3][3] = 1;
        return r;
    }
    friend bool operator==(const Matrix4x4&, const Matrix4x4&) = default;
};

// An axis-aligned box: centre and extents (half sizes).
struct Bounds {
    Vector3 center;
    Vector3 extents;
    friend bool operator==(const Bounds&, const Bounds&) = default;
};

// Four weights and four bone indices per vertex.
struct BoneWeight {
    float weight0 = 0, weight1 = 0, weight2 = 0, weight3 = 0;
    std::int32_t boneIndex0 = 0, boneIndex1 = 0, boneIndex2 = 0, boneIndex3 = 0;
    friend bool operator==(const BoneWeight&, const BoneWeight&) = default;
};

}  // namespace vela
