// Material parameter collections: set-or-replace, dispatch by kind, copying and enumeration.
#include <gtest/gtest.h>

#include "recipe/RecipeJson.h"

using namespace kilnworks::recipe;
using namespace kilnworks::recipe::datatypes;
using namespace kilnworks::recipe::datatypes::parameters;

namespace {

// Checks the collection that holds a material's parameters in separate lists for textures, floats
// and vectors. Small builders make named records, SetParameter stores copies of them in the list
// for their kind, and Names reads the result back in enumeration order. The later tests cover the
// helpers in IRecipeParametersUtils, which copy between collections and materials, and the
// lifetime of the lists when a collection is cleared.
RecipeParamFloat Float(const char* in_name, float in_value) {
    RecipeParamFloat p;
    p.name = in_name;
    p.value = in_value;
    return p;
}

RecipeParamVector4 Vector(const char* in_name, vela::Vector4 in_value) {
    RecipeParamVector4 p;
    p.name = in_name;
    p.value = in_value;
    return p;
}

RecipeParamString Texture(const char* in_name, const char* in_value) {
    RecipeParamString p;
    p.name = in_name;
    p.value = in_value;
    return p;
}

std::vector<std::string> Names(const IRecipeMaterialParameters& in_params) {
    std::vector<std::string> names;
    for (const auto& p : in_params.EnumerateAllParameters()) names.push_back(p->name.value_or("<none>"));
    return names;
}

TEST(RecipeMaterialParameters, SetTwiceKeepsThePlaceAndTakesTheValue) {
    RecipeMaterialParameters params;
    params.SetParameter(Float("_Lerp", 0.2f));
    params.SetParameter(Float("_Other", 1));
    const RecipeParamFloat second = Float("_Lerp", 0.7f);
    // The lookup goes by name: the 0.2 in slot 0 becomes 0.7 and _Other stays in slot 1.
    params.SetParameter(second);
    ASSERT_EQ(params.floats->size(), 2u);
    EXPECT_EQ(params.floats->at(0)->name, "_Lerp");
    EXPECT_FLOAT_EQ(params.floats->at(0)->value, 0.7f);
    // The collection holds copies, never the caller's record.
    RecipeParamFloat mine = Float("_New", 3);
    params.SetParameter(mine);
    mine.value = 4;
    EXPECT_EQ(params.floats->at(2)->value, 3.0f);
}

TEST(RecipeMaterialParameters, SameNameInTwoKindsStaysInBoth) {
    RecipeMaterialParameters params;
    // The cast to the base type selects the overload that finds the list from the record's runtime
    // type.
    params.SetParameter(static_cast<const IRecipeParameter&>(Float("_Color", 1)));
    params.SetParameter(static_cast<const IRecipeParameter&>(Vector("_Color", {1, 2, 3, 4})));
    params.SetParameter(static_cast<const IRecipeParameter&>(Texture("_BaseMap", "g")));
    EXPECT_EQ(params.floats->size(), 1u);
    EXPECT_EQ(params.vectors->size(), 1u);
    // Textures first, then floats, then vectors.
    EXPECT_EQ(Names(params), (std::vector<std::string>{"_BaseMap", "_Color", "_Color"}));
}

TEST(RecipeMaterialParameters, UnsupportedKindsAreRefused) {
    RecipeMaterialParameters params;
    params.SetParameter(Float("_A", 1));
    IRecipeParameter plain;
    // It holds a float but is not a RecipeParamFloat, and the dispatch goes by the concrete record
    // type, so it is refused like the plain base.
    RecipeParameter<float> generic;
    try {
        params.SetParameter(plain);
        FAIL();
    } catch (const NotSupportedError& e) {
        EXPECT_STREQ(e.what(),
                     "Parameters of type kilnworks.recipe.datatypes.parameters.IRecipeParameter not supported.");
    }
    EXPECT_THROW(params.SetParameter(static_cast<const IRecipeParameter&>(generic)), NotSupportedError);
    EXPECT_EQ(params.floats->size(), 1u);  // what was set before stays
}

TEST(RecipeMaterialParameters, ContainsAndIsEmpty) {
    RecipeMaterialParameters params;
    EXPECT_TRUE(IRecipeParametersUtils::IsEmpty(params));
    // These calls create the lists without entries; IsEmpty looks at the entries, not at whether
    // the lists exist.
    params.GetOrCreateTextureParamsList();
    params.GetOrCreateFloatParamsList();
    params.GetOrCreateVectorParamsList();
    EXPECT_TRUE(IRecipeParametersUtils::IsEmpty(params));
    params.SetParameter(Texture("_BaseMap", "g"));
    EXPECT_FALSE(IRecipeParametersUtils::IsEmpty(params));
    EXPECT_TRUE(IRecipeParametersUtils::ContainsParameter(params, "_BaseMap"));
    EXPECT_FALSE(IRecipeParametersUtils::ContainsParameter(params, "_basemap"));
    // A missing name is compared like any other value: it finds nothing here, but matches once an
    // unnamed parameter has been added.
    EXPECT_FALSE(IRecipeParametersUtils::ContainsParameter(params, std::nullopt));
    RecipeParamFloat unnamed;
    params.SetParameter(unnamed);
    EXPECT_TRUE(IRecipeParametersUtils::ContainsParameter(params, std::nullopt));
}

TEST(RecipeMaterialParameters, SetParametersAliasing) {
    RecipeMaterialParameters params;
    params.SetParameter(Float("_A", 1));
    params.SetParameter(Vector("_B", {1, 1, 1, 1}));
    // Source and destination are the same object, and the contents must survive although setting
    // parameters replaces what the destination held.
    IRecipeParametersUtils::SetParameters(params, static_cast<const IRecipeMaterialParameters&>(params));
    EXPECT_EQ(Names(params), (std::vector<std::string>{"_A", "_B"}));
    // Its own enumeration as the source: cleared before the enumeration starts.
    IRecipeParametersUtils::SetParameters(params, params.EnumerateAllParameters());
    EXPECT_TRUE(IRecipeParametersUtils::IsEmpty(params));
    // Clearing unsets the list itself rather than leaving an empty one.
    EXPECT_FALSE(params.floats);
}

TEST(RecipeMaterialParameters, CloneCollapsesDuplicatesReadFromJson) {
    // Reading fills the lists as written, without the replacement by name that SetParameter does,
    // so both _BaseMap entries are there.
    const auto r = RecipeJson::FromJson(R"({"materials":[{"parameters":{"textures":[
        {"name":"_BaseMap","value":"first"},{"name":"_Other","value":"o"},
        {"name":"_BaseMap","value":"second"}],"floats":[{"name":"_F","value":2}]}},{"name":"none"}]})");
    const auto& mat = *r->materials->at(0);
    EXPECT_EQ(Names(*mat.parameters), (std::vector<std::string>{"_BaseMap", "_Other", "_BaseMap", "_F"}));
    // The copy ends up with one _BaseMap, in the first entry's place and with the last entry's
    // value, "second".
    const auto copy = mat.parameters->Clone();
    EXPECT_EQ(Names(*copy), (std::vector<std::string>{"_BaseMap", "_Other", "_F"}));
    EXPECT_EQ(copy->textures->at(0)->value, "second");
    EXPECT_NE(copy->textures->at(0), mat.parameters->textures->at(0));
    // A material without parameters makes the material forms fail.
    const auto& none = *r->materials->at(1);
    // The exception comes from the call itself, before any iteration starts, so a caller need not
    // walk the sequence to see it.
    EXPECT_THROW(IRecipeParametersUtils::EnumerateAllParameters(none), std::invalid_argument);
    RecipeMaterialParameters dest;
    EXPECT_THROW(IRecipeParametersUtils::SetParameters(dest, none), std::invalid_argument);

    // Material forms copy into and out of the material's own collection.
    RecipeMaterial target;
    // A new material has no collection, and the material forms need one to write into.
    target.parameters = std::make_shared<RecipeMaterialParameters>();
    IRecipeParametersUtils::SetParameters(target, *mat.parameters);
    EXPECT_EQ(Names(*target.parameters), (std::vector<std::string>{"_BaseMap", "_Other", "_F"}));
    IRecipeParametersUtils::SetParameters(dest, target);
    EXPECT_EQ(Names(dest), (std::vector<std::string>{"_BaseMap", "_Other", "_F"}));
}

TEST(RecipeMaterialParameters, ClearDropsTheListsAHolderKeeps) {
    RecipeMaterialParameters params;
    auto& floats = params.GetOrCreateFloatParamsList();
    params.SetParameter(Float("_A", 1));
    // This second owner keeps the list alive after Clear; without it the reference floats would
    // dangle.
    const auto held = params.floats;
    params.Clear();
    EXPECT_FALSE(params.floats);
    EXPECT_EQ(held->size(), 1u);
    EXPECT_EQ(&floats, held.get());
    // An enumeration under way keeps walking the list it started on.
    params.SetParameter(Float("_B", 1));
    params.SetParameter(Float("_C", 1));
    auto seq = params.EnumerateParametersFloat();
    // The iterator stands on _B when the collection is cleared, and the next step must still reach
    // _C.
    auto it = seq.begin();
    params.Clear();
    ++it;
    EXPECT_EQ((*it)->name, "_C");
}

TEST(RecipeParameter, SetAndClone) {
    RecipeParamVector4 a = Vector("_V", {1, 2, 3, 4});
    RecipeParamVector4 b;
    // Set copies the name as well as the value.
    b.Set(a);
    EXPECT_EQ(b.name, "_V");
    EXPECT_EQ(b.value, (vela::Vector4{1, 2, 3, 4}));
    // Clone gives back the concrete type, so value can be read without a cast.
    const auto c = a.Clone();
    EXPECT_EQ(c->value, a.value);
    EXPECT_EQ(c->GetTypeFullName(), "kilnworks.recipe.datatypes.parameters.RecipeParamVector4");
}

}  // namespace
