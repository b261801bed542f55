/*
 * Stores material parameters in three lists, one per value kind, and copies, searches and
 * enumerates them. Reading goes through lazy walks that check the list's length as they go;
 * writing goes through the typed setters, which create a missing list and then replace or append
 * by name. Copying joins the two: the destination is cleared, then the source's walk feeds the
 * generic setter, which picks the typed one. The walks refer to the collection rather than copy
 * it, so it must outlive them.
 */
#include "recipe/RecipeMaterialParameters.h"

#include <fmt/format.h>

#include <typeinfo>

#include "recipe/RecipeMaterial.h"

namespace kilnworks::recipe::datatypes {

using namespace parameters;

namespace {

// Walks a list by index and refuses to go on when its length changed meanwhile (an
// iterator over a changed vector would be undefined behaviour).
template <class P, class Out>
Generator<std::shared_ptr<Out>> Walk(const RecipeMaterialParameters::List<P>& in_list) {
    // Taken when the walk reaches the list; held so that a Clear meanwhile cannot free it.
    const auto held = in_list;
    if (!held) co_return;
    const std::vector<std::shared_ptr<P>>& list = *held;
    const std::size_t count = list.size();
    for (std::size_t i = 0; i < count; ++i) {
        // The consumer runs between two yields and may have changed the list. With 2 elements, an
        // append after the first yield makes the size 3 against a count of 2, and the next step
        // throws. Replacing an element keeps the length and goes unnoticed.
        if (list.size() != count) throw CollectionModifiedError();
        co_yield std::shared_ptr<Out>(list[i]);
    }
    // Catches a change made while the consumer held the last element, when the loop has no further
    // pass to check it.
    if (list.size() != count) throw CollectionModifiedError();
}

template <class P>
std::vector<std::shared_ptr<P>>& GetOrCreate(RecipeMaterialParameters::List<P>& inout_list) {
    if (!inout_list) inout_list = std::make_shared<std::vector<std::shared_ptr<P>>>();
    return *inout_list;
}

template <class P>
void SetOrReplace(std::vector<std::shared_ptr<P>>& inout_list, const P& in_param) {
    for (const std::shared_ptr<P>& existing : inout_list) {
        // Absent entries are skipped, and two absent names count as equal. The existing record is
        // updated in place, so whoever shares it sees the new value, and a running walk goes on
        // because the length stays the same.
        if (existing && existing->name == in_param.name) {
            existing->value = in_param.value;
            return;
        }
    }
    // A copy is stored, so later changes to the caller's record do not reach the collection.
    inout_list.push_back(in_param.Clone());
}

}  // namespace

std::shared_ptr<RecipeMaterialParameters> RecipeMaterialParameters::Clone() const {
    auto copy = std::make_shared<RecipeMaterialParameters>();
    // Copying through the setters has side effects: floats a=1, b=2, a=3 become a=3, b=2, a list
    // that is present but has no elements comes out absent, and an absent entry throws.
    IRecipeParametersUtils::SetParameters(*copy, *this);
    return copy;
}

std::vector<std::shared_ptr<RecipeParamString>>&
RecipeMaterialParameters::GetOrCreateTextureParamsList() {
    return GetOrCreate(textures);
}

std::vector<std::shared_ptr<RecipeParamFloat>>& RecipeMaterialParameters::GetOrCreateFloatParamsList() {
    return GetOrCreate(floats);
}

std::vector<std::shared_ptr<RecipeParamVector4>>&
RecipeMaterialParameters::GetOrCreateVectorParamsList() {
    return GetOrCreate(vectors);
}

ParameterSequence RecipeMaterialParameters::EnumerateAllParameters() const {
    // Each list is looked at only when the walk reaches it.
    for (auto p : Walk<RecipeParamString, IRecipeParameter>(textures)) co_yield p;
    // The floats are counted only here, so a float added while the textures are being walked is
    // yielded too instead of causing an error.
    for (auto p : Walk<RecipeParamFloat, IRecipeParameter>(floats)) co_yield p;
    for (auto p : Walk<RecipeParamVector4, IRecipeParameter>(vectors)) co_yield p;
}

Generator<std::shared_ptr<RecipeParamString>> RecipeMaterialParameters::EnumerateParametersTexture()
    const {
    return Walk<RecipeParamString, RecipeParamString>(textures);
}

Generator<std::shared_ptr<RecipeParamFloat>> RecipeMaterialParameters::EnumerateParametersFloat()
    const {
    return Walk<RecipeParamFloat, RecipeParamFloat>(floats);
}

Generator<std::shared_ptr<RecipeParamVector4>>
RecipeMaterialParameters::EnumerateParametersVector4() const {
    return Walk<RecipeParamVector4, RecipeParamVector4>(vectors);
}

void RecipeMaterialParameters::SetParameter(const IRecipeParameter& in_param) {
    // On a polymorphic reference typeid gives the object's dynamic type, so a class derived from
    // one of the three kinds matches none of them and ends in the throw.
    const std::type_info& kind = typeid(in_param);
    if (kind == typeid(RecipeParamString)) {
        // The cast selects the typed overload; passing in_param as it is would call this same
        // method again.
        SetParameter(static_cast<const RecipeParamString&>(in_param));
    } else if (kind == typeid(RecipeParamFloat)) {
        SetParameter(static_cast<const RecipeParamFloat&>(in_param));
    } else if (kind == typeid(RecipeParamVector4)) {
        SetParameter(static_cast<const RecipeParamVector4&>(in_param));
    } else {
        throw NotSupportedError(
            fmt::format("Parameters of type {0} not supported.", in_param.GetTypeFullName()));
    }
}

void RecipeMaterialParameters::SetParameter(const RecipeParamString& in_param) {
    SetOrReplace(GetOrCreateTextureParamsList(), in_param);
}

void RecipeMaterialParameters::SetParameter(const RecipeParamFloat& in_param) {
    SetOrReplace(GetOrCreateFloatParamsList(), in_param);
}

void RecipeMaterialParameters::SetParameter(const RecipeParamVector4& in_param) {
    SetOrReplace(GetOrCreateVectorParamsList(), in_param);
}

void RecipeMaterialParameters::Clear() {
    // Gives up this collection's share only. A walk already inside the list holds its own share
    // and finishes over the old elements.
    textures.reset();
    floats.reset();
    vectors.reset();
}

bool IRecipeParametersUtils::ContainsParameter(const IRecipeMaterialParameters& in_parameters,
                                               const std::optional<std::string>& in_name) {
    for (const auto& p : in_parameters.EnumerateAllParameters()) {
        // Returns at the first match, so the lists after it are not visited.
        if (p && p->name == in_name) return true;
    }
    return false;
}

bool IRecipeParametersUtils::IsEmpty(const IRecipeMaterialParameters& in_parameters) {
    auto all = in_parameters.EnumerateAllParameters();
    // Advances the walk to its first element at most. Lists that are present but hold nothing
    // count as empty, while an absent entry in a list counts as an element.
    return all.begin() == all.end();
}

namespace {
const RecipeMaterialParameters& ParametersOf(const RecipeMaterial& in_mat) {
    // Checked before the dereference; the returned reference is valid only as long as the
    // material's parameters object lives.
    if (!in_mat.parameters) {
        throw std::invalid_argument(fmt::format("The material {0} has no parameters.",
                                                in_mat.guid.value_or("")));
    }
    return *in_mat.parameters;
}
}  // namespace

ParameterSequence IRecipeParametersUtils::EnumerateAllParameters(const RecipeMaterial& in_mat) {
    // This is a plain function, not a coroutine, so missing parameters throw at the call and not
    // at the first step of the walk.
    return ParametersOf(in_mat).EnumerateAllParameters();
}

void IRecipeParametersUtils::SetParameters(IRecipeMaterialParameters& inout_dest,
                                           ParameterSequence in_src) {
    // Clearing first means a sequence over dest itself yields nothing: the enumeration only
    // starts below.
    inout_dest.Clear();
    for (const auto& p : in_src) {
        // By now the destination has been cleared and holds the records before this one; the throw
        // does not restore its former content.
        if (!p) throw std::invalid_argument("A parameter to set is absent.");
        inout_dest.SetParameter(*p);
    }
}

void IRecipeParametersUtils::SetParameters(IRecipeMaterialParameters& inout_dest,
                                           const IRecipeMaterialParameters& in_src) {
    // Without this test, copying a collection onto itself would clear it before the lazy walk
    // began, and every parameter would be lost.
    if (&inout_dest == &in_src) return;
    SetParameters(inout_dest, in_src.EnumerateAllParameters());
}

void IRecipeParametersUtils::SetParameters(IRecipeMaterialParameters& inout_dest,
                                           const RecipeMaterial& in_src) {
    SetParameters(inout_dest, static_cast<const IRecipeMaterialParameters&>(ParametersOf(in_src)));
}

void IRecipeParametersUtils::SetParameters(RecipeMaterial& inout_dest, ParameterSequence in_src) {
    // ParametersOf is called for its exception alone: a destination material without parameters is
    // refused, not given a new collection.
    if (!inout_dest.parameters) (void)ParametersOf(inout_dest);
    SetParameters(static_cast<IRecipeMaterialParameters&>(*inout_dest.parameters),
                  std::move(in_src));
}

void IRecipeParametersUtils::SetParameters(RecipeMaterial& inout_dest,
                                           const IRecipeMaterialParameters& in_src) {
    if (!inout_dest.parameters) (void)ParametersOf(inout_dest);
    SetParameters(static_cast<IRecipeMaterialParameters&>(*inout_dest.parameters), in_src);
}

}  // namespace kilnworks::recipe::datatypes
