/*
 * Exercises loggers that decide by a dotted name key whether a message gets through. The key is
 * looked up in a control table found through the resources; without a table, the logger's own
 * default decides, and the engine's default logger can still silence the result. The table, the
 * cached reference to it, the content root and the default logger's switch are all process-wide,
 * so the fixture resets them around each test. Tests either install a table in memory or write a
 * JSON file for the loggers to load, then look at the captured log.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "diagnostics/DebugLoggingControl.h"
#include "diagnostics/SelectiveDebugLogger.h"
#include "platform/core/Engine.h"
#include "platform/core/Log.h"
#include "platform/core/Resources.h"

namespace {

using kilnworks::common::logging::DebugLoggingControl;
using kilnworks::common::logging::DebugLogTableEntry;
using kilnworks::common::logging::SelectiveDebugLogger;
using vela::LogType;

// Each test starts without a control table (an empty content root) and with the default
// logger enabled, and restores both afterwards.
class SelectiveLogging : public ::testing::Test {
protected:
    // The test's name in the folder name keeps one test's files apart from another's. The old
    // content root is saved before it is replaced, and both the resource store and the cached
    // table are emptied, since a table left from an earlier test would otherwise still answer the
    // queries.
    void SetUp() override {
        m_root = std::filesystem::temp_directory_path() /
                 ("selective_logging_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_root / "resources");
        m_previousRoot = vela::Resources::ContentRoot();
        vela::Resources::SetContentRoot(m_root);
        vela::Resources::Clear();
        SelectiveDebugLogger::ResetCachedLoggingComponent();
    }
    // Undoes SetUp and also switches the default logger back on, because a test that stops early
    // at a failed assertion may leave it off. The folder goes last, once nothing points to it as
    // the content root.
    void TearDown() override {
        vela::Logger::Default().SetLogEnabled(true);
        SelectiveDebugLogger::ResetCachedLoggingComponent();
        vela::Resources::Clear();
        vela::Resources::SetContentRoot(m_previousRoot);
        std::filesystem::remove_all(m_root);
    }

    // An in-memory table with the given entries.
    std::shared_ptr<DebugLoggingControl> InstallTable(std::vector<DebugLogTableEntry> in_entries) {
        // The table is registered under the name by which the loggers look it up, so no file is
        // needed. The caller gets the same object the loggers consult and can change or inspect
        // its entries while the test runs.
        auto table = vela::CreateAsset<DebugLoggingControl>();
        table->loggers = std::move(in_entries);
        vela::Resources::Add(DebugLoggingControl::ResourceName, table);
        return table;
    }

    void WriteTableFile(const std::string& in_json) {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement and is complete before a logger reads it.
        std::ofstream(m_root / "resources" / "DebugLoggingControl.json") << in_json;
    }

    vela::LogCapture m_log;
    std::filesystem::path m_root;
    std::filesystem::path m_previousRoot;
};

// A parent can be given by reference or by pointer, and a null parent simply starts a new branch:
// its key is the bare name with no leading dot. The default flag belongs to the logger itself, as
// c shows by being off under parents that are on.
TEST_F(SelectiveLogging, KeysJoinTheBranchWithDots) {
    const SelectiveDebugLogger a("a", true);
    const SelectiveDebugLogger b(a, "b", true);
    const SelectiveDebugLogger c(&b, "c", false);
    const SelectiveDebugLogger root(nullptr, "root", true);
    EXPECT_EQ(a.NameKey(), "a");
    EXPECT_EQ(b.NameKey(), "a.b");
    EXPECT_EQ(c.NameKey(), "a.b.c");
    EXPECT_EQ(root.NameKey(), "root");
    EXPECT_FALSE(c.DefaultEnabled());
}

TEST_F(SelectiveLogging, WithoutATableTheDefaultDecidesButErrorsAndWarningsAlwaysPass) {
    const SelectiveDebugLogger quiet("quiet", false);
    const SelectiveDebugLogger loud("loud", true);
    EXPECT_EQ(SelectiveDebugLogger::GetDebugLoggingComponent(), nullptr);

    quiet.Log("dropped");
    quiet.Log("tag", "dropped");
    quiet.Log(LogType::Warning, "dropped");  // gated, whatever the level
    quiet.LogFormat("dropped {0}", 1);
    quiet.Log(42);
    EXPECT_TRUE(m_log.Entries().empty());

    quiet.LogError("kept error");
    quiet.LogWarning("tag", "kept warning");
    quiet.LogErrorFormat("kept {0} of {1}", 1, 2);
    // An exception passes the gate as errors and warnings do, although this logger's default is
    // off.
    quiet.LogException(std::runtime_error("kept exception"));
    EXPECT_TRUE(m_log.Contains(LogType::Error, "quiet: kept error"));  // tagged with the key
    EXPECT_TRUE(m_log.Contains(LogType::Warning, "tag: kept warning"));
    EXPECT_TRUE(m_log.Contains(LogType::Error, "quiet: kept 1 of 2"));
    EXPECT_TRUE(m_log.Contains(LogType::Exception, "kept exception"));
    // The exact count shows that each ungated call logged one entry and that none of the five
    // gated calls above slipped in.
    EXPECT_EQ(m_log.Entries().size(), 4u);

    m_log.Clear();
    loud.Log("plain");
    loud.Log("tag", "tagged");
    loud.LogFormat(LogType::Warning, "{0}-{1}", "x", 2.5);
    loud.Log(1.5f);
    ASSERT_EQ(m_log.Entries().size(), 4u);
    // A plain message goes out without the logger's key, unlike LogError without a tag, which put
    // "quiet: " in front.
    EXPECT_EQ(m_log.Entries()[0].message, "plain");
    EXPECT_EQ(m_log.Entries()[0].type, LogType::Log);
    EXPECT_EQ(m_log.Entries()[1].message, "tag: tagged");
    EXPECT_EQ(m_log.Entries()[2].message, "x-2.5");
    EXPECT_EQ(m_log.Entries()[2].type, LogType::Warning);
    EXPECT_EQ(m_log.Entries()[3].message, "1.5");
}

TEST_F(SelectiveLogging, ADisabledRootSilencesItsWholeBranch) {
    const SelectiveDebugLogger a("a", true);
    const SelectiveDebugLogger b(a, "b", true);
    const SelectiveDebugLogger c(b, "c", true);
    // The entries for b and c are on, so just the disabled root "a" can be what silences them: a
    // logger needs its ancestors enabled as well as itself.
    auto table = InstallTable({{"a", false}, {"a.b", true}, {"a.b.c", true}});

    for (const SelectiveDebugLogger* logger : {&a, &b, &c}) {
        EXPECT_FALSE(logger->LogEnabled()) << logger->NameKey();
        logger->Log("dropped");
        logger->LogFormat(LogType::Log, "dropped {0}", 0);
    }
    EXPECT_TRUE(m_log.Entries().empty());
    c.LogError("still an error");
    EXPECT_TRUE(m_log.Contains(LogType::Error, "a.b.c: still an error"));

    // Switching the root back on lets the branch through again.
    (*table->loggers)[0].isEnabled = true;
    // The entry was changed in place with no cache reset, so the answer must be worked out from
    // the table at each query rather than remembered by the logger.
    EXPECT_TRUE(c.LogEnabled());
}

TEST_F(SelectiveLogging, AnUnknownKeyEntersTheTableOnceWithItsDefault) {
    auto table = InstallTable({{"known", false}});
    const SelectiveDebugLogger fresh("fresh", true);
    const SelectiveDebugLogger known("known", true);

    // The query has a side effect: a key missing from the table is appended with the logger's
    // default, and that default is the answer.
    EXPECT_TRUE(fresh.IsThisLoggerEnabled());
    ASSERT_EQ(table->loggers->size(), 2u);
    EXPECT_EQ((*table->loggers)[1].name, "fresh");
    EXPECT_TRUE((*table->loggers)[1].isEnabled);
    EXPECT_TRUE(fresh.IsThisLoggerEnabled());
    EXPECT_EQ(table->loggers->size(), 2u);  // found now: nothing appended

    // The table's entry wins over the logger's default; the first matching entry counts.
    EXPECT_FALSE(known.IsThisLoggerEnabled());
    // AddNewEntry appends without looking for the name, so the table now holds "known" twice,
    // first off and then on, and the first one decides.
    table->AddNewEntry("known", {"known", true});
    EXPECT_FALSE(known.IsThisLoggerEnabled());

    // Keys are case-sensitive.
    const SelectiveDebugLogger upper("Known", true);
    EXPECT_TRUE(upper.IsThisLoggerEnabled());
    // The four are "known", "fresh", the second "known" and now "Known", which matched neither
    // lower-case entry and was added.
    EXPECT_EQ(table->loggers->size(), 4u);

    // A new asset has no list; the first query creates it.
    auto empty = vela::CreateAsset<DebugLoggingControl>();
    EXPECT_FALSE(empty->loggers.has_value());
    EXPECT_FALSE(empty->IsLoggerEnabled(SelectiveDebugLogger("x", false)));
    ASSERT_TRUE(empty->loggers.has_value());
    EXPECT_EQ(empty->loggers->size(), 1u);
    DebugLogTableEntry entry;
    EXPECT_TRUE(empty->TryGetValue("x", entry));
    EXPECT_EQ(entry.name, "x");
    EXPECT_FALSE(empty->TryGetValue("y", entry));
    // A failed lookup clears the output entry, so the "x" from the lookup before does not remain
    // in it.
    EXPECT_EQ(entry.name, "");
}

TEST_F(SelectiveLogging, ADisabledEngineLoggerSilencesEveryGatedForm) {
    InstallTable({{"on", true}});
    const SelectiveDebugLogger on("on", true);
    vela::Logger::Default().SetLogEnabled(false);
    // The two queries differ here: IsThisLoggerEnabled answers from the table alone, while
    // LogEnabled also needs the engine's logger to be on.
    EXPECT_TRUE(on.IsThisLoggerEnabled());
    EXPECT_FALSE(on.LogEnabled());
    vela::Logger::Default().SetLogEnabled(true);
    on.Log("passes");
    EXPECT_TRUE(m_log.Contains(LogType::Log, "passes"));
}

// The setters can be called, but they change neither this logger nor the default logger behind it.
// Reads of the filter, the handler and the allowed types give the default logger's values, so the
// table and the default flag remain the way to switch a logger.
TEST_F(SelectiveLogging, WritingTheLoggerPropertiesHasNoEffect) {
    SelectiveDebugLogger quiet("quiet", false);
    const LogType filter = vela::Logger::Default().FilterLogType();
    quiet.SetLogEnabled(true);
    quiet.SetFilterLogType(LogType::Error);
    quiet.SetLogHandler(vela::Logger::Default());
    EXPECT_FALSE(quiet.LogEnabled());
    EXPECT_EQ(quiet.FilterLogType(), filter);
    EXPECT_EQ(vela::Logger::Default().FilterLogType(), filter);
    EXPECT_EQ(&quiet.LogHandler(), &vela::Logger::Default());
    EXPECT_EQ(&quiet.InternalLogger(), &vela::Logger::Default());
    EXPECT_EQ(quiet.IsLogTypeAllowed(LogType::Error), vela::Logger::Default().IsLogTypeAllowed(LogType::Error));
}

TEST_F(SelectiveLogging, TheTableIsLoadedFromTheResourcesOnceAndReloadedWhenDestroyed) {
    const SelectiveDebugLogger quiet("quiet", true);
    EXPECT_TRUE(quiet.LogEnabled());  // no table yet: the default
    WriteTableFile(R"({"loggers": [{"name": "quiet", "isEnabled": false}]})");
    // The lookup above found nothing, and that result must not be cached; otherwise the file
    // written since would go unseen and the default of true would still apply.
    EXPECT_FALSE(quiet.LogEnabled());  // a missing table is looked for again
    const auto table = SelectiveDebugLogger::GetDebugLoggingComponent();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(SelectiveDebugLogger::GetDebugLoggingComponent(), table);

    // Marking the table destroyed makes the cached reference count as gone, so the next query
    // loads the file again. The local pointer keeps the old object alive, so the new one cannot
    // reuse its address and the inequality below is a sound check.
    vela::Engine::MarkDestroyed(*table);
    const auto reloaded = SelectiveDebugLogger::GetDebugLoggingComponent();
    ASSERT_NE(reloaded, nullptr);
    EXPECT_NE(reloaded, table);
    EXPECT_FALSE(quiet.LogEnabled());
}

TEST_F(SelectiveLogging, AMalformedTableIsReportedAndTheDefaultsApply) {
    // The name is a number where a string is expected. The whole table is then refused: the lookup
    // gives null, an error is logged and the logger falls back to its default.
    WriteTableFile(R"({"loggers": [{"name": 3}]})");
    const SelectiveDebugLogger logger("x", true);
    EXPECT_TRUE(logger.LogEnabled());
    EXPECT_EQ(SelectiveDebugLogger::GetDebugLoggingComponent(), nullptr);
    EXPECT_TRUE(m_log.Contains(LogType::Error, "Invalid logging control table"));
}

// Loads the file by its path in the source tree, so it needs neither the fixture nor a content
// root. The entry count is a lower bound, which leaves room for further entries.
TEST(DebugLoggingControlAsset, TheShippedTableLoads) {
    const auto table = DebugLoggingControl::LoadResource(std::filesystem::path(GLIMPSE_SOURCE_DIR) /
                                                         "content/resources/DebugLoggingControl.json");
    ASSERT_NE(table, nullptr);
    ASSERT_TRUE(table->loggers.has_value());
    EXPECT_GE(table->loggers->size(), 2u);
    EXPECT_EQ(table->Kind(), "DebugLoggingControl");
}

}  // namespace
