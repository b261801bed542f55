// The mesh reader's fast paths: element runs read straight from the text, and large records
// read with helper threads. Both must give exactly what the element-by-element reading gives:
// the same streams bit for bit, the same errors with the same messages.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/io/Base64.h"
#include "platform/io/Gzip.h"
#include "platform/io/MeshStreamReader.h"
#include "recipe/SerializedMeshTestData.h"

using meshtest::SameBits;
using meshtest::Streams;

namespace {


template <class T>
bool Same(const std::optional<std::vector<T>>& a, const std::optional<std::vector<T>>& b) {
    return a.has_value() == b.has_value() && (!a || SameBits(*a, *b));
}

bool Same(const Streams& a, const Streams& b) {
    return a.name == b.name && Same(a.vertices, b.vertices) && Same(a.normals, b.normals) && Same(a.tangents, b.tangents) &&
           Same(a.uv, b.uv) && Same(a.uv2, b.uv2) && Same(a.colors, b.colors) && Same(a.triangles, b.triangles) &&
           Same(a.bindposes, b.bindposes) && a.bounds == b.bounds && Same(a.boneWeights, b.boneWeights) &&
           a.subMeshes == b.subMeshes;
}

// Compressed text of in_text: base64 of the length prefix and a gzip member (a fast level:
// the reader does not care).
std::string Compress(const std::string& in_text) {
    std::vector<std::uint8_t> bytes(4);
    const auto n = static_cast<std::uint32_t>(in_text.size());
    for (int i = 0; i < 4; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
    const auto member = vela::GzipCompress(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(in_text.data()), in_text.size()), 1);
    bytes.insert(bytes.end(), member.begin(), member.end());
    return vela::Base64Encode(std::span<const std::uint8_t>(bytes));
}

// Plain element texts, indented as the writer indents them.
std::string Vertex(std::size_t i) {
    const float x = static_cast<float>(i) * 0.001234567f - 3.0f;
    return "        {\n            \"x\": " + std::to_string(x) + ",\n            \"y\": " + std::to_string(-x * 0.5f) +
           ",\n            \"z\": 0.333333343\n        }";
}

// Vertices with in_special put at the given places, uv with plain elements, triangles with
// in_specialIndex put at the same places.
std::string Record(std::size_t in_count, const std::vector<std::size_t>& in_at, const std::string& in_special,
                   const std::string& in_specialIndex = "7") {
    std::string text = "{\n    \"name\": \"runs\",\n    \"vertices\": [\n";
    std::size_t next = 0;
    for (std::size_t i = 0; i < in_count; ++i) {
        if (i) text += ",\n";
        const bool special = next < in_at.size() && in_at[next] == i;
        text += special ? "        " + in_special : Vertex(i);
    }
    text += "\n    ],\n    \"uv\": [";
    for (std::size_t i = 0; i < in_count; ++i)
        text += (i ? ", " : "") + std::string("{\"x\": 0.25, \"y\": ") + std::to_string(i % 97) + "}";
    text += "],\n    \"triangles\": [";
    next = 0;
    for (std::size_t i = 0; i < in_count; ++i) {
        const bool special = next < in_at.size() && in_at[next] == i;
        if (special) ++next;
        text += (i ? ", " : "") + (special ? in_specialIndex : std::to_string(i % in_count));
    }
    return text + "]\n}";
}

// Elements the runs leave to the element-by-element reading, good and bad.
const char* const kGoodElements[] = {
    R"({"x": 1, "y": null, "z": 3})",
    R"({"x": "NaN", "y": "Infinity", "z": "-Infinity"})",
    R"({"y": 2})",
    R"({})",
    R"({"x": 1, "x": 2, "z": 3})",
    R"({"x": 1, "q": {"}": [1, {"a": "},\n        {"}]}, "z": 3})",
    R"({"\u0078": 5, "y\/": 1})",
    R"({"x": 1e-50, "y": 3.4e39, "z": -1e-50})",
    R"({"x": 1E2, "y": 0.000001, "z": 12345678901234567890})",
    R"( {  "x"  :  1  ,  "z"  :  2  } )",
};
const std::pair<const char*, const char*> kBadElements[] = {
    {R"({"x": 01})", "expected ',' or '}' after an object member"},
    {R"({"x": 1e400})", "number too big to be stored in a double"},
    {R"({"x": -})", "invalid number: no digits"},
    {R"({"x": 1,})", "expected a member name"},
    {R"({"x": 1 "y": 2})", "expected ',' or '}' after an object member"},
    {R"({"x": tru})", "invalid literal"},
    {R"({"x": [1]})", "vertices[700].x: expected a number or object, got an array"},
    {R"({"x" 1})", "expected ':' after a member name"},
    {"{\"x\": 1}x", "expected ',' or ']' after an array element"},
    {R"({"x": "1"})", "vertices[700].x: expected a number, got a string"},
    {R"({"x": 1.})", "invalid number: no digits after the decimal point"},
    {R"([1, 2, 3])", "vertices[700]: expected a number or object, got an array"},
    {R"(5)", "vertices[700]: expected an object, got a number"},
    {R"({"x": true})", "vertices[700].x: expected a number, got a boolean"},
};

}  // namespace

TEST(MeshReadRunsTest, IrregularElementsAmongPlainOnesReadAsTheReferenceReadsThem) {
    // Each one among plain elements before and after it, so that a run reads up to it and a run
    // goes on after it; and at the end of a window of the compressed stream.
    const std::vector<std::size_t> at = {3, 700, 701, 1499};
    for (const char* element : kGoodElements) {
        // ("-0" is left out: the reference reads it as +0.)
        for (const char* index : {"7", "7.0", "2e0", "70e-1"}) {
            const std::string text = Record(1500, at, element, index);
            Streams runs, reference, compressed;
            ASSERT_EQ(ReadWith([&](const vela::MeshRecordTargets& t) { vela::ReadMeshRecord(text, t); }, runs), "")
                << element;
            ASSERT_EQ(ReadWith([&](const vela::MeshRecordTargets& t) { vela::ReadMeshRecordWhole(text, t); }, reference), "");
            ASSERT_EQ(ReadWith([&](const vela::MeshRecordTargets& t) {
                          vela::ReadCompressedMeshRecord(Compress(text), t, 1 << 30);
                      }, compressed), "");
            EXPECT_TRUE(Same(runs, reference)) << element << " / " << index;
            EXPECT_TRUE(Same(compressed, reference)) << element << " / " << index;
            EXPECT_EQ(runs.vertices->size(), 1500u);
        }
    }
    for (const auto& [element, reason] : kBadElements) {
        const std::string text = Record(1500, {700}, element);
        Streams a, b;
        const std::string error = ReadWith([&](const vela::MeshRecordTargets& t) { vela::ReadMeshRecord(text, t); }, a);
        EXPECT_NE(ReadWith([&](const vela::MeshRecordTargets& t) { vela::ReadMeshRecordWhole(text, t); }, b), "") << element;
        // The message a reading element by element gives: the element's index where the
        // handler names it (counted as the runs before it counted), the place in the text.
        EXPECT_NE(error.find(reason), std::string::npos) << element << ": " << error;
        const std::size_t begin = text.find(",\n        " + std::string(element) + ",\n") + 10;
        const std::size_t at = std::stoul(error.substr(error.rfind("at byte ") + 8));
        EXPECT_TRUE(at >= begin && at <= begin + std::string_view(element).size()) << element << ": " << error;
    }
    const std::pair<const char*, const char*> badIndices[] = {
        {"1.5", "triangles[900]: expected an int32 number"},
        {"2147483648", "triangles[900]: expected an int32 number"},
        {"-", "invalid number: no digits"},
        {"01", "expected ',' or ']' after an array element"},
        {"1e400", "number too big to be stored in a double"},
        {"\"1\"", "triangles[900]: expected an object, got a string"},
        {"{}", "triangles[900]: expected a number, got an object"},
    };
    for (const auto& [index, reason] : badIndices) {
        const std::string text = Record(1500, {900}, R"({"x": 1})", index);
        Streams a;
        const std::string error = ReadWith([&](const vela::MeshRecordTargets& t) { vela::ReadMeshRecord(text, t); }, a);
        EXPECT_NE(error.find(reason), std::string::npos) << index << ": " << error;
    }
}

TEST(MeshReadRunsTest, ExactMessagesAfterARun) {
    const std::string text = Record(1500, {1000}, R"({"x": 1, "y": "1"})");
    Streams a;
    const std::string error = ReadWith([&](const vela::MeshRecordTargets& t) { vela::ReadMeshRecord(text, t); }, a);
    const std::size_t offset = text.find(R"("1"})") + 3;
    EXPECT_EQ(error, "mesh record: vertices[1000].y: expected a number, got a string (at byte " +
                         std::to_string(offset) + ")");
}

// Records large enough for helper threads (above 8 MB of text), read with helpers and
// without: the same streams, or the same error message.
class MeshReadHelpersTest : public ::testing::Test {
protected:
    void TearDown() override { vela::SetMeshReadHelperLimit(-1); }

    static std::string Read(const std::string& in_compressed, int in_limit, Streams& out_streams) {
        vela::SetMeshReadHelperLimit(in_limit);
        return ReadWith([&](const vela::MeshRecordTargets& t) {
            vela::ReadCompressedMeshRecord(in_compressed, t, 1 << 30);
        }, out_streams);
    }

    // About 9.5 MB of text: irregular elements every 997 elements, so that many of them sit
    // where a helper's range starts or ends.
    static std::string LargeText(const std::string& in_last = "") {
        std::vector<std::size_t> at;
        for (std::size_t i = 500; i < 70000; i += 997) at.push_back(i);
        std::string text = Record(70000, at, kGoodElements[5], "2e0");
        if (!in_last.empty()) {
            const std::size_t end = text.find("\n    ],\n    \"uv\"");
            text.insert(end, ",\n        " + in_last);
        }
        return text;
    }
};

TEST_F(MeshReadHelpersTest, LargeRecordsReadTheSameWithHelpers) {
    const std::string text = LargeText();
    ASSERT_GT(text.size(), 8u << 20);
    const std::string compressed = Compress(text);
    Streams helped, alone, reference;
    ASSERT_EQ(Read(compressed, -1, helped), "");
    ASSERT_EQ(Read(compressed, 0, alone), "");
    ASSERT_EQ(ReadWith([&](const vela::MeshRecordTargets& t) { vela::ReadMeshRecordWhole(text, t); }, reference), "");
    EXPECT_TRUE(Same(helped, alone));
    EXPECT_TRUE(Same(helped, reference));
    EXPECT_EQ(helped.vertices->size(), 70000u);

    // Several large records at once share the helpers and each reads right.
    std::vector<Streams> results(4);
    std::vector<std::string> errors(4);
    {
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < results.size(); ++i)
            threads.emplace_back([&, i] {
                errors[i] = ReadWith([&](const vela::MeshRecordTargets& t) {
                    vela::ReadCompressedMeshRecord(compressed, t, 1 << 30);
                }, results[i]);
            });
        for (std::thread& t : threads) t.join();
    }
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(errors[i], "");
        EXPECT_TRUE(Same(results[i], reference)) << i;
    }
}

TEST_F(MeshReadHelpersTest, ErrorsLateInALargeRecordAreTheSameWithHelpers) {
    const std::string bad = LargeText(R"({"x": 1, "y": tru})");
    const std::string compressed = Compress(bad);
    const std::string cases[] = {
        compressed,
        compressed.substr(0, compressed.size() - 4000),               // the gzip member cut short
        compressed.substr(0, compressed.size() / 2) + "!" + compressed.substr(compressed.size() / 2 + 1),  // bad base64
        Compress(LargeText()).substr(0, compressed.size() * 3 / 4),   // cut inside the triangles
    };
    for (const std::string& c : cases) {
        Streams a, b;
        const std::string helped = Read(c, -1, a);
        const std::string alone = Read(c, 0, b);
        EXPECT_NE(helped, "");
        EXPECT_EQ(helped, alone);
    }
}
