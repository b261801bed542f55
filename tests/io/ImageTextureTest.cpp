// Engine textures: bottom-up pixel addressing, block reads, image loading into a texture and
// the cubemap's faces.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/core/Log.h"
#include "platform/io/ImageDecoder.h"
#include "platform/render/Texture.h"

namespace fs = std::filesystem;

namespace {

// The directory comes from a macro the build has to define. The image tests below build their
// sample paths from it, so those samples must exist under it.
const fs::path kThirdParty = GLIMPSE_THIRD_PARTY_DIR;

// Opens in binary mode so that no byte of an image is translated. A path that cannot be opened
// gives an empty vector rather than an error, so a missing sample first shows up as a failed
// decode.
std::vector<std::uint8_t> ReadFile(const fs::path& in_path) {
    std::ifstream f(in_path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// The coordinates are narrowed to bytes, so tags are unique only while both stay below 256. Alpha
// 255 keeps every tag distinct from the transparent black of a new texture.
vela::Color32 Tag(int in_x, int in_y) { return {std::uint8_t(in_x), std::uint8_t(in_y), 7, 255}; }

// A w x h texture whose pixel (x, y), y counted from the bottom, is Tag(x, y).
vela::Texture2D Tagged(int in_w, int in_h) {
    vela::Texture2D t(in_w, in_h);
    std::vector<vela::Color32> px;
    // Rows go in the outer loop, so pixel (x, y) lands at index y * in_w + x: in a 5x4 texture,
    // (1, 2) is entry 11.
    for (int y = 0; y < in_h; ++y)
        for (int x = 0; x < in_w; ++x) px.push_back(Tag(x, y));
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
    // returning void.
    EXPECT_TRUE(t.SetPixels32(px));
    return t;
}

TEST(ImageTexture, NewTextureIsTransparentBlackOfItsSize) {
    vela::Texture2D t;
    EXPECT_EQ(t.Kind(), "Texture2D");
    EXPECT_EQ(t.Width(), 2);
    EXPECT_EQ(t.Height(), 2);
    EXPECT_EQ(t.GetPixels32(), std::vector<vela::Color32>(4, vela::Color32{0, 0, 0, 0}));
    EXPECT_EQ(t.Format(), vela::TextureFormat::RGBA8);
}

TEST(ImageTexture, BlockReadsListRowsBottomFirstEachLeftToRight) {
    const vela::Texture2D t = Tagged(5, 4);
    // Columns 1 to 3 of rows 2 and 3: the whole lower row comes first, then the one above it.
    EXPECT_EQ(t.GetPixels(1, 2, 3, 2), (std::vector<vela::Color32>{Tag(1, 2), Tag(2, 2), Tag(3, 2), Tag(1, 3), Tag(2, 3), Tag(3, 3)}));
    EXPECT_EQ(t.GetPixels(0, 0, 5, 4), t.GetPixels32());
    EXPECT_TRUE(t.GetPixels(4, 3, 0, 0).empty());
}

TEST(ImageTexture, BlocksReachingOutsideAreLoggedErrors) {
    const vela::Texture2D t = Tagged(5, 4);
    struct Block {
        int x, y, w, h;
    };
    // Each block breaks one bound. In {4, 0, 2, 1} the second column would be x = 5, one past the
    // last. The negative width would pass a check of the far edge alone, as 1 + -1 is 0. In the
    // last two, start plus size exceeds the int maximum, so a plain int sum would overflow.
    for (const Block b : {Block{-1, 0, 2, 2}, Block{0, -1, 2, 2}, Block{4, 0, 2, 1}, Block{0, 3, 1, 2},
                          Block{1, 1, -1, 1}, Block{2147483647, 0, 2, 1}, Block{0, 1, 1, 2147483647}}) {
        SCOPED_TRACE(testing::Message() << b.x << "," << b.y << " " << b.w << "x" << b.h);
        vela::LogCapture log;
        EXPECT_TRUE(t.GetPixels(b.x, b.y, b.w, b.h).empty());
        EXPECT_TRUE(log.Contains(vela::LogType::Error, "lies outside the 5x4 texture"));
    }
}

TEST(ImageTexture, SetPixelsOfTheWrongCountChangesNothing) {
    vela::Texture2D t = Tagged(3, 2);
    const auto before = t.GetPixels32();
    vela::LogCapture log;
    // A 3x2 texture takes 6 pixels, so 5 is one short.
    EXPECT_FALSE(t.SetPixels32(std::vector<vela::Color32>(5)));
    EXPECT_TRUE(log.Contains(vela::LogType::Error, "5 pixels given for a 3x2 texture"));
    EXPECT_EQ(t.GetPixels32(), before);
}

// Row 0 of a texture is the image's bottom row.
TEST(ImageTexture, LoadImageResizesAndStoresRowsBottomUp) {
    for (const char* file : {"pngsuite/basn2c08.png", "go/image-testdata/video-001.jpeg"}) {
        SCOPED_TRACE(file);
        const auto bytes = ReadFile(kThirdParty / file);
        std::vector<std::uint8_t> topDown;
        // The decoder reports the size first and then fills the buffer this callback returns, four
        // bytes to a pixel with the top row first.
        const auto r = vela::ImageDecoder::Decode(bytes, [&](int w, int h) {
            topDown.resize(std::size_t(w) * h * 4);
            return topDown.data();
        });
        ASSERT_EQ(r.status, vela::ImageDecodeStatus::Ok);

        vela::Texture2D t;
        ASSERT_TRUE(t.LoadImage(bytes));
        ASSERT_EQ(t.Width(), r.width);
        ASSERT_EQ(t.Height(), r.height);
        // Coarse steps keep the check quick, and both start at 0 so the bottom row and left column
        // are included.
        for (int y = 0; y < r.height; y += 7) {
            for (int x = 0; x < r.width; x += 5) {
                // Turns the bottom-up y into a top-down row. With height 4 and width 5, pixel (1,
                // 0) is in row 3 and starts at byte (3 * 5 + 1) * 4 = 64.
                const std::uint8_t* want = &topDown[(std::size_t(r.height - 1 - y) * r.width + x) * 4];
                const vela::Color32 got = t.GetPixel(x, y);
                ASSERT_EQ(got, (vela::Color32{want[0], want[1], want[2], want[3]})) << x << "," << y;
            }
        }
    }
}

TEST(ImageTexture, UndecodableBytesLeaveTheTextureAsItWas) {
    vela::Texture2D t = Tagged(3, 2);
    const auto before = t.GetPixels32();
    auto jpeg = ReadFile(kThirdParty / "go/image-testdata/video-001.jpeg");
    // Keeps the start of a real JPEG but far too little to give a picture, unlike the half file in
    // the warning test below.
    jpeg.resize(50);
    for (const auto& data : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{1, 2, 3}, jpeg}) {
        vela::LogCapture log;
        EXPECT_FALSE(t.LoadImage(data));
        // Exactly one error for each failed load, so a failure must not be logged at two levels.
        EXPECT_EQ(log.Count(vela::LogType::Error), 1);
        EXPECT_EQ(t.Width(), 3);
        EXPECT_EQ(t.GetPixels32(), before);
    }
}

TEST(ImageTexture, DecoderWarningKeepsTheImageAndLogsIt) {
    auto jpeg = ReadFile(kThirdParty / "go/image-testdata/video-001.jpeg");
    jpeg.resize(jpeg.size() / 2);
    vela::Texture2D t;
    vela::LogCapture log;
    EXPECT_TRUE(t.LoadImage(jpeg));
    // A new texture is 2 wide, so 150 shows that the damaged image was really stored.
    EXPECT_EQ(t.Width(), 150);
    EXPECT_EQ(log.Count(vela::LogType::Error), 0);
    EXPECT_TRUE(log.Contains(vela::LogType::Warning, "Image decoded with a warning: JPEG data is damaged"));
}

TEST(ImageTexture, CubemapFacesInOrderAndSizeChecked) {
    // The numeric values are pinned, so reordering the enumeration fails here.
    EXPECT_EQ(static_cast<int>(vela::CubemapFace::PositiveX), 0);
    EXPECT_EQ(static_cast<int>(vela::CubemapFace::NegativeX), 1);
    EXPECT_EQ(static_cast<int>(vela::CubemapFace::PositiveY), 2);
    EXPECT_EQ(static_cast<int>(vela::CubemapFace::NegativeY), 3);
    EXPECT_EQ(static_cast<int>(vela::CubemapFace::PositiveZ), 4);
    EXPECT_EQ(static_cast<int>(vela::CubemapFace::NegativeZ), 5);

    vela::Cubemap c(2);
    EXPECT_EQ(c.Kind(), "Cubemap");
    EXPECT_EQ(c.FaceSize(), 2);
    EXPECT_EQ(c.MipmapCount(), 1);
    EXPECT_EQ(c.Format(), vela::TextureFormat::RGBA8);
    // Four different pixels, bottom row first, so a swapped row or column would show.
    const std::vector<vela::Color32> face = {Tag(0, 0), Tag(1, 0), Tag(0, 1), Tag(1, 1)};
    EXPECT_TRUE(c.SetPixels(vela::CubemapFace::NegativeZ, face));
    EXPECT_EQ(c.GetPixels(vela::CubemapFace::NegativeZ), face);
    // Writing one face must leave its neighbour at the initial transparent black.
    EXPECT_EQ(c.GetPixels(vela::CubemapFace::PositiveZ), std::vector<vela::Color32>(4, vela::Color32{0, 0, 0, 0}));

    vela::LogCapture log;
    EXPECT_FALSE(c.SetPixels(vela::CubemapFace::PositiveX, std::vector<vela::Color32>(3)));
    EXPECT_TRUE(log.Contains(vela::LogType::Error, "3 pixels given for a face of 2x2"));
    // Read just before Apply, so the step of one belongs to Apply alone and not to the earlier
    // SetPixels calls.
    const auto version = c.ContentVersion();
    c.Apply();
    EXPECT_EQ(c.ContentVersion(), version + 1);
}

}  // namespace
