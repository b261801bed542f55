/*
 * Gives each test a material table with known content. SetUp takes the table from the loader that
 * ViewerTest provides, binds the names "Lit" and "Video" to fresh base materials and sets two
 * alias groups. A test then passes recipe text to Load, which runs the loader on it, and reads the
 * outcome through InstanceOf or from the table. Table, shaders and base materials stay in members,
 * so a test can change them before or after loading.
 */
#pragma once
// A loader whose material table has small hand-made shaders and base materials, so that a test
// can say exactly which properties a material has.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/render/Material.h"
#include "platform/render/Shader.h"
#include "platform/render/Texture.h"
#include "viewer/RecipeMaterialTable.h"
#include "ViewerTestSupport.h"

namespace viewertest {

using kilnworks::viewer::scenecomponents::BuiltInTextureBinding;
using kilnworks::viewer::scenecomponents::RecipeMaterialBinding;
using kilnworks::viewer::scenecomponents::RecipeMaterialInstanceBinding;
using kilnworks::viewer::scenecomponents::RecipeMaterialTable;

inline std::shared_ptr<vela::Shader> MakeShader(std::string in_name, std::vector<vela::ShaderProperty> in_properties) {
    return vela::CreateAsset<vela::Shader>(std::move(in_name), std::move(in_properties));
}

// The four helpers fill the same record of name, kind, float default and vector default. The
// default that does not belong to the kind is left at zero.
inline vela::ShaderProperty TextureProperty(std::string in_name) {
    return {std::move(in_name), vela::ShaderPropertyKind::Texture, 0, {}};
}
inline vela::ShaderProperty FloatProperty(std::string in_name, float in_default = 0) {
    return {std::move(in_name), vela::ShaderPropertyKind::Float, in_default, {}};
}
inline vela::ShaderProperty VectorProperty(std::string in_name, vela::Vector4 in_default = {}) {
    return {std::move(in_name), vela::ShaderPropertyKind::Vector, 0, in_default};
}
inline vela::ShaderProperty ColorProperty(std::string in_name, vela::Vector4 in_default = {1, 1, 1, 1}) {
    return {std::move(in_name), vela::ShaderPropertyKind::Color, 0, in_default};
}

// The content's 64 x 64 checker image.
inline std::vector<std::uint8_t> CheckerPngBytes() {
    // Binary mode and stream buffer iterators keep the bytes exact, without newline translation or
    // skipped whitespace. A file that cannot be opened yields an empty vector.
    std::ifstream in(fs::path(GLIMPSE_SOURCE_DIR) / "content/resources/Textures/Checker.png", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class MaterialTableTest : public ViewerTest {
protected:
    void SetUp() override {
        // Has to run first, as the next line already uses the loader.
        ViewerTest::SetUp();
        table = loader->RecipeMaterialTable;
        litShader = MakeShader("Test/Lit", {TextureProperty("_BaseMap"), ColorProperty("_BaseColor"),
                                            FloatProperty("_Smoothness", 0.5f), VectorProperty("_Tiling", {1, 1, 0, 0})});
        videoShader = MakeShader("Test/Video", {TextureProperty("_VideoTex"), FloatProperty("_Lerp")});
        lit = vela::CreateAsset<vela::Material>("LitBase", litShader);
        video = vela::CreateAsset<vela::Material>("VideoBase", videoShader);
        table->AddMaterialBinding(std::make_shared<RecipeMaterialBinding>(RecipeMaterialBinding{"Lit", false, lit}));
        table->AddMaterialBinding(std::make_shared<RecipeMaterialBinding>(RecipeMaterialBinding{"Video", true, video}));
        // Names without a binding are now based on lit, so tests can recognise the fallback by the
        // shader name "Test/Lit".
        table->defaultMaterial = lit;
        table->propertyNameAliases.emplace();
        table->propertyNameAliases->push_back({{"_BaseMap", "_MainTex"}});
        table->propertyNameAliases->push_back({{"_BaseColor", "_Color"}});
    }

    // Loads the recipe text from a file in the test folder (so that file assets resolve
    // below it); false when the build failed.
    bool Load(const std::string& in_json) { return loader->PerformLoad(folder.Write("recipe_default.json", in_json), ""); }

    std::shared_ptr<RecipeMaterialInstanceBinding> InstanceOf(const std::string& in_guidText) {
        // The parse result is dereferenced unchecked, so the text has to be a valid GUID.
        return loader->GetMaterialInstance(*vela::Guid::TryParse(in_guidText));
    }

    TempFolder folder;
    std::shared_ptr<RecipeMaterialTable> table;
    std::shared_ptr<vela::Shader> litShader;
    std::shared_ptr<vela::Shader> videoShader;
    std::shared_ptr<vela::Material> lit;
    std::shared_ptr<vela::Material> video;
};

}  // namespace viewertest
