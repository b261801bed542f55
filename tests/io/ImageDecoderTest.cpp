// Format detection and the size limits that keep a hostile header from becoming a huge
// allocation.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/io/ImageDecoder.h"

namespace fs = std::filesystem;

namespace {

// Feeds ImageDecoder real files and headers forged in memory, then checks the status and message
// that come back. PngClaiming assembles a tiny PNG through PutChunk, which relies on PutBe32 and
// Crc32, while JpegClaiming patches a real file. Decode asks a callback for its pixel buffer, so
// the tests can see there whether an allocation was requested, or make it fail.
const fs::path kThirdParty = GLIMPSE_THIRD_PARTY_DIR;

std::vector<std::uint8_t> ReadFile(const fs::path& in_path) {
    std::ifstream f(in_path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// The CRC-32 that PNG chunks carry, one bit at a time: it starts from all ones and is inverted at
// the end.
std::uint32_t Crc32(const std::uint8_t* in_data, std::size_t in_size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < in_size; ++i) {
        crc ^= in_data[i];
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied only when a 1 is shifted out.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void PutBe32(std::vector<std::uint8_t>& out, std::uint32_t in_v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(std::uint8_t(in_v >> s));
}

// in_type must point to at least four characters. The length field counts the body alone, while
// the checksum covers type and body: 13 and 17 bytes for IHDR.
void PutChunk(std::vector<std::uint8_t>& out, const char* in_type, const std::vector<std::uint8_t>& in_body) {
    PutBe32(out, std::uint32_t(in_body.size()));
    // Taken after the length is written, which keeps it out of the checksum. An index stays valid
    // when the inserts below reallocate the vector; a pointer might not.
    const std::size_t start = out.size();
    out.insert(out.end(), in_type, in_type + 4);
    out.insert(out.end(), in_body.begin(), in_body.end());
    PutBe32(out, Crc32(out.data() + start, out.size() - start));
}

// A PNG whose header claims the given size (8-bit RGBA), with a few bytes of image data.
std::vector<std::uint8_t> PngClaiming(std::uint32_t in_w, std::uint32_t in_h) {
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<std::uint8_t> ihdr;
    PutBe32(ihdr, in_w);
    PutBe32(ihdr, in_h);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    PutChunk(png, "IHDR", ihdr);
    // The image data stays at eight bytes whatever size is claimed, which is what the "far too
    // short" case depends on.
    PutChunk(png, "IDAT", {0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    PutChunk(png, "IEND", {});
    return png;
}

// A real JPEG with its frame header's size replaced.
std::vector<std::uint8_t> JpegClaiming(std::uint16_t in_w, std::uint16_t in_h) {
    auto jpeg = ReadFile(kThirdParty / "libjpeg-turbo/testorig.jpg");
    // Segments begin after the two-byte start marker. The bound keeps i + 8, the last byte patched
    // below, inside the file.
    for (std::size_t i = 2; i + 9 < jpeg.size();) {
        const std::uint8_t marker = jpeg[i + 1];
        // The big-endian length includes its own two bytes but not the two of the marker, so a
        // length of 16 moves i on by 18.
        const std::size_t length = (std::size_t(jpeg[i + 2]) << 8) | jpeg[i + 3];
        // The baseline, extended and progressive frame headers. The sample precision sits at i +
        // 4, then the height comes before the width.
        if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
            jpeg[i + 5] = std::uint8_t(in_h >> 8);
            jpeg[i + 6] = std::uint8_t(in_h);
            jpeg[i + 7] = std::uint8_t(in_w >> 8);
            jpeg[i + 8] = std::uint8_t(in_w);
            return jpeg;
        }
        i += 2 + length;
    }
    ADD_FAILURE() << "no frame header";
    return jpeg;
}

TEST(ImageDecoder, FormatComesFromTheMagicBytes) {
    using vela::ImageFormat;
    const auto png = ReadFile(kThirdParty / "pngsuite/basn2c08.png");
    const auto jpeg = ReadFile(kThirdParty / "go/image-testdata/video-001.jpeg");
    EXPECT_EQ(vela::ImageDecoder::DetectFormat(png), ImageFormat::Png);
    EXPECT_EQ(vela::ImageDecoder::DetectFormat(jpeg), ImageFormat::Jpeg);
    const std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0};
    // The PNG signature has eight bytes, so seven must not be enough, nor the first two of a JPEG.
    const std::vector<std::uint8_t> shortPng(png.begin(), png.begin() + 7);
    const std::vector<std::uint8_t> twoBytesOfJpeg = {0xFF, 0xD8};
    for (const auto* data : {&gif, &shortPng, &twoBytesOfJpeg}) EXPECT_EQ(vela::ImageDecoder::DetectFormat(*data), ImageFormat::Unknown);

    const auto gifResult = vela::ImageDecoder::ReadInfo(ReadFile(kThirdParty / "go/image-testdata/video-001.gif"));
    EXPECT_EQ(gifResult.status, vela::ImageDecodeStatus::Failed);
    EXPECT_NE(gifResult.message.find("neither a PNG nor a JPEG"), std::string::npos) << gifResult.message;
    const auto empty = vela::ImageDecoder::ReadInfo({});
    EXPECT_EQ(empty.message, "no image data");

    const auto info = vela::ImageDecoder::ReadInfo(jpeg);
    EXPECT_EQ(info.status, vela::ImageDecodeStatus::Ok);
    EXPECT_EQ(info.width, 150);
    EXPECT_EQ(info.height, 103);
}

TEST(ImageDecoder, OversizedImagesFailBeforeAnythingIsAllocated) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> data;
        const char* text;
    };
    // A side of exactly 16384 passes the side limit, so 16384 x 16384 has to be stopped by its
    // 268435456 pixels. 8000 x 8000 gets past both limits and fails on its data length instead.
    const Case cases[] = {
        {"PNG wider than the side limit", PngClaiming(20000, 4), "limit of 16384 pixels per side"},
        {"PNG taller than the side limit", PngClaiming(4, 100000), "limit of 16384 pixels per side"},
        {"PNG at the largest 32-bit size", PngClaiming(0x7FFFFFFF, 0x7FFFFFFF), "limit of 16384 pixels per side"},
        {"PNG over the pixel limit", PngClaiming(16384, 16384), "more than the limit of"},
        {"PNG whose data cannot hold its size", PngClaiming(8000, 8000), "far too short"},
        {"JPEG wider than the side limit", JpegClaiming(30000, 8), "limit of 16384 pixels per side"},
        {"JPEG over the pixel limit", JpegClaiming(12000, 12000), "more than the limit of"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool allocated = false;
        const auto result = vela::ImageDecoder::Decode(c.data, [&](int, int) -> std::uint8_t* {
            allocated = true;
            return nullptr;
        });
        EXPECT_EQ(result.status, vela::ImageDecodeStatus::Failed);
        EXPECT_NE(result.message.find(c.text), std::string::npos) << result.message;
        EXPECT_FALSE(allocated);
    }
}

TEST(ImageDecoder, AFailedAllocationIsAFailedDecode) {
    const auto png = ReadFile(kThirdParty / "pngsuite/basn2c08.png");
    // The exception must not escape from Decode: it has to come back as an ordinary failed result.
    const auto result = vela::ImageDecoder::Decode(png, [](int, int) -> std::uint8_t* { throw std::bad_alloc(); });
    EXPECT_EQ(result.status, vela::ImageDecodeStatus::Failed);
    EXPECT_NE(result.message.find("out of memory"), std::string::npos) << result.message;
}

}  // namespace
