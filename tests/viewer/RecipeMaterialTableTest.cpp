// The material table: one instance per recipe material per load, base bindings and the
// default material, parameters with set-or-replace and property aliases, and the authored
// content table.
#include <gtest/gtest.h>

#include <cctype>

#include "platform/render/MeshRenderer.h"
#include "recipe/RecipeMaterial.h"
#include "RecipeMaterialTableTestSupport.h"

namespace viewertest {
namespace {

using kilnworks::recipe::datatypes::IRecipeParametersUtils;
using kilnworks::recipe::datatypes::NotSupportedError;
using kilnworks::recipe::datatypes::RecipeMaterial;
using kilnworks::recipe::datatypes::RecipeMaterialParameters;
using kilnworks::recipe::datatypes::parameters::IRecipeParameter;
using kilnworks::recipe::datatypes::parameters::RecipeParamFloat;
using kilnworks::recipe::datatypes::parameters::RecipeParamString;
using kilnworks::recipe::datatypes::parameters::RecipeParamVector4;

// Carries the GUID that MeshWith writes as meshAsset, so a recipe with such meshes also has to
// list this text among its assets, or the reference has no target there.
const std::string QuadAsset = R"({"guid": ")" + GuidText(1) + R"(", "path": "Quad", "storageType": "File"})";

// Builds the JSON of one root mesh with a single material: MeshWith(2, g) gives name "M2", id 2,
// parentId -1 and materials [g]. The id is what the tests later pass to FindSceneNode, so it has
// to be unique within a recipe.
std::string MeshWith(int in_id, const std::string& in_materialGuid) {
    return R"({"name": "M)" + std::to_string(in_id) + R"(", "id": )" + std::to_string(in_id) +
           R"(, "parentId": -1, "meshAsset": ")" + GuidText(1) + R"(", "materials": [")" + in_materialGuid + R"("]})";
}

// ---- instances ----

TEST_F(MaterialTableTest, MeshesSharingAMaterialShareOneInstanceAndANewLoadMakesANewOne) {
    // Both meshes name GUID 50 and the recipe holds one material record, so a second instance
    // could only come from the table making one per mesh.
    const std::string recipe = R"({"sceneObjects": {"meshes": [)" + MeshWith(2, GuidText(50)) + ", " +
                               MeshWith(3, GuidText(50)) + R"(]},
        "materials": [{"guid": ")" + GuidText(50) + R"(", "name": "Lit", "parameters": {}}],
        "assets": [)" + QuadAsset + "]}";
    ASSERT_TRUE(Load(recipe));
    auto a = Bindings(loader->Root).FindSceneNode(2)->GetComponent<vela::MeshRenderer>();
    auto b = Bindings(loader->Root).FindSceneNode(3)->GetComponent<vela::MeshRenderer>();
    ASSERT_TRUE(a && b);
    // Held as a shared_ptr across the second load. That keeps the first instance alive, so the new
    // one cannot land at the same address and the later pointer comparison really tells two
    // objects apart.
    const std::shared_ptr<vela::Material> first = a->SharedMaterial();
    ASSERT_TRUE(first);
    EXPECT_EQ(b->SharedMaterial(), first);
    EXPECT_NE(first, lit);  // a copy, never the authored base
    ASSERT_TRUE(table->RecipeInstanceMaterials());
    EXPECT_EQ(table->RecipeInstanceMaterials()->size(), 1u);

    ASSERT_TRUE(Load(recipe));  // cleans up first
    auto again = Bindings(loader->Root).FindSceneNode(2)->GetComponent<vela::MeshRenderer>();
    EXPECT_NE(again->SharedMaterial(), first);
    // One entry and not two: the entry of the first load is gone, not just joined by a new one.
    EXPECT_EQ(table->RecipeInstanceMaterials()->size(), 1u);
}

TEST_F(MaterialTableTest, AnInstanceCopiesItsBaseAndIsNamedByTheRecipe) {
    // One material has a bound name and a float to apply, the other a name that the table does not
    // know, so one load covers both ways of choosing a base.
    ASSERT_TRUE(Load(R"({"sceneObjects": {}, "materials": [
        {"guid": ")" + GuidText(50) + R"(", "name": "Video", "parameters": {"floats": [{"name": "_Lerp", "value": 0.25}]}},
        {"guid": ")" + GuidText(51) + R"(", "name": "Unknown Look", "parameters": {}}]})"));
    // Both instances have to exist before the base is changed below. Asked for afterwards, an
    // instance made at that moment would start from 0.75 and the check for 0.5 would prove
    // nothing.
    auto videoBinding = InstanceOf(GuidText(50));
    auto unknown = InstanceOf(GuidText(51));
    lit->SetFloat("_Smoothness", 0.75f);  // the base changes later: its instances do not follow

    ASSERT_TRUE(videoBinding && videoBinding->materialInstance);
    EXPECT_TRUE(videoBinding->isVideoMaterial);
    EXPECT_EQ(videoBinding->materialName, "Video");
    EXPECT_EQ(videoBinding->materialInstance->Name(), "Video");
    EXPECT_EQ(videoBinding->materialInstance->ShaderName(), "Test/Video");
    // The recipe's 0.25 is written to the copy only. The base keeps 0, the default that
    // FloatProperty gave _Lerp in the fixture's video shader.
    EXPECT_FLOAT_EQ(videoBinding->materialInstance->GetFloat("_Lerp"), 0.25f);
    EXPECT_FLOAT_EQ(video->GetFloat("_Lerp"), 0.0f);

    // No binding for the name: the default material, and the name is bound from then on.
    ASSERT_TRUE(unknown && unknown->materialInstance);
    EXPECT_FALSE(unknown->isVideoMaterial);
    EXPECT_EQ(unknown->materialInstance->Name(), "Unknown Look");
    EXPECT_EQ(unknown->materialInstance->ShaderName(), "Test/Lit");
    EXPECT_FLOAT_EQ(unknown->materialInstance->GetFloat("_Smoothness"), 0.5f);
    // The new binding holds the base material itself and not the instance, so later instances of
    // this name start from the unchanged base and not from one recipe's parameters.
    auto added = table->FindMaterialBinding(std::string("Unknown Look"));
    ASSERT_TRUE(added);
    EXPECT_EQ(added->material, lit);
    // Cleanup has two different effects here: the instances belong to a load and are dropped,
    // while the name binding belongs to the table and stays.
    table->Cleanup();
    EXPECT_TRUE(table->FindMaterialBinding(std::string("Unknown Look")));
    EXPECT_TRUE(table->RecipeInstanceMaterials()->empty());
}

TEST_F(MaterialTableTest, WithoutADefaultMaterialAnUnboundNameGivesAnInstanceWithoutMaterial) {
    // Has to be cleared before the load, because loading the mesh already asks the table for its
    // material.
    table->defaultMaterial = nullptr;
    ASSERT_TRUE(Load(R"({"sceneObjects": {"meshes": [)" + MeshWith(2, GuidText(50)) + R"(]},
        "materials": [{"guid": ")" + GuidText(50) + R"(", "name": "Nobody", "parameters": {"floats": [{"name": "_Lerp", "value": 1}]}}],
        "assets": [)" + QuadAsset + "]}"));
    // The binding itself is still made, so callers have to test materialInstance separately from
    // the binding.
    auto binding = InstanceOf(GuidText(50));
    ASSERT_TRUE(binding);
    EXPECT_FALSE(binding->materialInstance);
    ASSERT_TRUE(binding->materialParameters);  // the parameters are still taken
    EXPECT_TRUE(IRecipeParametersUtils::ContainsParameter(*binding, std::string("_Lerp")));
    auto renderer = Bindings(loader->Root).FindSceneNode(2)->GetComponent<vela::MeshRenderer>();
    // The renderer keeps a slot for the material, holding null. The number of slots therefore
    // follows the recipe's list even when a material could not be made.
    ASSERT_EQ(renderer->SharedMaterials().size(), 1u);
    EXPECT_FALSE(renderer->SharedMaterials()[0]);
    EXPECT_EQ(log.Count(vela::LogType::Error), 0);
}

TEST_F(MaterialTableTest, AnInstanceIsFoundAgainByItsGuidTextEvenInUpperCase) {
    // The GUID is written with braces and in upper case, while the lookups below use the plain
    // lower-case form, so matching the raw text would miss it.
    ASSERT_TRUE(Load(R"({"sceneObjects": {}, "materials": [
        {"guid": "{0F8FAD5B-D9CB-469F-A165-70867728950E}", "name": "Lit", "parameters": {}}]})"));
    auto first = InstanceOf("0f8fad5b-d9cb-469f-a165-70867728950e");
    ASSERT_TRUE(first && first->materialInstance);
    // The binding keeps the text exactly as the recipe wrote it; it is not rewritten to the
    // lower-case form.
    EXPECT_EQ(first->materialInstanceGuid, "{0F8FAD5B-D9CB-469F-A165-70867728950E}");
    // The same pointer and a list of one show that the repeated lookup found the stored binding.
    // Had the spelling defeated the match, a second instance would have been added.
    EXPECT_EQ(InstanceOf("0f8fad5b-d9cb-469f-a165-70867728950e"), first);
    EXPECT_EQ(table->RecipeInstanceMaterials()->size(), 1u);
}

TEST_F(MaterialTableTest, AMaterialWithoutParametersOrWithAnUnsupportedKindKeepsNothing) {
    // The parameters member is left unset here, which differs from the "parameters": {} of the
    // other recipes: that is an empty collection and is accepted.
    auto noParameters = std::make_shared<RecipeMaterial>();
    noParameters->guid = GuidText(60);
    noParameters->name = "Lit";
    EXPECT_ANY_THROW(table->GetMaterialInstance(noParameters));
    // The list may be unset or empty at this point, and both are fine. What matters is that the
    // exception left no half-made entry which a later lookup would return.
    EXPECT_FALSE(table->RecipeInstanceMaterials() && !table->RecipeInstanceMaterials()->empty());

    // A parameter record of no supported kind.
    RecipeMaterialInstanceBinding binding;
    // An object of the base type itself, so it matches none of the concrete kinds, such as float
    // or vector, that SetParameter can store.
    IRecipeParameter plain;
    plain.name = "_Lerp";
    // Written as try and catch because the message is checked too, and it has to spell the type
    // with its dotted recipe name, not the C++ one. Reaching the line after the call means that
    // nothing was thrown.
    try {
        binding.SetParameter(plain);
        ADD_FAILURE() << "no error";
    } catch (const NotSupportedError& e) {
        EXPECT_STREQ(e.what(), "Parameters of type kilnworks.recipe.datatypes.parameters.IRecipeParameter not supported.");
    }
}

// ---- parameters ----

TEST_F(MaterialTableTest, ParametersAreSetOrReplacedAndAppliedInKindOrder) {
    // The floats arrive as _Smoothness 0.2, _Other 3, _Smoothness 0.7. The third replaces the
    // first, which leaves two entries: _Smoothness 0.7 and _Other 3. The vector named _Smoothness
    // carries 9s, so it would show up clearly if it ever reached the float property.
    ASSERT_TRUE(Load(R"({"sceneObjects": {}, "materials": [{"guid": ")" + GuidText(50) + R"(", "name": "Lit", "parameters": {
        "floats": [{"name": "_Smoothness", "value": 0.2}, {"name": "_Other", "value": 3}, {"name": "_Smoothness", "value": 0.7}],
        "vectors": [{"name": "_Tiling", "value": {"x": 2, "y": 3, "z": 0.5, "w": 0}},
                    {"name": "_Smoothness", "value": {"x": 9, "y": 9, "z": 9, "w": 9}}]}}]})"));
    auto binding = InstanceOf(GuidText(50));
    ASSERT_TRUE(binding && binding->materialParameters);
    const auto& floats = *binding->materialParameters->floats;
    ASSERT_EQ(floats.size(), 2u);
    // Index 0 matters: the replaced parameter keeps its place in the list and does not move to the
    // end.
    EXPECT_EQ(floats[0]->name, "_Smoothness");
    EXPECT_FLOAT_EQ(floats[0]->value, 0.7f);
    // A float and a vector of the same name are two parameters.
    EXPECT_EQ(binding->materialParameters->vectors->size(), 2u);

    const auto& m = *binding->materialInstance;
    EXPECT_FLOAT_EQ(m.GetFloat("_Smoothness"), 0.7f);  // the vector of that name is refused by the float property
    EXPECT_FALSE(m.HasProperty("_Other"));             // the shader has no such property: skipped silently
    const vela::Vector4 tiling = m.GetVector("_Tiling");
    // Copied into std::vector so that a failure prints the components. The shader default is (1,
    // 1, 0, 0), so x, y and z prove that the recipe's value arrived.
    EXPECT_EQ(std::vector<float>({tiling.x, tiling.y, tiling.z, tiling.w}), std::vector<float>({2, 3, 0.5f, 0}));
    // Neither the unknown property nor the vector refused by a float property counts as an error,
    // so a recipe may carry parameters that the chosen shader does not use.
    EXPECT_EQ(log.Count(vela::LogType::Error), 0);
}

TEST_F(MaterialTableTest, TheInstanceBindingCopiesSetsAndClearsLikeAParameterCollection) {
    // Used without a table or a material: the parameter collection does not exist until the first
    // SetParameter creates it.
    RecipeMaterialInstanceBinding binding;
    EXPECT_TRUE(IRecipeParametersUtils::IsEmpty(binding));  // no collection yet: nothing listed
    RecipeParamFloat lerp;
    lerp.name = "_Lerp";
    lerp.value = 0.2f;
    binding.SetParameter(lerp);
    // The same name and kind set again has to overwrite 0.2, not append. The listing below
    // therefore shows a single float _Lerp.
    lerp.value = 0.7f;
    binding.SetParameter(lerp);
    RecipeParamString map;
    map.name = "_BaseMap";
    map.value = GuidText(5);
    binding.SetParameter(map);
    // Shares its name with the float above but is another kind, so it has to be stored beside the
    // float and not in place of it.
    RecipeParamVector4 tint;
    tint.name = "_Lerp";
    binding.SetParameter(tint);

    std::vector<std::string> listed;
    for (const auto& p : binding.EnumerateAllParameters()) listed.push_back(*p->name + ":" + std::string(p->GetTypeFullName()));
    // The calls set a float, then a string, then a vector, yet the string comes first. The
    // enumeration goes by kind and not by the order of the calls.
    EXPECT_EQ(listed, (std::vector<std::string>{"_BaseMap:kilnworks.recipe.datatypes.parameters.RecipeParamString",
                                                "_Lerp:kilnworks.recipe.datatypes.parameters.RecipeParamFloat",
                                                "_Lerp:kilnworks.recipe.datatypes.parameters.RecipeParamVector4"}));
    EXPECT_FLOAT_EQ((*binding.materialParameters->floats)[0]->value, 0.7f);

    // Copying into itself changes nothing; copying its own enumeration empties it (Clear runs
    // before the lazy enumeration starts).
    IRecipeParametersUtils::SetParameters(binding, binding);
    EXPECT_EQ(binding.materialParameters->floats->size(), 1u);
    RecipeMaterialInstanceBinding other;
    IRecipeParametersUtils::SetParameters(other, binding);
    EXPECT_EQ(other.materialParameters->textures->size(), 1u);
    // The pointers differ because the entries are copied. Changing a parameter in one binding
    // therefore does not reach the other.
    EXPECT_NE((*other.materialParameters->textures)[0], (*binding.materialParameters->textures)[0]);
    IRecipeParametersUtils::SetParameters(binding, binding.EnumerateAllParameters());
    EXPECT_TRUE(IRecipeParametersUtils::IsEmpty(binding));

    // Clear drops the collection itself and does not merely empty its lists, so the binding is
    // back in the state it had before its first SetParameter.
    other.Clear();
    EXPECT_FALSE(other.materialParameters);
}

// ---- property aliases ----

struct AliasCase {
    // Also becomes the test's name once other characters are turned into underscores, so two cases
    // must not differ in punctuation alone.
    const char* what;
    std::vector<std::string> shaderFloats;
    // Order counts twice: among the groups, where the first one listing the name is used, and
    // inside a group, where earlier names are preferred.
    std::vector<std::vector<std::string>> groups;
    std::string parameter;
    std::optional<std::string> expected;  // the property the callback gets, or none
};

class ApplyParameterTest : public MaterialTableTest, public ::testing::WithParamInterface<AliasCase> {};

TEST_P(ApplyParameterTest, ResolvesThePropertyOnceOrNotAtAll) {
    const AliasCase& c = GetParam();
    std::vector<vela::ShaderProperty> declared;
    for (const auto& name : c.shaderFloats) declared.push_back(FloatProperty(name));
    // Only the declared names matter here. ApplyParameter is given a callback and no value, so the
    // test sees the resolved name without anything being written to the material.
    auto material = vela::CreateAsset<vela::Material>("M", MakeShader("S", declared));
    // Replaces the groups that the fixture's SetUp added, which would otherwise take part in the
    // cases using _Color.
    table->propertyNameAliases.emplace();
    for (const auto& group : c.groups) table->propertyNameAliases->push_back({group});

    std::vector<std::string> calls;
    // Calls are collected in a list and not in a single string, so a callback run for both the own
    // name and an alias shows up as two entries.
    table->ApplyParameter(*material, c.parameter, [&](const std::string& in_name) { calls.push_back(in_name); });
    if (c.expected)
        EXPECT_EQ(calls, std::vector<std::string>{*c.expected});
    else
        EXPECT_TRUE(calls.empty());
}

// In the group order case the shader declares _C and _B and the request is for _A. The shader
// lacks _A, so the group is walked: _A is missing, _B exists and is taken, although the shader
// lists _C first. In the first-group case _Color selects the group with _BaseColor, which the
// shader lacks; the search ends there, and _Tint in the second group is not tried.
INSTANTIATE_TEST_SUITE_P(
    Aliases, ApplyParameterTest,
    ::testing::Values(
        AliasCase{"own name wins over a group", {"_Color", "_BaseColor"}, {{"_BaseColor", "_Color"}}, "_Color", "_Color"},
        AliasCase{"second name of a group", {"_BaseColor"}, {{"_BaseColor", "_Color"}}, "_Color", "_BaseColor"},
        AliasCase{"group order is the preference", {"_C", "_B"}, {{"_A", "_B", "_C"}}, "_A", "_B"},
        AliasCase{"only the first group listing the name", {"_Tint"}, {{"_Color", "_BaseColor"}, {"_Color", "_Tint"}},
                  "_Color", std::nullopt},
        AliasCase{"a later group is used when the first does not list it", {"_Tint"},
                  {{"_BaseColor", "_Other"}, {"_Color", "_Tint"}}, "_Color", "_Tint"},
        AliasCase{"no group lists the name", {"_BaseColor"}, {{"_BaseColor", "_Color"}}, "_Colour", std::nullopt},
        AliasCase{"names match exactly", {"_BaseColor"}, {{"_BaseColor", "_Color"}}, "_color", std::nullopt}),
    [](const auto& in_info) {
        // GoogleTest accepts only letters, digits and underscores in these names, so "second name
        // of a group" becomes second_name_of_a_group.
        std::string name = in_info.param.what;
        // The cast to unsigned char is needed because std::isalnum has undefined behaviour for
        // negative values other than EOF.
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST_F(MaterialTableTest, RecipeNamesReachShaderPropertiesThroughAliases) {
    // A vector parameter may fill a color property. Green is checked because 0.25 differs from the
    // fixture's default of 1, so an alias that led nowhere would be noticed.
    ASSERT_TRUE(Load(R"({"sceneObjects": {}, "materials": [{"guid": ")" + GuidText(50) + R"(", "name": "Lit", "parameters": {
        "vectors": [{"name": "_Color", "value": {"x": 0.5, "y": 0.25, "z": 1, "w": 1}}]}}]})"));
    const auto& m = *InstanceOf(GuidText(50))->materialInstance;
    EXPECT_FLOAT_EQ(m.GetColor("_BaseColor").g, 0.25f);
    // The alias only redirects the write; the material does not gain a property under the recipe's
    // name.
    EXPECT_FALSE(m.HasProperty("_Color"));
}

// ---- the authored content ----

TEST(AuthoredMaterialTable, HasTheBindingsRecipesNameAndTheShaderPropertiesTheViewerWrites) {
    // Created before the load so that messages logged while the table and its content are read are
    // captured.
    vela::LogCapture log;
    auto table = vela::Resources::Load<RecipeMaterialTable>(RecipeMaterialTable::ResourceName);
    ASSERT_TRUE(table);
    EXPECT_EQ(log.Count(vela::LogType::Error), 0);
    EXPECT_EQ(log.Count(vela::LogType::Warning), 0);

    struct Expected {
        const char* name;
        bool video;
        std::vector<std::string> properties;
    };
    // Each row lists properties that the shader must at least declare; more are allowed. Only
    // Video carries the video flag.
    for (const Expected& e : {Expected{"Lit", false, {"_BaseMap", "_BaseColor"}},
                              Expected{"LitTransparent", false, {"_BaseMap", "_BaseColor"}},
                              Expected{"Unlit", false, {"_BaseMap", "_BaseColor"}},
                              Expected{"Glass", false, {"_BaseMap", "_NextMap", "_Lerp"}},
                              Expected{"Video", true, {"_VideoTex", "_Lerp"}}}) {
        // Adds the material's name to failure messages, since the assertions below are the same
        // for each row.
        SCOPED_TRACE(e.name);
        auto binding = table->FindMaterialBinding(std::string(e.name));
        ASSERT_TRUE(binding && binding->material);
        EXPECT_EQ(binding->isVideoMaterial, e.video);
        ASSERT_TRUE(binding->material->GetShader());
        for (const auto& p : e.properties) EXPECT_TRUE(binding->material->GetShader()->HasProperty(p)) << p;
    }
    // Compares pointers: the default has to be the very material bound to "Lit", not another one
    // that looks like it.
    EXPECT_EQ(table->defaultMaterial, table->FindMaterialBinding(std::string("Lit"))->material);
    // The kinds are checked as well as the names because a value of the wrong kind is refused: a
    // float property does not take a vector, for example.
    vela::ShaderPropertyKind kind{};
    const auto glass = table->FindMaterialBinding(std::string("Glass"))->material;
    ASSERT_TRUE(glass->TryGetPropertyKind("_Lerp", kind));
    EXPECT_EQ(kind, vela::ShaderPropertyKind::Float);
    ASSERT_TRUE(glass->TryGetPropertyKind("_NextMap", kind));
    EXPECT_EQ(kind, vela::ShaderPropertyKind::Texture);

    // The usual name variants reach the authored shaders.
    std::string resolved;
    // If the callback is not run, resolved keeps its earlier value. The two expected names differ,
    // so a leftover "_BaseMap" would fail the second check.
    auto keep = [&](const std::string& in_name) { resolved = in_name; };
    table->ApplyParameter(*table->defaultMaterial, std::string("_MainTex"), keep);
    EXPECT_EQ(resolved, "_BaseMap");
    table->ApplyParameter(*table->defaultMaterial, std::string("_Color"), keep);
    EXPECT_EQ(resolved, "_BaseColor");

    ASSERT_TRUE(table->defaultTexture);
    // (The table is shared by the process: other tests may have bound more paths since.)
    for (const char* path : {"Textures/White", "Textures/Black", "Textures/Grey", "Textures/Transparent",
                             "Textures/FlatNormal", "Textures/Checker"}) {
        // An unknown path would be answered with the default texture and bound as a new entry. An
        // unchanged count, together with the comparison against the default below, shows that the
        // path was already in the table.
        const std::size_t bound = table->BuiltInTextures ? table->BuiltInTextures->size() : 0;
        auto texture = table->GetBuiltInTexture(std::string(path));
        ASSERT_TRUE(texture) << path;
        EXPECT_NE(texture, table->defaultTexture) << path;
        EXPECT_EQ(texture->Name(), path);
        EXPECT_EQ(table->BuiltInTextures->size(), bound) << path;
    }
    auto checker = std::dynamic_pointer_cast<vela::Texture2D>(table->GetBuiltInTexture(std::string("Textures/Checker")));
    ASSERT_TRUE(checker);
    EXPECT_EQ(checker->Width(), 64);
    EXPECT_NE(checker->GetPixel(0, 0), checker->GetPixel(8, 0));
}

}  // namespace
}  // namespace viewertest
