// JPEG decoding on real files: the JPEG library's own test images and one picture stored in
// many JPEG variants (progressive, subsamplings, CMYK, greyscale, RGB, restart markers),
// each compared with a lossless copy of the same picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/io/ImageDecoder.h"

namespace fs = std::filesystem;

namespace {

const fs::path kThirdParty = GLIMPSE_THIRD_PARTY_DIR;
const fs::path kTurbo = kThirdParty / "libjpeg-turbo";
const fs::path kGo = kThirdParty / "go/image-testdata";

std::vector<std::uint8_t> ReadFile(const fs::path& in_path) {
    std::ifstream f(in_path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

struct Decoded {
    vela::ImageDecodeResult result;
    std::vector<std::uint8_t> rgba;
};

Decoded Decode(const std::vector<std::uint8_t>& in_data, vela::ImageRowOrder in_order = vela::ImageRowOrder::TopDown) {
    Decoded d;
    d.result = vela::ImageDecoder::Decode(
        in_data,
        [&](int w, int h) {
            d.rgba.assign(std::size_t(w) * h * 4, 0xCD);
            return d.rgba.data();
        },
        in_order);
    return d;
}

// A binary PPM (P6, 8-bit) as RGBA.
std::vector<std::uint8_t> ReadPpm(const fs::path& in_path, int& out_w, int& out_h) {
    const auto bytes = ReadFile(in_path);
    std::string head(bytes.begin(), bytes.begin() + 64);
    std::istringstream in(head);
    std::string magic;
    int maxval = 0;
    in >> magic >> out_w >> out_h >> maxval;
    const std::size_t offset = std::size_t(in.tellg()) + 1;
    std::vector<std::uint8_t> rgba;
    for (std::size_t i = 0; i < std::size_t(out_w) * out_h; ++i) {
        rgba.insert(rgba.end(), bytes.begin() + std::ptrdiff_t(offset + i * 3), bytes.begin() + std::ptrdiff_t(offset + i * 3 + 3));
        rgba.push_back(255);
    }
    return rgba;
}

struct Difference {
    double mean = 0;
    int max = 0;
};

// Over the colour channels only; alpha must be opaque everywhere.
Difference Compare(const std::vector<std::uint8_t>& in_a, const std::vector<std::uint8_t>& in_b) {
    Difference d;
    if (in_a.size() != in_b.size() || in_a.empty()) return {1e9, 255};
    double sum = 0;
    for (std::size_t i = 0; i < in_a.size(); ++i) {
        if (i % 4 == 3) continue;
        const int diff = std::abs(int(in_a[i]) - int(in_b[i]));
        sum += diff;
        d.max = std::max(d.max, diff);
    }
    d.mean = sum / double(in_a.size() / 4 * 3);
    return d;
}

bool Opaque(const std::vector<std::uint8_t>& in_rgba) {
    for (std::size_t i = 3; i < in_rgba.size(); i += 4)
        if (in_rgba[i] != 255) return false;
    return true;
}

TEST(ImageJpeg, LibraryTestImagesDecodeCloseToTheOriginal) {
    int w = 0, h = 0;
    const auto original = ReadPpm(kTurbo / "testorig.ppm", w, h);
    ASSERT_EQ(w, 227);
    ASSERT_EQ(h, 149);
    // Baseline Huffman, the integer-DCT encode and the arithmetic-coded encode of one image.
    for (const char* file : {"testorig.jpg", "testimgint.jpg", "testimgari.jpg"}) {
        SCOPED_TRACE(file);
        const Decoded d = Decode(ReadFile(kTurbo / file));
        ASSERT_EQ(d.result.status, vela::ImageDecodeStatus::Ok) << d.result.message;
        EXPECT_EQ(d.result.format, vela::ImageFormat::Jpeg);
        EXPECT_EQ(d.result.width, w);
        EXPECT_EQ(d.result.height, h);
        EXPECT_TRUE(Opaque(d.rgba));
        const Difference diff = Compare(d.rgba, original);
        EXPECT_LT(diff.mean, 1.0) << "max " << diff.max;
    }
    // The reference is another decode of testorig.jpg: rounding differences at most.
    const Difference same = Compare(Decode(ReadFile(kTurbo / "testorig.jpg")).rgba, original);
    EXPECT_LE(same.max, 4);
    // Arithmetic coding changes only the entropy coding: the same pixels as the Huffman twin.
    EXPECT_TRUE(Decode(ReadFile(kTurbo / "testimgari.jpg")).rgba == Decode(ReadFile(kTurbo / "testimgint.jpg")).rgba);
}

TEST(ImageJpeg, TwelveBitSamplesFailCleanly) {
    const Decoded d = Decode(ReadFile(kTurbo / "monkey12.jpg"));
    EXPECT_EQ(d.result.status, vela::ImageDecodeStatus::Failed);
    EXPECT_NE(d.result.message.find("precision 12"), std::string::npos) << d.result.message;
    // The decoder is usable again at once after a failure.
    EXPECT_EQ(Decode(ReadFile(kTurbo / "testorig.jpg")).result.status, vela::ImageDecodeStatus::Ok);
}

TEST(ImageJpeg, EveryVariantOfOnePictureDecodesCloseToItsLosslessCopy) {
    struct Case {
        const char* jpeg;
        const char* reference;
        double meanLimit;
    };
    const Case cases[] = {
        {"video-001.jpeg", "video-001.png", 2},
        {"video-001.progressive.jpeg", "video-001.png", 2},
        {"video-001.221212.jpeg", "video-001.221212.png", 2},
        // RGB stored with subsampled channels: the reference upsampled them another way.
        {"video-001.rgb.jpeg", "video-001.rgb.png", 6},
        {"video-001.cmyk.jpeg", "video-001.cmyk.png", 2},
        {"video-001.separate.dc.progression.jpeg", "video-001.png", 2},
        {"video-001.separate.dc.progression.progressive.jpeg", "video-001.png", 2},
        {"video-001.progressive.truncated.jpeg", "video-001.progressive.truncated.png", 2},
        {"video-005.gray.jpeg", "video-005.gray.png", 2},
        // Quality 50 at every subsampling, baseline and progressive.
        {"video-001.q50.410.jpeg", "video-001.png", 9},
        {"video-001.q50.411.jpeg", "video-001.png", 9},
        {"video-001.q50.420.jpeg", "video-001.png", 9},
        {"video-001.q50.422.jpeg", "video-001.png", 9},
        {"video-001.q50.440.jpeg", "video-001.png", 9},
        {"video-001.q50.444.jpeg", "video-001.png", 9},
        {"video-005.gray.q50.jpeg", "video-005.gray.png", 9},
        {"video-005.gray.q50.2x2.jpeg", "video-005.gray.png", 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.jpeg);
        const Decoded d = Decode(ReadFile(kGo / c.jpeg));
        const Decoded ref = Decode(ReadFile(kGo / c.reference));
        ASSERT_EQ(ref.result.status, vela::ImageDecodeStatus::Ok);
        ASSERT_TRUE(d.result.Succeeded()) << d.result.message;
        EXPECT_EQ(d.result.width, 150);
        EXPECT_EQ(d.result.height, 103);
        EXPECT_TRUE(Opaque(d.rgba));
        const Difference diff = Compare(d.rgba, ref.rgba);
        EXPECT_LT(diff.mean, c.meanLimit) << "max " << diff.max;
    }
}

// A progressive file carries the same coefficients as its baseline twin, only in another
// order: the pixels must come out identical.
TEST(ImageJpeg, ProgressiveFilesMatchTheirBaselineTwins) {
    for (const char* base : {"video-001.q50.410", "video-001.q50.411", "video-001.q50.420", "video-001.q50.422",
                             "video-001.q50.440", "video-001.q50.444", "video-005.gray.q50", "video-005.gray.q50.2x2",
                             "video-001.separate.dc.progression"}) {
        SCOPED_TRACE(base);
        const Decoded a = Decode(ReadFile(kGo / (std::string(base) + ".jpeg")));
        const Decoded b = Decode(ReadFile(kGo / (std::string(base) + ".progressive.jpeg")));
        ASSERT_TRUE(a.result.Succeeded()) << a.result.message;
        EXPECT_TRUE(a.rgba == b.rgba);
    }
}

TEST(ImageJpeg, DataEndingEarlyKeepsTheImageWithAWarning) {
    const auto whole = ReadFile(kGo / "video-001.jpeg");
    const Decoded full = Decode(whole);
    for (double fraction : {0.3, 0.6, 0.9}) {
        SCOPED_TRACE(fraction);
        const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + std::ptrdiff_t(double(whole.size()) * fraction));
        const Decoded d = Decode(cut);
        ASSERT_EQ(d.result.status, vela::ImageDecodeStatus::Warning) << d.result.message;
        EXPECT_NE(d.result.message.find("Premature end"), std::string::npos) << d.result.message;
        EXPECT_EQ(d.result.width, 150);
        EXPECT_EQ(d.result.height, 103);
        // The top rows arrived intact.
        const std::size_t rowBytes = 150 * 4;
        EXPECT_TRUE(std::equal(d.rgba.begin(), d.rgba.begin() + std::ptrdiff_t(rowBytes * 8), full.rgba.begin()));
    }
    const std::vector<std::uint8_t> headerOnly(whole.begin(), whole.begin() + 100);
    EXPECT_EQ(Decode(headerOnly).result.status, vela::ImageDecodeStatus::Failed);
}

// A stray marker inside the image data first draws a warning (the data segment ends early),
// then a fatal error: that is a failed decode, not a damaged image with a warning.
TEST(ImageJpeg, AFatalErrorAfterAWarningFails) {
    auto jpeg = ReadFile(kGo / "video-001.jpeg");
    const std::vector<std::uint8_t> marker = {0xFF, 0x7A};
    jpeg.insert(jpeg.begin() + std::ptrdiff_t(jpeg.size() / 2), marker.begin(), marker.end());
    const Decoded d = Decode(jpeg);
    EXPECT_EQ(d.result.status, vela::ImageDecodeStatus::Failed);
    EXPECT_NE(d.result.message.find("Unsupported marker type 0x7a"), std::string::npos) << d.result.message;
}

// The JPEG library keeps Huffman tables from image to image for abbreviated streams; a file
// without tables must not decode with whatever the previous image left behind.
TEST(ImageJpeg, AFileWithoutTablesDoesNotBorrowThePreviousImages) {
    const auto whole = ReadFile(kGo / "video-001.jpeg");
    std::vector<std::uint8_t> stripped(whole.begin(), whole.begin() + 2);
    for (std::size_t i = 2; i + 4 <= whole.size();) {
        const std::uint8_t marker = whole[i + 1];
        if (marker == 0xDA) {  // the scan runs to the end of the file
            stripped.insert(stripped.end(), whole.begin() + std::ptrdiff_t(i), whole.end());
            break;
        }
        const std::size_t length = (std::size_t(whole[i + 2]) << 8) | whole[i + 3];
        if (marker != 0xC4) stripped.insert(stripped.end(), whole.begin() + std::ptrdiff_t(i), whole.begin() + std::ptrdiff_t(i + 2 + length));
        i += 2 + length;
    }
    ASSERT_LT(stripped.size(), whole.size());
    const Decoded first = Decode(stripped);
    // Progressive files carry optimised tables, unlike the standard ones a table-less file
    // falls back to.
    ASSERT_TRUE(Decode(ReadFile(kGo / "video-001.progressive.jpeg")).result.Succeeded());
    const Decoded again = Decode(stripped);
    EXPECT_EQ(again.result.status, first.result.status);
    EXPECT_EQ(again.result.message, first.result.message);
    EXPECT_TRUE(again.rgba == first.rgba);
}

TEST(ImageJpeg, BottomUpOrderIsTheTopDownImageFlipped) {
    const auto bytes = ReadFile(kGo / "video-001.jpeg");
    const Decoded top = Decode(bytes, vela::ImageRowOrder::TopDown);
    const Decoded bottom = Decode(bytes, vela::ImageRowOrder::BottomUp);
    const std::size_t rowBytes = 150 * 4;
    for (std::size_t y = 0; y < 103; ++y)
        ASSERT_TRUE(std::equal(bottom.rgba.begin() + std::ptrdiff_t(y * rowBytes),
                               bottom.rgba.begin() + std::ptrdiff_t((y + 1) * rowBytes),
                               top.rgba.begin() + std::ptrdiff_t((102 - y) * rowBytes)))
            << "row " << y;
}

}  // namespace
