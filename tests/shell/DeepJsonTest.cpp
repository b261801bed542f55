// Nesting far past the depth limit, in every JSON the viewer reads: recipes, content and
// settings records, generic values, the host's launch arguments, mesh records plain and
// compressed. Each read ends with a clear error naming where (never a crash), and nesting up
// to the limit still reads.
#include <gtest/gtest.h>

#include <functional>

#include "platform/core/Log.h"
#include "platform/io/JsonReadError.h"
#include "platform/io/JsonValue.h"
#include "recipe/Compressor.h"
#include "recipe/RecipeJson.h"
#include "recipe/SerializedMesh.h"
#include "shell/LaunchArgs.h"
#include "support/ScaleRecipes.h"

namespace glimpse::test {
namespace {

using kilnworks::recipe::datatypes::Compressor;
using kilnworks::recipe::datatypes::SerializedMesh;

constexpr std::size_t kHostile = 100'000;

// The error a read throws ("" when it reads).
std::string ErrorOf(const std::function<void()>& in_read) {
    try {
        in_read();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

struct Reader {
    const char* name;
    std::function<void(const std::string&)> read;  // reads a text whose member "extra" is given
    std::string where;                             // what the error names
};

std::vector<Reader> Readers() {
    auto mesh = [](const std::string& in_text) {
        if (!SerializedMesh::ParseMeshFromJson(in_text, [](std::shared_ptr<vela::Mesh>) {}))
            throw std::runtime_error("the mesh did not read");
    };
    return {
        {"recipe", [](const std::string& t) { kilnworks::recipe::RecipeJson::FromJson("{\"version\": 4, \"extra\": " + t + "}"); },
         "extra"},
        {"recipe, deep inside a record",
         [](const std::string& t) {
             kilnworks::recipe::RecipeJson::FromJson("{\"sceneObjects\": {\"basicNodes\": [{\"id\": 1, \"extra\": " + t + "}]}}");
         },
         "sceneObjects.basicNodes[0].extra"},
        {"launch arguments", [](const std::string& t) { LaunchArgs::FromJson("{\"enableParallelDownload\": true, \"extra\": " + t + "}"); },
         "extra"},
        {"generic value", [](const std::string& t) { vela::JsonValue::Parse("{\"extra\": " + t + "}"); }, "extra"},
        {"mesh record, skipped member", [=](const std::string& t) { mesh("{\"name\": \"m\", \"extra\": " + t + "}"); },
         "extra"},
        {"mesh record, inside a kept record",
         [=](const std::string& t) { mesh("{\"vertices\": [{\"x\": 1, \"extra\": " + t + "}]}"); }, "vertices[0].extra"},
        {"compressed mesh record",
         [=](const std::string& t) {
             mesh("{\"compressedData\": \"" + Compressor::CompressString("{\"name\": \"m\", \"extra\": " + t + "}") + "\"}");
         },
         "extra"},
    };
}

TEST(DeepJson, NestingFarPastTheLimitIsAClearErrorNamingTheMember) {
    vela::LogCapture quiet(true);
    for (const bool objects : {false, true}) {
        const std::string deep = DeepValue(kHostile, objects);
        for (const Reader& reader : Readers()) {
            SCOPED_TRACE(::testing::Message() << reader.name << (objects ? ", objects" : ", arrays"));
            const std::string error = ErrorOf([&] { reader.read(deep); });
            EXPECT_NE(error.find("nested more than 1024 levels deep"), std::string::npos) << error;
            EXPECT_NE(error.find(reader.where), std::string::npos) << error;
        }
    }
}

TEST(DeepJson, NestingUpToTheLimitReads) {
    // The limit counts every open object and array of the text, the root included; the
    // readers above wrap the value in two to four levels, so 1000 fits them all.
    vela::LogCapture quiet(true);
    for (const Reader& reader : Readers()) {
        SCOPED_TRACE(reader.name);
        EXPECT_EQ(ErrorOf([&] { reader.read(DeepValue(1000, false)); }), "");
    }
    // And exactly at it: 1024 levels with the root, one more refused.
    EXPECT_EQ(ErrorOf([] { vela::JsonValue::Parse(DeepValue(1024, false)); }), "");
    EXPECT_NE(ErrorOf([] { vela::JsonValue::Parse(DeepValue(1025, false)); }).find("nested more than 1024"), std::string::npos);
    const auto meshAt = [](std::size_t in_levels) {
        return ErrorOf([&] {
            SerializedMesh::ParseMeshFromJson("{\"extra\": " + DeepValue(in_levels - 1, true) + "}",
                                              [](std::shared_ptr<vela::Mesh>) {});
        });
    };
    EXPECT_EQ(meshAt(1024), "");
    EXPECT_NE(meshAt(1025).find("nested more than 1024"), std::string::npos);
}

}  // namespace
}  // namespace glimpse::test
