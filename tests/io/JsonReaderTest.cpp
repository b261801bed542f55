// The generic record reader and writer on small records made for the purpose.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/io/JsonMathRecords.h"
#include "platform/io/JsonReader.h"
#include "platform/io/JsonRecordWriter.h"

namespace {

// The gap between 1 and 7 tells a value apart from its position in the list. The fixed underlying
// type lets a Mode hold an unnamed number such as 12, which the enumeration test relies on.
enum class Mode : std::int32_t { Planar = 0, Cube = 1, BigValue = 7 };

// Equality is memberwise, so an absent label differs from an empty one, and a NaN weight would
// make a leaf unequal even to itself.
struct Leaf {
    std::optional<std::string> label;
    float weight = 0;
    friend bool operator==(const Leaf&, const Leaf&) = default;
};

// isEnabled starts as true so that a test can tell a kept initial value from a bool reset to
// false.
struct Base {
    std::optional<std::string> name;
    std::int32_t id = 0;
    bool isEnabled = true;
    virtual ~Base() = default;
};

// Mixes the member kinds the reader and writer handle: numbers, an enumeration, nested records,
// shared pointers, and lists. An optional list can be absent as well as empty, while samples can
// only be empty. children makes the type recursive, which the error path tests use for nested
// paths.
struct Thing : Base {
    std::uint32_t mask = 4294967295u;
    float value = 0;
    double precise = 0;
    std::int64_t big = 0;
    Mode mode = Mode::Planar;
    vela::Vector3 position;
    vela::Color colour;
    std::shared_ptr<Leaf> leaf;
    std::optional<std::vector<std::int32_t>> ids;
    std::optional<std::vector<std::string>> names;
    std::optional<std::vector<Leaf>> leaves;
    std::optional<std::vector<std::shared_ptr<Leaf>>> sharedLeaves;
    std::optional<std::vector<std::shared_ptr<Thing>>> children;
    std::vector<float> samples;
};

bool SameThing(const Thing& a, const Thing& b);

// Compares the leaves by value, not by pointer, and treats an absent list as different from an
// empty one. Entries are followed without a null check, so both lists must hold only non-null
// pointers; the reader keeps to that by dropping null entries.
bool SameLeafList(const std::optional<std::vector<std::shared_ptr<Leaf>>>& a,
                  const std::optional<std::vector<std::shared_ptr<Leaf>>>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    if (a->size() != b->size()) return false;
    for (std::size_t i = 0; i < a->size(); ++i) {
        if (!(*(*a)[i] == *(*b)[i])) return false;
    }
    return true;
}

// Used in place of operator== because shared pointers would compare by address. Floats are
// compared with ==, so NaN never matches and -0.0 equals 0.0; the bit-exact test below covers the
// sign of zero separately.
bool SameThing(const Thing& a, const Thing& b) {
    if (a.name != b.name || a.id != b.id || a.isEnabled != b.isEnabled || a.mask != b.mask ||
        a.value != b.value || a.precise != b.precise || a.big != b.big || a.mode != b.mode ||
        !(a.position == b.position) || !(a.colour == b.colour) || a.ids != b.ids ||
        a.names != b.names || a.leaves != b.leaves || a.samples != b.samples) {
        return false;
    }
    // Presence has to agree first, since the next line follows b.leaf after testing only a.leaf.
    if (static_cast<bool>(a.leaf) != static_cast<bool>(b.leaf)) return false;
    if (a.leaf && !(*a.leaf == *b.leaf)) return false;
    if (!SameLeafList(a.sharedLeaves, b.sharedLeaves)) return false;
    if (a.children.has_value() != b.children.has_value()) return false;
    if (a.children) {
        if (a.children->size() != b.children->size()) return false;
        for (std::size_t i = 0; i < a.children->size(); ++i) {
            // Recurses through the whole tree. Children must be non-null and must not form a
            // cycle, or the comparison would not end.
            if (!SameThing(*(*a.children)[i], *(*b.children)[i])) return false;
        }
    }
    return true;
}

}  // namespace

// A specialization of a vela template cannot be declared inside the unnamed namespace, which is
// why that is closed above and reopened further down. These descriptions must also come before
// Read, whose body instantiates the reader for Thing.
template <>
struct vela::JsonEnumOf<Mode> {
    static constexpr bool WriteAsName = false;
    // The names and numbers the reader can match. Case is ignored for names, so "cUBE" finds Cube,
    // and a number missing from this list is still accepted.
    static constexpr std::array<std::pair<std::string_view, Mode>, 3> Values = {
        {{"Planar", Mode::Planar}, {"Cube", Mode::Cube}, {"BigValue", Mode::BigValue}}};
};

template <>
struct vela::JsonRecordOf<Leaf> {
    static constexpr std::string_view Name = "test.Leaf";
    template <class T>
    static void Describe(vela::JsonFields<T>& f) {
        f.Field("label", &Leaf::label);
        f.Field("weight", &Leaf::weight);
    }
};

template <>
// Only described as part of Thing, never read on its own: no record name.
struct vela::JsonRecordOf<Base> {
    // A template on T so that the same description can also fill the table of a derived record:
    // Thing passes its own JsonFields here, and a pointer to a Base member converts to one of
    // Thing.
    template <class T>
    static void Describe(vela::JsonFields<T>& f) {
        f.Field("name", &Base::name);
        f.Field("id", &Base::id);
        f.Field("isEnabled", &Base::isEnabled);
    }
};

template <>
struct vela::JsonRecordOf<Thing> {
    // This text reaches the user: it is the name in parentheses when the JSON root is not an
    // object.
    static constexpr std::string_view Name = "test.Thing";
    template <class T>
    static void Describe(vela::JsonFields<T>& f) {
        // Called first so that the base fields lead the table;
        // BaseFieldsComposeIntoTheDerivedTable expects "name" at its front.
        vela::JsonRecordOf<Base>::Describe(f);
        f.Field("mask", &Thing::mask);
        f.Field("value", &Thing::value);
        f.Field("precise", &Thing::precise);
        f.Field("big", &Thing::big);
        f.Field("mode", &Thing::mode);
        f.Field("position", &Thing::position);
        f.Field("colour", &Thing::colour);
        f.Field("leaf", &Thing::leaf);
        f.Field("ids", &Thing::ids);
        f.Field("names", &Thing::names);
        f.Field("leaves", &Thing::leaves);
        f.Field("sharedLeaves", &Thing::sharedLeaves);
        f.Field("children", &Thing::children);
        f.Field("samples", &Thing::samples);
    }
};

namespace {

// Lets JsonReadError through, so a test that expects a value fails if the text is refused.
Thing Read(std::string_view in_json) { return vela::JsonReader::Read<Thing>(in_json); }

// Returns the message so that tests can compare it in full. When nothing is thrown the placeholder
// comes back, which matches no expected message, so wrongly accepted input fails too.
std::string ErrorOf(std::string_view in_json) {
    try {
        Read(in_json);
    } catch (const vela::JsonReadError& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(JsonReader, BaseFieldsComposeIntoTheDerivedTable) {
    const Thing t = Read(R"({"name":"n","id":4,"isEnabled":false,"mask":5})");
    EXPECT_EQ(t.name, "n");
    EXPECT_EQ(t.id, 4);
    EXPECT_FALSE(t.isEnabled);
    EXPECT_EQ(t.mask, 5u);
    EXPECT_EQ(vela::JsonRecordTableOf<Thing>().Fields().front().name, "name");
}

TEST(JsonReader, AbsentKeysKeepInitialValues) {
    const Thing t = Read("{}");
    EXPECT_FALSE(t.name.has_value());
    EXPECT_TRUE(t.isEnabled);
    // The largest uint32 is the member's own initializer, so a reader that zeroed missing fields
    // would be caught here.
    EXPECT_EQ(t.mask, 4294967295u);
    EXPECT_FALSE(t.leaf);
    EXPECT_FALSE(t.ids.has_value());
}

TEST(JsonReader, KeyLetterCase) {
    struct Case {
        const char* json;
        std::int32_t id;
    };
    const Case cases[] = {
        {R"({"ID":3})", 3},                   // differs only in case
        {R"({"id":1,"ID":2})", 1},            // exact wins though it came first
        {R"({"Id":2,"id":1})", 1},            // exact wins when it comes later
        {R"({"iD":2,"Id":5})", 5},            // two case-folded keys: the later wins
        {R"({"id":1,"id":9})", 9},            // duplicates: the later wins
        {R"({"idx":1,"i d":2})", 0},          // unknown keys ignored
    };
    // The last case expects 0, the initial id, because neither "idx" nor "i d" is the key "id" in
    // any letter case.
    for (const Case& c : cases) EXPECT_EQ(Read(c.json).id, c.id) << c.json;
}

TEST(JsonReader, NullLeavesAbsentOrDefault) {
    const Thing t = Read(
        R"({"name":null,"id":null,"isEnabled":null,"value":null,"mode":null,"position":null,
            "leaf":null,"ids":null,"sharedLeaves":[{"weight":1},null,{"weight":2}]})");
    EXPECT_FALSE(t.name.has_value());
    EXPECT_EQ(t.id, 0);
    // A null keeps the initial true and does not turn the flag to false.
    EXPECT_TRUE(t.isEnabled);
    EXPECT_EQ(t.mode, Mode::Planar);
    EXPECT_FALSE(t.leaf);
    EXPECT_FALSE(t.ids.has_value());
    ASSERT_TRUE(t.sharedLeaves.has_value());
    ASSERT_EQ(t.sharedLeaves->size(), 2u);  // the null entry is dropped
    // The leaf of weight 2 was third in the text and is second here, because the null before it
    // was dropped.
    EXPECT_EQ((*t.sharedLeaves)[1]->weight, 2.0f);
    // A null entry of a list of texts reads as the empty text (an entry cannot be absent).
    EXPECT_EQ(Read(R"({"names":["a",null]})").names, (std::vector<std::string>{"a", ""}));
    // A later null makes an earlier text absent again.
    EXPECT_FALSE(Read(R"({"name":"a","name":null})").name.has_value());
}

TEST(JsonReader, EmptyListIsPresent) {
    const Thing t = Read(R"({"ids":[]})");
    // An empty array is a value of its own, unlike null or a missing key, which leave the list
    // absent.
    ASSERT_TRUE(t.ids.has_value());
    EXPECT_TRUE(t.ids->empty());
}

TEST(JsonReader, EnumerationsByNumberOrName) {
    struct Case {
        const char* json;
        Mode mode;
    };
    // 7.0 counts as a whole number, and 12 is kept although no name has that value. Only an
    // unknown name is refused, as the check after the loop shows.
    const Case cases[] = {{R"({"mode":1})", Mode::Cube},
                          {R"({"mode":"Cube"})", Mode::Cube},
                          {R"({"mode":"cUBE"})", Mode::Cube},
                          {R"({"mode":"BIGVALUE"})", Mode::BigValue},
                          {R"({"mode":7.0})", Mode::BigValue},
                          {R"({"mode":12})", static_cast<Mode>(12)}};
    for (const Case& c : cases) EXPECT_EQ(Read(c.json).mode, c.mode) << c.json;
    EXPECT_EQ(ErrorOf(R"({"mode":"Sphere"})"), "mode: unknown enumeration name \"Sphere\"");
    EXPECT_EQ(ErrorOf(R"({"mode":true})"), "mode: expected an enumeration name or number, found a bool");
}

TEST(JsonReader, IntegerSpellingsAndBounds) {
    struct Case {
        const char* json;
        std::int32_t id;
    };
    // What counts is the value and not the spelling: a decimal point or exponent is fine if the
    // result is whole and in range, so 2.147483647e9 gives exactly INT32_MAX.
    const Case ok[] = {{R"({"id":3.0})", 3},
                       {R"({"id":1e2})", 100},
                       {R"({"id":-2147483648})", INT32_MIN},
                       {R"({"id":2147483647})", INT32_MAX},
                       {R"({"id":-0.0})", 0},
                       {R"({"id":2.147483647e9})", INT32_MAX}};
    for (const Case& c : ok) EXPECT_EQ(Read(c.json).id, c.id) << c.json;
    EXPECT_EQ(Read(R"({"mask":4294967295})").mask, 4294967295u);
    // The magnitude is 2^53 + 1, which a double cannot hold; going through one would give ...992.
    // Large integers therefore have to be read as integers.
    EXPECT_EQ(Read(R"({"big":-9007199254740993})").big, -9007199254740993LL);

    // Several of these are one step past a limit, and none may wrap or be clamped: -1 does not
    // become 4294967295. The last is the largest uint64, which does not even fit an int64.
    // Messages show the value in plain digits, so 3e10 is reported as 30000000000.
    const std::pair<const char*, const char*> bad[] = {
        {R"({"id":2147483648})", "id: 2147483648 is out of range for an int32"},
        {R"({"id":-2147483649})", "id: -2147483649 is out of range for an int32"},
        {R"({"id":2.5})", "id: expected an int32, found the fraction 2.5"},
        {R"({"id":3e10})", "id: 30000000000 is out of range for an int32"},
        {R"({"mask":-1})", "mask: -1 is out of range for a uint32"},
        {R"({"mask":4294967296})", "mask: 4294967296 is out of range for a uint32"},
        {R"({"id":18446744073709551615})", "id: 18446744073709551615 is out of range for an int32"},
    };
    for (const auto& [json, message] : bad) EXPECT_EQ(ErrorOf(json), message) << json;
}

TEST(JsonReader, FloatsBeyondRangeAndNonFiniteStrings) {
    const float inf = std::numeric_limits<float>::infinity();
    // The largest float is about 3.4e38. Unlike an integer, a float out of range is not an error
    // but becomes an infinity of the same sign.
    EXPECT_EQ(Read(R"({"value":1e39})").value, inf);
    EXPECT_EQ(Read(R"({"value":-1e39})").value, -inf);
    EXPECT_EQ(Read(R"({"value":3.4028235e38})").value, std::numeric_limits<float>::max());
    EXPECT_EQ(Read(R"({"value":"Infinity"})").value, inf);
    EXPECT_EQ(Read(R"({"value":"-Infinity"})").value, -inf);
    EXPECT_TRUE(std::isnan(Read(R"({"value":"NaN"})").value));
    EXPECT_EQ(Read(R"({"value":7})").value, 7.0f);
    // Smaller than half the smallest subnormal float, about 1.4e-45, so it rounds to zero without
    // an error.
    EXPECT_EQ(Read(R"({"value":1e-50})").value, 0.0f);
    // A string is accepted only in special spellings such as "Infinity"; the short form is refused
    // as any wrong kind would be.
    EXPECT_EQ(ErrorOf(R"({"value":"inf"})"), "value: expected a float, found the string \"inf\"");
}

TEST(JsonReader, WrongKindsNameTheMemberPath) {
    // Paths use the described member names and not the spelling in the text, so "LEAVES" and
    // "Weight" are reported as leaves[1].weight. Indexes count entries of the JSON array, so the
    // bad leaf after a null is sharedLeaves[1], although dropping the null would make it the first
    // one stored.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"id":"3"})", "id: expected an int32, found a string"},
        {R"({"isEnabled":1})", "isEnabled: expected a bool, found a number"},
        {R"({"name":5})", "name: expected a string, found a number"},
        {R"({"position":[1,2,3]})", "position: expected an object, found an array"},
        {R"({"position":{"X":1,"y":"2"}})", "position.y: expected a float, found the string \"2\""},
        {R"({"ids":{}})", "ids: expected an array, found an object"},
        {R"({"ids":[1,2,"x"]})", "ids[2]: expected an int32, found a string"},
        {R"({"LEAVES":[{},{"Weight":{}}]})", "leaves[1].weight: expected a float, found an object"},
        {R"({"children":[{},{},{"Children":[{"ID":true}]}]})",
         "children[2].children[0].id: expected an int32, found a bool"},
        {R"({"sharedLeaves":[null,{"label":[]}]})",
         "sharedLeaves[1].label: expected a string, found an array"},
    };
    for (const auto& [json, message] : cases) EXPECT_EQ(ErrorOf(json), message) << json;
}

TEST(JsonReader, RootMustBeAnObjectAndTextMustBeJson) {
    EXPECT_EQ(ErrorOf("[]"), "the JSON root must be an object (test.Thing), found an array");
    EXPECT_EQ(ErrorOf("null"), "the JSON root must be an object (test.Thing), found null");
    try {
        Read(R"({"id": 1,})");
        FAIL();
    } catch (const vela::JsonReadError& e) {
        // Counting from zero, the comma is at 8 and the closing brace at 9. The error points at
        // the brace, where another key had to follow.
        EXPECT_EQ(e.Offset(), 9u);
        EXPECT_NE(std::string(e.what()).find("offset 9"), std::string::npos) << e.what();
    }
    EXPECT_THROW(Read(""), vela::JsonReadError);
    // The byte 0xFF occurs nowhere in valid UTF-8, so the text is refused even though its JSON
    // structure is complete.
    EXPECT_THROW(Read("{\"name\":\"\xff\"}"), vela::JsonReadError);  // not UTF-8
}

TEST(JsonReader, DuplicateRecordKeyReplacesTheWholeValue) {
    const Thing t = Read(R"({"position":{"x":1,"y":2},"position":{"z":3}})");
    // The second object gives only z, and x and y are back at 0 rather than 1 and 2: the repeated
    // key starts from a new value and does not merge. The list below likewise ends as {4}, not {1,
    // 2, 3, 4}.
    EXPECT_EQ(t.position, (vela::Vector3{0, 0, 3}));
    const Thing u = Read(R"({"ids":[1,2,3],"ids":[4]})");
    EXPECT_EQ(u.ids, (std::vector<std::int32_t>{4}));
}

TEST(JsonRecordWriter, RoundTripOfEveryKind) {
    Thing t;
    // Covers characters that need escaping, plus non-ASCII text. The nul is added as a
    // one-character string because a nul inside a literal would end the text there.
    t.name = "quote \" backslash \\ newline \n tab \t nul " + std::string(1, '\0') + " é";
    t.id = -17;
    t.isEnabled = false;
    t.mask = 123456789u;
    t.value = 0.1f;
    t.precise = 1.0 / 3.0;
    // The magnitude of this value, 2^63, is one more than the largest int64, so it cannot be read
    // as a positive number and then negated.
    t.big = INT64_MIN;
    t.mode = Mode::BigValue;
    t.position = {1.5f, -2.25f, 1e-30f};
    // JSON has no number for infinity, so this component depends on the writer and the reader
    // agreeing on another form for it. The -0.0 is only checked to be zero here, as SameThing
    // ignores its sign.
    t.colour = {0.2f, 0.4f, std::numeric_limits<float>::infinity(), -0.0f};
    t.leaf = std::make_shared<Leaf>(Leaf{"x", 3.0f});
    t.ids = std::vector<std::int32_t>{1, -2, INT32_MAX};
    t.names = std::vector<std::string>{"", "b"};
    t.leaves = std::vector<Leaf>{{std::nullopt, 1}, {"l", 2}};
    // Present but empty, so it must not come back as absent.
    t.sharedLeaves = std::vector<std::shared_ptr<Leaf>>{};
    auto child = std::make_shared<Thing>();
    // Everything else in the child keeps its initial value, so absent members are also tried
    // inside a nested record.
    child->id = 9;
    t.children = std::vector<std::shared_ptr<Thing>>{child};
    t.samples = {1, 2, 3};

    // Compact and indented text must both read back to the same record.
    for (int indent : {0, 2}) {
        const std::string json = vela::JsonRecordWriter::ToJson(t, indent);
        const Thing back = Read(json);
        EXPECT_TRUE(SameThing(t, back)) << json;
    }
    // Absent members are left out.
    const std::string empty = vela::JsonRecordWriter::ToJson(Thing{});
    EXPECT_EQ(empty.find("\"name\""), std::string::npos) << empty;
    // samples is a plain vector with no absent state, so it is written even when empty.
    EXPECT_NE(empty.find("\"samples\":[]"), std::string::npos) << empty;
}

TEST(JsonRecordWriter, FloatsRoundTripBitExactly) {
    // Shortest texts read back through double to the same float.
    std::uint32_t bits = 0x12345u;
    for (int i = 0; i < 20000; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, giving the same sequence on every run. The
        // increment is odd and the multiplier is one more than a multiple of 4, so no bit pattern
        // repeats within the loop, and signs, exponents and subnormals are all mixed in.
        bits = bits * 1664525u + 1013904223u;
        float f;
        std::memcpy(&f, &bits, sizeof f);
        // Patterns with all exponent bits set are infinities or NaNs. A NaN's payload bits would
        // not survive as text, so a bitwise comparison makes no sense for them.
        if (!std::isfinite(f)) continue;
        Thing t;
        t.value = f;
        const Thing back = Read(vela::JsonRecordWriter::ToJson(t));
        // Compares bytes because == would accept 0.0 for -0.0. ASSERT stops at the first mismatch
        // rather than reporting thousands.
        ASSERT_EQ(std::memcmp(&back.value, &f, sizeof f), 0) << f;
    }
    Thing negativeZero;
    // Tested by itself, since the generated patterns need not include negative zero; signbit is
    // needed because -0.0 == 0.0 is true.
    negativeZero.value = -0.0f;
    EXPECT_TRUE(std::signbit(Read(vela::JsonRecordWriter::ToJson(negativeZero)).value));
}

}  // namespace
