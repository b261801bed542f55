/*
 * Checks loading resources by name and the lifetime of assets. Each test gets its own content
 * folder, writes small files into it and loads them through TextTable, whose counter tells a real
 * load from a cache hit. Assets stay counted as live after their last user is gone, until an
 * unload call frees them. Tests that count therefore unload first and compare with that starting
 * number.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "EngineTestSupport.h"
#include "platform/core/Asset.h"
#include "platform/core/Resources.h"

namespace vela {
namespace {

using testing::EngineTest;

// A named resource type: reads one line of text from its JSON file.
class TextTable : public Asset {
public:
    explicit TextTable(std::string in_name, std::string in_text)
        : Asset("TextTable", std::move(in_name)), text(std::move(in_text)) {}
    std::string text;

    static inline int s_loads = 0;
    // Resources calls this for a file that exists and is not cached yet. The counter goes up
    // before the content is read, so failed loads count too. The text "bad" stands for a file that
    // cannot be parsed and gives null.
    static std::shared_ptr<TextTable> LoadResource(const std::filesystem::path& in_path) {
        ++s_loads;
        std::ifstream in(in_path);
        std::string text;
        std::getline(in, text);
        if (text == "bad") return nullptr;
        return CreateAsset<TextTable>(in_path.stem().string(), text);
    }
};

class ResourcesTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // One folder per process: ctest runs the cases of this suite in parallel processes.
        root = std::filesystem::path(GLIMPSE_BINARY_DIR) /
               ("platform-resources-test-" + std::to_string(::getpid()));
        // A process id can be used again, so a folder left by an earlier run is removed first.
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "resources");
        Write("GlimpseLanguageTable", "{\"en\": 1}");
        previousRoot = Resources::ContentRoot();
        Resources::SetContentRoot(root);
        // The cache goes by name, so entries loaded from the former root would otherwise answer
        // for the new one.
        Resources::Clear();
        TextTable::s_loads = 0;
    }
    void TearDown() override {
        // The cache holds references to its assets, so it has to be emptied before the unload can
        // free them.
        Resources::Clear();
        Resources::SetContentRoot(previousRoot);
        UnloadUnusedAssets();
        std::filesystem::remove_all(root);
        EngineTest::TearDown();
    }
    void Write(const std::string& in_name, const std::string& in_text) {
        // Replaces an existing file of that name. The temporary stream is closed at the end of the
        // statement, so the text is on disk before the next load.
        std::ofstream(root / "resources" / (in_name + ".json")) << in_text << "\n";
    }
    std::filesystem::path root, previousRoot;
};

TEST_F(ResourcesTest, LoadsByNameThroughTheTypeAndCaches) {
    auto table = Resources::Load<TextTable>("GlimpseLanguageTable");
    ASSERT_TRUE(table);
    EXPECT_EQ(table->text, "{\"en\": 1}");
    EXPECT_EQ(table->Name(), "GlimpseLanguageTable");
    EXPECT_EQ(Resources::Load<TextTable>("GlimpseLanguageTable"), table);
    EXPECT_EQ(TextTable::s_loads, 1);
    // The cached object under another kind is not it.
    class Unrelated : public Asset {
    public:
        Unrelated() : Asset("Unrelated", "u") {}
    };
    EXPECT_FALSE(Resources::Load<Unrelated>("GlimpseLanguageTable"));
}

TEST_F(ResourcesTest, MissingAndFailedLoadsAreNotCached) {
    EXPECT_FALSE(Resources::Load<TextTable>("DebugConsole"));
    EXPECT_EQ(TextTable::s_loads, 0);  // no file: the type is not asked
    Write("DebugConsole", "bad");
    EXPECT_FALSE(Resources::Load<TextTable>("DebugConsole"));
    Write("DebugConsole", "good");
    auto later = Resources::Load<TextTable>("DebugConsole");
    ASSERT_TRUE(later);
    EXPECT_EQ(later->text, "good");
    // One load for the bad file and one for the good one. Had the failure been cached, the
    // rewritten file would not have been read.
    EXPECT_EQ(TextTable::s_loads, 2);
    // Names that would leave the resources folder are refused.
    std::ofstream(root / "outside.json") << "x\n";
    EXPECT_FALSE(Resources::Load<TextTable>("../outside"));
    EXPECT_FALSE(Resources::Load<TextTable>(""));
    EXPECT_TRUE(m_log.Contains(LogType::Error, "Invalid resource name"));
}

// A destroyed asset keeps its memory while someone holds a pointer, here first, but is no longer
// alive. The cache must check for that and not hand the dead object out again. Holding first also
// guarantees that the two addresses differ.
TEST_F(ResourcesTest, ADestroyedResourceIsLoadedAgain) {
    auto first = Resources::Load<TextTable>("GlimpseLanguageTable");
    DestroyImmediate(first);
    EXPECT_FALSE(first->IsAlive());
    auto second = Resources::Load<TextTable>("GlimpseLanguageTable");
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_TRUE(second->IsAlive());
    EXPECT_EQ(TextTable::s_loads, 2);
}

TEST_F(ResourcesTest, InMemoryResourcesAndNodeTemplates) {
    auto tmpl = Node::CreateTemplate("DebugConsole");
    Resources::Add("DebugConsole", tmpl);
    auto found = Resources::Load<Node>("DebugConsole");
    EXPECT_EQ(found, tmpl);
    Resources::Remove("DebugConsole");
    EXPECT_FALSE(Resources::Load<Node>("DebugConsole"));
}

TEST_F(ResourcesTest, LiveCountsFollowUnloadUnusedAssets) {
    UnloadUnusedAssets();
    const int before = Asset::LiveCount("TextTable");
    auto kept = CreateAsset<TextTable>("kept", "k");
    {
        auto dropped = CreateAsset<TextTable>("dropped", "d");
        auto held = Resources::Load<TextTable>("GlimpseLanguageTable");
    }
    // All three still count although two of the pointers have left their scope.
    EXPECT_EQ(Asset::LiveCount("TextTable"), before + 3);
    // The resource cache still refers to the loaded table.
    EXPECT_EQ(UnloadUnusedAssets(), 1);
    EXPECT_EQ(Asset::LiveCount("TextTable"), before + 2);
    Resources::Clear();
    UnloadUnusedAssets();
    EXPECT_EQ(Asset::LiveCount("TextTable"), before + 1);
    kept.reset();
    UnloadUnusedAssets();
    EXPECT_EQ(Asset::LiveCount("TextTable"), before);
}

TEST_F(ResourcesTest, UnloadingWithinATimeBudgetFreesOnlyUnusedAssetsAPieceAtATime) {
    UnloadUnusedAssets();
    const int before = Asset::LiveCount("TextTable");
    auto kept = CreateAsset<TextTable>("kept", "k");
    for (int i = 0; i < 50; ++i) CreateAsset<TextTable>("dropped", "d");
    // An asset whose last user is another unused asset.
    struct Owner : TextTable {
        using TextTable::TextTable;
        std::shared_ptr<TextTable> owned;
    };
    // Owner passes the same kind name to Asset, so it counts as a TextTable: 1 kept + 50 dropped +
    // owner + owned = 53.
    auto owner = CreateAsset<Owner>("owner", "o");
    owner->owned = CreateAsset<TextTable>("owned", "x");
    owner.reset();
    EXPECT_EQ(Asset::LiveCount("TextTable"), before + 53);

    // No time at all still frees one; then calls go on until nothing unused is left.
    EXPECT_EQ(UnloadUnusedAssetsFor(0), 1);
    int calls = 1, freed = 1;
    // The call before the loop is already included in both totals. The limit of 100 turns an
    // unload that never runs dry into a failure instead of a hang.
    while (const int n = UnloadUnusedAssetsFor(0)) {
        freed += n;
        ASSERT_LT(++calls, 100);
    }
    // The 50 dropped ones, the owner and the table it held. That last one becomes unused only when
    // the owner is freed, so the unload has to look again after freeing something.
    EXPECT_EQ(freed, 52);
    EXPECT_EQ(Asset::LiveCount("TextTable"), before + 1);
    EXPECT_TRUE(kept->IsAlive());
    kept.reset();
    EXPECT_EQ(UnloadUnusedAssetsFor(1.0), 1);
    EXPECT_EQ(Asset::LiveCount("TextTable"), before);
}

TEST_F(ResourcesTest, ComponentsHoldAssetsUntilTheirNodeIsDestroyed) {
    class Holder : public ComponentT<Holder> {
    public:
        std::shared_ptr<TextTable> table;
    };
    UnloadUnusedAssets();
    const int before = Asset::LiveCount("TextTable");
    auto node = Node::Create();
    node->AddComponent<Holder>()->table = CreateAsset<TextTable>("t", "x");
    UnloadUnusedAssets();
    EXPECT_EQ(Asset::LiveCount("TextTable"), before + 1);
    // Destroy takes effect during the next frame, so the component still holds the table until
    // then. An unload before that frame would not free it.
    Destroy(node);
    Frame();
    UnloadUnusedAssets();
    EXPECT_EQ(Asset::LiveCount("TextTable"), before);
}

}  // namespace
}  // namespace vela
