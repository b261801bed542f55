/*
 * Checks how language codes are split and compared, how a table picks the best entry for a
 * request, and how the table is loaded and cached as a resource. The matching tests build tables
 * in memory with TableOf, the fixture writes JSON below a content root of its own, and the last
 * test reads the table in the source tree. The loaded table is shared by the whole process, so the
 * fixture drops it before and after each of its tests. Absent codes, entries and lists have
 * defined results and are tested beside the ordinary ones.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/GlimpseLanguage.h"
#include "platform/core/Engine.h"
#include "platform/core/Log.h"
#include "platform/core/Resources.h"

namespace {

using kilnworks::glimpse::GlimpseLanguage;
using kilnworks::glimpse::GlimpseLanguageTable;
using Text = std::optional<std::string>;

// Keeps the order of in_codes, on which the search results depend: the last part match wins, and
// the fallback is the first entry.
std::shared_ptr<GlimpseLanguageTable> TableOf(const std::vector<const char*>& in_codes) {
    auto table = vela::CreateAsset<GlimpseLanguageTable>();
    // The list is optional and has to be made present before push_back. It also makes the table
    // for {} differ from a newly created one, which is tested separately.
    table->glimpseLanguages.emplace();
    for (const char* code : in_codes) {
        if (!code) {
            table->glimpseLanguages->push_back(nullptr);  // an absent entry
            continue;
        }
        auto language = std::make_shared<GlimpseLanguage>();
        language->name = std::string("name of ") + code;
        language->code = code;
        table->glimpseLanguages->push_back(language);
    }
    return table;
}

TEST(GlimpseLanguage, CodeParts) {
    struct Case {
        // Optional texts tell an absent code from an empty one: "" splits into two empty parts,
        // while an absent code gives two absent parts.
        Text code, language, region;
    };
    // The split is at the first hyphen, so "zh-Hant-TW" keeps "Hant-TW" together as its region. An
    // underscore does not separate, and "en_US" comes back whole from both functions.
    const Case cases[] = {
        {"en-US", "en", "US"},
        {"en", "en", "en"},  // without a hyphen both parts are the whole text
        {"zh-Hant-TW", "zh", "Hant-TW"},
        {"en_US", "en_US", "en_US"},
        {"-x", "", "x"},
        {"x-", "x", ""},
        {"", "", ""},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GlimpseLanguage::ExtractLanguageCode(c.code), c.language) << c.code.value_or("(absent)");
        EXPECT_EQ(GlimpseLanguage::ExtractRegionCode(c.code), c.region) << c.code.value_or("(absent)");
    }
    // The member functions split the code field; the name plays no part.
    GlimpseLanguage pt{"Português (Brasil)", "pt-BR"};
    EXPECT_EQ(pt.LanguageCode(), "pt");
    EXPECT_EQ(pt.RegionCode(), "BR");
}

TEST(GlimpseLanguage, MatchingIgnoresLetterCase) {
    // MatchExact compares the whole code, Match only the language parts. "EN-gb" therefore fails
    // the first and passes the second, since both sides reduce to "en".
    const GlimpseLanguage enUS{"English", "en-US"};
    EXPECT_TRUE(enUS.MatchExact("EN-us"));
    EXPECT_FALSE(enUS.MatchExact("en-GB"));
    EXPECT_FALSE(enUS.MatchExact("en"));
    EXPECT_FALSE(enUS.MatchExact(std::nullopt));
    EXPECT_TRUE(enUS.Match("EN-gb"));
    EXPECT_TRUE(enUS.Match("en"));
    EXPECT_FALSE(enUS.Match("fr-FR"));
    EXPECT_FALSE(enUS.Match("en_US"));  // no hyphen: the whole text is the language part
    EXPECT_FALSE(enUS.Match(std::nullopt));
    const GlimpseLanguage absent{};
    EXPECT_TRUE(absent.MatchExact(std::nullopt));  // two absent codes are equal
    EXPECT_TRUE(absent.Match(std::nullopt));
}

TEST(GlimpseLanguageTable, FindBestLanguage) {
    struct Case {
        // Plain C strings, so that nullptr can stand for an absent entry.
        std::vector<const char*> table;
        Text request;
        Text expected;  // absent: none
    };
    // An exact match wins wherever it stands. Failing that, the last entry with the same language
    // part is taken: "en-AU" passes "en-US" and ends at "en-GB". Failing that too, the first entry
    // is returned, even when it is absent.
    const Case cases[] = {
        {{"en-US", "en-GB"}, "en-GB", "en-GB"},            // exact beats an earlier part match
        {{"fr-FR", "en-US", "en-GB"}, "en-AU", "en-GB"},   // the last part match
        {{"fr-FR", "en-US"}, "de", "fr-FR"},               // no match: the first
        {{"fr-FR", "en-US"}, "EN-us", "en-US"},            // exact, any letter case
        {{"en-GB", "en-US", "en"}, "en", "en"},
        {{"en-US", "fr-CA", "fr-FR"}, "FR", "fr-FR"},
        {{"en-US", "de-DE"}, std::nullopt, "en-US"},
        {{nullptr, "de-DE", nullptr}, "de-AT", "de-DE"},   // absent entries are skipped
        {{nullptr, "de-DE"}, "ja", std::nullopt},          // the first entry is absent
        {{}, "en-US", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto best = TableOf(c.table)->FindBestLanguage(c.request);
        if (!c.expected) {
            EXPECT_EQ(best, nullptr) << c.request.value_or("(absent)");
        } else {
            ASSERT_NE(best, nullptr) << c.request.value_or("(absent)");
            EXPECT_EQ(best->code, c.expected) << c.request.value_or("(absent)");
        }
    }
    // A table whose list was never filled in also gives none.
    EXPECT_EQ(vela::CreateAsset<GlimpseLanguageTable>()->FindBestLanguage("en"), nullptr);
}

// Resource loading goes through the content root; each test uses its own.
class GlimpseLanguageResource : public ::testing::Test {
protected:
    // The old root is saved before it is replaced. Forget comes last because its query may load a
    // table, and that should happen under the test's own root. The directory carries the test's
    // name, so the tests of this fixture do not share one.
    void SetUp() override {
        m_previousRoot = vela::Resources::ContentRoot();
        m_root = std::filesystem::temp_directory_path() /
                 ("glimpse_language_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::create_directories(m_root / "resources");
        vela::Resources::SetContentRoot(m_root);
        Forget();
    }
    // Forget runs while the test's root is still set, so its query cannot bring in a table from
    // the previous root. The directory is deleted after the root has moved away from it.
    void TearDown() override {
        Forget();
        vela::Resources::SetContentRoot(m_previousRoot);
        std::filesystem::remove_all(m_root);
    }
    // Drops the process-wide table so the next query loads again.
    static void Forget() {
        vela::Resources::Clear();
        // The query may return the cached table or load one on the spot. Marking the result
        // destroyed keeps the next query from reusing it in either case.
        if (auto table = GlimpseLanguageTable::GetResourceInstance()) vela::Engine::MarkDestroyed(*table);
    }
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // next query reads it.
    void Write(const std::string& in_json) {
        std::ofstream(m_root / "resources" / "GlimpseLanguageTable.json") << in_json;
    }

    std::filesystem::path m_root, m_previousRoot;
};

TEST_F(GlimpseLanguageResource, MissingTableGivesNoneAndIsLookedForAgain) {
    // The miss must not be remembered: once the file is written below, the same call has to find
    // it.
    EXPECT_EQ(GlimpseLanguageTable::GetResourceInstance(), nullptr);
    EXPECT_TRUE(GlimpseLanguageTable::GetAvailableLanguages().empty());
    Write(R"({"glimpseLanguages": [{"name": "Deutsch", "code": "de-DE"}, null, {"name": "Italiano", "code": "it-IT"}]})");
    const auto table = GlimpseLanguageTable::GetResourceInstance();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(GlimpseLanguageTable::GetResourceInstance(), table);  // cached
    const auto languages = GlimpseLanguageTable::GetAvailableLanguages();
    // The null entry between the two languages is left out, which moves "Italiano" from index 2 to
    // index 1.
    ASSERT_EQ(languages.size(), 2u);
    EXPECT_EQ(languages[1]->name, "Italiano");
    EXPECT_EQ(table->FindBestLanguage("it")->code, "it-IT");
}

TEST_F(GlimpseLanguageResource, ADestroyedTableIsLoadedAgain) {
    Write(R"({"glimpseLanguages": [{"name": "Deutsch", "code": "de-DE"}]})");
    const auto first = GlimpseLanguageTable::GetResourceInstance();
    ASSERT_NE(first, nullptr);
    vela::Engine::MarkDestroyed(*first);
    const auto second = GlimpseLanguageTable::GetResourceInstance();
    ASSERT_NE(second, nullptr);
    // first still keeps the old object allocated, so the new table cannot sit at the same address
    // and the comparison means something.
    EXPECT_NE(second, first);
    EXPECT_TRUE(second->IsAlive());
}

TEST_F(GlimpseLanguageResource, AMalformedTableIsReported) {
    // Opened before the query, because the message is logged while the table loads.
    vela::LogCapture log;
    // Well-formed JSON of the wrong shape: an object where a list is expected.
    Write(R"({"glimpseLanguages": {"name": "not a list"}})");
    EXPECT_EQ(GlimpseLanguageTable::GetResourceInstance(), nullptr);
    EXPECT_TRUE(log.Contains(vela::LogType::Error, "Invalid language table"));
}

TEST(GlimpseLanguageContent, TheShippedTableOffersTheViewerLanguages) {
    // LoadResource is given the path itself, so this test needs neither the fixture nor a content
    // root.
    const auto table = GlimpseLanguageTable::LoadResource(std::filesystem::path(GLIMPSE_SOURCE_DIR) /
                                                          "content/resources/GlimpseLanguageTable.json");
    ASSERT_NE(table, nullptr);
    ASSERT_TRUE(table->glimpseLanguages.has_value());
    for (const char* code : {"en-US", "en-GB", "fr-FR", "de-DE", "es-ES", "pt-BR", "ja-JP"}) {
        const auto best = table->FindBestLanguage(code);
        ASSERT_NE(best, nullptr) << code;
        // A non-null result is not enough, since the search would fall back to a part match or the
        // first entry. Comparing the codes proves that the exact entry exists.
        EXPECT_EQ(best->code, code);
        EXPECT_TRUE(best->name.has_value() && !best->name->empty()) << code;
    }
    // "pt-PT" has no entry of its own and falls back to the part match.
    EXPECT_EQ(table->FindBestLanguage("pt-PT")->code, "pt-BR");
    // No entry shares the language part "ko", so the result is the first entry. This also pins
    // "en-US" to the top of the table.
    EXPECT_EQ(table->FindBestLanguage("ko-KR")->code, "en-US");
}

}  // namespace
