/*
 * Checks the text helpers: short number forms, printing of lists, GUID parsing, quote removal,
 * byte and base64 conversion, and replacing characters outside an allowed set. Absent or unusable
 * input mostly gives a plain result, such as "null", a zero Guid or U+FFFD, while malformed base64
 * throws. Sanitising counts in UTF-16 units, which decides how many replacements a character gets.
 * Non-ASCII test texts are written as escapes, so their bytes do not depend on the encoding of the
 * source.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/StringExtensions.h"

namespace {

using kilnworks::common::extensions::StringExtensions;

TEST(StringExtensions, ShortStringsUseShortestRoundTripNumbers) {
    // Each number is written with the fewest digits that read back as the same float, so 0.1f
    // shows as 0.1 and not as 0.100000001.
    EXPECT_EQ(StringExtensions::ToShortString(vela::Vector3{1, -2.5f, 0.1f}), "(1, -2.5, 0.1)");
    EXPECT_EQ(StringExtensions::ToShortString(vela::Quaternion{0, 0, 0, 1}), "(0, 0, 0, 1)");
    EXPECT_EQ(StringExtensions::ToShortString(vela::Color{1, 0.5f, 0.25f, 1e-7f}),
              "(1, 0.5, 0.25, 1e-07)");
}

TEST(StringExtensions, ToStringSafe) {
    std::optional<std::vector<int>> absent;
    EXPECT_EQ(StringExtensions::ToStringSafe(absent), "null");
    EXPECT_EQ(StringExtensions::ToStringSafe(static_cast<const std::vector<int>*>(nullptr)), "null");
    // An empty list prints as "{}", which keeps it apart from the "null" of an absent one.
    EXPECT_EQ(StringExtensions::ToStringSafe(std::vector<int>{}), "{}");
    EXPECT_EQ(StringExtensions::ToStringSafe(std::vector<int>{1, 2, 3}), "{1, 2, 3}");
    EXPECT_EQ(StringExtensions::ToStringSafe(std::optional<std::vector<int>>{{7}}), "{7}");

    // Absent elements give the empty text.
    std::vector<std::optional<std::string>> texts{"a", std::nullopt, "c"};
    EXPECT_EQ(StringExtensions::ToStringSafe(texts), "{a, , c}");
    // Shared pointers print the value they point to, and a null one prints nothing.
    std::vector<std::shared_ptr<int>> shared{std::make_shared<int>(4), nullptr};
    EXPECT_EQ(StringExtensions::ToStringSafe(shared), "{4, }");

    // The callback decides each element's text and is called in order.
    std::vector<int> order;
    const std::string text = StringExtensions::ToStringSafe(std::vector<int>{3, 1, 2}, [&](int v) {
        order.push_back(v);
        return std::string(static_cast<std::size_t>(v), '*');
    });
    EXPECT_EQ(text, "{***, *, **}");
    EXPECT_EQ(order, (std::vector<int>{3, 1, 2}));
}

TEST(StringExtensions, ToGuidAcceptsEveryWrittenFormAndZeroOtherwise) {
    const vela::Guid expected = StringExtensions::ToGuid("0f8fad5b-d9cb-469f-a165-70867728950e");
    // The reference value comes from the same parser. Were it zero, each form that failed to parse
    // would equal it and the loop would pass for nothing.
    ASSERT_FALSE(expected.IsEmpty());
    // The same value without hyphens, in capitals, in braces, in parentheses, between white space,
    // and as a group of hex numbers. In the last form the final eight bytes stand singly, so
    // 0xa1,0x65 matches the group a165.
    for (const char* form : {
             "0f8fad5bd9cb469fa16570867728950e",
             "0F8FAD5B-D9CB-469F-A165-70867728950E",
             "{0f8fad5b-d9cb-469f-a165-70867728950e}",
             "(0f8fad5b-d9cb-469f-a165-70867728950e)",
             "  0f8fad5b-d9cb-469f-a165-70867728950e\t",
             "{0x0f8fad5b,0xd9cb,0x469f,{0xa1,0x65,0x70,0x86,0x77,0x28,0x95,0x0e}}",
         })
        EXPECT_EQ(StringExtensions::ToGuid(form), expected) << form;

    EXPECT_EQ(StringExtensions::ToGuid(std::string("0f8fad5b-d9cb-469f-a165-70867728950e")), expected);
    EXPECT_EQ(StringExtensions::ToGuid(std::optional<std::string>("0f8fad5bd9cb469fa16570867728950e")),
              expected);
    // Absent text and a null C string count as unparsable input and give the zero Guid.
    EXPECT_TRUE(StringExtensions::ToGuid(std::optional<std::string>()).IsEmpty());
    EXPECT_TRUE(StringExtensions::ToGuid(static_cast<const char*>(nullptr)).IsEmpty());
    // The third text is one digit short, and the fourth opens a brace that it never closes.
    for (const char* bad : {"", "word", "0f8fad5b-d9cb-469f-a165-70867728950", "{0f8fad5bd9cb469fa16570867728950e"})
        EXPECT_TRUE(StringExtensions::ToGuid(bad).IsEmpty()) << bad;
}

TEST(StringExtensions, RemoveQuotesStripsOneMatchingLayer) {
    struct Case {
        const char* in;
        const char* expected;
    };
    // Quotes go only when the first and last characters are the same quote and are two separate
    // characters. A lone quote is both first and last, yet stays. One layer is removed per call,
    // so a doubly quoted x keeps its inner pair.
    const Case cases[] = {
        {"\"abc\"", "abc"},   {"'abc'", "abc"},     {"\"\"", ""},        {"''", ""},
        {"\"", "\""},         {"'", "'"},           {"", ""},            {"abc", "abc"},
        {"'abc\"", "'abc\""}, {"\"abc'", "\"abc'"}, {"\"'x'\"", "'x'"},  {"\"\"x\"\"", "\"x\""},
        {"\"abc", "\"abc"},
    };
    for (const Case& c : cases) EXPECT_EQ(StringExtensions::RemoveQuotes(c.in), c.expected) << c.in;
    // Absent text stays absent and does not turn into an empty one.
    EXPECT_EQ(StringExtensions::RemoveQuotes(std::optional<std::string>()), std::nullopt);
    EXPECT_EQ(StringExtensions::RemoveQuotes(std::optional<std::string>("'q'")), "q");
}

TEST(StringExtensions, Utf8BytesRoundTripAndInvalidBytesBecomeReplacementCharacters) {
    const std::string text = "h\xC3\xA9llo \xF0\x9F\x98\x80";  // "héllo 😀"
    const std::vector<std::uint8_t> bytes = StringExtensions::EncodeToBytes(text);
    EXPECT_EQ(bytes, std::vector<std::uint8_t>(text.begin(), text.end()));  // no byte-order mark
    EXPECT_EQ(StringExtensions::DecodeToString(bytes), text);

    // 0xFF never occurs in UTF-8. 0xC3 opens a two-byte sequence, but 'c' cannot continue it, so
    // 0xC3 alone is replaced and the 'c' is kept.
    const std::vector<std::uint8_t> broken{'a', 0xFF, 'b', 0xC3, 'c'};
    // The literal is split because b and c are hex digits and would otherwise be read as part of
    // the \xBD escape.
    EXPECT_EQ(StringExtensions::DecodeToString(broken), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c");

    const std::vector<std::uint8_t> utf16 =
        StringExtensions::EncodeToBytes("A\xC3\xA9", vela::TextEncoding::Utf16LE);
    // Low byte first: U+0041 gives 41 00 and U+00E9 gives E9 00, with no byte-order mark in front.
    EXPECT_EQ(utf16, (std::vector<std::uint8_t>{0x41, 0x00, 0xE9, 0x00}));
    EXPECT_EQ(StringExtensions::DecodeToString(utf16, vela::TextEncoding::Utf16LE), "A\xC3\xA9");
}

TEST(StringExtensions, Base64OfTextAndBytes) {
    EXPECT_EQ(StringExtensions::EncodeTextToBase64String("foobar"), "Zm9vYmFy");
    EXPECT_EQ(StringExtensions::DecodeBase64StringToText("Zm9v\nYmE="), "fooba");
    // The text is encoded as its UTF-8 bytes: é is the two bytes C3 A9, hence a single '=' of
    // padding.
    EXPECT_EQ(StringExtensions::EncodeTextToBase64String("\xC3\xA9"), "w6k=");
    EXPECT_EQ(StringExtensions::DecodeBase64StringToText("w6k="), "\xC3\xA9");
    // Each byte value once. Many of them are not valid UTF-8, so the round trip is made through
    // the byte functions and not through text.
    const std::vector<std::uint8_t> all = [] {
        std::vector<std::uint8_t> v;
        for (int i = 0; i < 256; ++i) v.push_back(static_cast<std::uint8_t>(i));
        return v;
    }();
    EXPECT_EQ(StringExtensions::DecodeBase64StringToBytes(StringExtensions::EncodeToBase64String(all)), all);
    // Invalid UTF-8 inside valid base64 decodes to text with a replacement character.
    EXPECT_EQ(StringExtensions::DecodeBase64StringToText("/w=="), "\xEF\xBF\xBD");
}

TEST(StringExtensions, MalformedBase64RaisesAnErrorThatSaysWhy) {
    try {
        StringExtensions::DecodeBase64StringToBytes("Zm9v!mFy");
        // Reached only when the call above did not throw.
        FAIL() << "no error";
    } catch (const kilnworks::common::extensions::Base64FormatError& e) {
        // '!' is the fifth character, and offsets count from 0.
        EXPECT_NE(std::string(e.what()).find("offset 4"), std::string::npos) << e.what();
    }
    // Six characters are no whole number of groups of four. The text function also lets the error
    // out, and it can be caught as std::runtime_error.
    EXPECT_THROW(StringExtensions::DecodeBase64StringToText("Zm9vYg"), std::runtime_error);
}

TEST(StringExtensions, SanitiseStringForFileName) {
    struct Case {
        const char* in;
        const char* expected;
    };
    // Letters, digits, spaces, parentheses, hyphens and underscores are kept. A dot is replaced
    // too, so "recipe/part:1.json" loses its extension; pass the stem alone where the extension
    // matters.
    const Case cases[] = {
        {"recipe/part:1.json", "recipe_part_1_json"},
        {"My Scene (v2)-final_", "My Scene (v2)-final_"},
        {"AZaz09", "AZaz09"},
        {"caf\xC3\xA9", "caf_"},                     // é is one UTF-16 unit: one '_'
        {"a\xF0\x9F\x98\x80" "b", "a__b"},           // outside the BMP: two units, two '_'
        {"..\\x", "___x"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StringExtensions::SanitiseStringForFileName(c.in), c.expected) << c.in;
}

TEST(StringExtensions, SanitiseStringWorksOnUtf16Units) {
    // Non-ASCII valid characters and a non-ASCII replacement.
    EXPECT_EQ(StringExtensions::SanitiseString("\xC3\xA9t\xC3\xA9!", "\xC3\xA9", u'-'), "\xC3\xA9-\xC3\xA9-");
    // With no valid characters each unit is replaced. U+00B7 takes two bytes in UTF-8, so three
    // letters become six bytes.
    EXPECT_EQ(StringExtensions::SanitiseString("abc", "", u'\u00B7'), "\xC2\xB7\xC2\xB7\xC2\xB7");
    // A character outside the BMP is kept when its units are valid.
    EXPECT_EQ(StringExtensions::SanitiseString("x\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", u'?'),
              "?\xF0\x9F\x98\x80");
    // Ill-formed UTF-8 input reads as U+FFFD, one unit, so one replacement.
    EXPECT_EQ(StringExtensions::SanitiseString("a\xFF" "b", "ab", u'_'), "a_b");
}

}  // namespace
