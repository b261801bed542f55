/*
 * Checks that a mesh survives the trip from engine mesh to JSON record and back, and that
 * malformed records are refused. An engine mesh is written as an outer record whose compressedData
 * holds a second record as length prefix, gzip and base64; reading unpacks that one level and
 * hands the mesh to a delegate. One helper turns the delegate call, the return value and the
 * exception into a mesh or null and keeps the error text in a variable shared by the tests. The
 * next read clears that text, so a test has to look at it first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>

#include "platform/core/Log.h"
#include "platform/io/Base64.h"
#include "platform/io/Gzip.h"
#include "platform/render/Mesh.h"
#include "recipe/Compressor.h"
#include "recipe/SerializedMeshTestData.h"

using kilnworks::recipe::datatypes::Compressor;
using kilnworks::recipe::datatypes::SerializedMesh;
using meshtest::SameBits;

namespace {

// The message of the last SerializedMeshError that Read saw (empty when none).
std::string s_lastError;

// Reads a text through ParseMeshFromJson; the mesh, or null when it failed or was refused
// with SerializedMeshError (the delegate must then not have been called).
std::shared_ptr<vela::Mesh> Read(std::string_view in_text) {
    std::shared_ptr<vela::Mesh> got;
    int calls = 0;
    s_lastError.clear();
    // Stays false when the call throws, so a refusal and a plain false look alike to the checks
    // below; only s_lastError tells them apart.
    bool ok = false;
    try {
        ok = SerializedMesh::ParseMeshFromJson(in_text, [&](std::shared_ptr<vela::Mesh> m) {
            got = std::move(m);
            ++calls;
        });
    } catch (const kilnworks::recipe::datatypes::SerializedMeshError& e) {
        s_lastError = e.what();
    }
    // True has to mean that a mesh was delivered, and false or an exception that the delegate was
    // not called.
    EXPECT_EQ(ok, got != nullptr);
    EXPECT_EQ(calls, ok ? 1 : 0);
    return got;
}

// An outer record whose compressedData holds in_inner, with other outer members as given.
std::string Outer(const std::string& in_inner, const std::string& in_otherMembers = "") {
    // The other members go first, so in_otherMembers has to end with a comma unless it is empty.
    return "{" + in_otherMembers + "\"compressedData\": \"" + Compressor::CompressString(in_inner) + "\"}";
}

// Compares a mesh with a record. A mesh has no absent streams, so an absent list in the record
// counts as an empty one. Floats in the lists are compared by bits, which lets NaN match itself
// and keeps -0 apart from 0. Sub-meshes aren't covered, so callers check them separately.
void ExpectSameStreams(const vela::Mesh& a, const SerializedMesh& r) {
    EXPECT_EQ(a.Name(), r.name.value_or(""));
    EXPECT_TRUE(SameBits(a.Vertices(), r.vertices.value_or(std::vector<vela::Vector3>{})));
    EXPECT_TRUE(SameBits(a.Normals(), r.normals.value_or(std::vector<vela::Vector3>{})));
    EXPECT_TRUE(SameBits(a.Tangents(), r.tangents.value_or(std::vector<vela::Vector4>{})));
    EXPECT_TRUE(SameBits(a.Uv(), r.uv.value_or(std::vector<vela::Vector2>{})));
    EXPECT_TRUE(SameBits(a.Uv2(), r.uv2.value_or(std::vector<vela::Vector2>{})));
    EXPECT_TRUE(SameBits(a.Colors(), r.colors.value_or(std::vector<vela::Color>{})));
    EXPECT_EQ(a.Triangles(), r.triangles.value_or(std::vector<std::int32_t>{}));
    EXPECT_TRUE(SameBits(a.Bindposes(), r.bindposes.value_or(std::vector<vela::Matrix4x4>{})));
    EXPECT_EQ(a.Bounds(), r.bounds);
    EXPECT_EQ(a.BoneWeights(), r.boneWeights.value_or(std::vector<vela::BoneWeight>{}));
}

// A directory of its own for the files of one test, removed with all its content at the end of the
// scope. The process id keeps parallel runs apart, but two instances in one process would share
// the path, and the first to go would delete the other's files.
class TempDir {
public:
    TempDir() : m_path(std::filesystem::temp_directory_path() / ("serialized_mesh_test_" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(m_path);
    }
    ~TempDir() { std::filesystem::remove_all(m_path); }
    std::filesystem::path Write(const std::string& in_name, const std::string& in_bytes) const {
        const auto p = m_path / in_name;
        // Binary mode keeps the bytes as given, and the temporary stream closes at the end of this
        // statement, so the file is complete when the path is returned.
        std::ofstream(p, std::ios::binary) << in_bytes;
        return p;
    }
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

}  // namespace

TEST(SerializedMeshTest, EngineMeshRoundTripsThroughTheCompressedRecord) {
    SerializedMesh record = meshtest::MakeRecord(500, 3);
    // Values the text form must carry exactly: non-finite, negative zero, extremes.
    (*record.tangents)[0] = {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::quiet_NaN(), -0.0f};
    (*record.vertices)[1] = {std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min(),
                             -std::numeric_limits<float>::min()};
    (*record.subMeshes)[1].topology = 3;  // lines: a kind the reader passes through
    const auto mesh = SerializedMesh::ParseFromSerializedMesh(record);
    ASSERT_TRUE(mesh);

    // The overload for an engine mesh packs everything into compressedData; the one for a record,
    // used further down, writes the members in plain text.
    const std::string text = SerializedMesh::SerializeToJson(*mesh);
    // The outer record: only compressedData is set, the other members are written empty.
    const auto outer = SerializedMesh::ParseSerializedMeshFromJson(text);
    ASSERT_TRUE(outer);
    EXPECT_EQ(outer->name, "");
    EXPECT_EQ(outer->vertices, std::vector<vela::Vector3>{});
    EXPECT_EQ(outer->subMeshes, std::vector<kilnworks::recipe::datatypes::SerializedSubMeshDescriptor>{});
    ASSERT_TRUE(outer->compressedData);
    EXPECT_FALSE(outer->compressedData->empty());
    EXPECT_NE(text.find("\n    \"compressedData\""), std::string::npos) << "written indented";

    const auto back = Read(text);
    ASSERT_TRUE(back);
    ExpectSameStreams(*back, SerializedMesh::FromMesh(*mesh));
    ASSERT_EQ(back->SubMeshCount(), 2);
    EXPECT_EQ(back->SubMeshes(), mesh->SubMeshes());
    EXPECT_EQ(back->GetSubMesh(1).topology, vela::MeshTopology::Lines);
    EXPECT_EQ(vela::Asset::LiveCount("Mesh") >= 2, true);
}

TEST(SerializedMeshTest, ValueTypesUseTheExportersMemberNames) {
    // The matrix members count from 1 to 16 and the bone indices run 3 to 0, so a member stored in
    // the wrong place gives a wrong value.
    const std::string text = R"({
        "name": "m",
        "vertices": [{"x": 1, "y": 2.5, "z": -3}],
        "normals": [{"x": 0, "y": 1, "z": 0}],
        "tangents": [{"x": 1, "y": 0, "z": 0, "w": -1}],
        "uv": [{"x": 0.25, "y": 0.75}],
        "uv2": [{"x": 2, "y": 3}],
        "colors": [{"r": 1, "g": 0.5, "b": 0.25, "a": 0}],
        "triangles": [0, 0, 0],
        "bindposes": [{"e00": 1, "e01": 2, "e02": 3, "e03": 4, "e10": 5, "e11": 6, "e12": 7, "e13": 8,
                       "e20": 9, "e21": 10, "e22": 11, "e23": 12, "e30": 13, "e31": 14, "e32": 15, "e33": 16}],
        "bounds": {"m_Center": {"x": 1, "y": 2, "z": 3}, "m_Extent": {"x": 4, "y": 5, "z": 6}},
        "boneWeights": [{"m_Weight0": 0.5, "m_Weight1": 0.25, "m_Weight2": 0.125, "m_Weight3": 0.125,
                         "m_BoneIndex0": 3, "m_BoneIndex1": 2, "m_BoneIndex2": 1, "m_BoneIndex3": 0}],
        "subMeshes": [{"bounds": {"m_Center": {"x": 0, "y": 0, "z": 0}, "m_Extent": {"x": 0, "y": 0, "z": 0}},
                       "topology": 5, "indexStart": 1, "indexCount": 2, "baseVertex": 0,
                       "firstVertex": 0, "vertexCount": 1}]
    })";
    const auto r = SerializedMesh::ParseSerializedMeshFromJson(text);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->vertices, (std::vector<vela::Vector3>{{1, 2.5f, -3}}));
    EXPECT_EQ(r->tangents, (std::vector<vela::Vector4>{{1, 0, 0, -1}}));
    EXPECT_EQ(r->uv, (std::vector<vela::Vector2>{{0.25f, 0.75f}}));
    EXPECT_EQ(r->colors, (std::vector<vela::Color>{{1, 0.5f, 0.25f, 0}}));
    ASSERT_EQ(r->bindposes->size(), 1u);
    // "eRC" is row R, column C.
    const vela::Matrix4x4& m = r->bindposes->front();
    // For example, e01 holds 2 and belongs to row 0, column 1, while e10 holds 5; a transposed
    // reader would swap the two.
    EXPECT_EQ(m.m[0][1], 2);
    EXPECT_EQ(m.m[1][0], 5);
    EXPECT_EQ(m.m[2][3], 12);
    EXPECT_EQ(m.m[3][2], 15);
    EXPECT_EQ(r->bounds, (vela::Bounds{{1, 2, 3}, {4, 5, 6}}));
    EXPECT_EQ(r->boneWeights, (std::vector<vela::BoneWeight>{{0.5f, 0.25f, 0.125f, 0.125f, 3, 2, 1, 0}}));
    ASSERT_EQ(r->subMeshes->size(), 1u);
    // The record keeps the topology as a plain number; it becomes an enum value in the engine
    // mesh.
    EXPECT_EQ(r->subMeshes->front().topology, 5);
    EXPECT_EQ(r->subMeshes->front().indexStart, 1);
    EXPECT_EQ(r->subMeshes->front().indexCount, 2);

    // Writing gives the same names back, and reading that gives the same record.
    const std::string written = SerializedMesh::SerializeToJson(*r);
    for (const char* key : {"\"m_Center\"", "\"m_Extent\"", "\"m_Weight3\"", "\"m_BoneIndex0\"", "\"e00\"", "\"e13\"",
                            "\"e33\"", "\"topology\"", "\"firstVertex\"", "\"uv2\""})
        EXPECT_NE(written.find(key), std::string::npos) << key;
    const auto again = SerializedMesh::ParseSerializedMeshFromJson(written);
    ASSERT_TRUE(again);
    r->compressedData = "";  // absent texts are written empty
    EXPECT_EQ(*again, *r);
}

TEST(SerializedMeshTest, OuterAndInnerRecords) {
    // Two vertices here against one in the outer record, so the count as well as the name tells
    // which record became the mesh.
    const std::string inner = R"({"name": "inner", "vertices": [{"x": 1, "y": 1, "z": 1}, {"x": 2, "y": 2, "z": 2}]})";

    // compressedData set: the outer record's own members are ignored.
    auto m = Read(Outer(inner, R"("name": "outer", "vertices": [{"x": 9, "y": 9, "z": 9}], )"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Name(), "inner");
    EXPECT_EQ(m->VertexCount(), 2);

    // An empty compressedData: the outer members are the mesh.
    m = Read(R"({"name": "outer", "vertices": [{"x": 9, "y": 9, "z": 9}], "compressedData": ""})");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Name(), "outer");
    EXPECT_EQ(m->VertexCount(), 1);

    // One level only: the inner record's own compressedData (here not even valid) is not read.
    const std::string nested =
        R"({"name": "level1", "vertices": [{"x": 3, "y": 3, "z": 3}], "compressedData": "@@not base64@@"})";
    // Reading a second level would fail on the broken base64, so a mesh named level1 shows that
    // unpacking stops after one.
    m = Read(Outer(nested));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Name(), "level1");
    EXPECT_EQ(m->VertexCount(), 1);

    // The compressed text written with a JSON escape (of its first character here).
    std::string escaped = Outer(inner);
    // 19 is the length of the searched text, with its quotes, colon and blank, so first is the
    // first character of the value.
    const std::size_t first = escaped.find("\"compressedData\": \"") + 19;
    escaped.replace(first, 1, fmt::format("\\u{:04x}", static_cast<int>(escaped[first])));
    m = Read(escaped);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Name(), "inner");

    // The record-level operation follows the same rule.
    SerializedMesh outer;
    outer.name = "outer";
    outer.vertices = std::vector<vela::Vector3>(5);
    outer.compressedData = Compressor::CompressString(inner);
    const auto built = SerializedMesh::ParseFromSerializedMesh(std::move(outer));
    EXPECT_EQ(built->Name(), "inner");
    EXPECT_EQ(built->VertexCount(), 2);
}

TEST(SerializedMeshTest, LengthPrefixLongerThanTheInnerTextLeavesNulsThatAreIgnored) {
    const std::string inner = R"({"name": "padded", "vertices": [{"x": 1, "y": 2, "z": 3}]})";
    // Builds the packed form by hand so that the prefix can claim more than the text has: four
    // bytes of length, then the gzip data, then base64 over both.
    std::vector<std::uint8_t> data(4);
    const auto n = static_cast<std::uint32_t>(inner.size() + 100);
    // Lowest byte first: for a length of 300 the bytes are 44, 1, 0, 0.
    for (int i = 0; i < 4; ++i) data[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
    const auto gz = vela::GzipCompress(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(inner.data()), inner.size()));
    data.insert(data.end(), gz.begin(), gz.end());
    const std::string compressed = vela::Base64Encode(std::span<const std::uint8_t>(data));
    // The output gets the size the prefix claims, so the 100 surplus bytes stay zero after the
    // real text.
    EXPECT_EQ(Compressor::DecompressString(compressed), inner + std::string(100, '\0'));

    const auto m = Read("{\"compressedData\": \"" + compressed + "\"}");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Name(), "padded");
    // The same text through the record reader.
    const auto r = SerializedMesh::ParseSerializedMeshFromJson(Compressor::DecompressString(compressed));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->name, "padded");
}

TEST(SerializedMeshTest, MissingEmptyNullAndUnknownMembers) {
    // Missing: absent lists and texts, a zero box.
    auto r = SerializedMesh::ParseSerializedMeshFromJson("{}");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, SerializedMesh{});

    // Written empty: present and empty.
    r = SerializedMesh::ParseSerializedMeshFromJson(R"({"name": "", "vertices": [], "subMeshes": [], "compressedData": ""})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->name, "");
    EXPECT_EQ(r->vertices, std::vector<vela::Vector3>{});
    EXPECT_FALSE(r->normals);
    EXPECT_EQ(r->compressedData, "");

    // null: absent (lists, texts) or unchanged (numbers, boxes).
    r = SerializedMesh::ParseSerializedMeshFromJson(
        R"({"name": null, "vertices": null, "bounds": null, "uv": [{"x": null, "y": 2}]})");
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->name);
    EXPECT_FALSE(r->vertices);
    EXPECT_EQ(r->uv, (std::vector<vela::Vector2>{{0, 2}}));

    // Unknown keys anywhere are skipped, whatever they hold; a repeated key: the later wins.
    r = SerializedMesh::ParseSerializedMeshFromJson(R"({
        "version": 3, "extra": {"vertices": [1, 2, {"deep": [[], {}]}], "name": "no"},
        "vertices": [{"x": 7, "y": 7, "z": 7}],
        "normals": [{"x": 1, "q": [1, {"x": 5}], "y": 2, "z": 3, "w": 9}],
        "bounds": {"m_Center": {"x": 1, "y": 2, "z": 3, "t": "s"}, "m_Size": {"x": 8}},
        "name": "first", "flags": [true, false, null], "name": "second",
        "vertices": [{"x": 1, "y": 2, "z": 3}, {"z": 4}]
    })");
    ASSERT_TRUE(r);
    // The name inside the skipped "extra" member must not be picked up, and of the two real ones
    // the second stays.
    EXPECT_EQ(r->name, "second");
    // A repeated list replaces the earlier one instead of adding to it, so there are two vertices
    // and not three. The second gave only z, which leaves x and y at zero.
    EXPECT_EQ(r->vertices, (std::vector<vela::Vector3>{{1, 2, 3}, {0, 0, 4}}));
    // The unknown q holds an object with an x of 5; skipping it whole keeps that from overwriting
    // the 1.
    EXPECT_EQ(r->normals, (std::vector<vela::Vector3>{{1, 2, 3}}));
    EXPECT_EQ(r->bounds, (vela::Bounds{{1, 2, 3}, {}}));

    // No record at all: false, and nothing logged.
    vela::LogCapture log;
    // An empty text, a blank one and a JSON null mean that there is no record, which is a quiet
    // false. Malformed text is treated differently: it throws.
    for (const char* text : {"", "   \n", "null"}) {
        EXPECT_FALSE(SerializedMesh::ParseSerializedMeshFromJson(text)) << text;
        EXPECT_FALSE(Read(text)) << text;
    }
    EXPECT_TRUE(log.Entries().empty());
}

TEST(SerializedMeshTest, NumberForms) {
    // Integers in float members, exponents, integral doubles in int32 members, and the
    // writer's names of the non-finite floats.
    const auto r = SerializedMesh::ParseSerializedMeshFromJson(R"({
        "vertices": [{"x": 3, "y": -2e-3, "z": 1E+2}, {"x": "NaN", "y": "Infinity", "z": "-Infinity"},
                     {"x": 1e39, "y": -1e39, "z": 1e-50}, {"x": 0.1, "y": -0, "z": 16777217}],
        "triangles": [0, 1.0, 2e0, 2147483647, -2147483648]
    })");
    ASSERT_TRUE(r);
    const auto& v = *r->vertices;
    EXPECT_EQ(v[0], (vela::Vector3{3, -2e-3f, 100}));
    EXPECT_TRUE(std::isnan(v[1].x));
    EXPECT_EQ(v[1].y, std::numeric_limits<float>::infinity());
    EXPECT_EQ(v[1].z, -std::numeric_limits<float>::infinity());
    // 1e39 is beyond the largest float, about 3.4e38, but fits a double, so it becomes infinity. A
    // number beyond the double range, such as 1e400, is refused instead.
    EXPECT_EQ(v[2].x, std::numeric_limits<float>::infinity());
    EXPECT_EQ(v[2].y, -std::numeric_limits<float>::infinity());
    EXPECT_EQ(v[2].z, 0.0f);
    EXPECT_EQ(v[3].x, 0.1f);
    // -0 == 0 holds, so only the sign bit shows that the minus was kept.
    EXPECT_TRUE(std::signbit(v[3].y));
    EXPECT_EQ(v[3].z, 16777216.0f);  // nearest float
    // 1.0 and 2e0 count as integers because they have no fraction; the last two are the ends of
    // the int32 range.
    EXPECT_EQ(r->triangles, (std::vector<std::int32_t>{0, 1, 2, INT32_MAX, INT32_MIN}));
}

TEST(SerializedMeshTest, MalformedInputFailsCleanlyWithALoggedError) {
    const std::string good = SerializedMesh::SerializeToJson(*SerializedMesh::ParseFromSerializedMesh(meshtest::MakeRecord(20)));
    const auto compressed = SerializedMesh::ParseSerializedMeshFromJson(good)->compressedData.value();
    auto corrupt = vela::Base64DecodeOrThrow(compressed);
    // One flipped bit in the middle lies well past the four prefix bytes, so it damages the gzip
    // data and not the length.
    corrupt[corrupt.size() / 2] ^= 0x40;
    // Swaps only the length prefix and keeps the gzip data intact, so a refusal comes from the
    // length alone. The cast to unsigned keeps the sign out of the shifts: -5 is written as FB FF
    // FF FF.
    auto prefixed = [&](std::int32_t in_prefix) {
        auto d = vela::Base64DecodeOrThrow(compressed);
        for (int i = 0; i < 4; ++i)
            d[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(in_prefix) >> (8 * i));
        return "{\"compressedData\": \"" + vela::Base64Encode(std::span<const std::uint8_t>(d)) + "\"}";
    };
    // The cases go from the outside in: the JSON itself, the kinds and ranges of values, the
    // packing, and then the inner record, which has to meet the same rules as a plain one.
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"not JSON", "mesh"},
        {"truncated JSON", good.substr(0, good.size() / 2)},
        {"array root", "[1, 2]"},
        {"number root", "42"},
        {"trailing garbage", "{} {}"},
        {"vertices not a list", R"({"vertices": 5})"},
        {"element not an object", R"({"vertices": [1, 2, 3]})"},
        {"null element", R"({"vertices": [null]})"},
        {"string coordinate", R"({"vertices": [{"x": "one"}]})"},
        {"boolean coordinate", R"({"uv": [{"x": true}]})"},
        {"fractional index", R"({"triangles": [1.5]})"},
        {"index out of int32", R"({"triangles": [2147483648]})"},
        {"object index", R"({"triangles": [{}]})"},
        {"bone index fraction", R"({"boneWeights": [{"m_BoneIndex0": 0.5}]})"},
        {"name not text", R"({"name": 3})"},
        {"bounds not an object", R"({"bounds": [1]})"},
        {"number too big for a double", R"({"vertices": [{"x": 1e400}]})"},
        {"bad base64", R"({"compressedData": "%%%%"})"},
        {"base64 too short", R"({"compressedData": "QUI="})"},
        {"corrupt gzip", "{\"compressedData\": \"" + vela::Base64Encode(std::span<const std::uint8_t>(corrupt)) + "\"}"},
        {"negative prefix", prefixed(-5)},
        {"huge prefix", prefixed(0x7fffffff)},
        {"inner not JSON", Outer("not json")},
        {"inner empty", Outer("")},
        {"inner not an object", Outer("[]")},
        {"inner wrong kind", Outer(R"({"normals": {"x": 1}})")},
    };
    // Each is refused with an error for the caller (a scene build ends on it), not a quiet false.
    for (const Case& c : cases) {
        vela::LogCapture log;
        EXPECT_FALSE(Read(c.text)) << c.what;
        EXPECT_EQ(s_lastError.rfind("Could not read serialized mesh: ", 0), 0u) << c.what << ": " << s_lastError;
        // The exception carries the report, so nothing may be logged as an error as well.
        EXPECT_EQ(log.Count(vela::LogType::Error), 0) << c.what;
    }
    // The error names where the record went wrong.
    Read(R"({"vertices": [{"x": 1}, {"x": 1, "y": "bad"}]})");
    EXPECT_NE(s_lastError.find("vertices[1].y"), std::string::npos) << s_lastError;
}

TEST(SerializedMeshTest, SubMeshRanges) {
    const std::string base = R"("vertices": [{"x":0,"y":0,"z":0},{"x":1,"y":0,"z":0},{"x":0,"y":1,"z":0},{"x":1,"y":1,"z":0}],
                                "triangles": [0, 2, 1, 2, 3, 1])";
    // Without subMeshes (missing or empty): one triangle range over all the indices.
    for (const std::string& subs : {std::string(), std::string(R"(, "subMeshes": [])")}) {
        const auto m = Read("{" + base + subs + "}");
        ASSERT_TRUE(m);
        ASSERT_EQ(m->SubMeshCount(), 1);
        const vela::SubMeshDescriptor d = m->GetSubMesh(0);
        EXPECT_EQ(d.indexStart, 0);
        EXPECT_EQ(d.indexCount, 6);
        EXPECT_EQ(d.topology, vela::MeshTopology::Triangles);
        EXPECT_EQ(m->IndexCount(), 6);
    }
    // Given ranges replace it.
    const auto m = Read("{" + base + R"(, "subMeshes": [
        {"topology": 0, "indexStart": 0, "indexCount": 3, "baseVertex": 0},
        {"topology": 0, "indexStart": 3, "indexCount": 3, "baseVertex": 0}]})");
    ASSERT_TRUE(m);
    ASSERT_EQ(m->SubMeshCount(), 2);
    EXPECT_EQ(m->GetSubMesh(1).indexStart, 3);
    EXPECT_EQ(m->GetSubMesh(1).firstVertex, 1);  // recomputed from the indices 2, 3, 1
    EXPECT_EQ(m->GetSubMesh(1).vertexCount, 3);

    // A range outside the index buffer is refused by the mesh, with an error; the mesh loads
    // with the range its triangles made.
    vela::LogCapture log;
    // The range would end at index 3 + 6 = 9 of 6. Unlike malformed JSON, this doesn't stop the
    // load: the range is dropped and the mesh is still delivered.
    const auto bad = Read("{" + base + R"(, "subMeshes": [{"indexStart": 3, "indexCount": 6}]})");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->SubMeshCount(), 1);
    EXPECT_EQ(bad->GetSubMesh(0).indexCount, 6);
    EXPECT_EQ(log.Count(vela::LogType::Error), 1);
}

TEST(SerializedMeshTest, LoadMeshFromFileHonoursTheByteOrderMark) {
    const TempDir dir;
    const std::string text = SerializedMesh::SerializeToJson(*SerializedMesh::ParseFromSerializedMesh(meshtest::MakeRecord(30, 9)));
    const auto plain = dir.Write("plain.rmesh", text);
    const auto bom = dir.Write("bom.rmesh", "\xEF\xBB\xBF" + text);
    // This one holds the plain members instead of compressedData, so the mark is tested with both
    // forms.
    const auto plainRecord = dir.Write("record.rmesh", "\xEF\xBB\xBF" + SerializedMesh::SerializeToJson(meshtest::MakeRecord(30, 9)));
    std::vector<std::shared_ptr<vela::Mesh>> got;
    auto keep = [&](std::shared_ptr<vela::Mesh> m) { got.push_back(std::move(m)); };
    EXPECT_TRUE(SerializedMesh::LoadMeshFromFile(plain, keep));
    EXPECT_TRUE(SerializedMesh::LoadMeshFromFile(bom, keep));
    EXPECT_TRUE(SerializedMesh::LoadMeshFromFile(plainRecord, keep));
    ASSERT_EQ(got.size(), 3u);
    for (const auto& m : got) {
        // All three are compared with the first, so the mark and the packing make no difference to
        // the mesh.
        ExpectSameStreams(*m, SerializedMesh::FromMesh(*got[0]));
        EXPECT_EQ(m->VertexCount(), 30);
    }
    // The mark only counts at the very start, and only whole.
    vela::LogCapture log;
    // Two of the three mark bytes aren't a mark, so they stay in the text and the JSON is refused.
    EXPECT_THROW(SerializedMesh::LoadMeshFromFile(dir.Write("half.rmesh", "\xEF\xBB" + text), keep),
                 kilnworks::recipe::datatypes::SerializedMeshError);
    // A path that can't be read is logged and gives false, while bad content throws.
    EXPECT_FALSE(SerializedMesh::LoadMeshFromFile(dir.Path() / "missing.rmesh", keep));
    EXPECT_TRUE(log.Contains(vela::LogType::Error, "missing.rmesh"));
    EXPECT_FALSE(SerializedMesh::LoadMeshFromFile(dir.Path(), keep));
    EXPECT_TRUE(log.Contains(vela::LogType::Error, "is a directory"));
    // None of the three failures reached the delegate.
    EXPECT_EQ(got.size(), 3u);
}
