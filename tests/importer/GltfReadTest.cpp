// The reader hands a GLB's BIN chunk to the parser as buffer 0's own file, read straight into the
// buffer; whatever it does not hand over that way is read whole, as before. Both must give the
// same document, from a file and from memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ImporterTestSupport.h"
#include "platform/io/GltfReader.h"

namespace {

using namespace importertest;
namespace gltf = vela::gltf;

std::string BufferText(const gltf::Document& in_doc, std::size_t in_buffer) {
    const std::vector<std::uint8_t>& d = in_doc.buffers.at(in_buffer).data;
    return std::string(d.begin(), d.end());
}

struct GlbCase {
    const char* name;
    const char* model;
    // Makes the file from the model's parts; returns the bytes buffer 0 must hold.
    std::string (*make)(Glb& io_glb);
};

std::string ByteLengthPrefix(const Glb& in_glb) {
    const std::size_t at = in_glb.json.find("\"byteLength\"", in_glb.json.find("\"buffers\""));
    const std::size_t colon = in_glb.json.find(':', at);
    return in_glb.bin.substr(0, std::stoul(in_glb.json.substr(colon + 1)));
}

const GlbCase kCases[] = {
    {"AsExported", "Fox.glb", [](Glb& g) { return ByteLengthPrefix(g); }},
    {"ImageInTheBinChunk", "BoxTextured.glb", [](Glb& g) { return ByteLengthPrefix(g); }},
    // The chunk is longer than the buffer: only byteLength bytes are the buffer's.
    {"ChunkLongerThanTheBuffer", "BoxTextured.glb",
     [](Glb& g) {
         g.bin += std::string(64, '\x7f');
         return ByteLengthPrefix(g);
     }},
    // Members in another order, with spaces: the buffer is found all the same.
    {"BufferWithMoreMembers", "Fox.glb",
     [](Glb& g) {
         g.json = ReplaceOnce(g.json, "\"buffers\":[{", "\"buffers\" : [ { \"name\" : \"main\" , ");
         return ByteLengthPrefix(g);
     }},
    // Another buffer without a "uri" (as meshopt's fallback buffers are) is read from the chunk
    // too, by the parser itself: such a file is read the plain way.
    {"SecondBufferWithoutUri", "BoxTextured.glb",
     [](Glb& g) {
         g.json = ReplaceOnce(g.json, "\"buffers\":[{\"byteLength\":3273}]", "\"buffers\":[{\"byteLength\":3273},{\"byteLength\":8}]");
         return ByteLengthPrefix(g);
     }},
    // A document that names the reader's stand-in file for the chunk is read the plain way.
    {"NamesTheStandInFile", "Fox.glb",
     [](Glb& g) {
         g.json = ReplaceOnce(g.json, "\"asset\":{", "\"asset\":{\"extras\":{\"n\":\"glb-bin-chunk.glimpse-internal\"},");
         return ByteLengthPrefix(g);
     }},
};

class GltfReadTest : public ::testing::TestWithParam<GlbCase> {};

TEST_P(GltfReadTest, BufferZeroHoldsTheBinChunkFromAFileAndFromMemory) {
    const GlbCase& c = GetParam();
    Glb glb = Glb::Split(ReadBytes(ModelsDir() / c.model));
    ASSERT_FALSE(glb.json.empty());
    const std::string expected = c.make(glb);
    ASSERT_FALSE(expected.empty()) << "the case does not apply to " << c.model;
    const std::string bytes = glb.Join();
    TempFolder dir;
    const fs::path file = dir.Write("model.glb", bytes);

    const gltf::ReadResult fromFile = gltf::GltfReader::ReadFile(file);
    const gltf::ReadResult fromMemory = gltf::GltfReader::ReadMemory(
        std::vector<std::uint8_t>(bytes.begin(), bytes.end()), dir.Path());
    for (const gltf::ReadResult* r : {&fromFile, &fromMemory}) {
        ASSERT_EQ(r->status, gltf::ReadResult::Status::Ok) << r->message;
        ASSERT_GE(r->document.buffers.size(), 1u);
        EXPECT_EQ(r->document.buffers[0].uri, "");
        EXPECT_TRUE(BufferText(r->document, 0) == expected) << "buffer 0 is not the BIN chunk's first byteLength bytes";
    }
    ASSERT_EQ(fromFile.document.images.size(), fromMemory.document.images.size());
    for (std::size_t i = 0; i < fromFile.document.images.size(); ++i) {
        EXPECT_EQ(fromFile.document.images[i].bytes, fromMemory.document.images[i].bytes) << "images[" << i << "]";
        EXPECT_EQ(fromFile.document.images[i].bufferView, fromMemory.document.images[i].bufferView);
        EXPECT_EQ(fromFile.document.images[i].mimeType, fromMemory.document.images[i].mimeType);
    }
    ASSERT_EQ(fromFile.document.buffers.size(), fromMemory.document.buffers.size());
    for (std::size_t b = 1; b < fromFile.document.buffers.size(); ++b)
        EXPECT_TRUE(BufferText(fromFile.document, b) == BufferText(fromMemory.document, b)) << "buffers[" << b << "]";
    EXPECT_EQ(fromFile.document.accessors.size(), fromMemory.document.accessors.size());
    EXPECT_EQ(fromFile.document.meshes.size(), fromMemory.document.meshes.size());
    EXPECT_EQ(fromFile.warnings, fromMemory.warnings);
}

INSTANTIATE_TEST_SUITE_P(Glbs, GltfReadTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<GlbCase>& in_info) { return std::string(in_info.param.name); });

// A buffer that claims more than the chunk holds is refused, from a file as from memory.
TEST(GltfReadErrorsTest, ABufferLargerThanTheBinChunkIsRefused) {
    Glb glb = Glb::Split(ReadBytes(ModelsDir() / "BoxTextured.glb"));
    const std::string length = std::to_string(ByteLengthPrefix(glb).size());
    glb.json = ReplaceOnce(glb.json, "\"byteLength\":" + length, "\"byteLength\":" + std::to_string(glb.bin.size() + 400));
    ASSERT_FALSE(glb.json.empty());
    const std::string bytes = glb.Join();
    TempFolder dir;
    const gltf::ReadResult fromFile = gltf::GltfReader::ReadFile(dir.Write("model.glb", bytes));
    const gltf::ReadResult fromMemory =
        gltf::GltfReader::ReadMemory(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), dir.Path());
    for (const gltf::ReadResult* r : {&fromFile, &fromMemory}) {
        EXPECT_EQ(r->status, gltf::ReadResult::Status::Invalid);
        EXPECT_NE(r->message.find("byteLength"), std::string::npos) << r->message;
    }
}

}  // namespace
