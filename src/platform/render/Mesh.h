#pragma once
// vela::Mesh: the engine's mesh asset (kind "Mesh"): vertex streams, one int32 index buffer
// split into sub-meshes, bind poses, bone weights and bounds. Nothing is drawn from it yet;
// renderers hold it by std::shared_ptr.
//
// Invariants the setters keep (a bad stream is refused with a logged error and the mesh is
// left as it was, so a renderer can index every stream by vertex without checks):
// - every vertex attribute stream (normals, tangents, uv, uv2, colors, boneWeights) is either
//   empty or has VertexCount() elements;
// - every index of the index buffer lies in [0, VertexCount()).
#include <cstddef>
#include <cstdint>
#include <string>
#include <optional>
#include <span>
#include <vector>

#include "platform/core/Asset.h"
#include "platform/core/Math.h"

namespace vela {

// Primitive kind of a sub-mesh. The numbers are the stored ones (1 has no meaning).
enum class MeshTopology : std::int32_t { Triangles = 0, Quads = 2, Lines = 3, LineStrip = 4, Points = 5 };

// Number of indices per primitive (1 for strips and points); 0 for an unknown value.
int IndicesPerPrimitive(MeshTopology in_topology);

// One index range of the mesh. Field order and widths are those of the stored descriptor.
struct SubMeshDescriptor {
    Bounds bounds;
    MeshTopology topology = MeshTopology::Triangles;
    std::int32_t indexStart = 0;
    std::int32_t indexCount = 0;
    std::int32_t baseVertex = 0;
    std::int32_t firstVertex = 0;
    std::int32_t vertexCount = 0;

    SubMeshDescriptor() = default;
    SubMeshDescriptor(std::int32_t in_indexStart, std::int32_t in_indexCount,
                      MeshTopology in_topology = MeshTopology::Triangles)
        : topology(in_topology), indexStart(in_indexStart), indexCount(in_indexCount) {}
    friend bool operator==(const SubMeshDescriptor&, const SubMeshDescriptor&) = default;
};

// What SetSubMesh does besides storing the range. Default validates the range and its indices
// and recomputes bounds, firstVertex and vertexCount from the indices it covers.
enum class MeshUpdateFlags : std::uint32_t {
    Default = 0,
    DontValidateIndices = 1u << 1,
    DontRecalculateBounds = 1u << 3,
};
constexpr MeshUpdateFlags operator|(MeshUpdateFlags a, MeshUpdateFlags b) {
    return static_cast<MeshUpdateFlags>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}
constexpr bool HasFlag(MeshUpdateFlags in_flags, MeshUpdateFlags in_flag) {
    return (static_cast<std::uint32_t>(in_flags) & static_cast<std::uint32_t>(in_flag)) != 0;
}

// What SetTriangles and SetSubMesh find out by walking the indices, worked out ahead from plain
// streams (on any thread: a mesh decoded off the main thread), so that the mesh made from them
// on the main thread need not walk them again. The values are those the setters compute.
struct MeshIndexCheck {
    bool trianglesValid = false;  // every index names one of the vertices (and the count fits)
    Bounds bounds;                // RecalculateBounds of the vertices
    // Per sub-mesh descriptor given, in order: what SetSubMesh would store, or none where it
    // would refuse it (with its error).
    std::vector<std::optional<SubMeshDescriptor>> subMeshes;
};

class Mesh final : public Asset {
public:
    // Large streams are freed on the releasing thread (see BackgroundRelease.h).
    ~Mesh() override;
    static MeshIndexCheck CheckIndices(std::span<const Vector3> in_vertices, std::span<const std::int32_t> in_triangles,
                                       std::span<const SubMeshDescriptor> in_subMeshes);

    explicit Mesh(std::string in_name = {});
    Mesh(const Mesh& in_other) = default;

    // Streams. Setters take their vector by value: pass an rvalue to hand the buffer over
    // without a copy (the mesh decoders do).
    const std::vector<Vector3>& Vertices() const { return m_vertices; }
    // A new vertex count resizes the other non-empty attribute streams (new elements zero)
    // and drops the index buffer and sub-meshes when an index no longer fits.
    void SetVertices(std::vector<Vector3> in_vertices);
    const std::vector<Vector3>& Normals() const { return m_normals; }
    void SetNormals(std::vector<Vector3> in_normals);
    const std::vector<Vector4>& Tangents() const { return m_tangents; }
    void SetTangents(std::vector<Vector4> in_tangents);
    const std::vector<Vector2>& Uv() const { return m_uv; }
    void SetUv(std::vector<Vector2> in_uv);
    const std::vector<Vector2>& Uv2() const { return m_uv2; }
    void SetUv2(std::vector<Vector2> in_uv2);
    const std::vector<Color>& Colors() const { return m_colors; }
    void SetColors(std::vector<Color> in_colors);
    // The whole index buffer. Setting it makes one triangle sub-mesh covering all of it and
    // recomputes Bounds() from the vertices; SetSubMeshCount/SetSubMesh split it afterwards.
    const std::vector<std::int32_t>& Triangles() const { return m_triangles; }
    void SetTriangles(std::vector<std::int32_t> in_triangles);
    // SetTriangles for indices that CheckIndices found valid for the vertices now set.
    void SetCheckedTriangles(std::vector<std::int32_t> in_triangles, const MeshIndexCheck& in_check);
    const std::vector<Matrix4x4>& Bindposes() const { return m_bindposes; }
    void SetBindposes(std::vector<Matrix4x4> in_bindposes);
    const vela::Bounds& Bounds() const { return m_bounds; }
    void SetBounds(const vela::Bounds& in_bounds) { m_bounds = in_bounds; }
    // Raised by every stream, index or sub-mesh setter: the renderer uploads again when it
    // differs from what it uploaded.
    std::uint64_t Revision() const { return m_revision; }
    const std::vector<BoneWeight>& BoneWeights() const { return m_boneWeights; }
    void SetBoneWeights(std::vector<BoneWeight> in_boneWeights);

    int VertexCount() const { return static_cast<int>(m_vertices.size()); }
    // Number of indices in the index buffer.
    int IndexCount() const { return static_cast<int>(m_triangles.size()); }

    // Sub-meshes. A new mesh has none; SetTriangles makes one. Growing the count adds empty
    // ranges; shrinking drops the last ones.
    int SubMeshCount() const { return static_cast<int>(m_subMeshes.size()); }
    void SetSubMeshCount(int in_count);
    // Refused with a logged error (mesh unchanged) for an index outside [0, SubMeshCount()),
    // and, unless DontValidateIndices, for a range outside the index buffer or an index +
    // baseVertex outside the vertices.
    void SetSubMesh(int in_index, const SubMeshDescriptor& in_descriptor,
                    MeshUpdateFlags in_flags = MeshUpdateFlags::Default);
    // The descriptor; an empty one (with a logged error) for an index out of range.
    SubMeshDescriptor GetSubMesh(int in_index) const;
    const std::vector<SubMeshDescriptor>& SubMeshes() const { return m_subMeshes; }

    // Recomputes Bounds() from all vertices (an empty box without vertices).
    void RecalculateBounds();

    // Bytes held by the streams, the index buffer, bind poses and sub-mesh descriptors
    // (element counts times element sizes; capacity slack not counted).
    std::size_t StreamByteCount() const;

private:
    template <class T>
    bool CheckAttributeCount(const std::vector<T>& in_stream, const char* in_what) const;
    void AdoptTriangles(std::vector<std::int32_t> in_triangles, const vela::Bounds& in_bounds);

    std::vector<Vector3> m_vertices;
    std::vector<Vector3> m_normals;
    std::vector<Vector4> m_tangents;
    std::vector<Vector2> m_uv;
    std::vector<Vector2> m_uv2;
    std::vector<Color> m_colors;
    std::vector<std::int32_t> m_triangles;
    std::vector<Matrix4x4> m_bindposes;
    vela::Bounds m_bounds;
    std::vector<BoneWeight> m_boneWeights;
    std::vector<SubMeshDescriptor> m_subMeshes;
    std::uint64_t m_revision = 0;
};

}  // namespace vela
