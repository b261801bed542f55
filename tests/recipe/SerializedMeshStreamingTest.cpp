// The streaming reader (base64, inflate and JSON in pieces) against the whole-buffer
// reference: same streams, bit for bit, and the same verdict on bad input.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/io/MeshStreamReader.h"
#include "recipe/Compressor.h"
#include "recipe/SerializedMeshTestData.h"

using kilnworks::recipe::datatypes::Compressor;
using kilnworks::recipe::datatypes::SerializedMesh;
using meshtest::SameBits;
using meshtest::Streams;

namespace {


// Checks presence before content: the ASSERT leaves this helper when only one side has the list,
// so neither optional is dereferenced while empty. The content is compared by bits, because ==
// would treat 0 and -0 as equal and a NaN as different from itself.
template <class T>
void ExpectSame(const std::optional<std::vector<T>>& a, const std::optional<std::vector<T>>& b, const char* what) {
    ASSERT_EQ(a.has_value(), b.has_value()) << what;
    if (a) {
        EXPECT_TRUE(SameBits(*a, *b)) << what << " differ (" << a->size() << " vs " << b->size() << ")";
    }
}

// A mismatch in one list doesn't stop the others, since an ASSERT ends only the inner helper's
// call.
void ExpectSame(const Streams& a, const Streams& b) {
    EXPECT_EQ(a.name, b.name);
    ExpectSame(a.vertices, b.vertices, "vertices");
    ExpectSame(a.normals, b.normals, "normals");
    ExpectSame(a.tangents, b.tangents, "tangents");
    ExpectSame(a.uv, b.uv, "uv");
    ExpectSame(a.uv2, b.uv2, "uv2");
    ExpectSame(a.colors, b.colors, "colors");
    ExpectSame(a.triangles, b.triangles, "triangles");
    ExpectSame(a.bindposes, b.bindposes, "bindposes");
    EXPECT_EQ(a.bounds, b.bounds);
    ExpectSame(a.boneWeights, b.boneWeights, "boneWeights");
    EXPECT_EQ(a.subMeshes, b.subMeshes);
    EXPECT_EQ(a.compressedData, b.compressedData);
}

// Both readers get the same limit, so it can't be the cause of a different verdict.
constexpr std::int64_t kMax = Compressor::MaxDecompressedLength;

}  // namespace

TEST(SerializedMeshStreamingTest, StreamsAreBitIdenticalToTheWholeBufferDecode) {
    // Large enough that base64 pieces, inflate windows and growing lists all cross boundaries
    // (about 3 MB of indented JSON).
    const SerializedMesh record = meshtest::MakeRecord(6000, 11, 30);
    const std::string inner = SerializedMesh::SerializeToJson(record);
    // Guards the premise: below 2 MiB (1 << 21 bytes) the text might no longer cross the
    // boundaries the test is about.
    ASSERT_GT(inner.size(), 1u << 21);
    const std::string compressed = Compressor::CompressString(inner);

    Streams streaming, whole, plain, plainWhole, inPlace;
    // ReadWith hands the lambda targets that fill the given Streams and returns the error text,
    // empty on success. No using declaration names it; it is found through its Streams argument.
    ASSERT_EQ(ReadWith([&](const vela::MeshRecordTargets& t) { vela::ReadCompressedMeshRecord(compressed, t, kMax); }, streaming), "");
    ASSERT_EQ(ReadWith([&](const vela::MeshRecordTargets& t) { vela::ReadCompressedMeshRecordWhole(compressed, t, kMax); }, whole), "");
    ASSERT_EQ(ReadWith([&](const vela::MeshRecordTargets& t) { vela::ReadMeshRecord(inner, t); }, plain), "");
    ASSERT_EQ(ReadWith([&](const vela::MeshRecordTargets& t) { vela::ReadMeshRecordWhole(inner, t); }, plainWhole), "");
    // The outer record handing its compressedData over as a view.
    const std::string outer = "{\"name\": \"outer\", \"compressedData\": \"" + compressed + "\"}";
    // The view points into outer, which therefore has to stay alive and unchanged until the last
    // read through it.
    std::optional<std::string_view> view;
    Streams outerStreams;
    ASSERT_EQ(ReadWith([&](const vela::MeshRecordTargets& t) { vela::ReadMeshRecord(outer, t, &view); }, outerStreams), "");
    ASSERT_TRUE(view);
    EXPECT_EQ(view->data(), outer.data() + outer.find(compressed));  // not copied
    // With a view asked for, the text isn't also stored in the streams.
    EXPECT_FALSE(outerStreams.compressedData);
    EXPECT_EQ(outerStreams.name, "outer");
    ASSERT_EQ(ReadWith([&](const vela::MeshRecordTargets& t) { vela::ReadCompressedMeshRecord(*view, t, kMax); }, inPlace), "");
    // The streaming result is the common side of all four comparisons, so the five routes agree
    // with each other if all pass.
    ExpectSame(streaming, whole);
    ExpectSame(streaming, plain);
    ExpectSame(streaming, plainWhole);
    ExpectSame(streaming, inPlace);

    // And both equal what was written.
    EXPECT_TRUE(SameBits(*streaming.vertices, *record.vertices));
    EXPECT_TRUE(SameBits(*streaming.tangents, *record.tangents));
    EXPECT_TRUE(SameBits(*streaming.bindposes, *record.bindposes));
    EXPECT_EQ(*streaming.boneWeights, *record.boneWeights);
    EXPECT_EQ(*streaming.triangles, *record.triangles);
    EXPECT_EQ(streaming.subMeshes->size(), 2u);
}

TEST(SerializedMeshStreamingTest, Base64WithLineBreaksAndCompactJson) {
    // White space inside the base64 text is skipped; compact JSON reads like indented.
    const std::string compact =
        R"({"name":"c","vertices":[{"x":1.5,"y":-2,"z":3e2}],"triangles":[0,0,0],"subMeshes":[{"indexCount":3}]})";
    std::string wrapped = Compressor::CompressString(compact);
    // Breaks the text into lines of 76 characters. Each step is 78 because the two inserted
    // characters count as well: the second break goes in at 154.
    for (std::size_t i = 76; i < wrapped.size(); i += 78) wrapped.insert(i, "\r\n");
    wrapped = "  " + wrapped + "\n";
    Streams a, b;
    ASSERT_EQ(ReadWith([&](const vela::MeshRecordTargets& t) { vela::ReadCompressedMeshRecord(wrapped, t, kMax); }, a), "");
    ASSERT_EQ(ReadWith([&](const vela::MeshRecordTargets& t) { vela::ReadCompressedMeshRecordWhole(wrapped, t, kMax); }, b), "");
    ExpectSame(a, b);
    EXPECT_EQ(a.vertices, (std::vector<vela::Vector3>{{1.5f, -2, 300}}));
    EXPECT_EQ(a.subMeshes->front().indexCount, 3);
}

TEST(SerializedMeshStreamingTest, BothRefuseTheSameBadInput) {
    const std::string good = Compressor::CompressString(R"({"vertices": [{"x": 1, "y": 2, "z": 3}]})");
    std::string padded = good;  // "=" before the end
    padded.insert(padded.size() / 2, 1, '=');
    // Each entry breaks one layer: base64, the length prefix, gzip or JSON. -2147483649 is one
    // below the int32 range, and the last text needs its explicit length 7 because a plain literal
    // would end at the NUL.
    const std::string cases[] = {
        "",
        "Zm9v",                                            // 3 bytes: no room for the prefix
        good.substr(0, good.size() - 8),                   // member cut short
        padded,
        "!!!!" + good,
        Compressor::CompressString("{\"vertices\": [{\"x\": 1},"),  // JSON cut short
        Compressor::CompressString("[1]"),
        Compressor::CompressString("{\"triangles\": [-2147483649]}"),
        Compressor::CompressString("{} trailing"),
        Compressor::CompressString(std::string("{}\0{\"x\"", 7)),
    };
    for (const std::string& c : cases) {
        Streams a, b;
        const std::string ea = ReadWith([&](const vela::MeshRecordTargets& t) { vela::ReadCompressedMeshRecord(c, t, kMax); }, a);
        const std::string eb = ReadWith([&](const vela::MeshRecordTargets& t) { vela::ReadCompressedMeshRecordWhole(c, t, kMax); }, b);
        // Only the verdicts are compared, so the two readers may word an error differently.
        EXPECT_EQ(ea.empty(), eb.empty()) << c.substr(0, 30) << ": " << ea << " / " << eb;
    }
    // A small limit is applied to the prefix before inflating.
    Streams s;
    // The inner text is longer than 8 characters, so the refusal has to name the limit.
    EXPECT_NE(ReadWith([&](const vela::MeshRecordTargets& t) { vela::ReadCompressedMeshRecord(good, t, 8); }, s).find("limit"), std::string::npos);
}
