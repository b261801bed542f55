#pragma once
// Mesh records for the serialized mesh tests: deterministic pseudo-random streams whose
// floats use many bits (so a reader that rounds wrongly shows), skinning included.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/io/MeshStreamReader.h"
#include "recipe/SerializedMesh.h"

namespace meshtest {

using kilnworks::recipe::datatypes::SerializedMesh;
using kilnworks::recipe::datatypes::SerializedSubMeshDescriptor;

// A float with a random mantissa in roughly [-range, range].
inline float RandomFloat(std::mt19937& rng, float range = 100.0f) {
    std::uniform_real_distribution<float> d(-range, range);
    return d(rng);
}

// A skinned mesh with every stream, two sub-meshes (when it has at least two triangles) and
// bind poses. Indices stay within the vertices; sub-mesh data is consistent with them.
inline SerializedMesh MakeRecord(int in_vertexCount, unsigned in_seed = 1, int in_bones = 4) {
    std::mt19937 rng(in_seed);
    SerializedMesh r;
    r.name = "mesh-" + std::to_string(in_seed);
    const auto n = static_cast<std::size_t>(in_vertexCount);
    auto& v = r.vertices.emplace(n);
    auto& nn = r.normals.emplace(n);
    auto& t = r.tangents.emplace(n);
    auto& uv = r.uv.emplace(n);
    auto& uv2 = r.uv2.emplace(n);
    auto& c = r.colors.emplace(n);
    auto& bw = r.boneWeights.emplace(n);
    std::uniform_int_distribution<int> bone(0, in_bones > 0 ? in_bones - 1 : 0);
    for (std::size_t i = 0; i < n; ++i) {
        v[i] = {RandomFloat(rng), RandomFloat(rng), RandomFloat(rng)};
        nn[i] = {RandomFloat(rng, 1), RandomFloat(rng, 1), RandomFloat(rng, 1)};
        t[i] = {RandomFloat(rng, 1), RandomFloat(rng, 1), RandomFloat(rng, 1), (i % 2) ? 1.0f : -1.0f};
        uv[i] = {RandomFloat(rng, 1), RandomFloat(rng, 1)};
        uv2[i] = {RandomFloat(rng, 4), RandomFloat(rng, 4)};
        c[i] = {RandomFloat(rng, 1), RandomFloat(rng, 1), RandomFloat(rng, 1), 1.0f};
        const float w0 = std::abs(RandomFloat(rng, 1));
        bw[i] = {w0, 1.0f - w0, 0, 0, bone(rng), bone(rng), 0, 0};
    }
    auto& tri = r.triangles.emplace();
    const int triangleCount = in_vertexCount >= 3 ? in_vertexCount * 2 : 0;
    std::uniform_int_distribution<int> index(0, in_vertexCount > 0 ? in_vertexCount - 1 : 0);
    for (int k = 0; k < triangleCount * 3; ++k) tri.push_back(index(rng));
    auto& bp = r.bindposes.emplace(static_cast<std::size_t>(in_bones));
    for (auto& m : bp)
        for (auto& row : m.m)
            for (float& e : row) e = RandomFloat(rng, 2);
    r.bounds = {{1.5f, -2.25f, 3.0f}, {100, 100, 100}};
    if (triangleCount >= 2) {
        const int half = (triangleCount / 2) * 3;
        auto& subs = r.subMeshes.emplace();
        subs.push_back({{{0, 0, 0}, {1, 1, 1}}, 0, 0, half, 0, 0, in_vertexCount});
        subs.push_back({{{0, 0, 0}, {1, 1, 1}}, 0, half, static_cast<int>(tri.size()) - half, 0, 0, in_vertexCount});
    }
    r.compressedData = std::string();
    return r;
}

// Bitwise equality of two float-bearing vectors (NaN and -0 compare by their bits).
template <class T>
bool SameBits(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// Every stream a mesh record can hold, as targets for the streaming reader.
struct Streams {
    std::optional<std::string> name;
    std::optional<std::vector<vela::Vector3>> vertices, normals;
    std::optional<std::vector<vela::Vector4>> tangents;
    std::optional<std::vector<vela::Vector2>> uv, uv2;
    std::optional<std::vector<vela::Color>> colors;
    std::optional<std::vector<std::int32_t>> triangles;
    std::optional<std::vector<vela::Matrix4x4>> bindposes;
    vela::Bounds bounds;
    std::optional<std::vector<vela::BoneWeight>> boneWeights;
    std::optional<std::vector<vela::MeshRecordSubMesh>> subMeshes;
    std::optional<std::string> compressedData;

    vela::MeshRecordTargets Targets() {
        return {&name, &vertices, &normals, &tangents, &uv, &uv2, &colors, &triangles, &bindposes, &bounds,
                &boneWeights, &subMeshes, &compressedData};
    }
};

// Runs one reader; the error text, or empty on success.
inline std::string ReadWith(const std::function<void(const vela::MeshRecordTargets&)>& in_read, Streams& out_streams) {
    try {
        in_read(out_streams.Targets());
        return {};
    } catch (const std::exception& e) {
        return e.what()[0] ? e.what() : "error";
    }
}

}  // namespace meshtest
