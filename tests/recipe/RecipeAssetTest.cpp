// Asset entries, the asset table's paths and the recipe's asset lookups.
#include <gtest/gtest.h>

#include <set>

#include "recipe/RecipeJson.h"

using namespace kilnworks::recipe;
using namespace kilnworks::recipe::datatypes;

namespace {

// Pins down how recipe assets are found by guid, how their paths resolve below the assets folder,
// how they are filtered by type and how guids are written. Lookups and filters run on small
// recipes read from JSON, while the path test sets the base path itself. A lookup takes a guid
// value but compares it with the stored text, so the spelling in the document decides whether an
// entry is found.
const vela::Guid kGuid = *vela::Guid::TryParse("0f8fad5b-d9cb-469f-a165-70867728950e");

TEST(RecipeAsset, GetAssetMatchesOnlyTheLowerCaseHyphenatedText) {
    const auto r = RecipeJson::FromJson(R"({"assets":[
        {"guid":"0F8FAD5B-D9CB-469F-A165-70867728950E","path":"upper"},
        {"guid":"{0f8fad5b-d9cb-469f-a165-70867728950e}","path":"braces"},
        {"path":"no guid"},
        {"guid":"0f8fad5b-d9cb-469f-a165-70867728950e","path":"first"},
        {"guid":"0f8fad5b-d9cb-469f-a165-70867728950e","path":"second"}]})");
    // The upper-case and braced entries hold the same guid value yet are passed over, as is the
    // entry without a guid. Of the two exact matches the first wins.
    EXPECT_EQ(r->GetAsset(kGuid)->path, "first");
    // The reference may be written in any form: it is parsed to a value first.
    EXPECT_EQ(r->GetAsset(*vela::Guid::TryParse("{0F8FAD5B-D9CB-469F-A165-70867728950E}"))->path,
              "first");
    // The empty guid does not match an entry whose guid is missing.
    EXPECT_EQ(r->GetAsset(vela::Guid::Empty()), nullptr);
    EXPECT_EQ(RecipeJson::FromJson("{}")->GetAsset(kGuid), nullptr);
}

TEST(RecipeAsset, FullPaths) {
    struct Case {
        const char* base;
        std::optional<std::string> path;
        std::optional<std::string> expected;
    };
    // A separator is added to the base when it lacks one, an empty base leaves the path relative,
    // and an absolute path ignores the base. Empty and missing paths both give no result.
    const Case cases[] = {
        {"/data/r1", "tex/a.png", "/data/r1/assets/tex/a.png"},
        {"/data/r1/", "tex/a.png", "/data/r1/assets/tex/a.png"},
        {"", "tex/a.png", "assets/tex/a.png"},
        {"/data/r1", "/abs/a.png", "/abs/a.png"},
        {"/data/r1", "../x//y.png", "/data/r1/assets/../x//y.png"},  // no normalising
        {"/data/r1", "", std::nullopt},
        {"/data/r1", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        Recipe r;
        r.AssetTable().SetBasePath(c.base);
        EXPECT_EQ(r.GetAssetFullPath(c.path), c.expected) << c.base << " + " << c.path.value_or("<none>");
    }
    RecipeAssetTable table;
    table.SetBasePath("/data/r1");
    EXPECT_EQ(table.GetAssetsPath(), "/data/r1/assets");
}

TEST(RecipeAsset, VideoAssetsByExactType) {
    auto r = RecipeJson::FromJson(R"({"assets":[{"assetType":"video","sourceId":"video_short"},
        {"assetType":"Video"},{"assetType":"image"},{},{"assetType":"video","sourceId":"video_square"}]})");
    std::vector<std::string> found;
    // Dereferencing sourceId relies on both matching entries having one; "Video" and the entry
    // without a type are filtered out.
    for (const auto& a : r->GetAllVideoAssets()) found.push_back(*a->sourceId);
    EXPECT_EQ(found, (std::vector<std::string>{"video_short", "video_square"}));
    EXPECT_EQ(RecipeJson::FromJson("{}")->GetAllVideoAssets().begin(), std::default_sentinel);

    // The list is taken when the iteration starts, not when the sequence is made.
    auto seq = r->GetAllAssets([](const RecipeAsset& a) { return a.assetType == "image"; });
    r->assets->clear();
    EXPECT_EQ(seq.begin(), std::default_sentinel);
}

// Makes GenerateUID callable from the test through a public member.
class GeneratedAsset : public RecipeAsset {
public:
    void Generate() { GenerateUID(); }
};

TEST(RecipeAsset, SetAndGenerateUid) {
    RecipeAsset a;
    // SetUID stores the normal form, without braces and in lower case, which is the form GetAsset
    // can match.
    a.SetUID(*vela::Guid::TryParse("{0F8FAD5B-D9CB-469F-A165-70867728950E}"));
    EXPECT_EQ(a.guid, "0f8fad5b-d9cb-469f-a165-70867728950e");

    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        GeneratedAsset g;
        g.Generate();
        ASSERT_TRUE(g.guid.has_value());
        EXPECT_EQ(g.guid->size(), 36u);
        EXPECT_EQ((*g.guid)[14], '4');  // version 4
        // Index 19 opens the fourth group, after 8 + 1 + 4 + 1 + 4 + 1 characters. Its top two
        // bits are the variant 10, which leaves 8, 9, a or b.
        EXPECT_NE(std::string("89ab").find((*g.guid)[19]), std::string::npos);
        EXPECT_EQ(vela::Guid::TryParse(*g.guid)->ToString(), *g.guid);
        seen.insert(*g.guid);
    }
    // The set drops duplicates, so 50 entries mean 50 different guids.
    EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
