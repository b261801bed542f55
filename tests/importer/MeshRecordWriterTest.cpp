// The mesh record writer formats a large mesh in pieces on several threads and hands them on in
// order: the text reads back as the same mesh, exactly; a write that fails stops the whole write.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <random>

#include "importer/MeshRecordWriter.h"
#include "recipe/SerializedMesh.h"

namespace {

using glimpse::importer::MeshRecordData;
using glimpse::importer::WriteMeshRecord;
using kilnworks::recipe::datatypes::SerializedMesh;

// Enough vertices for several pieces per list, with values whose shortest forms are long or
// unusual (denormals, the extremes, negative zero, whole numbers on both sides of 1e5).
MeshRecordData Mesh(std::size_t in_vertices) {
    MeshRecordData m;
    m.name = "Big \"mesh\"";
    // The fixed seed gives the same mesh on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> any(-1000, 1000);
    const float special[] = {0.0f, -0.0f, std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::max(),
                             std::numeric_limits<float>::min(), 1.0f / 3.0f, 1e-38f, 1, -7, 99999, 100000, -65536, 12345.5f,
                             16777216, 1e30f};
    constexpr std::size_t kSpecial = sizeof special / sizeof special[0];
    // Of every 97 indices the first 15 take a special value and the rest a random one: 0 gives 0,
    // 1 gives -0, and 97 starts over. A random index draws anew at each call, so value(20) differs
    // between calls.
    auto value = [&](std::size_t i) { return i % 97 < kSpecial ? special[i % 97] : any(rng); };
    for (std::size_t i = 0; i < in_vertices; ++i) {
        m.vertices.push_back({value(i), value(i + 1), value(i + 2)});
        // The negative zero is here for the sign check in ExpectSameMesh.
        m.normals.push_back({0, 1, -0.0f});
        m.uv.push_back({value(i), value(i + 3)});
        m.tangents.push_back({1, 0, 0, -1});
        m.colors.push_back({value(i), 0.5f, 1, 1});
        m.boneWeights.push_back({0.5f, 0.25f, value(i), 0, static_cast<std::int32_t>(i % 5), 1, 2, 3});
    }
    // Writing the bound as i + 2 keeps the unsigned arithmetic from wrapping for fewer than two
    // vertices. 20000 vertices give 19998 triangles, the first being 0, 2, 1.
    for (std::size_t i = 0; i + 2 < in_vertices; ++i)
        m.triangles.insert(m.triangles.end(), {static_cast<std::int32_t>(i), static_cast<std::int32_t>(i + 2), static_cast<std::int32_t>(i + 1)});
    vela::Matrix4x4 bind = vela::Matrix4x4::Identity();
    // One value off the diagonal makes swapped rows and columns show up.
    bind.m[0][3] = -2.5f;
    m.bindposes = {bind, vela::Matrix4x4::Identity()};
    m.bounds.center = {1, 2, 3};
    m.bounds.extents = {0.5f, 0.25f, 0.125f};
    MeshRecordData::SubMesh sub;
    sub.indexCount = static_cast<std::int32_t>(m.triangles.size());
    sub.vertexCount = static_cast<std::int32_t>(in_vertices);
    m.subMeshes = {sub, sub};
    return m;
}

void ExpectSameMesh(const MeshRecordData& in_mesh, const std::string& in_text) {
    const std::shared_ptr<SerializedMesh> read = SerializedMesh::ParseSerializedMeshFromJson(in_text);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read->name, in_mesh.name);
    // Bit for bit: the shortest round-trip form of every float reads back as itself.
    ASSERT_EQ(read->vertices->size(), in_mesh.vertices.size());
    // Float comparison treats 0 and -0 as equal, so the sign of x is compared separately; vertex 1
    // has x = -0.
    for (std::size_t i = 0; i < in_mesh.vertices.size(); ++i) {
        const vela::Vector3 &a = (*read->vertices)[i], &b = in_mesh.vertices[i];
        ASSERT_TRUE(std::signbit(a.x) == std::signbit(b.x) && a.x == b.x && a.y == b.y && a.z == b.z) << "vertex " << i;
    }
    EXPECT_EQ(*read->normals, in_mesh.normals);
    EXPECT_TRUE(std::signbit((*read->normals)[0].z));
    EXPECT_EQ(*read->tangents, in_mesh.tangents);
    EXPECT_EQ(*read->uv, in_mesh.uv);
    EXPECT_EQ(*read->colors, in_mesh.colors);
    EXPECT_EQ(*read->triangles, in_mesh.triangles);
    EXPECT_EQ(*read->bindposes, in_mesh.bindposes);
    EXPECT_EQ(*read->boneWeights, in_mesh.boneWeights);
    EXPECT_EQ(read->bounds.center, in_mesh.bounds.center);
    EXPECT_EQ(read->bounds.extents, in_mesh.bounds.extents);
    ASSERT_EQ(read->subMeshes->size(), 2u);
    EXPECT_EQ((*read->subMeshes)[1].indexCount, in_mesh.subMeshes[1].indexCount);
    EXPECT_EQ((*read->subMeshes)[1].vertexCount, in_mesh.subMeshes[1].vertexCount);
    // Mesh() sets no uv2, and the list must read back as empty, not as absent.
    EXPECT_TRUE(read->uv2->empty());
}

TEST(MeshRecordWriterTest, ThePiecesReadBackAsTheSameMeshPlainOrCompressed) {
    const MeshRecordData mesh = Mesh(20000);  // several pieces in every list
    std::string ordered;
    int calls = 0;
    // Pieces are joined in the order they arrive, so any that came out of order would spoil the
    // text that is parsed below.
    ASSERT_TRUE(WriteMeshRecord(mesh, false, [&](std::string_view in_text) {
        ordered.append(in_text);
        ++calls;
        return true;
    }));
    // Shows that the text really came in many pieces; one handed over whole would read back just
    // as well.
    EXPECT_GT(calls, 20);
    ExpectSameMesh(mesh, ordered);

    std::string compressed;
    ASSERT_TRUE(WriteMeshRecord(mesh, true, [&](std::string_view in_text) {
        compressed.append(in_text);
        return true;
    }));
    // The compressed form is itself a mesh record that carries the data in compressedData. Only
    // its presence and the smaller size are checked here.
    const std::shared_ptr<SerializedMesh> outer = SerializedMesh::ParseSerializedMeshFromJson(compressed);
    ASSERT_TRUE(outer && outer->compressedData);
    EXPECT_LT(compressed.size(), ordered.size());
}

TEST(MeshRecordWriterTest, AFailedWriteStopsTheWrite) {
    const MeshRecordData mesh = Mesh(20000);
    for (const int failing : {0, 1, 5}) {
        SCOPED_TRACE(failing);
        int calls = 0;
        // The callback refuses the call numbered failing, counting from 0: for 1, the first call
        // succeeds, the second fails, and calls must end at 2.
        EXPECT_FALSE(WriteMeshRecord(mesh, false, [&](std::string_view) { return calls++ != failing; }));
        EXPECT_EQ(calls, failing + 1) << "nothing is handed on after the failure";
    }
}

}  // namespace

namespace {

// Integers are written by the writer's own digit loop: the text is what to_chars writes, at every
// digit count, in indices, bone indices and whole-number floats.
TEST(MeshRecordWriterTest, IntegersAreWrittenAsToCharsWritesThem) {
    std::vector<std::int32_t> values = {0, -1, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()};
    // Digit counts change at powers of ten, so the values sit around each: 999, 1000, 1001 and
    // 1007 for 1000. The 64-bit type lets the last step reach 10000000000 without overflow.
    for (std::int64_t p = 1; p <= 1000000000; p *= 10)
        for (std::int64_t d : {-1, 0, 1, 7})
            if (p + d >= 0 && p + d <= std::numeric_limits<std::int32_t>::max()) values.push_back(static_cast<std::int32_t>(p + d));
    std::mt19937 rng(3);
    // Shifting by 0 to 30 bits spreads the values over all magnitudes; an unshifted draw with its
    // top bit set becomes negative.
    for (int i = 0; i < 3000; ++i) values.push_back(static_cast<std::int32_t>(rng() >> (i % 31)));
    MeshRecordData m;
    m.name = "ints";
    m.triangles = values;
    for (std::int32_t v : values) {
        m.boneWeights.push_back({1, 0, 0, 0, v, 0, 0, 0});
        // Whole numbers in this range are exact as floats, so the cast back at the end of the test
        // returns the same integer.
        if (v > -100000 && v < 100000) m.vertices.push_back({static_cast<float>(v), 0, 0});
    }
    std::string text;
    ASSERT_TRUE(WriteMeshRecord(m, false, [&](std::string_view in_piece) {
        text.append(in_piece);
        return true;
    }));
    auto toChars = [](std::int64_t in_v) {
        char buffer[24];
        return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, in_v).ptr);
    };
    std::string triangles = "\"triangles\":[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) triangles.push_back(',');
        triangles.append(toChars(values[i]));
    }
    // The closing bracket makes the match cover the whole list, so no extra index can follow.
    EXPECT_NE(text.find(triangles + "]"), std::string::npos);
    // Takes every 97th value, since each search scans the text from its start. The trailing comma
    // keeps 12 from matching 123.
    for (std::size_t i = 0; i < values.size(); i += 97)
        EXPECT_NE(text.find("\"m_BoneIndex0\":" + toChars(values[i]) + ","), std::string::npos) << values[i];
    for (const vela::Vector3& v : m.vertices)
        EXPECT_NE(text.find("{\"x\":" + toChars(static_cast<std::int64_t>(v.x)) + ",\"y\":0,"), std::string::npos) << v.x;
}

}  // namespace
