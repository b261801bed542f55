#pragma once
// Writes one serialized mesh record (".rmesh") as it is made, in pieces, so that a large mesh's
// text is never held whole: the text of a 500k-vertex mesh is several times its binary size.
// With compression the inner text is built in memory (the compressor needs it whole).
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Math.h"

namespace glimpse::importer {

struct MeshRecordData {
    std::string name;
    std::vector<vela::Vector3> vertices;
    std::vector<vela::Vector3> normals;
    std::vector<vela::Vector4> tangents;
    std::vector<vela::Vector2> uv;
    std::vector<vela::Vector2> uv2;
    std::vector<vela::Color> colors;
    std::vector<std::int32_t> triangles;
    std::vector<vela::Matrix4x4> bindposes;
    vela::Bounds bounds;
    std::vector<vela::BoneWeight> boneWeights;
    struct SubMesh {
        vela::Bounds bounds;
        std::int32_t indexStart = 0;
        std::int32_t indexCount = 0;
        std::int32_t firstVertex = 0;
        std::int32_t vertexCount = 0;
    };
    std::vector<SubMesh> subMeshes;
};

// Writes the record's text: in_write receives it in order, in pieces of up to about a megabyte,
// from the calling thread, while the next pieces are formatted on the other CPUs. False from
// in_write stops the write and makes WriteMeshRecord return false. The compressed record is
// built whole in memory (the compressor needs it whole).
bool WriteMeshRecord(const MeshRecordData& in_mesh, bool in_compress, const std::function<bool(std::string_view)>& in_write);

}  // namespace glimpse::importer
