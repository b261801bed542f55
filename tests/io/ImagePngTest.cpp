// PNG decoding against the PngSuite: every valid file loads with the size its header gives,
// decoded pixels match the hand-checked .sng listings, interlaced files match their plain
// twins, and every deliberately corrupt file fails with a logged error.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/Log.h"
#include "platform/io/ImageDecoder.h"
#include "platform/render/Texture.h"

namespace fs = std::filesystem;

namespace {

// Decodes PNG files and compares the results with sources that do not rely on the decoder, or with
// a second file holding the same picture. DecodeTopDown supplies the buffer and returns the result
// with its pixels, and Files picks test files by name prefix. ParseSng turns a text listing into
// expected RGBA, using Block, NumberAfter and Numbers to pull out its parts. The corrupt files go
// through Texture2D instead, so that logging and the untouched texture are checked too.
const fs::path kThirdParty = GLIMPSE_THIRD_PARTY_DIR;
const fs::path kSuite = kThirdParty / "pngsuite";
const fs::path kGoPng = kThirdParty / "go/png-testdata";

std::vector<std::uint8_t> ReadFile(const fs::path& in_path) {
    std::ifstream f(in_path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

struct Decoded {
    vela::ImageDecodeResult result;
    std::vector<std::uint8_t> rgba;  // top-down
};

// Relies on Decode's default row order being top-down. When the decoder fails before asking for a
// buffer, rgba stays empty.
Decoded DecodeTopDown(const std::vector<std::uint8_t>& in_data) {
    Decoded d;
    d.result = vela::ImageDecoder::Decode(in_data, [&](int w, int h) {
        // The 0xCD filler makes pixels the decoder never wrote stand out, and lets the truncation
        // test tell cleared rows from untouched ones.
        d.rgba.assign(std::size_t(w) * h * 4, 0xCD);
        return d.rgba.data();
    });
    return d;
}

// Lists the .png files whose names start with in_prefix, or with false those that do not.
// PngSuite.png itself is left out either way.
std::vector<fs::path> Files(const fs::path& in_dir, const std::string& in_prefix, bool in_wantPrefix) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(in_dir)) {
        const std::string name = e.path().filename().string();
        if (e.path().extension() != ".png" || name == "PngSuite.png") continue;
        // Searching backwards from position 0 can match only at the start of the name, so this is
        // a starts-with test.
        if ((name.rfind(in_prefix, 0) == 0) == in_wantPrefix) out.push_back(e.path());
    }
    // Directory iteration has no fixed order; sorting makes runs repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

// Width and height straight from the IHDR bytes, independent of any decoder.
std::pair<int, int> HeaderSize(const std::vector<std::uint8_t>& in_png) {
    auto be32 = [&](std::size_t i) {
        return int((unsigned(in_png[i]) << 24) | (unsigned(in_png[i + 1]) << 16) | (unsigned(in_png[i + 2]) << 8) |
                   unsigned(in_png[i + 3]));
    };
    // The 8-byte signature, 4-byte chunk length and 4-byte type put the width at 16 and the height
    // at 20. The file must therefore have at least 24 bytes.
    return {be32(16), be32(20)};
}

// ------------------------------------------------------------------ .sng reference listings

struct SngImage {
    int width = 0, height = 0, depth = 8;
    std::string colour;  // "grayscale", "color", "color alpha", "grayscale alpha", "color palette"
    std::vector<std::array<int, 3>> palette;
    // May be shorter than the palette; entries past its end count as opaque.
    std::vector<int> paletteAlpha;
    // Kept as raw samples at the file's own bit depth, not scaled to 8 bits.
    std::vector<int> keyColour;  // tRNS for grey (1 value) or colour (3 values)
    std::vector<std::uint8_t> rgba;  // expected, top-down, 8 bits
};

// Returns the text between the braces of the first block with this name, or an empty string if
// there is none. It stops at the first closing brace, so blocks must not be nested.
std::string Block(const std::string& in_text, const std::string& in_name) {
    const auto start = in_text.find(in_name + " {");
    if (start == std::string::npos) return {};
    const auto open = in_text.find('{', start);
    return in_text.substr(open + 1, in_text.find('}', open) - open - 1);
}

// Gives -1 when the key is absent. std::stoi skips leading spaces and stops at the first
// non-digit, so "width: 32;" yields 32. A key with no number after it throws.
int NumberAfter(const std::string& in_text, const std::string& in_key) {
    const auto p = in_text.find(in_key);
    return p == std::string::npos ? -1 : std::stoi(in_text.substr(p + in_key.size()));
}

// Everything but digits becomes a separator, so "(255, 0, 16)" gives 255, 0 and 16. Signs are lost
// and digits inside words would count, so pass only the body of a block.
std::vector<int> Numbers(const std::string& in_text) {
    std::vector<int> out;
    std::string cleaned;
    for (char c : in_text) cleaned += std::isdigit(static_cast<unsigned char>(c)) ? c : ' ';
    std::istringstream in(cleaned);
    for (int v; in >> v;) out.push_back(v);
    return out;
}

SngImage ParseSng(const fs::path& in_path) {
    std::ifstream f(in_path);
    std::string text((std::istreambuf_iterator<char>(f)), {});
    // Drop comments ("# rgb = ...") so that they do not count as numbers.
    std::string stripped;
    std::istringstream lines(text);
    // Without a '#', find returns npos and substr keeps the whole line. The newline is put back so
    // that numbers on neighbouring lines do not run together.
    for (std::string line; std::getline(lines, line);) stripped += line.substr(0, line.find('#')) + "\n";

    SngImage img;
    const std::string ihdr = Block(stripped, "IHDR");
    img.width = NumberAfter(ihdr, "width:");
    img.height = NumberAfter(ihdr, "height:");
    img.depth = NumberAfter(ihdr, "bitdepth:");
    const auto using_ = ihdr.find("using ");
    // Skips the six characters of "using " and stops before the semicolon: "using color palette;"
    // gives "color palette".
    img.colour = ihdr.substr(using_ + 6, ihdr.find(';', using_) - using_ - 6);

    const std::vector<int> plte = Numbers(Block(stripped, "PLTE"));
    for (std::size_t i = 0; i + 2 < plte.size(); i += 3) img.palette.push_back({plte[i], plte[i + 1], plte[i + 2]});
    const std::string trns = Block(stripped, "tRNS");
    // The same block means different things by colour type: one alpha per palette entry, or a
    // single colour that is fully transparent.
    if (!trns.empty()) {
        if (img.colour == "color palette") img.paletteAlpha = Numbers(trns);
        else img.keyColour = Numbers(trns);
    }

    std::string hex;
    const std::string pixels = Block(stripped, "IMAGE");
    // Starts after the word "hex", whose own 'e' would otherwise be taken for a digit. Spaces and
    // line breaks between the digits drop out here.
    for (char c : pixels.substr(pixels.find("hex") + 3))
        if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;

    const int channels = img.colour == "color alpha"       ? 4
                         : img.colour == "color"           ? 3
                         : img.colour == "grayscale alpha" ? 2
                                                           : 1;
    // Each row starts on a whole byte, so the bits are rounded up: 5 grey pixels of 2 bits are 10
    // bits, and (10 + 7) / 8 gives 2 bytes.
    const std::size_t rowBytes = (std::size_t(img.width) * channels * img.depth + 7) / 8;
    // Two hex digits make one byte, so byte 3 is read from digits 6 and 7.
    auto byteAt = [&](std::size_t i) { return std::stoi(hex.substr(i * 2, 2), nullptr, 16); };
    for (int y = 0; y < img.height; ++y) {
        const std::size_t rowStart = std::size_t(y) * rowBytes;
        for (int x = 0; x < img.width; ++x) {
            int s[4] = {0, 0, 0, 0};
            for (int c = 0; c < channels; ++c) {
                const std::size_t bit = std::size_t(x * channels + c) * img.depth;
                if (img.depth == 16) {
                    // 16-bit samples are stored high byte first.
                    s[c] = byteAt(rowStart + bit / 8) * 256 + byteAt(rowStart + bit / 8 + 1);
                } else {
                    const int byte = byteAt(rowStart + bit / 8);
                    // The leftmost sample sits in the highest bits. At depth 2, pixel 1 has bit 2
                    // and a shift of 8 - 2 - 2 = 4, so byte 0x1B gives 1.
                    s[c] = (byte >> (8 - img.depth - int(bit % 8))) & ((1 << img.depth) - 1);
                }
            }
            // Shallow samples are stretched to the full range, so at depth 2 the values 0 to 3
            // become 0, 85, 170 and 255. 16-bit samples keep their high byte.
            auto to8 = [&](int v) { return img.depth == 16 ? v >> 8 : v * 255 / ((1 << img.depth) - 1); };
            std::uint8_t px[4];
            if (img.colour == "color palette") {
                // at() throws on an index past the palette, so a bad listing fails the test
                // instead of reading outside the vector.
                const auto& e = img.palette.at(std::size_t(s[0]));
                px[0] = std::uint8_t(e[0]);
                px[1] = std::uint8_t(e[1]);
                px[2] = std::uint8_t(e[2]);
                px[3] = std::size_t(s[0]) < img.paletteAlpha.size() ? std::uint8_t(img.paletteAlpha[s[0]]) : 255;
            } else if (channels <= 2) {
                px[0] = px[1] = px[2] = std::uint8_t(to8(s[0]));
                px[3] = channels == 2 ? std::uint8_t(to8(s[1])) : 255;
                // The key is compared before scaling: 0x1200 and 0x12FF both become 0x12, yet only
                // an exact match is transparent.
                if (img.keyColour.size() == 1 && s[0] == img.keyColour[0]) px[3] = 0;
            } else {
                for (int c = 0; c < 3; ++c) px[c] = std::uint8_t(to8(s[c]));
                px[3] = channels == 4 ? std::uint8_t(to8(s[3])) : 255;
                if (img.keyColour.size() == 3 && s[0] == img.keyColour[0] && s[1] == img.keyColour[1] &&
                    s[2] == img.keyColour[2])
                    px[3] = 0;
            }
            img.rgba.insert(img.rgba.end(), px, px + 4);
        }
    }
    return img;
}

// ----------------------------------------------------------------------------------- tests

TEST(ImagePng, EveryValidSuiteFileLoadsWithItsHeaderSize) {
    const auto files = Files(kSuite, "x", false);
    // Guards against a missing or nearly empty directory, where the loop would pass without
    // checking much.
    ASSERT_GE(files.size(), 150u);
    for (const auto& path : files) {
        SCOPED_TRACE(path.filename().string());
        const auto bytes = ReadFile(path);
        const auto [w, h] = HeaderSize(bytes);
        const Decoded d = DecodeTopDown(bytes);
        EXPECT_EQ(d.result.status, vela::ImageDecodeStatus::Ok) << d.result.message;
        EXPECT_EQ(d.result.format, vela::ImageFormat::Png);
        EXPECT_EQ(d.result.width, w);
        EXPECT_EQ(d.result.height, h);
        EXPECT_EQ(d.rgba.size(), std::size_t(w) * h * 4);
    }
}

TEST(ImagePng, PixelsMatchTheSngListings) {
    int compared = 0;
    for (const auto& e : fs::directory_iterator(kGoPng / "pngsuite")) {
        if (e.path().extension() != ".sng") continue;
        SCOPED_TRACE(e.path().filename().string());
        const SngImage want = ParseSng(e.path());
        fs::path png = e.path();
        // Each listing describes the PNG of the same name beside it.
        png.replace_extension(".png");
        const Decoded got = DecodeTopDown(ReadFile(png));
        ASSERT_EQ(got.result.status, vela::ImageDecodeStatus::Ok) << got.result.message;
        ASSERT_EQ(got.result.width, want.width);
        ASSERT_EQ(got.result.height, want.height);
        // Must stop the test here on a mismatch, since the loop below indexes both buffers by the
        // size of one.
        ASSERT_EQ(got.rgba.size(), want.rgba.size());
        // 16-bit samples may be narrowed by truncation or by rounding: one step either way.
        const int tolerance = want.depth == 16 ? 1 : 0;
        int bad = 0;
        for (std::size_t i = 0; i < want.rgba.size(); ++i) {
            // bad++ is reached only for a value outside the tolerance, so every mismatch is
            // counted but only the first three are printed.
            if (std::abs(int(got.rgba[i]) - int(want.rgba[i])) > tolerance && bad++ < 3)
                ADD_FAILURE() << "pixel " << i / 4 << " channel " << i % 4 << ": got " << int(got.rgba[i])
                              << ", want " << int(want.rgba[i]);
        }
        EXPECT_EQ(bad, 0);
        ++compared;
    }
    // An exact count, so that a listing that goes missing is noticed.
    EXPECT_EQ(compared, 35);
}

// Interlacing and the split of the image data over chunks change the file, never the pixels.
TEST(ImagePng, InterlacedAndSplitFilesMatchTheirPlainTwins) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& path : Files(kSuite, "basi", true)) {
        const std::string name = path.filename().string();
        // Swaps the four-letter prefix: basi0g01.png is paired with basn0g01.png.
        pairs.emplace_back(name, "basn" + name.substr(4));
    }
    for (const auto& path : Files(kSuite, "s", true)) {
        const std::string name = path.filename().string();
        // Here the fourth character marks interlacing, so s01i3p01.png is paired with
        // s01n3p01.png. Names with another letter there are skipped.
        if (name.size() > 3 && name[3] == 'i') pairs.emplace_back(name, name.substr(0, 3) + "n" + name.substr(4));
    }
    for (const char* name : {"oi1n0g16", "oi2n0g16", "oi4n0g16", "oi9n0g16"}) pairs.emplace_back(std::string(name) + ".png", "basn0g16.png");
    for (const char* name : {"oi1n2c16", "oi2n2c16", "oi4n2c16", "oi9n2c16"}) pairs.emplace_back(std::string(name) + ".png", "basn2c16.png");
    ASSERT_GE(pairs.size(), 40u);
    for (const auto& [variant, plain] : pairs) {
        SCOPED_TRACE(variant + " vs " + plain);
        const Decoded a = DecodeTopDown(ReadFile(kSuite / variant));
        const Decoded b = DecodeTopDown(ReadFile(kSuite / plain));
        // Both decodes must succeed first, as two failures could leave two empty buffers that
        // compare equal.
        ASSERT_EQ(a.result.status, vela::ImageDecodeStatus::Ok) << a.result.message;
        ASSERT_EQ(b.result.status, vela::ImageDecodeStatus::Ok) << b.result.message;
        EXPECT_TRUE(a.rgba == b.rgba);
    }
}

TEST(ImagePng, EveryCorruptSuiteFileFailsWithALoggedError) {
    const auto files = Files(kSuite, "x", true);
    ASSERT_EQ(files.size(), 14u);
    for (const auto& path : files) {
        SCOPED_TRACE(path.filename().string());
        // A new capture for each file, in place before the load, so the count of one error belongs
        // to this file alone.
        vela::LogCapture log;
        // A distinctive starting size, so that a load that resized the texture before failing
        // would show.
        vela::Texture2D texture(3, 5);
        EXPECT_FALSE(texture.LoadImage(ReadFile(path)));
        EXPECT_EQ(log.Count(vela::LogType::Error), 1);
        EXPECT_TRUE(log.Contains(vela::LogType::Error, "Image could not be decoded: "));
        // A failed load leaves the texture as it was.
        EXPECT_EQ(texture.Width(), 3);
        EXPECT_EQ(texture.Height(), 5);
    }
}

// Damaged files from another decoder's test data: each either fails with an error or keeps
// what it could decode with a warning; none loads silently, none crashes.
TEST(ImagePng, DamagedFilesFailOrWarn) {
    struct Case {
        const char* file;
        vela::ImageDecodeStatus status;
        const char* text;
    };
    const Case cases[] = {
        {"invalid-crc32.png", vela::ImageDecodeStatus::Failed, "checksum"},
        {"invalid-zlib.png", vela::ImageDecodeStatus::Failed, "IDAT"},
        {"invalid-noend.png", vela::ImageDecodeStatus::Warning, "before its end chunk"},
        {"invalid-trunc.png", vela::ImageDecodeStatus::Warning, "before its end chunk"},
        {"invalid-palette.png", vela::ImageDecodeStatus::Warning, "palette index 255 of a 255-entry palette"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Decoded d = DecodeTopDown(ReadFile(kGoPng / c.file));
        EXPECT_EQ(d.result.status, c.status);
        EXPECT_NE(d.result.message.find(c.text), std::string::npos) << d.result.message;
        if (c.status == vela::ImageDecodeStatus::Warning) {
            // A warning still promises a picture, so its size must be filled in.
            EXPECT_GT(d.result.width, 0);
        }
    }
}

// Image data cut off part-way keeps the rows that arrived and leaves the rest transparent;
// cut off before any row, or inside an interlaced image (whose rows are all unfinished), fails.
TEST(ImagePng, TruncatedImageDataKeepsTheRowsThatArrived) {
    const auto whole = ReadFile(kGoPng / "benchRGB.png");
    const Decoded full = DecodeTopDown(whole);
    ASSERT_EQ(full.result.status, vela::ImageDecodeStatus::Ok);
    const std::vector<std::uint8_t> half(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() / 2));

    const Decoded d = DecodeTopDown(half);
    ASSERT_EQ(d.result.status, vela::ImageDecodeStatus::Warning) << d.result.message;
    EXPECT_NE(d.result.message.find("ends after"), std::string::npos) << d.result.message;
    const std::size_t rowBytes = std::size_t(d.result.width) * 4;
    // Only the first ten rows are compared, well short of where the data is cut.
    EXPECT_TRUE(std::equal(d.rgba.begin(), d.rgba.begin() + std::ptrdiff_t(rowBytes * 10), full.rgba.begin()));
    // The buffer was filled with 0xCD, so zeros in the last row prove that the decoder cleared
    // what it could not decode.
    EXPECT_TRUE(std::all_of(d.rgba.end() - std::ptrdiff_t(rowBytes), d.rgba.end(), [](std::uint8_t b) { return b == 0; }));

    const auto interlaced = ReadFile(kGoPng / "benchRGB-interlace.png");
    const std::vector<std::uint8_t> cut(interlaced.begin(), interlaced.begin() + std::ptrdiff_t(interlaced.size() / 2));
    EXPECT_EQ(DecodeTopDown(cut).result.status, vela::ImageDecodeStatus::Failed);
    // The signature and the IHDR chunk take 8 + 25 = 33 bytes, so 40 bytes end inside the next
    // chunk's header, before any image data.
    const std::vector<std::uint8_t> headerOnly(whole.begin(), whole.begin() + 40);
    EXPECT_EQ(DecodeTopDown(headerOnly).result.status, vela::ImageDecodeStatus::Failed);
}

}  // namespace
