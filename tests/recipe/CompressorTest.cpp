#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/io/Base64.h"
#include "platform/io/Gzip.h"
#include "recipe/Compressor.h"

using kilnworks::recipe::datatypes::CompressedDataError;
using kilnworks::recipe::datatypes::Compressor;

namespace {

std::vector<std::uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Compressor text with a chosen length prefix in front of the gzip member of in_payload.
std::string WithPrefix(std::int32_t in_prefix, std::string_view in_payload, bool in_withGzip = true) {
    std::vector<std::uint8_t> data(4);
    const auto u = static_cast<std::uint32_t>(in_prefix);
    for (int i = 0; i < 4; ++i) data[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(u >> (8 * i));
    if (in_withGzip) {
        const auto gz = vela::GzipCompress(Bytes(in_payload));
        data.insert(data.end(), gz.begin(), gz.end());
    }
    return vela::Base64Encode(std::span<const std::uint8_t>(data));
}

std::vector<std::uint8_t> Decoded(const std::string& in_compressed) {
    return vela::Base64DecodeOrThrow(in_compressed);
}

std::string ReadFile(const std::string& in_path) {
    std::ifstream in(in_path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

TEST(CompressorTest, RoundTripsTexts) {
    std::string big;
    for (int i = 0; i < 20000; ++i) big += "{\"x\": " + std::to_string(i * 0.37f) + "},\n";
    const std::string cases[] = {
        "",
        "a",
        "{\"name\": \"mesh\"}",
        "h\xC3\xA9llo w\xC3\xB6rld \xE2\x9C\x93 \xF0\x9F\x98\x80",  // 2-, 3- and 4-byte characters
        std::string("with\0nul", 8),
        big,
    };
    for (const std::string& text : cases) {
        const std::string packed = Compressor::CompressString(text);
        EXPECT_EQ(packed.find_first_of("\r\n "), std::string::npos) << "no line breaks in base64";
        EXPECT_EQ(Compressor::DecompressString(packed), text) << text.substr(0, 40);
    }
}

TEST(CompressorTest, LayoutIsUtf8ByteLengthThenOneGzipMember) {
    // "é" is one character but two UTF-8 bytes; "😀" four.
    const std::string text = "\xC3\xA9-\xF0\x9F\x98\x80";
    const auto data = Decoded(Compressor::CompressString(text));
    ASSERT_GE(data.size(), 4u + 18u);
    EXPECT_EQ(data[0], 7);
    EXPECT_EQ(data[1], 0);
    EXPECT_EQ(data[2], 0);
    EXPECT_EQ(data[3], 0);
    EXPECT_EQ(data[4], 0x1f);  // gzip magic
    EXPECT_EQ(data[5], 0x8b);
    EXPECT_EQ(data[6], 8);  // deflate

    // The empty text: four zero bytes, then an (empty) gzip member.
    const auto empty = Decoded(Compressor::CompressString(""));
    ASSERT_GE(empty.size(), 4u + 18u);
    EXPECT_EQ((std::vector<std::uint8_t>(empty.begin(), empty.begin() + 4)), (std::vector<std::uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(empty[4], 0x1f);
    std::vector<std::uint8_t> out(1, 0xAA);
    EXPECT_EQ(vela::GzipInflate(std::span<const std::uint8_t>(empty).subspan(4), out), 0u);
}

TEST(CompressorTest, LengthPrefixDecidesTheResultLength) {
    const std::string text = "abc\xC3\xA9";  // 5 bytes
    // Longer than the data: the rest is NUL characters.
    EXPECT_EQ(Compressor::DecompressString(WithPrefix(9, text)), text + std::string(4, '\0'));
    // Shorter: inflation stops when the output is full.
    EXPECT_EQ(Compressor::DecompressString(WithPrefix(3, text)), "abc");
    // A cut inside a two-byte character leaves an ill-formed byte: replaced.
    EXPECT_EQ(Compressor::DecompressString(WithPrefix(4, text)), "abc\xEF\xBF\xBD");
    // Zero: nothing is inflated, even without any gzip data.
    EXPECT_EQ(Compressor::DecompressString(WithPrefix(0, text)), "");
    EXPECT_EQ(Compressor::DecompressString(WithPrefix(0, "", false)), "");
}

TEST(CompressorTest, RefusesBadLengthPrefixesBeforeAllocating) {
    struct Case {
        const char* what;
        std::int32_t prefix;
        const char* expected;
    } cases[] = {
        {"negative", -1, "negative length"},
        {"most negative", INT32_MIN, "negative length"},
        {"above the limit", static_cast<std::int32_t>(Compressor::MaxDecompressedLength + 1), "above the limit"},
        {"largest int32", INT32_MAX, "above the limit"},
    };
    for (const Case& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        try {
            Compressor::DecompressString(WithPrefix(c.prefix, "tiny"));
            ADD_FAILURE() << c.what << ": no error";
        } catch (const CompressedDataError& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << c.what << ": " << e.what();
        }
        // Refused from the prefix alone: no 1-2 GiB buffer was touched.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200)) << c.what;
    }
    // The limit itself is a length, not an error: a short member fills the start of it.
    // (Not run: it would allocate 1 GiB.)
}

TEST(CompressorTest, CorruptInputsFailWithAnError) {
    const std::string good = Compressor::CompressString("some text that compresses");
    const auto data = Decoded(good);
    // A gzip member: a 10-byte header, the deflate data, an 8-byte trailer.
    ASSERT_GT(data.size(), 18u);
    const auto withByteFlipped = [&data](std::size_t in_index, std::uint8_t in_bits) {
        auto copy = data;
        copy.at(in_index) ^= in_bits;
        return copy;
    };
    const auto flipped = withByteFlipped(data.size() / 2 + 2, 0x55);  // inside the deflate data
    const auto badCrc = withByteFlipped(data.size() - 6, 0x01);       // the CRC32 of the trailer
    auto truncated = data;
    truncated.resize(data.size() - 12);  // ends inside the member
    auto badMagic = data;
    badMagic[4] = 0x1e;
    const std::string cases[] = {
        "not base64 at all!",
        "QUJD=",                                                  // bad padding
        "QQ==",                                                   // one byte: no room for the prefix
        "",                                                       // nothing
        WithPrefix(10, "", false),                                // prefix but no gzip member
        vela::Base64Encode(std::span<const std::uint8_t>(flipped)),
        vela::Base64Encode(std::span<const std::uint8_t>(badCrc)),
        vela::Base64Encode(std::span<const std::uint8_t>(truncated)),
        vela::Base64Encode(std::span<const std::uint8_t>(badMagic)),
    };
    for (const std::string& c : cases) {
        EXPECT_THROW(Compressor::DecompressString(c), CompressedDataError) << c.substr(0, 40);
    }
}

TEST(CompressorTest, ReadsGzipMembersOfOtherTools) {
    // A gzip file written by another compressor, behind our prefix; and the base64-wrapped
    // corrupt gzip of the real-data set.
    const std::string dir = GLIMPSE_THIRD_PARTY_DIR "/";
    const std::string gz = ReadFile(dir + "wuffs/pi.txt.gz");
    const std::string plain = ReadFile(dir + "go/gzip/pi.txt");
    ASSERT_FALSE(gz.empty());
    ASSERT_FALSE(plain.empty());
    std::vector<std::uint8_t> data(4);
    const auto n = static_cast<std::uint32_t>(plain.size());
    for (int i = 0; i < 4; ++i) data[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
    data.insert(data.end(), gz.begin(), gz.end());
    EXPECT_EQ(Compressor::DecompressString(vela::Base64Encode(std::span<const std::uint8_t>(data))), plain);

    // issue6550.gz.base64 is the base64 of a gzip member with a bogus header; read as
    // compressor text its first four bytes are the prefix "1f 8b 08 a4": negative.
    const std::string corrupt = ReadFile(dir + "go/gzip/issue6550.gz.base64");
    ASSERT_FALSE(corrupt.empty());
    EXPECT_THROW(Compressor::DecompressString(corrupt), CompressedDataError);
    // Behind a sane prefix, the gzip member itself is refused.
    const auto raw = vela::Base64DecodeOrThrow(corrupt);
    std::vector<std::uint8_t> prefixed = {0, 0, 1, 0};
    prefixed.insert(prefixed.end(), raw.begin(), raw.end());
    EXPECT_THROW(Compressor::DecompressString(vela::Base64Encode(std::span<const std::uint8_t>(prefixed))),
                 CompressedDataError);
}
