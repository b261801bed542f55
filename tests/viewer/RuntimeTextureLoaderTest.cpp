// Runtime texture loading: asset types, path warnings, undecodable data, and the cut of a
// horizontal cross into the six faces of a cubemap.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Asset.h"
#include "platform/core/Log.h"
#include "platform/io/ImageDecoder.h"
#include "viewer/RuntimeTextureLoader.h"

namespace fs = std::filesystem;
using kilnworks::viewer::scenecomponents::RuntimeTextureLoader;
using vela::Color32;
using vela::CubemapFace;

namespace {

const fs::path kThirdParty = GLIMPSE_THIRD_PARTY_DIR;
// The sky test hardcodes this image's 1024-pixel width and 256-pixel faces, so another cross means
// changing those numbers too.
const fs::path kCross = kThirdParty / "humus/Ryfjallet_cross_4x3.png";
const fs::path kPng = kThirdParty / "pngsuite/basn2c08.png";
const fs::path kJpeg = kThirdParty / "go/image-testdata/video-001.jpeg";

// A file that cannot be opened comes back as an empty vector with no failure here, so a missing
// fixture surfaces later as a texture that did not load.
std::vector<std::uint8_t> ReadFile(const fs::path& in_path) {
    std::ifstream f(in_path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// Overwrites what an earlier run left under the same name. The stream is a temporary, so it is
// flushed and closed at the end of its statement, before a caller opens the returned path.
fs::path TempFile(const std::string& in_name, const std::vector<std::uint8_t>& in_bytes) {
    const fs::path dir = fs::temp_directory_path() / "glimpse_runtime_texture_loader";
    fs::create_directories(dir);
    const fs::path path = dir / in_name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(in_bytes.data()), std::streamsize(in_bytes.size()));
    return path;
}

// Where each face sits in an upright 4 x 3 cross: (column, row counted from the top).
struct Placement {
    CubemapFace face;
    int column;
    int rowFromTop;
};
// NegativeY sits at the top and PositiveY at the bottom, the reverse of what the names suggest.
// Read as row * 4 + column, the six places are blocks 1, 4, 5, 6, 7 and 9, the numbering
// SyntheticCross writes into its pixels.
constexpr Placement kPlacements[] = {
    {CubemapFace::NegativeY, 1, 0}, {CubemapFace::NegativeX, 0, 1}, {CubemapFace::PositiveZ, 1, 1},
    {CubemapFace::PositiveX, 2, 1}, {CubemapFace::NegativeZ, 3, 1}, {CubemapFace::PositiveY, 1, 2},
};

// The near misses differ by case, a space or a suffix, so trimming, case folding or prefix
// matching in the loader would fail here. An unrecognised or absent type is no error: it falls
// back to a plain texture.
TEST(RuntimeTextureLoader, OnlyTheExactCubemapTypeGivesACubemap) {
    const auto bytes = ReadFile(kPng);
    const std::optional<std::string> types[] = {std::nullopt, "", "image", "cubemap", "Image|Cubemap",
                                                "image|cubemap ", " image|cubemap", "image|cubemap|x"};
    for (const auto& type : types) {
        SCOPED_TRACE(type.value_or("<none>"));
        // A new capture per type keeps a message logged for one type from satisfying the check for
        // the next.
        vela::LogCapture log;
        const auto texture = RuntimeTextureLoader::LoadTexture(bytes, type);
        ASSERT_TRUE(texture);
        EXPECT_EQ(texture->Kind(), "Texture2D");
        EXPECT_EQ(texture->Width(), 32);
        EXPECT_EQ(texture->Height(), 32);
        EXPECT_TRUE(log.Contains(vela::LogType::Log, "Loading Texture..."));
    }
    vela::LogCapture log;
    const auto cube = RuntimeTextureLoader::LoadTexture(ReadFile(kCross), "image|cubemap");
    ASSERT_TRUE(cube);
    EXPECT_EQ(cube->Kind(), "Cubemap");
    EXPECT_EQ(cube->Width(), 256);
    EXPECT_TRUE(log.Contains(vela::LogType::Log, "Loading Cubemap..."));
    EXPECT_FALSE(log.Contains("Loading Texture..."));
}

TEST(RuntimeTextureLoader, BlankPathsAndMissingFilesWarnAndGiveNothing) {
    struct Case {
        std::optional<std::string> path;
        std::string warning;
    };
    const std::string missing = (fs::temp_directory_path() / "glimpse_no_such_texture.png").string();
    // The warning quotes the path unaltered, so the tab and newline appear raw, and a null path
    // prints like an empty one. The last case is a directory that exists and still counts as not
    // found.
    const Case cases[] = {
        {std::nullopt, "Texture filePath not set: \"\""},
        {"", "Texture filePath not set: \"\""},
        {"   ", "Texture filePath not set: \"   \""},
        {"\t\n", "Texture filePath not set: \"\t\n\""},
        {missing, "Texture asset file not found: " + missing},
        {fs::temp_directory_path().string(), "Texture asset file not found: " + fs::temp_directory_path().string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.warning);
        for (bool viaLoadTexture : {false, true}) {
            vela::LogCapture log;
            const auto texture = viaLoadTexture ? RuntimeTextureLoader::LoadTexture(c.path, "image")
                                                : RuntimeTextureLoader::LoadPNG(c.path, "image");
            EXPECT_FALSE(texture);
            // One entry in total also rules out a "Loading Texture..." line before the path is
            // rejected.
            ASSERT_EQ(log.Entries().size(), 1u);
            EXPECT_EQ(log.Entries()[0].type, vela::LogType::Warning);
            EXPECT_EQ(log.Entries()[0].message, c.warning);
        }
    }
}

// The name says PNG; the bytes decide.
TEST(RuntimeTextureLoader, FilesLoadByContentWhateverTheirExtension) {
    // Contents and extensions are swapped between the two files; the differing sizes show that
    // each result holds its own file's image.
    const auto jpegAsPng = TempFile("really_a_jpeg.png", ReadFile(kJpeg));
    const auto pngAsJpeg = TempFile("really_a_png.jpg", ReadFile(kPng));
    const auto a = RuntimeTextureLoader::LoadPNG(jpegAsPng.string(), std::nullopt);
    const auto b = RuntimeTextureLoader::LoadTexture(pngAsJpeg.string(), "image");
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_EQ(a->Width(), 150);
    EXPECT_EQ(a->Height(), 103);
    EXPECT_EQ(b->Width(), 32);
}

TEST(RuntimeTextureLoader, UndecodableDataIsNoTextureWithTheReasonLogged) {
    auto truncatedHeader = ReadFile(kPng);
    // A PNG starts with an 8-byte signature, then the IHDR chunk's 4-byte length, 4-byte type and
    // data, so 20 bytes end right after the width. The signature still identifies a PNG, which
    // leaves the failure to the header check.
    truncatedHeader.resize(20);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> data;
        const char* reason;
    };
    const Case cases[] = {
        {"no bytes", {}, "no image data"},
        {"text", {'h', 'e', 'l', 'l', 'o'}, "neither a PNG nor a JPEG"},
        {"cut PNG header", truncatedHeader, "PNG header is invalid"},
        {"corrupt suite file", ReadFile(kThirdParty / "pngsuite/xcsn0g01.png"), "checksum"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* type : {"image", "image|cubemap"}) {
            vela::LogCapture log;
            EXPECT_FALSE(RuntimeTextureLoader::LoadTexture(c.data, type));
            EXPECT_EQ(log.Count(vela::LogType::Error), 1);
            EXPECT_TRUE(log.Contains(vela::LogType::Error, c.reason));
        }
        // Called directly, these two functions announce nothing; the "Loading" line belongs to
        // LoadTexture.
        vela::LogCapture log;
        EXPECT_FALSE(RuntimeTextureLoader::LoadTexture2D(c.data));
        EXPECT_FALSE(RuntimeTextureLoader::LoadCubemap(c.data));
        EXPECT_FALSE(log.Contains("Loading"));
    }
    const auto file = TempFile("garbage.png", {1, 2, 3, 4});
    vela::LogCapture log;
    EXPECT_FALSE(RuntimeTextureLoader::LoadPNG(file.string(), "image"));
    EXPECT_TRUE(log.Contains(vela::LogType::Error, "neither a PNG nor a JPEG"));
}

TEST(RuntimeTextureLoader, DamagedButDecodableDataKeepsTheImageWithAWarning) {
    auto jpeg = ReadFile(kJpeg);
    // Two thirds of the file keep the JPEG header, and with it the size, while the scan data ends
    // early. Multiplying first matters, since 2 / 3 alone is zero in integer arithmetic.
    jpeg.resize(jpeg.size() * 2 / 3);
    vela::LogCapture log;
    const auto texture = RuntimeTextureLoader::LoadTexture(jpeg, "image");
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->Width(), 150);
    EXPECT_EQ(log.Count(vela::LogType::Error), 0);
    EXPECT_TRUE(log.Contains(vela::LogType::Warning, "Premature end of JPEG file"));
}

TEST(RuntimeTextureLoader, TexturesAreEngineAssetsReleasedByTheSweep) {
    // Sweeps out assets that earlier tests dropped, so the counts below are a stable baseline. The
    // checks compare against it and not against zero.
    vela::UnloadUnusedAssets();
    const int textures = vela::Asset::LiveCount("Texture2D");
    const int cubemaps = vela::Asset::LiveCount("Cubemap");
    {
        // The enclosing braces end both handles before the second sweep; while in scope, they keep
        // their assets alive through the first one.
        const auto bytes = ReadFile(kCross);
        auto texture = RuntimeTextureLoader::LoadTexture(bytes, "image");
        auto cube = RuntimeTextureLoader::LoadTexture(bytes, "image|cubemap");
        vela::UnloadUnusedAssets();
        // The texture the cube was cut from is not kept.
        EXPECT_EQ(vela::Asset::LiveCount("Texture2D"), textures + 1);
        EXPECT_EQ(vela::Asset::LiveCount("Cubemap"), cubemaps + 1);
    }
    vela::UnloadUnusedAssets();
    EXPECT_EQ(vela::Asset::LiveCount("Texture2D"), textures);
    EXPECT_EQ(vela::Asset::LiveCount("Cubemap"), cubemaps);
}

// The real sky: each face is the block the cross shows at its place, top row first.
TEST(RuntimeTextureLoader, SkyCrossCutsIntoItsSixFaces) {
    const auto bytes = ReadFile(kCross);
    std::vector<std::uint8_t> topDown;
    // The callback learns the size and returns the buffer to fill, so topDown has to be sized
    // inside it. Widening w to size_t first keeps the product out of int.
    const auto decoded = vela::ImageDecoder::Decode(bytes, [&](int w, int h) {
        topDown.resize(std::size_t(w) * h * 4);
        return topDown.data();
    });
    ASSERT_EQ(decoded.status, vela::ImageDecodeStatus::Ok);

    const auto cube = RuntimeTextureLoader::LoadCubemap(bytes);
    ASSERT_TRUE(cube);
    ASSERT_EQ(cube->FaceSize(), 256);
    EXPECT_EQ(cube->MipmapCount(), 1);
    EXPECT_GT(cube->ContentVersion(), 0u);  // applied
    const int s = 256;
    for (const Placement& p : kPlacements) {
        SCOPED_TRACE(static_cast<int>(p.face));
        const auto& face = cube->GetPixels(p.face);
        ASSERT_EQ(face.size(), std::size_t(s) * s);
        // Counting gives one result per face, where a check per pixel could print 65,536 failures.
        int mismatches = 0;
        for (int i = 0; i < s; ++i) {
            for (int j = 0; j < s; ++j) {
                // 1024 is the source row length, four faces of 256. PositiveX at column 2, row 1
                // starts at pixel 256 * 1024 + 512 = 262656, byte 1050624.
                const std::uint8_t* src = &topDown[((std::size_t(p.rowFromTop) * s + i) * 1024 + std::size_t(p.column) * s + j) * 4];
                if (face[std::size_t(i) * s + j] != Color32{src[0], src[1], src[2], src[3]}) ++mismatches;
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

// A synthetic cross whose every pixel names its block and its place in the block.
vela::Texture2D SyntheticCross(int in_width, int in_height, int in_s) {
    vela::Texture2D t(in_width, in_height);
    std::vector<Color32> px;
    for (int y = 0; y < in_height; ++y) {  // bottom-up
        // Pixels are pushed bottom row first while block and row numbers count from the top: with
        // height 12, y = 0 gives fromTop 11.
        const int fromTop = in_height - 1 - y;
        for (int x = 0; x < in_width; ++x) {
            // With in_s = 4, the pixel at x = 9, fromTop = 5 becomes {6, 1, 1, 255}: block 1 * 4 +
            // 2, column 1, row 1. The byte casts hold the place without wrapping for in_s up to
            // 256.
            const int block = (fromTop / in_s) * 4 + x / in_s;
            px.push_back({std::uint8_t(block), std::uint8_t(x % in_s), std::uint8_t(fromTop % in_s), 255});
        }
    }
    // ASSERT_TRUE would not compile in a function that returns a value.
    EXPECT_TRUE(t.SetPixels32(px));
    return t;
}

TEST(RuntimeTextureLoader, EveryFaceComesFromItsBlockWithItsTopRowFirst) {
    struct Size {
        int width, height, face;
    };
    // Exact crosses, and sizes that are not multiples of 4 (the face size rounds down and the
    // spare columns and rows are ignored).
    for (const Size size : {Size{16, 12, 4}, Size{40, 30, 10}, Size{43, 33, 10}, Size{4, 3, 1}}) {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
        const int s = size.face;
        auto texture = std::make_shared<vela::Texture2D>(SyntheticCross(size.width, size.height, s));
        const auto cube = RuntimeTextureLoader::CubemapFromTexture2D(texture);
        ASSERT_TRUE(cube);
        ASSERT_EQ(cube->FaceSize(), s);
        // With spare rows at the top the upright blocks are measured from the bottom row.
        const int spareTop = size.height - 3 * s;
        for (const Placement& p : kPlacements) {
            SCOPED_TRACE(static_cast<int>(p.face));
            const auto& face = cube->GetPixels(p.face);
            for (int i = 0; i < s; ++i) {
                for (int j = 0; j < s; ++j) {
                    // For 43 x 33 the face is 10 and spareTop is 3, so PositiveX row 0 is image
                    // row 13, named block 6, row 3. From i = 7 the same face reads image row 20,
                    // named block 10, row 0, because SyntheticCross counts its blocks from the top
                    // edge.
                    const int fromTop = spareTop + p.rowFromTop * s + i;
                    const Color32 want{std::uint8_t((fromTop / s) * 4 + p.column), std::uint8_t(j), std::uint8_t(fromTop % s), 255};
                    ASSERT_EQ(face[std::size_t(i) * s + j], want) << "row " << i << " column " << j;
                }
            }
        }
    }
}

TEST(RuntimeTextureLoader, ThousandPixelCrossGivesFacesOf250) {
    auto texture = std::make_shared<vela::Texture2D>(SyntheticCross(1000, 750, 250));
    const auto cube = RuntimeTextureLoader::CubemapFromTexture2D(texture);
    ASSERT_TRUE(cube);
    EXPECT_EQ(cube->FaceSize(), 250);
    // +X is the middle row's third block: its first pixel is that block's top-left one.
    EXPECT_EQ(cube->GetPixels(CubemapFace::PositiveX).front(), (Color32{6, 0, 0, 255}));
    EXPECT_EQ(cube->GetPixels(CubemapFace::PositiveX).back(), (Color32{6, 249, 249, 255}));
}

TEST(RuntimeTextureLoader, CrossesThatCannotHoldSixFacesFailCleanly) {
    struct Case {
        int width, height;
        const char* text;
    };
    // The face size is width / 4 and three faces must fit the height: 16 x 11 gives 4 and needs
    // 12, 400 x 100 gives 100 and needs 300. Widths 3 and 1 give a face of 0.
    for (const Case c : {Case{3, 3, "at least 4 pixels wide"}, Case{1, 1, "at least 4 pixels wide"},
                         Case{16, 11, "need 12 pixels of height"}, Case{400, 100, "need 300 pixels of height"}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        vela::LogCapture log;
        EXPECT_FALSE(RuntimeTextureLoader::CubemapFromTexture2D(std::make_shared<vela::Texture2D>(c.width, c.height)));
        EXPECT_TRUE(log.Contains(vela::LogType::Error, c.text));
    }
    vela::LogCapture log;
    EXPECT_FALSE(RuntimeTextureLoader::CubemapFromTexture2D(nullptr));
    EXPECT_EQ(log.Count(vela::LogType::Error), 1);
}

TEST(RuntimeTextureLoader, YFlippedReversesTheRowOrder) {
    auto c = [](int v) { return Color32{std::uint8_t(v), 0, 0, 255}; };
    const std::vector<Color32> in = {c(0), c(1), c(2), c(3), c(4), c(5)};  // 3 wide, 2 high
    EXPECT_EQ(RuntimeTextureLoader::YFlipped(in, 3, 2), (std::vector<Color32>{c(3), c(4), c(5), c(0), c(1), c(2)}));
    // Read as 2 wide and 3 high, the same data keeps its middle row in place while the outer rows
    // trade positions.
    EXPECT_EQ(RuntimeTextureLoader::YFlipped(in, 2, 3), (std::vector<Color32>{c(4), c(5), c(2), c(3), c(0), c(1)}));
    EXPECT_EQ(RuntimeTextureLoader::YFlipped(in, 6, 1), in);
    EXPECT_EQ(RuntimeTextureLoader::YFlipped(RuntimeTextureLoader::YFlipped(in, 1, 6), 1, 6), in);
}

}  // namespace
