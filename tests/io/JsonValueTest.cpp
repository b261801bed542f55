// The generic JSON value and the streaming writer, with the JSONTestSuite conformance files.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

#include "platform/io/JsonValue.h"
#include "platform/io/JsonWriter.h"

namespace fs = std::filesystem;
using vela::JsonReadError;
using vela::JsonValue;
using vela::JsonWriter;

namespace {

// Checks JSON reading and writing against each other and against fixed texts. The suite tests pick
// conformance files by name prefix, read them as raw bytes and hand the text to JsonValue::Parse,
// which either returns a value or throws a JsonReadError that may carry an offset. Accepted values
// go out through ToString and back through Parse, and must compare equal. The writer tests call
// JsonWriter directly and compare its whole output with literal text. The tests share no changing
// state, so they may run in any order.
std::string ReadFile(const fs::path& in_path) {
    std::ifstream in(in_path, std::ios::binary);
    std::stringstream s;
    // Copies the bytes untouched. A file that cannot be opened yields an empty string, which Parse
    // then refuses at offset 0.
    s << in.rdbuf();
    return s.str();
}

const fs::path kSuite = fs::path(GLIMPSE_THIRD_PARTY_DIR) / "JSONTestSuite" / "test_parsing";

// The prefix is the suite's verdict letter: 'y' must parse, 'n' must fail, 'i' is left to the
// parser. The size check asks for something after the underscore. A missing folder makes the
// iterator throw, so the test fails instead of looping over nothing.
std::vector<fs::path> SuiteFiles(char in_prefix) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(kSuite)) {
        const std::string name = e.path().filename().string();
        if (name.size() > 2 && name[0] == in_prefix && name[1] == '_') files.push_back(e.path());
    }
    // Directory order is unspecified; sorting keeps failure reports in the same order on all
    // machines.
    std::sort(files.begin(), files.end());
    return files;
}

TEST(JsonTestSuite, EveryAcceptFileParsesAndRoundTrips) {
    const auto files = SuiteFiles('y');
    // The exact count guards the loop below, which would pass without checking anything if the
    // list were empty or cut short.
    ASSERT_EQ(files.size(), 95u);
    for (const auto& f : files) {
        const std::string text = ReadFile(f);
        try {
            const JsonValue v = JsonValue::Parse(text);
            // What we write reads back to the same value (NaN cannot occur in parsed JSON).
            EXPECT_EQ(JsonValue::Parse(v.ToString()), v) << f.filename();
            // The indented layout takes another path through the writer, and its added whitespace
            // must not change the value.
            EXPECT_EQ(JsonValue::Parse(v.ToString(2)), v) << f.filename();
        } catch (const JsonReadError& e) {
            // A non-fatal failure, so the remaining files are still tried and one run lists all
            // that break.
            ADD_FAILURE() << f.filename() << ": " << e.what();
        }
    }
}

TEST(JsonTestSuite, EveryRejectFileFailsWithAReason) {
    const auto files = SuiteFiles('n');
    ASSERT_EQ(files.size(), 188u);
    for (const auto& f : files) {
        const std::string text = ReadFile(f);
        try {
            // A throw skips the next line, so reaching it means that the text was accepted.
            JsonValue::Parse(text);
            ADD_FAILURE() << f.filename() << " was accepted";
        } catch (const JsonReadError& e) {
            // Every one of them is a grammar fault, so the reason comes with its place.
            EXPECT_NE(e.Offset(), JsonReadError::NoOffset) << f.filename() << ": " << e.what();
            // The offset may equal the size, one past the last byte: that is where a text that
            // ends too early goes wrong.
            EXPECT_LE(e.Offset(), text.size()) << f.filename();
        }
    }
}

// What we do with the files a parser may accept or reject, written down so that a change
// shows up here. Accepted: a huge negative exponent and an underflow (they read as 0) and 500
// nested arrays. Refused: numbers beyond double's range or beyond 64-bit integers, ill-formed
// UTF-8, escaped lone or inverted surrogates, a byte-order mark, UTF-16 and Latin-1 text.
TEST(JsonTestSuite, ImplementationDefinedFiles) {
    // Maps a file name to whether Parse must return a value for it.
    const std::map<std::string, bool> accepted = {
        {"i_number_double_huge_neg_exp.json", true},
        {"i_number_huge_exp.json", false},
        {"i_number_neg_int_huge_exp.json", false},
        {"i_number_pos_double_huge_exp.json", false},
        {"i_number_real_neg_overflow.json", false},
        {"i_number_real_pos_overflow.json", false},
        {"i_number_real_underflow.json", true},
        {"i_number_too_big_neg_int.json", false},
        {"i_number_too_big_pos_int.json", false},
        {"i_number_very_big_negative_int.json", false},
        {"i_object_key_lone_2nd_surrogate.json", false},
        {"i_string_1st_surrogate_but_2nd_missing.json", false},
        {"i_string_1st_valid_surrogate_2nd_invalid.json", false},
        {"i_string_UTF-16LE_with_BOM.json", false},
        {"i_string_UTF-8_invalid_sequence.json", false},
        {"i_string_UTF8_surrogate_U+D800.json", false},
        {"i_string_incomplete_surrogate_and_escape_valid.json", false},
        {"i_string_incomplete_surrogate_pair.json", false},
        {"i_string_incomplete_surrogates_escape_valid.json", false},
        {"i_string_invalid_lonely_surrogate.json", false},
        {"i_string_invalid_surrogate.json", false},
        {"i_string_invalid_utf-8.json", false},
        {"i_string_inverted_surrogates_U+1D11E.json", false},
        {"i_string_iso_latin_1.json", false},
        {"i_string_lone_second_surrogate.json", false},
        {"i_string_lone_utf8_continuation_byte.json", false},
        {"i_string_not_in_unicode_range.json", false},
        {"i_string_overlong_sequence_2_bytes.json", false},
        {"i_string_overlong_sequence_6_bytes.json", false},
        {"i_string_overlong_sequence_6_bytes_null.json", false},
        {"i_string_truncated-utf-8.json", false},
        {"i_string_utf16BE_no_BOM.json", false},
        {"i_string_utf16LE_no_BOM.json", false},
        {"i_structure_500_nested_arrays.json", true},
        {"i_structure_UTF-8_BOM_empty_object.json", false},
    };
    const auto files = SuiteFiles('i');
    // Equal counts here and the lookup below together prove that the folder and the table name the
    // same files, so an added, removed or renamed file fails the test.
    ASSERT_EQ(files.size(), accepted.size());
    for (const auto& f : files) {
        // Stays true unless Parse throws JsonReadError. Another exception type is not caught here
        // and fails the test.
        bool ok = true;
        std::string reason;
        try {
            JsonValue::Parse(ReadFile(f));
        } catch (const JsonReadError& e) {
            ok = false;
            reason = e.what();
        }
        const auto it = accepted.find(f.filename().string());
        // Must be fatal, because the next line dereferences the iterator.
        ASSERT_NE(it, accepted.end()) << f.filename();
        EXPECT_EQ(ok, it->second) << f.filename() << " " << reason;
    }
}

TEST(JsonValue, KeepsNumberKindsAndMemberOrder) {
    // One member for each number kind: 18446744073709551615 is 2^64 - 1, too large for a signed
    // 64-bit integer, and "a" occurs twice to test duplicates.
    const JsonValue v = JsonValue::Parse(
        R"({"b":1,"a":-2,"c":18446744073709551615,"d":1.5,"e":1.0,"a":"dup","n":null,"t":[true,false]})");
    ASSERT_TRUE(v.IsObject());
    const auto& m = v.AsObject();
    // Eight counts both members named "a"; a duplicate key is kept, not merged or overwritten.
    ASSERT_EQ(m.size(), 8u);
    EXPECT_EQ(m[0].key, "b");
    EXPECT_EQ(m[1].key, "a");
    EXPECT_TRUE(m[0].value.IsInt());
    EXPECT_EQ(v.FindFirst("a")->AsInt(), -2);  // the first of two equal keys
    EXPECT_TRUE(v.FindFirst("c")->IsUint());
    EXPECT_EQ(v.FindFirst("c")->AsUint(), 18446744073709551615ull);
    EXPECT_TRUE(v.FindFirst("d")->IsDouble());
    // The spelling decides the kind: 1.0 has a fraction part and so stays a double, although its
    // value is whole.
    EXPECT_TRUE(v.FindFirst("e")->IsDouble());
    EXPECT_TRUE(v.FindFirst("n")->IsNull());
    EXPECT_EQ((*v.FindFirst("t"))[1].AsBool(), false);
    EXPECT_EQ(v.FindFirst("zz"), nullptr);
    // A lookup on a value that is no object finds nothing, whereas reading a value as the wrong
    // kind, as in the next check, throws.
    EXPECT_EQ(JsonValue(3).FindFirst("a"), nullptr);
    EXPECT_THROW(v.FindFirst("b")->AsString(), std::logic_error);
    // The output equals the input byte for byte, so order, the duplicate and the ".0" of 1.0 all
    // survive.
    EXPECT_EQ(v.ToString(), R"({"b":1,"a":-2,"c":18446744073709551615,"d":1.5,"e":1.0,"a":"dup","n":null,"t":[true,false]})");
}

TEST(JsonValue, ErrorsCarryTheOffset) {
    struct Case {
        const char* text;
        std::size_t offset;
    };
    // Offsets count bytes from 0 and point at the first one that does not fit: in "[1,]" the
    // bracket after the comma is byte 3. A broken word such as "tru" is reported at its start.
    const Case cases[] = {{"[1,]", 3}, {R"({"a" 1})", 5}, {"[1] x", 4}, {"tru", 0}, {"", 0}};
    for (const Case& c : cases) {
        try {
            JsonValue::Parse(c.text);
            ADD_FAILURE() << c.text;
        } catch (const JsonReadError& e) {
            EXPECT_EQ(e.Offset(), c.offset) << c.text << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find("offset"), std::string::npos) << e.what();
        }
    }
    // The closing brackets added below balance these, so depth is the sole reason for refusal.
    const std::string deep(2000, '[');
    try {
        JsonValue::Parse(deep + std::string(2000, ']'));
        ADD_FAILURE();
    } catch (const JsonReadError& e) {
        // The first bracket is at offset 0, so offset 1024 is the 1025th one: 1024 levels were
        // opened before the refusal.
        EXPECT_EQ(e.Offset(), 1024u) << e.what();
    }
    // Grammatical but beyond what a double holds: refused without an offset.
    try {
        JsonValue::Parse("[1e400]");
        ADD_FAILURE();
    } catch (const JsonReadError& e) {
        EXPECT_EQ(e.Offset(), JsonReadError::NoOffset) << e.what();
    }
}

TEST(JsonValue, NobelPrizesRoundTrip) {
    const std::string text = ReadFile(fs::path(GLIMPSE_THIRD_PARTY_DIR) / "wuffs" / "nobel-prizes.json");
    const JsonValue v = JsonValue::Parse(text);
    EXPECT_TRUE(v.IsObject());
    // Rules out an empty object, for which the round trip below would prove little.
    EXPECT_GT(v.Size(), 0u);
    EXPECT_EQ(JsonValue::Parse(v.ToString(4)), v);
}

TEST(JsonWriter, EscapesAndPassesUtf8Through) {
    JsonWriter w;
    // The zero byte is appended on its own, because building a string from a literal stops at the
    // first zero.
    w.String(std::string("q\" b\\ / \b\f\n\r\t \x01\x1f \x7f é 😀 ") + std::string(1, '\0'));
    EXPECT_EQ(w.Str(), "\"q\\\" b\\\\ / \\b\\f\\n\\r\\t \\u0001\\u001f \x7f é 😀 \\u0000\"");
    EXPECT_EQ(JsonValue::Parse(w.Str()).AsString(),
              std::string("q\" b\\ / \b\f\n\r\t \x01\x1f \x7f é 😀 ") + std::string(1, '\0'));
}

TEST(JsonWriter, NumbersShortestAndNonFiniteAsStrings) {
    JsonWriter w;
    w.BeginArray()
        .Float(0.1f)
        .Double(0.1)
        .Float(1.0f)
        .Float(-0.0f)
        .Float(std::numeric_limits<float>::quiet_NaN())
        .Double(std::numeric_limits<double>::infinity())
        .Float(-std::numeric_limits<float>::infinity())
        .Int(INT64_MIN)
        .Uint(UINT64_MAX)
        .Float(3.4028235e38f)
        .Double(5e-324)
        .EndArray();
    // Float(0.1f) gives 0.1, the shortest text that reads back to that float; widened to double
    // first, it would need many more digits. Negative zero keeps its sign, and NaN and the
    // infinities become strings because JSON has no number for them.
    EXPECT_EQ(w.Str(),
              R"([0.1,0.1,1,-0.0,"NaN","Infinity","-Infinity",-9223372036854775808,18446744073709551615,3.4028235e+38,5e-324])");
}

TEST(JsonWriter, PrettyAndCompactLayouts) {
    // Both writers get the same calls, so the two outputs differ in layout alone.
    auto build = [](JsonWriter& w) {
        w.BeginObject().Key("a").Int(1).Key("b").BeginArray().Bool(true).Null().EndArray();
        w.Key("c").BeginObject().EndObject().Key("d").BeginArray().EndArray().EndObject();
    };
    JsonWriter compact;
    build(compact);
    EXPECT_EQ(compact.Str(), R"({"a":1,"b":[true,null],"c":{},"d":[]})");
    JsonWriter pretty(2);
    build(pretty);
    // Empty containers stay on one line even when indenting.
    EXPECT_EQ(pretty.Str(), "{\n  \"a\": 1,\n  \"b\": [\n    true,\n    null\n  ],\n  \"c\": {},\n  \"d\": []\n}");
    // Back at 0 once all that was opened has been closed.
    EXPECT_EQ(pretty.Depth(), 0);
}

TEST(JsonValue, BuildAndWrite) {
    JsonValue v = JsonValue::MakeObject();
    // Add returns a reference to the stored value, so PushBack fills the array inside v and not a
    // copy.
    v.Add("list", JsonValue::MakeArray()).PushBack(1.5);
    v.Add("s", "x");
    v.Add("u", std::uint64_t{7});
    EXPECT_EQ(v.ToString(), R"({"list":[1.5],"s":"x","u":7})");
    EXPECT_EQ(v.FindFirst("list")->Size(), 1u);
    // AsDouble also accepts a number held as an integer.
    EXPECT_DOUBLE_EQ(v.FindFirst("u")->AsDouble(), 7.0);
}

}  // namespace
