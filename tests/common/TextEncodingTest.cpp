/*
 * Pins the text conversions to exact values: fixed UTF-8, UTF-16 and raw byte inputs go in, and
 * the results are compared unit by unit. Malformed input is expected to come out as U+FFFD rather
 * than to fail, so the tests fix how many replacements appear and where. They share just the
 * constant for that character and a repeat helper, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/io/TextEncoding.h"

namespace {

const std::string kFFFD = "\xEF\xBF\xBD";

std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST(TextEncoding, WellFormedUtf8RoundTripsThroughUtf16) {
    const std::string text = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD";  // A é € 😀 U+FFFD
    const std::u16string units = vela::Utf8ToUtf16(text);
    // 😀 is U+1F600: less 0x10000 that is 0xF600, whose upper ten bits (0x3D) give 0xD83D and whose
    // lower ten (0x200) give 0xDE00. The U+FFFD at the end is real input, so its presence must not
    // make the text count as invalid.
    EXPECT_EQ(units, (std::u16string{u'A', u'\u00E9', u'\u20AC', 0xD83D, 0xDE00, 0xFFFD}));
    EXPECT_EQ(vela::Utf16ToUtf8(units), text);
    EXPECT_TRUE(vela::IsValidUtf8(text));
    EXPECT_EQ(vela::SanitizeUtf8(text), text);
}

TEST(TextEncoding, EachMaximalInvalidSubpartBecomesOneReplacement) {
    struct Case {
        std::string bytes;
        std::string expected;
    };
    // In the last case F1 80 80, E1 80 and C2 are each cut short by the next byte, which makes
    // three replacements. Its literal is split before "b" because b is a hex digit and would
    // otherwise join the \xC2 escape.
    const Case cases[] = {
        {"\x80", kFFFD},                              // lone continuation byte
        {"\xBF\x80", Repeat(kFFFD, 2)},               // two of them: two replacements
        {"\xC3", kFFFD},                              // truncated two-byte sequence
        {"\xC3(", kFFFD + "("},                       // the next byte is not swallowed
        {"\xC0\xAF", Repeat(kFFFD, 2)},               // overlong lead bytes are never valid
        {"\xE0\x80\xAF", Repeat(kFFFD, 3)},           // overlong three-byte form
        {"\xE2\x82", kFFFD},                          // one truncated sequence, one U+FFFD
        {"\xE2\x82x", kFFFD + "x"},
        {"\xED\xA0\x80", Repeat(kFFFD, 3)},           // an encoded surrogate
        {"\xF0\x9F\x98", kFFFD},                      // truncated four-byte sequence
        {"\xF4\x90\x80\x80", Repeat(kFFFD, 4)},       // above U+10FFFF
        {"\xF5\x80", Repeat(kFFFD, 2)},
        {"\xFF\xFE", Repeat(kFFFD, 2)},
        {"a\xF1\x80\x80\xE1\x80\xC2" "b", std::string("a").append(Repeat(kFFFD, 3)).append("b")},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(vela::IsValidUtf8(c.bytes));
        EXPECT_EQ(vela::SanitizeUtf8(c.bytes), c.expected);
        // The detour through UTF-16 must count replacements exactly as SanitizeUtf8 does.
        EXPECT_EQ(vela::Utf16ToUtf8(vela::Utf8ToUtf16(c.bytes)), c.expected);
    }
}

TEST(TextEncoding, LoneSurrogatesInUtf16BecomeReplacements) {
    EXPECT_EQ(vela::Utf16ToUtf8(std::u16string{0xD83D}), kFFFD);
    EXPECT_EQ(vela::Utf16ToUtf8(std::u16string{0xDE00, u'a'}), kFFFD + "a");
    // The first high surrogate is followed by another high one, so it alone is replaced; the
    // second still pairs with 0xDE00.
    EXPECT_EQ(vela::Utf16ToUtf8(std::u16string{0xD83D, 0xD83D, 0xDE00}), kFFFD + "\xF0\x9F\x98\x80");
}

TEST(TextEncoding, ByteEncodings) {
    using vela::TextEncoding;
    const std::string text = "A\xC3\xA9\xE2\x82\xAC";  // A é €
    EXPECT_EQ(vela::EncodeText(text, TextEncoding::Utf16BE),
              (std::vector<std::uint8_t>{0x00, 0x41, 0x00, 0xE9, 0x20, 0xAC}));
    EXPECT_EQ(vela::EncodeText(text, TextEncoding::Latin1), (std::vector<std::uint8_t>{0x41, 0xE9, '?'}));
    EXPECT_EQ(vela::EncodeText(text, TextEncoding::Ascii), (std::vector<std::uint8_t>{0x41, '?', '?'}));
    // Bad input is repaired even when the target is UTF-8 itself, so the bytes are not passed
    // straight through.
    EXPECT_EQ(vela::EncodeText("\xFF", TextEncoding::Utf8),
              (std::vector<std::uint8_t>{0xEF, 0xBF, 0xBD}));

    // Latin1 and Ascii are left out because they turn € into '?' and cannot give the text back.
    for (TextEncoding e : {TextEncoding::Utf8, TextEncoding::Utf16LE, TextEncoding::Utf16BE})
        EXPECT_EQ(vela::DecodeText(vela::EncodeText(text, e), e), text);
    const std::vector<std::uint8_t> high{0x41, 0xE9};
    EXPECT_EQ(vela::DecodeText(high, TextEncoding::Latin1), "A\xC3\xA9");
    EXPECT_EQ(vela::DecodeText(high, TextEncoding::Ascii), "A" + kFFFD);
    // A dangling byte of UTF-16 input becomes a replacement.
    EXPECT_EQ(vela::DecodeText(std::vector<std::uint8_t>{0x41, 0x00, 0x42}, TextEncoding::Utf16LE),
              "A" + kFFFD);
}

}  // namespace
