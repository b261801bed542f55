/*
 * Checks base64 encoding and decoding against a vector table and a gzip file from the third-party
 * directory, then against hand-written texts and generated bytes. White space may stand anywhere
 * in the input, while alphabet, padding and leftover bits are held to the strict form. Refusals
 * are checked through the error text as well as the missing result, so an input refused for the
 * wrong reason also fails the test. The file-based tests need GLIMPSE_THIRD_PARTY_DIR from the
 * build and stop early when the text they read is empty.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/io/Base64.h"

namespace {

std::vector<std::uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Binary mode keeps line endings as they are on disk, which the byte comparisons need. A file that
// cannot be opened gives an empty string, hence the checks for empty text in the callers.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::string kThirdParty = std::string(GLIMPSE_THIRD_PARTY_DIR) + "/";

TEST(Base64, Rfc4648Vectors) {
    const std::string table = ReadFile(kThirdParty + "rfc4648/section10_vectors.tsv");
    ASSERT_FALSE(table.empty());
    std::istringstream lines(table);
    std::string line;
    int checked = 0;
    while (std::getline(lines, line)) {
        // A row for the empty text still holds its tab, so it is not taken for a blank line.
        if (line.empty() || line[0] == '#') continue;
        const std::string plain = line.substr(0, line.find('\t'));
        const std::size_t from = plain.size() + 1;
        // For the row "f", tab, "Zg==" from is 2 and the rest is the encoded text. Without a
        // second tab find gives npos, and substr cuts the huge count down to the end of the line.
        const std::string encoded = line.substr(from, line.find('\t', from) - from);
        EXPECT_EQ(vela::Base64Encode(plain), encoded) << plain;
        const auto decoded = vela::Base64Decode(encoded);
        ASSERT_TRUE(decoded.has_value()) << encoded;
        EXPECT_EQ(*decoded, Bytes(plain));
        ++checked;
    }
    // Guards against a table that was read but yielded too few rows. Section 10 of the RFC lists
    // seven texts, from "" to "foobar".
    EXPECT_EQ(checked, 7);
}

TEST(Base64, RealWrappedGzipDecodesToItsBytes) {
    const std::string text = ReadFile(kThirdParty + "go/gzip/issue6550.gz.base64");
    const std::string gz = ReadFile(kThirdParty + "go/gzip/issue6550.gz");
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(text.back(), '\n');  // the trailing line break is white space
    const auto decoded = vela::Base64Decode(text);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, Bytes(gz));
    // The encoder adds no line breaks, so its output equals the file text without the final one.
    EXPECT_EQ(vela::Base64Encode(gz), text.substr(0, text.size() - 1));

    // Wrapped at 76 columns with CRLF it still decodes to the same bytes.
    std::string wrapped;
    // The bound i + 1 < size keeps the final line break from becoming a piece of its own.
    // Otherwise it rides along in the last piece, where it counts as white space.
    for (std::size_t i = 0; i + 1 < text.size(); i += 76) wrapped += text.substr(i, 76) + "\r\n";
    EXPECT_EQ(vela::Base64Decode(wrapped), decoded);

    // One corrupted character anywhere fails, and the error points at it.
    std::string corrupt = text;
    corrupt[40000] = '*';
    std::string error;
    EXPECT_FALSE(vela::Base64Decode(corrupt, &error).has_value());
    EXPECT_NE(error.find("offset 40000"), std::string::npos) << error;
    // Cut short (a partial last group) fails too.
    EXPECT_FALSE(vela::Base64Decode(text.substr(0, text.size() - 3)).has_value());
}

TEST(Base64, WhiteSpaceIsIgnoredAnywhere) {
    // The texts with '=' stand for "foob" and the others for "foobar", so the expectation is
    // picked by looking for padding. The "?" fallback turns a refused text into a failed
    // comparison instead of a read from an empty optional.
    for (const char* text : {" Zm9vYmFy", "Zm9v\nYmFy", "Z m 9 v Y m F y", "Zm9vYmFy\r\n",
                             "\tZm9v\fYm\vFy ", "Zm9vYg\n==", "Zm9vYg=\n="})
        EXPECT_EQ(vela::Base64Decode(text).value_or(Bytes("?")),
                  Bytes(std::string_view(text).find('=') != std::string_view::npos ? "foob" : "foobar"))
            << text;
    // Nothing to decode is a success with no bytes, not a failure.
    EXPECT_EQ(vela::Base64Decode(""), std::vector<std::uint8_t>{});
    EXPECT_EQ(vela::Base64Decode(" \n\t"), std::vector<std::uint8_t>{});
}

TEST(Base64, StrictDecodingRefusesEverythingButPaddedStandardBase64) {
    struct Case {
        // A std::string because one case contains a zero byte, which would end a plain C string
        // early.
        std::string text;
        const char* why;  // a piece of the expected error text
    };
    // Padding leaves spare bits that must be zero. "Zh" is 011001 100001: the first eight bits are
    // "f" and the remaining 0001 is refused. "Zm9=" likewise has 01 left after its two bytes.
    const Case cases[] = {
        {"Zg", "multiple of 4"},          // padding missing
        {"Zg=", "multiple of 4"},         // padding short
        {"Zm9vYmE", "multiple of 4"},
        {"Z", "multiple of 4"},
        {"Zg===", "multiple of 4"},       // padding too long
        {"Z===", "padding"},
        {"====", "padding"},
        {"=Zg=", "followed by data"},
        {"Zm=8", "followed by data"},
        {"Zg==Zg==", "followed by data"}, // padding in the middle
        {"Zh==", "non-zero bits"},        // "f" with a stray low bit
        {"Zm9=", "non-zero bits"},
        {"Zm9v!mFy", "0x21 at offset 4"},
        {"Zm9-", "0x2d"},                 // URL-safe alphabet is not standard base64
        {"Zm9_", "0x5f"},
        {std::string("Zm9v\0YmFy", 9), "0x00 at offset 4"},
        {"Zm9v\xC3\xA9mFy", "0xc3 at offset 4"},
    };
    // Both entry points must refuse the text: one reports through the optional and the error
    // string, the other throws.
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(vela::Base64Decode(c.text, &error).has_value()) << c.text;
        EXPECT_NE(error.find(c.why), std::string::npos) << c.text << ": " << error;
        EXPECT_THROW(vela::Base64DecodeOrThrow(c.text), vela::Base64Error) << c.text;
    }
}

TEST(Base64, EveryLengthRoundTrips) {
    std::vector<std::uint8_t> data;
    // data starts empty and gains one byte at the end of each round, so round n tests length n.
    // Lengths 0 to 69 cover each possible size of the last group many times.
    for (int n = 0; n < 70; ++n) {
        const std::string text = vela::Base64Encode(data);
        // Each started group of three bytes takes four characters: 1 byte gives 4, 3 bytes give 4
        // and 4 bytes give 8.
        EXPECT_EQ(text.size(), (data.size() + 2) / 3 * 4);
        // An upper bound, not an equality: the text length alone does not tell how much of the
        // last group is padding.
        EXPECT_LE(data.size(), vela::Base64MaxDecodedSize(text.size()));
        EXPECT_EQ(vela::Base64DecodeOrThrow(text), data) << n;
        // Varies the content; the cast wraps modulo 256, as at n = 7 where 270 becomes 14.
        data.push_back(static_cast<std::uint8_t>(n * 37 + 11));
    }
}

}  // namespace
