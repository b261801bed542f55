// Letter case: ASCII folding for ASCII names, Unicode simple folding for authored names, the
// same whatever locale the program runs under.
#include <gtest/gtest.h>

#include <clocale>
#include <optional>
#include <string>

#include "platform/io/TextCase.h"

namespace {

struct Pair {
    const char* a;
    const char* b;
    bool ascii;    // equal under ASCII folding
    bool unicode;  // equal under Unicode folding
};

const Pair kPairs[] = {
    {"Pose_Intro", "pose_intro", true, true},
    {"", "", true, true},
    {"a", "", false, false},
    {"ab", "abc", false, false},
    {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9", false, true},  // ÉTÉ / été: only Unicode folds É
    {"\xCE\xA3", "\xCF\x83", false, true},                      // Σ / σ
    {"Stra\xC3\x9F" "e", "STRASSE", false, false},              // ß has no simple fold to "ss"
    {"\xFF", "\xFF", true, true},                               // a stray byte equals itself
    {"\xFF", "\xFE", false, false},
    {"\xC3", "\xC3\x89", false, false},                         // a cut sequence is its byte
    {"[", "{", false, false},                                   // not letters: no folding
    {"@", "`", false, false},
};

TEST(TextCase, AsciiAndUnicodeFoldingOnTheSamePairs) {
    for (const Pair& p : kPairs) {
        EXPECT_EQ(vela::EqualsIgnoringAsciiCase(p.a, p.b), p.ascii) << p.a << " / " << p.b;
        EXPECT_EQ(vela::EqualsIgnoringCase(p.a, p.b), p.unicode) << p.a << " / " << p.b;
        EXPECT_EQ(vela::EqualsIgnoringCase(p.b, p.a), p.unicode) << p.b << " / " << p.a;
    }
    EXPECT_EQ(vela::ToLowerAscii("MiXeD \xC3\x89 09"), "mixed \xC3\x89 09");
}

TEST(TextCase, AbsentTextsEqualOnlyEachOther) {
    const std::optional<std::string> none, empty = std::string(), name = std::string("Intro");
    EXPECT_TRUE(vela::EqualsIgnoringCase(none, none));
    EXPECT_FALSE(vela::EqualsIgnoringCase(none, empty));
    EXPECT_FALSE(vela::EqualsIgnoringAsciiCase(empty, none));
    EXPECT_TRUE(vela::EqualsIgnoringAsciiCase(name, std::optional<std::string>("INTRO")));
}

TEST(TextCase, FindAndPrefix) {
    EXPECT_EQ(vela::FindIgnoringAsciiCase("Pose[Intro]Still", "[INTRO]"), 4u);
    EXPECT_EQ(vela::FindIgnoringAsciiCase("short", "longer needle"), std::string::npos);
    EXPECT_EQ(vela::FindIgnoringAsciiCase("abc", ""), 0u);
    EXPECT_TRUE(vela::StartsWithIgnoringCase("GLASS_SetFace_A", "glass_"));
    EXPECT_TRUE(vela::StartsWithIgnoringCase("\xC3\x89t\xC3\xA9", "\xC3\xA9"));
    EXPECT_FALSE(vela::StartsWithIgnoringCase("Gl", "glass"));
}

TEST(TextCase, TheProcessLocaleChangesNothing) {
    // Under a Turkish locale the C library lower-cases 'I' to dotless i; the folding here
    // must not follow it.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "tr_TR.UTF-8")) std::setlocale(LC_ALL, "C.UTF-8");
    EXPECT_TRUE(vela::EqualsIgnoringCase("INTRO", "intro"));
    EXPECT_TRUE(vela::EqualsIgnoringAsciiCase("INTRO", "intro"));
    EXPECT_TRUE(vela::EqualsIgnoringCase("\xC3\x89", "\xC3\xA9"));
    std::setlocale(LC_ALL, saved.c_str());
}

}  // namespace
