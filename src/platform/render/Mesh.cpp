/*
 * Stores a mesh's vertex streams, index buffer and sub-mesh table, and checks incoming data
 * against the current vertex count. Vertices therefore go in first, then attributes and triangles,
 * then any split into sub-meshes, because setting triangles replaces the whole sub-mesh table.
 * Index checking and bounds measuring live in free functions over plain spans, which lets
 * CheckIndices do the same work without a Mesh. SetCheckedTriangles then takes over that result
 * instead of walking the indices again.
 */
#include "platform/render/Mesh.h"

#include <algorithm>
#include <limits>

#include "platform/core/BackgroundRelease.h"
#include "platform/core/Log.h"

namespace vela {

namespace {

// Extents are half sizes: a span from 1 to 5 on one axis gives center 3 and extent 2.
Bounds BoundsOf(const Vector3& in_min, const Vector3& in_max) {
    Bounds b;
    b.center = {(in_min.x + in_max.x) * 0.5f, (in_min.y + in_max.y) * 0.5f, (in_min.z + in_max.z) * 0.5f};
    b.extents = {(in_max.x - in_min.x) * 0.5f, (in_max.y - in_min.y) * 0.5f, (in_max.z - in_min.z) * 0.5f};
    return b;
}

void Grow(Vector3& inout_min, Vector3& inout_max, const Vector3& in_p) {
    inout_min.x = std::min(inout_min.x, in_p.x);
    inout_min.y = std::min(inout_min.y, in_p.y);
    inout_min.z = std::min(inout_min.z, in_p.z);
    inout_max.x = std::max(inout_max.x, in_p.x);
    inout_max.y = std::max(inout_max.y, in_p.y);
    inout_max.z = std::max(inout_max.z, in_p.z);
}

// Starting value for an inverted box, low at +infinity and high at -infinity, so the first point
// grown into it sets both corners.
constexpr float kInf = std::numeric_limits<float>::infinity();

Bounds BoundsOfVertices(std::span<const Vector3> in_vertices) {
    // Without this return the untouched infinities would reach BoundsOf, and adding +infinity to
    // -infinity gives a NaN center.
    if (in_vertices.empty()) return {};
    Vector3 lo{kInf, kInf, kInf}, hi{-kInf, -kInf, -kInf};
    for (const Vector3& v : in_vertices) Grow(lo, hi, v);
    return BoundsOf(lo, hi);
}

// An empty index list passes for any vertex count; with no vertices it is the only list that does.
// The sign test comes before the cast to an unsigned type.
bool IndicesInRange(std::span<const std::int32_t> in_triangles, std::size_t in_vertexCount) {
    for (std::int32_t i : in_triangles)
        if (i < 0 || static_cast<std::size_t>(i) >= in_vertexCount) return false;
    return true;
}

// SetSubMesh's work on a descriptor: the range check, the index check and the measured bounds
// and vertex range, by its flags.
struct MeasuredSubMesh {
    enum class Fault { None, Range, Vertex } fault = Fault::None;
    // Set only for Fault::Vertex. It is 64-bit because an index plus baseVertex can leave the
    // 32-bit range.
    std::int64_t badVertex = 0;
    SubMeshDescriptor descriptor;
};

// Faults are returned rather than logged, so SetSubMesh can report them while CheckIndices turns
// them into empty entries. On a fault the descriptor is still the caller's input, not a measured
// one.
MeasuredSubMesh MeasureSubMesh(std::span<const Vector3> in_vertices, std::span<const std::int32_t> in_triangles,
                               const SubMeshDescriptor& in_descriptor, MeshUpdateFlags in_flags) {
    MeasuredSubMesh out;
    SubMeshDescriptor& d = out.descriptor;
    // Topology, index range and baseVertex pass through unchanged; only bounds, firstVertex and
    // vertexCount are overwritten below.
    d = in_descriptor;
    // Widened before adding: indexStart 2147483647 with indexCount 1 would overflow 32-bit
    // arithmetic and could slip past the range test.
    const std::int64_t start = d.indexStart;
    const std::int64_t count = d.indexCount;
    const std::int64_t n = static_cast<std::int64_t>(in_vertices.size());
    const bool validate = !HasFlag(in_flags, MeshUpdateFlags::DontValidateIndices);
    if (validate) {
        // A range may end exactly at the buffer's end, so start 6 with count 0 is valid for 6
        // indices.
        if (start < 0 || count < 0 || start + count > static_cast<std::int64_t>(in_triangles.size())) {
            out.fault = MeasuredSubMesh::Fault::Range;
            return out;
        }
        for (std::int64_t k = start; k < start + count; ++k) {
            // The shifted index is what must fit: index 2 with baseVertex 4 names vertex 6, which
            // is refused when there are 6 vertices even though 2 alone would fit.
            const std::int64_t v = std::int64_t{in_triangles[static_cast<std::size_t>(k)]} + d.baseVertex;
            if (v < 0 || v >= n) {
                out.fault = MeasuredSubMesh::Fault::Vertex;
                out.badVertex = v;
                return out;
            }
        }
    }
    // When validation is off, the range is still tested here so the measuring loop cannot read
    // outside the buffer. If it does not fit, no fault is raised and the caller's bounds and
    // vertex range are kept.
    const bool rangeKnownValid =
        validate || (start >= 0 && count >= 0 && start + count <= static_cast<std::int64_t>(in_triangles.size()));
    if (!HasFlag(in_flags, MeshUpdateFlags::DontRecalculateBounds) && rangeKnownValid) {
        Vector3 lo{kInf, kInf, kInf}, hi{-kInf, -kInf, -kInf};
        // vmax stays at -1 until a vertex is accepted, which is how the code below recognizes an
        // empty result.
        std::int64_t vmin = std::numeric_limits<std::int64_t>::max(), vmax = -1;
        for (std::int64_t k = start; k < start + count; ++k) {
            const std::int64_t v = std::int64_t{in_triangles[static_cast<std::size_t>(k)]} + d.baseVertex;
            if (v < 0 || v >= n) continue;  // only reachable without validation
            vmin = std::min(vmin, v);
            vmax = std::max(vmax, v);
            Grow(lo, hi, in_vertices[static_cast<std::size_t>(v)]);
        }
        if (vmax >= 0) {
            d.bounds = BoundsOf(lo, hi);
            d.firstVertex = static_cast<std::int32_t>(vmin);
            // The range is inclusive and counts gaps: indices 4, 7, 5 with baseVertex 10 give
            // vertices 14, 17, 15, so firstVertex is 14 and vertexCount is 4.
            d.vertexCount = static_cast<std::int32_t>(vmax - vmin + 1);
        } else {
            // An empty range, or one whose indices were all skipped, gets a zero box instead of
            // one built from infinities.
            d.bounds = {};
            d.firstVertex = 0;
            d.vertexCount = 0;
        }
    }
    return out;
}

}  // namespace

MeshIndexCheck Mesh::CheckIndices(std::span<const Vector3> in_vertices, std::span<const std::int32_t> in_triangles,
                                  std::span<const SubMeshDescriptor> in_subMeshes) {
    MeshIndexCheck check;
    // The size limit is needed because descriptors hold index counts as 32-bit signed integers.
    check.trianglesValid = IndicesInRange(in_triangles, in_vertices.size()) &&
                           in_triangles.size() <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
    check.bounds = BoundsOfVertices(in_vertices);
    // Bounds are already filled in, but subMeshes stays empty here; it does not get one empty
    // entry per descriptor.
    if (!check.trianglesValid) return check;
    check.subMeshes.reserve(in_subMeshes.size());
    for (const SubMeshDescriptor& d : in_subMeshes) {
        // Measured with Default flags, so the result corresponds to a SetSubMesh call without
        // special flags. A refused descriptor still takes a slot, keeping positions aligned with
        // the input.
        MeasuredSubMesh measured = MeasureSubMesh(in_vertices, in_triangles, d, MeshUpdateFlags::Default);
        if (measured.fault == MeasuredSubMesh::Fault::None)
            check.subMeshes.emplace_back(measured.descriptor);
        else
            check.subMeshes.emplace_back(std::nullopt);
    }
    return check;
}

int IndicesPerPrimitive(MeshTopology in_topology) {
    switch (in_topology) {
        case MeshTopology::Triangles: return 3;
        case MeshTopology::Quads: return 4;
        case MeshTopology::Lines: return 2;
        case MeshTopology::LineStrip: return 1;
        case MeshTopology::Points: return 1;
    }
    return 0;
}

Mesh::Mesh(std::string in_name) : Asset("Mesh", std::move(in_name)) {}

namespace {
template <class T>
void ReleaseStream(std::vector<T>& inout_stream) {
    ReleaseInBackground(std::move(inout_stream), inout_stream.capacity() * sizeof(T));
}
}  // namespace

// The sub-mesh table is not handed over; it is destroyed with the other members.
Mesh::~Mesh() {
    ReleaseStream(m_vertices);
    ReleaseStream(m_normals);
    ReleaseStream(m_tangents);
    ReleaseStream(m_uv);
    ReleaseStream(m_uv2);
    ReleaseStream(m_colors);
    ReleaseStream(m_triangles);
    ReleaseStream(m_bindposes);
    ReleaseStream(m_boneWeights);
}

template <class T>
bool Mesh::CheckAttributeCount(const std::vector<T>& in_stream, const char* in_what) const {
    // An empty stream passes for any vertex count, which is how a caller removes an attribute.
    // Before vertices are set, a non-empty one is refused.
    if (in_stream.empty() || in_stream.size() == m_vertices.size()) return true;
    Debug::LogErrorFormat(
        "Mesh.{0} is out of bounds. The supplied array needs to be the same size as the Mesh.vertices array "
        "({1} given, {2} vertices).",
        in_what, in_stream.size(), m_vertices.size());
    return false;
}

void Mesh::SetVertices(std::vector<Vector3> in_vertices) {
    ++m_revision;
    // Read before the move, since a moved-from vector's size is not guaranteed.
    const std::size_t n = in_vertices.size();
    m_vertices = std::move(in_vertices);
    auto fit = [n](auto& stream) {
        // Going from 4 to 6 vertices keeps the first 4 elements and appends 2; going back cuts the
        // tail. Absent streams stay absent.
        if (!stream.empty() && stream.size() != n) stream.resize(n);
    };
    fit(m_normals);
    fit(m_tangents);
    fit(m_uv);
    fit(m_uv2);
    fit(m_colors);
    fit(m_boneWeights);
    // The index buffer is kept whole or dropped whole, never trimmed. m_bounds is not updated by
    // this setter; RecalculateBounds or SetTriangles does that.
    const bool indicesFit = std::all_of(m_triangles.begin(), m_triangles.end(), [n](std::int32_t i) {
        return i >= 0 && static_cast<std::size_t>(i) < n;
    });
    if (!indicesFit) {
        // Sub-meshes are ranges into the index buffer, so they go with it.
        m_triangles.clear();
        m_subMeshes.clear();
    }
}

void Mesh::SetNormals(std::vector<Vector3> in_normals) {
    // Raised before the check, so a refused stream changes the revision too. The other attribute
    // setters follow the same pattern.
    ++m_revision;
    if (CheckAttributeCount(in_normals, "normals")) m_normals = std::move(in_normals);
}
void Mesh::SetTangents(std::vector<Vector4> in_tangents) {
    ++m_revision;
    if (CheckAttributeCount(in_tangents, "tangents")) m_tangents = std::move(in_tangents);
}
void Mesh::SetUv(std::vector<Vector2> in_uv) {
    ++m_revision;
    if (CheckAttributeCount(in_uv, "uv")) m_uv = std::move(in_uv);
}
void Mesh::SetUv2(std::vector<Vector2> in_uv2) {
    ++m_revision;
    if (CheckAttributeCount(in_uv2, "uv2")) m_uv2 = std::move(in_uv2);
}
void Mesh::SetColors(std::vector<Color> in_colors) {
    ++m_revision;
    if (CheckAttributeCount(in_colors, "colors")) m_colors = std::move(in_colors);
}
void Mesh::SetBoneWeights(std::vector<BoneWeight> in_boneWeights) {
    ++m_revision;
    if (CheckAttributeCount(in_boneWeights, "boneWeights")) m_boneWeights = std::move(in_boneWeights);
}
// No count check here: bind poses belong to bones, not vertices, so their number is independent of
// VertexCount().
void Mesh::SetBindposes(std::vector<Matrix4x4> in_bindposes) {
    ++m_revision;
    m_bindposes = std::move(in_bindposes);
}

void Mesh::SetTriangles(std::vector<std::int32_t> in_triangles) {
    ++m_revision;
    const std::size_t n = m_vertices.size();
    if (!IndicesInRange(in_triangles, n)) {
        Debug::LogErrorFormat(
            "Failed setting triangles. Some indices are referencing out of bounds vertices. "
            "IndexCount: {0}, VertexCount: {1}",
            in_triangles.size(), n);
        return;
    }
    if (in_triangles.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        Debug::LogError("Failed setting triangles. Too many indices.");
        return;
    }
    // The box covers all vertices, including those that no triangle uses.
    AdoptTriangles(std::move(in_triangles), BoundsOfVertices(m_vertices));
}

// Neither in_check.trianglesValid nor the indices are examined here. The caller must have seen
// that flag true for these indices and must not have changed the vertices since, or the buffer and
// the bounds would not match the mesh.
void Mesh::SetCheckedTriangles(std::vector<std::int32_t> in_triangles, const MeshIndexCheck& in_check) {
    ++m_revision;
    AdoptTriangles(std::move(in_triangles), in_check.bounds);
}

void Mesh::AdoptTriangles(std::vector<std::int32_t> in_triangles, const vela::Bounds& in_bounds) {
    m_triangles = std::move(in_triangles);
    m_bounds = in_bounds;
    SubMeshDescriptor whole(0, static_cast<std::int32_t>(m_triangles.size()));
    whole.bounds = m_bounds;
    // The single sub-mesh claims the whole vertex array rather than the range its indices actually
    // use; SetSubMesh with Default flags narrows it.
    whole.firstVertex = 0;
    whole.vertexCount = static_cast<std::int32_t>(m_vertices.size());
    m_subMeshes.assign(1, whole);
}

// Leaves sub-mesh bounds and the revision as they are.
void Mesh::RecalculateBounds() { m_bounds = BoundsOfVertices(m_vertices); }

void Mesh::SetSubMeshCount(int in_count) {
    ++m_revision;
    if (in_count < 0) {
        Debug::LogErrorFormat("Mesh.subMeshCount can not be negative ({0}).", in_count);
        return;
    }
    // Added entries are default descriptors, triangles with zero indices, and existing ones keep
    // their ranges.
    m_subMeshes.resize(static_cast<std::size_t>(in_count));
}

void Mesh::SetSubMesh(int in_index, const SubMeshDescriptor& in_descriptor, MeshUpdateFlags in_flags) {
    ++m_revision;
    if (in_index < 0 || in_index >= SubMeshCount()) {
        Debug::LogErrorFormat("SetSubMesh: index {0} is out of bounds (subMeshCount {1}).", in_index,
                              SubMeshCount());
        return;
    }
    // Works on a separate result that is stored only after the switch finds no fault, so a refusal
    // leaves the old descriptor in place.
    const MeasuredSubMesh measured = MeasureSubMesh(m_vertices, m_triangles, in_descriptor, in_flags);
    switch (measured.fault) {
        case MeasuredSubMesh::Fault::Range:
            Debug::LogErrorFormat("SetSubMesh: index range [{0}, {0}+{1}) is outside the index buffer ({2} indices).",
                                  in_descriptor.indexStart, in_descriptor.indexCount, m_triangles.size());
            return;
        case MeasuredSubMesh::Fault::Vertex:
            Debug::LogErrorFormat("SetSubMesh: sub-mesh {0} references vertex {1} outside the {2} vertices.", in_index,
                                  measured.badVertex, m_vertices.size());
            return;
        case MeasuredSubMesh::Fault::None:
            break;
    }
    m_subMeshes[static_cast<std::size_t>(in_index)] = measured.descriptor;
}

// Returns a copy, so the result stays usable after the sub-mesh table is resized or replaced.
SubMeshDescriptor Mesh::GetSubMesh(int in_index) const {
    if (in_index < 0 || in_index >= SubMeshCount()) {
        Debug::LogErrorFormat("GetSubMesh: index {0} is out of bounds (subMeshCount {1}).", in_index,
                              SubMeshCount());
        return {};
    }
    return m_subMeshes[static_cast<std::size_t>(in_index)];
}

// Six indices, for example, add 24 bytes. The asset's name and the Mesh object itself are not
// included.
std::size_t Mesh::StreamByteCount() const {
    return m_vertices.size() * sizeof(Vector3) + m_normals.size() * sizeof(Vector3) +
           m_tangents.size() * sizeof(Vector4) + m_uv.size() * sizeof(Vector2) + m_uv2.size() * sizeof(Vector2) +
           m_colors.size() * sizeof(Color) + m_triangles.size() * sizeof(std::int32_t) +
           m_bindposes.size() * sizeof(Matrix4x4) + m_boneWeights.size() * sizeof(BoneWeight) +
           m_subMeshes.size() * sizeof(SubMeshDescriptor);
}

}  // namespace vela
