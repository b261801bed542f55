#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/io/Gzip.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

const std::string kDir = GLIMPSE_THIRD_PARTY_DIR "/";

Bytes ReadFile(const std::string& in_path) {
    std::ifstream in(in_path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string s = ss.str();
    return {s.begin(), s.end()};
}

std::uint32_t Crc32(const Bytes& in_data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t b : in_data) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A gzip member around a raw deflate stream, with the trailer of the expected output.
Bytes GzipAround(const Bytes& in_deflate, const Bytes& in_expected) {
    static const std::uint8_t kHeader[] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 0xff};
    // Header, stream, then the CRC-32 and the size, both little-endian.
    Bytes out(sizeof kHeader + in_deflate.size() + 8);
    const auto stream = std::copy(std::begin(kHeader), std::end(kHeader), out.begin());
    const auto trailer = std::copy(in_deflate.begin(), in_deflate.end(), stream);
    const std::uint32_t crc = Crc32(in_expected);
    const auto size = static_cast<std::uint32_t>(in_expected.size());
    for (int i = 0; i < 4; ++i) {
        trailer[i] = static_cast<std::uint8_t>(crc >> (8 * i));
        trailer[4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    }
    return out;
}

Bytes InflateAll(const Bytes& in_gzip, std::size_t in_capacity) {
    Bytes out(in_capacity);
    out.resize(vela::GzipInflate(in_gzip, out));
    return out;
}

// Inflates through the streaming interface with tiny input pieces and a small window.
Bytes InflateStreaming(const Bytes& in_gzip, std::size_t in_inputPiece, std::size_t in_window) {
    std::size_t pos = 0;
    vela::GzipInflater inflater([&]() -> std::span<const std::uint8_t> {
        const std::size_t n = std::min(in_inputPiece, in_gzip.size() - pos);
        std::span<const std::uint8_t> piece(in_gzip.data() + pos, n);
        pos += n;
        return piece;
    });
    Bytes out, window(in_window);
    for (;;) {
        const std::size_t n = inflater.Read(window);
        if (n == 0) break;
        out.insert(out.end(), window.begin(), window.begin() + static_cast<std::ptrdiff_t>(n));
    }
    EXPECT_TRUE(inflater.Finished());
    EXPECT_EQ(inflater.TotalOut(), out.size());
    return out;
}

}  // namespace

TEST(GzipTest, InflatesMembersWrittenByOtherTools) {
    // The same text compressed elsewhere; and gzip files with a known plain text.
    const Bytes pi = ReadFile(kDir + "go/gzip/pi.txt");
    ASSERT_EQ(pi.size(), 100003u);
    const Bytes gz = ReadFile(kDir + "wuffs/pi.txt.gz");
    EXPECT_EQ(InflateAll(gz, pi.size() + 10), pi);
    EXPECT_EQ(InflateStreaming(gz, 7, 1000), pi);

    // No plain copies of these: their checksums are verified, and the sizes are known.
    struct Case {
        const char* file;
        std::size_t size;
    } cases[] = {{"wuffs/romeo.txt.gz", 942}, {"wuffs/midsummer.txt.gz", 11065}, {"wuffs/256.bytes.gz", 256}};
    for (const Case& c : cases) {
        const Bytes data = ReadFile(kDir + c.file);
        ASSERT_FALSE(data.empty()) << c.file;
        const Bytes whole = InflateAll(data, 1 << 20);
        EXPECT_EQ(whole.size(), c.size) << c.file;
        // One byte at a time: the header (with a file name here) arrives in pieces too.
        EXPECT_EQ(InflateStreaming(data, 1, 3), whole) << c.file;
    }
    const Bytes b256 = InflateAll(ReadFile(kDir + "wuffs/256.bytes.gz"), 1000);
    for (std::size_t i = 0; i < b256.size(); ++i) EXPECT_EQ(b256[i], i) << i;
}

TEST(GzipTest, DeflateEdgeStreams) {
    // Tricky but valid deflate streams (back-references across blocks, a 32768 distance,
    // degenerate Huffman codes), and one with an invalid distance code.
    const std::string dir = kDir + "wuffs/artificial-deflate/";
    const char* valid[] = {"backref-crosses-blocks", "degenerate-huffman", "distance-32768", "huffman-primlen-9"};
    for (const char* name : valid) {
        const Bytes expected = ReadFile(dir + name + ".deflate.decompressed");
        const Bytes member = GzipAround(ReadFile(dir + name + ".deflate"), expected);
        EXPECT_EQ(InflateAll(member, expected.size() + 16), expected) << name;
        EXPECT_EQ(InflateStreaming(member, 1, 5), expected) << name;
    }
    const Bytes bad = GzipAround(ReadFile(dir + "distance-code-31.deflate"), {});
    Bytes out(64);
    EXPECT_THROW(vela::GzipInflate(bad, out), vela::GzipError);
}

TEST(GzipTest, RoundTripAndStopsWhereTheFormatSays) {
    std::mt19937 rng(7);
    Bytes text;
    for (int i = 0; i < 300000; ++i) text.push_back(static_cast<std::uint8_t>("abcdefgh {}\n"[rng() % 12]));
    const Bytes gz = vela::GzipCompress(text);
    EXPECT_LT(gz.size(), text.size() / 2);
    EXPECT_EQ(InflateAll(gz, text.size()), text);                      // exactly full
    EXPECT_EQ(InflateAll(gz, text.size() + 100), text);                // member ends first
    EXPECT_EQ(InflateAll(gz, 1000), Bytes(text.begin(), text.begin() + 1000));  // output full first
    EXPECT_EQ(InflateStreaming(gz, 4096, 65536), text);

    // Bytes after the member are not looked at.
    Bytes trailing = gz;
    trailing.insert(trailing.end(), {'j', 'u', 'n', 'k'});
    EXPECT_EQ(InflateAll(trailing, text.size() + 10), text);

    EXPECT_EQ(InflateAll(vela::GzipCompress({}), 10), Bytes());
}

TEST(GzipTest, TruncatedAndCorruptMembersFail) {
    const Bytes text(5000, 'q');
    const Bytes gz = vela::GzipCompress(text);
    // Every cut before the trailer is complete fails, whole and streaming, unless the output
    // was already full.
    for (std::size_t cut = 0; cut < gz.size(); ++cut) {
        const Bytes part(gz.begin(), gz.begin() + static_cast<std::ptrdiff_t>(cut));
        Bytes out(text.size() + 1);
        EXPECT_THROW(vela::GzipInflate(part, out), vela::GzipError) << "cut " << cut;
        EXPECT_THROW(InflateStreaming(part, 3, 64), vela::GzipError) << "cut " << cut;
    }
    // A corrupted length/crc trailer is caught once the member is read to its end.
    Bytes badCrc = gz;
    badCrc[gz.size() - 8] ^= 1;
    Bytes out(text.size() + 1);
    EXPECT_THROW(vela::GzipInflate(badCrc, out), vela::GzipError);
    // ...but not when the output fills up well before it (inflation stops there).
    Bytes part(1000);
    EXPECT_EQ(vela::GzipInflate(badCrc, part), part.size());

    // The real-data gzip file with an encrypted-flag header.
    const Bytes issue = ReadFile(kDir + "go/gzip/issue6550.gz");
    ASSERT_FALSE(issue.empty());
    Bytes big(1 << 16);
    EXPECT_THROW(vela::GzipInflate(issue, big), vela::GzipError);
    EXPECT_THROW(InflateStreaming(issue, 100, 100), vela::GzipError);
}
