/*
 * Checks a search over the members of a JSON object that stops at the first one a predicate
 * accepts and hands it back through a pointer. A miss must set that pointer to null, and so must
 * an empty object or a value that is no object.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/JsonExtensions.h"

namespace {

using kilnworks::common::extensions::JsonExtensions;

TEST(JsonExtensions, FindFirstWalksMembersInDocumentOrder) {
    // The key "b" appears twice, and parsing keeps both members. The search has to stop at the one
    // holding "x".
    const vela::JsonValue obj = vela::JsonValue::Parse(R"({"a": 1, "b": "x", "c": 2, "b": 3})");
    std::vector<std::string> visited;
    const vela::JsonMember* found = nullptr;
    EXPECT_TRUE(JsonExtensions::FindFirst(
        obj,
        [&](const vela::JsonMember& m) {
            visited.push_back(m.key);
            return m.key == "b";
        },
        found));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->value.AsString(), "x");  // the first of the duplicate keys
    EXPECT_EQ(visited, (std::vector<std::string>{"a", "b"}));

    // IsInt() is asked before AsInt() because the first "b" holds text. Of the integers, 1 is not
    // above 1, so "c" with 2 is the hit, ahead of the second "b".
    EXPECT_TRUE(JsonExtensions::FindFirst(obj, [](const vela::JsonMember& m) { return m.value.IsInt() && m.value.AsInt() > 1; },
                                          found));
    EXPECT_EQ(found->key, "c");
}

TEST(JsonExtensions, NoMatchGivesTheAbsentPair) {
    const vela::JsonMember* found = nullptr;
    const vela::JsonValue obj = vela::JsonValue::Parse(R"({"a": 1})");
    const auto never = [](const vela::JsonMember&) { return false; };
    // Its address serves as a non-null start value, set again before each call, so that each null
    // must come from the miss just made.
    const vela::JsonMember sentinel;
    found = &sentinel;
    EXPECT_FALSE(JsonExtensions::FindFirst(obj, never, found));
    EXPECT_EQ(found, nullptr);
    found = &sentinel;
    EXPECT_FALSE(JsonExtensions::FindFirst(vela::JsonValue::Parse("{}"), [](const vela::JsonMember&) { return true; }, found));
    EXPECT_EQ(found, nullptr);
    found = &sentinel;
    // The array has elements but no members. As the predicate accepts anything, false can only
    // come from the kind of value.
    EXPECT_FALSE(JsonExtensions::FindFirst(vela::JsonValue::Parse("[1, 2]"), [](const vela::JsonMember&) { return true; }, found));
    EXPECT_EQ(found, nullptr);
}

}  // namespace
