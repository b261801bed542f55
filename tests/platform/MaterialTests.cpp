// Materials made from shaders that declare their properties: defaults, kinds, copies, the main
// colour, and the authored content files they are read from.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "platform/core/Log.h"
#include "platform/core/Resources.h"
#include "platform/render/Material.h"
#include "platform/render/Shader.h"
#include "platform/render/Texture.h"

namespace {

namespace fs = std::filesystem;
using vela::Material;
using vela::Shader;
using vela::ShaderProperty;
using Kind = vela::ShaderPropertyKind;

// One property of each kind, in an order the tests rely on. The third value is the float default
// and the fourth the vector default, which colours use too: _Smoothness starts at 0.5, _BaseColor
// at 1, 0.5, 0.25, 1.
std::shared_ptr<Shader> LitShader() {
    return vela::CreateAsset<Shader>(
        "Test/Lit", std::vector<ShaderProperty>{{"_BaseMap", Kind::Texture, 0, {}},
                                                {"_BaseColor", Kind::Color, 0, {1, 0.5f, 0.25f, 1}},
                                                {"_Smoothness", Kind::Float, 0.5f, {}},
                                                {"_Tiling", Kind::Vector, 0, {1, 1, 0, 0}}});
}

// Keeps the order in which the material lists its properties, so a comparison checks order as well
// as content.
std::vector<std::string> Names(const Material& in_material) {
    std::vector<std::string> names;
    for (const auto& p : in_material.Properties()) names.push_back(p.name);
    return names;
}

TEST(Material, HoldsEveryDeclaredPropertyAtItsDefaultThenWhatIsSetByName) {
    auto material = vela::CreateAsset<Material>("M", LitShader());
    EXPECT_EQ(material->ShaderName(), "Test/Lit");
    EXPECT_EQ(Names(*material), (std::vector<std::string>{"_BaseMap", "_BaseColor", "_Smoothness", "_Tiling"}));
    EXPECT_TRUE(material->HasProperty("_BaseMap"));
    // A declared texture exists as a property from the start, but its value is empty. HasProperty
    // and GetTexture answer different questions.
    EXPECT_FALSE(material->GetTexture("_BaseMap"));
    EXPECT_FLOAT_EQ(material->GetColor("_BaseColor").g, 0.5f);
    EXPECT_FLOAT_EQ(material->GetFloat("_Smoothness"), 0.5f);
    EXPECT_FLOAT_EQ(material->GetVector("_Tiling").x, 1.0f);
    // Names are matched with their case, so this is a different name from _Smoothness.
    EXPECT_FALSE(material->HasProperty("_smoothness"));

    // The shader does not declare this name, so the material keeps it for itself, listed after the
    // declared ones. The shader must stay unchanged, since other materials can share it.
    material->SetFloat("_Extra", 2);
    EXPECT_TRUE(material->HasProperty("_Extra"));
    EXPECT_EQ(Names(*material).back(), "_Extra");
    EXPECT_FALSE(material->GetShader()->HasProperty("_Extra"));
}

TEST(Material, ADeclaredPropertyKeepsItsKind) {
    auto material = vela::CreateAsset<Material>("M", LitShader());
    auto texture = vela::CreateAsset<vela::Texture2D>(2, 2, "T");
    material->SetFloat("_BaseMap", 1);          // refused: a texture property
    material->SetTexture("_Smoothness", texture);  // refused: a float property
    // Filled in by TryGetPropertyKind; the return value tells whether the property was found,
    // hence the ASSERT before kind is read.
    Kind kind{};
    ASSERT_TRUE(material->TryGetPropertyKind("_BaseMap", kind));
    EXPECT_EQ(kind, Kind::Texture);
    EXPECT_FLOAT_EQ(material->GetFloat("_Smoothness"), 0.5f);
    EXPECT_FALSE(material->GetTexture("_Smoothness"));

    // Vectors and colours share their four floats.
    material->SetVector("_BaseColor", {0, 1, 0, 1});
    EXPECT_FLOAT_EQ(material->GetColor("_BaseColor").g, 1.0f);
    ASSERT_TRUE(material->TryGetPropertyKind("_BaseColor", kind));
    // Writing through SetVector changed the value but not the kind: the shader's declaration
    // decides that.
    EXPECT_EQ(kind, Kind::Color);

    material->SetTexture("_BaseMap", texture);
    EXPECT_EQ(material->GetTexture("_BaseMap"), texture);
    material->SetTexture("_BaseMap", nullptr);  // no texture clears it
    EXPECT_FALSE(material->GetTexture("_BaseMap"));
    EXPECT_TRUE(material->HasProperty("_BaseMap"));

    // Without a shader a name takes the kind last set.
    Material loose("Loose");
    loose.SetFloat("_X", 1);
    // Allowed here and refused above: with no declaration to protect the kind, the texture simply
    // replaces the float.
    loose.SetTexture("_X", texture);
    EXPECT_EQ(loose.GetTexture("_X"), texture);
}

TEST(Material, ACopyHasTheSameShaderAndValuesAndChangesAlone) {
    auto source = vela::CreateAsset<Material>("Source", LitShader());
    auto texture = vela::CreateAsset<vela::Texture2D>(2, 2, "T");
    source->SetTexture("_BaseMap", texture);
    // An undeclared value, so the copy has to carry over more than the shader's own properties.
    source->SetFloat("_Extra", 3);
    // The live count covers the whole process, and the source is already in it, so the check is on
    // the difference of one and not on a fixed number.
    const int before = vela::Asset::LiveCount("Material");
    auto copy = Material::CreateCopy(*source);
    EXPECT_EQ(vela::Asset::LiveCount("Material"), before + 1);
    EXPECT_NE(copy->GetInstanceID(), source->GetInstanceID());
    EXPECT_EQ(copy->Name(), "Source");
    // The shader is shared between the two materials and not duplicated; the values are what the
    // copy has of its own.
    EXPECT_EQ(copy->GetShader(), source->GetShader());
    EXPECT_EQ(Names(*copy), Names(*source));
    EXPECT_EQ(copy->GetTexture("_BaseMap"), texture);
    EXPECT_FLOAT_EQ(copy->GetFloat("_Extra"), 3.0f);

    copy->SetFloat("_Smoothness", 0.9f);
    copy->SetColor(vela::Color{0, 0, 0, 1});
    // The source still reads its defaults, 0.5 for smoothness and 1 for red, after the copy was
    // set to 0.9 and black.
    EXPECT_FLOAT_EQ(source->GetFloat("_Smoothness"), 0.5f);
    EXPECT_FLOAT_EQ(source->Color().r, 1.0f);
}

TEST(Material, TheMainColourIsBaseColourThenColour) {
    // Pairs a set of declarations with the place a main colour should end up. The cases are both
    // names, where _BaseColor wins, then _Color alone, then neither.
    struct Case {
        std::vector<ShaderProperty> declared;
        const char* written;  // the property the main colour lands in, or nullptr
    };
    for (const Case& c :
         {Case{{{"_BaseColor", Kind::Color, 0, {1, 1, 1, 1}}, {"_Color", Kind::Color, 0, {1, 1, 1, 1}}}, "_BaseColor"},
          Case{{{"_Color", Kind::Color, 0, {1, 1, 1, 1}}}, "_Color"}, Case{{{"_Lerp", Kind::Float, 0, {}}}, nullptr}}) {
        Material m("M", vela::CreateAsset<Shader>("S", c.declared));
        // Four distinct channels, none of the first three equal to the declared default of 1, so a
        // write that went nowhere would show.
        m.SetColor(vela::Color{0.25f, 0.5f, 0.75f, 1});
        if (c.written) {
            EXPECT_FLOAT_EQ(m.GetColor(c.written).b, 0.75f) << c.written;
            EXPECT_FLOAT_EQ(m.Color().r, 0.25f) << c.written;
        } else {
            // With neither name declared the colour is dropped: SetColor adds no property, and
            // reading gives white, so green is 1 and not the 0.5 just written.
            EXPECT_FALSE(m.HasProperty("_BaseColor"));
            EXPECT_FALSE(m.HasProperty("_Color"));
            EXPECT_FLOAT_EQ(m.Color().g, 1.0f);  // white
        }
    }
}

TEST(Shader, DeclaresEachNameOnce) {
    vela::LogCapture log;
    Shader shader("S", {{"_A", Kind::Float, 1, {}}, {"_A", Kind::Texture, 0, {}}});
    ASSERT_EQ(shader.Properties().size(), 1u);
    // The first declaration wins. The later texture entry is dropped with an error and does not
    // change the kind.
    EXPECT_EQ(shader.FindProperty("_A")->kind, Kind::Float);
    EXPECT_TRUE(log.Contains(vela::LogType::Error, "Shader S declares the property _A twice"));
}

// Gives each test an empty content folder of its own and points Resources at it. The content root
// is shared by the whole process, so the previous one is saved in SetUp and put back in TearDown.
class ContentFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Tells apart the tests of one process, while the process id tells apart runs at the same
        // time. In process 4321 the first folder ends in 4321-0 and the next in 4321-1.
        static std::atomic<int> s_counter{0};
        m_root = fs::temp_directory_path() /
                 ("glimpse-material-test-" + std::to_string(::getpid()) + "-" + std::to_string(s_counter++));
        // Write opens files in this subfolder, and an output stream does not create missing
        // directories.
        fs::create_directories(m_root / "resources");
        m_previousRoot = vela::Resources::ContentRoot();
        vela::Resources::SetContentRoot(m_root);
    }
    void TearDown() override {
        vela::Resources::SetContentRoot(m_previousRoot);
        // Resources outlives the test, so the names loaded below are removed again. A test that
        // writes a file under a new name has to add it here.
        for (const char* name : {"S", "M", "Bad", "Orphan", "BadShader", "UsesBadShader"}) vela::Resources::Remove(name);
        fs::remove_all(m_root);
    }
    void Write(const std::string& in_name, const std::string& in_text) {
        // The stream is a temporary, closed at the end of this statement, so the text is on disk
        // before a Load reads it.
        std::ofstream(m_root / "resources" / (in_name + ".json")) << in_text;
    }

    vela::LogCapture log;
    fs::path m_root;
    fs::path m_previousRoot;
};

TEST_F(ContentFileTest, AMaterialFileNamesItsShaderAndOverridesDefaults) {
    // The kind is written as Vector here and in lower case elsewhere; both spellings load. _Tint
    // gives no default, to check what a colour falls back to.
    Write("S", R"({"name": "Test/S", "properties": [
        {"name": "_Map", "kind": "texture"}, {"name": "_Lerp", "kind": "float", "float": 0.5},
        {"name": "_Tint", "kind": "color"}, {"name": "_Offset", "kind": "Vector", "vector": {"x": 1, "y": 2, "z": 3, "w": 4}}]})");
    // The material refers to its shader by the resource name S, the file's name, and not by
    // Test/S, the name declared inside that file.
    Write("M", R"({"name": "Base", "shader": "S", "floats": [{"name": "_Lerp", "value": 0.25}],
        "colors": [{"name": "_Tint", "value": {"r": 0, "g": 0.5, "b": 1, "a": 1}}],
        "vectors": [{"name": "_Undeclared", "value": {"x": 1, "y": 1, "z": 1, "w": 1}}]})");
    auto material = vela::Resources::Load<Material>("M");
    ASSERT_TRUE(material);
    EXPECT_EQ(material->Name(), "Base");
    EXPECT_EQ(material->ShaderName(), "Test/S");
    EXPECT_FLOAT_EQ(material->GetFloat("_Lerp"), 0.25f);
    // The override of 0.25 belongs to the material; the shader's default stays 0.5 for others that
    // use it.
    EXPECT_FLOAT_EQ(material->GetShader()->FindProperty("_Lerp")->defaultFloat, 0.5f);
    EXPECT_FLOAT_EQ(material->GetColor("_Tint").b, 1.0f);
    EXPECT_FLOAT_EQ(material->GetShader()->FindProperty("_Tint")->defaultVector.x, 1.0f);  // a colour defaults to white
    EXPECT_FLOAT_EQ(material->GetVector("_Offset").w, 4.0f);
    // An undeclared name earns a warning, not a failure: the material was still returned above.
    EXPECT_TRUE(log.Contains(vela::LogType::Warning, "Material Base sets _Undeclared, which its shader Test/S does not declare"));
}

TEST_F(ContentFileTest, BrokenFilesGiveNothingWithAnError) {
    // One unknown kind is enough to reject the whole shader, and the material that names this
    // shader then fails with it.
    Write("BadShader", R"({"name": "X", "properties": [{"name": "_A", "kind": "matrix"}]})");
    Write("UsesBadShader", R"({"shader": "BadShader"})");
    Write("Orphan", R"({"name": "O", "shader": "Missing"})");
    Write("Bad", R"({"name": )");
    EXPECT_FALSE(vela::Resources::Load<Shader>("BadShader"));
    EXPECT_TRUE(log.Contains(vela::LogType::Error, "Could not read content file"));
    EXPECT_FALSE(vela::Resources::Load<Material>("UsesBadShader"));
    log.Clear();
    EXPECT_FALSE(vela::Resources::Load<Material>("Orphan"));
    EXPECT_TRUE(log.Contains(vela::LogType::Error, "shader not found: Missing"));
    // Needed because the last check looks for the same text as the first one; without clearing, an
    // older message could satisfy it.
    log.Clear();
    EXPECT_FALSE(vela::Resources::Load<Material>("Bad"));
    EXPECT_TRUE(log.Contains(vela::LogType::Error, "Could not read content file"));
}

}  // namespace
