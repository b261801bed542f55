#pragma once
// A material's parameter collection (textures, floats, vectors) with set-or-replace by name,
// the interface it shares with the material table's instance binding, and the helpers that
// copy, test and enumerate parameter sets.
#include <memory>
#include <stdexcept>
#include <vector>

#include "recipe/Generator.h"
#include "recipe/RecipeParameter.h"

namespace kilnworks::recipe::datatypes {

class RecipeMaterial;

using ParameterSequence = Generator<std::shared_ptr<parameters::IRecipeParameter>>;

// A parameter record of a kind that no collection holds.
class NotSupportedError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class IRecipeMaterialParameters {
public:
    virtual ~IRecipeMaterialParameters() = default;
    virtual ParameterSequence EnumerateAllParameters() const = 0;
    virtual void SetParameter(const parameters::IRecipeParameter& in_param) = 0;
    virtual void Clear() = 0;
};

class RecipeMaterialParameters : public IRecipeMaterialParameters {
public:
    template <class P>
    using List = std::shared_ptr<std::vector<std::shared_ptr<P>>>;

    // Each list is absent until read or created; a list is shared so that a holder keeps it
    // when Clear drops it from the collection.
    List<parameters::RecipeParamString> textures;
    List<parameters::RecipeParamFloat> floats;
    List<parameters::RecipeParamVector4> vectors;

    // A new collection with copies of every parameter, list by list, in order (duplicate
    // names collapse to the first place with the last value).
    std::shared_ptr<RecipeMaterialParameters> Clone() const;

    std::vector<std::shared_ptr<parameters::RecipeParamString>>& GetOrCreateTextureParamsList();
    std::vector<std::shared_ptr<parameters::RecipeParamFloat>>& GetOrCreateFloatParamsList();
    std::vector<std::shared_ptr<parameters::RecipeParamVector4>>& GetOrCreateVectorParamsList();

    // Lazy: textures, then floats, then vectors; absent lists skipped.
    ParameterSequence EnumerateAllParameters() const override;
    Generator<std::shared_ptr<parameters::RecipeParamString>> EnumerateParametersTexture() const;
    Generator<std::shared_ptr<parameters::RecipeParamFloat>> EnumerateParametersFloat() const;
    Generator<std::shared_ptr<parameters::RecipeParamVector4>> EnumerateParametersVector4() const;

    // Dispatches on the exact record kind; any other kind throws NotSupportedError
    // "Parameters of type {0} not supported.".
    void SetParameter(const parameters::IRecipeParameter& in_param) override;
    // Set-or-replace: a record of the same name keeps its place and takes the value;
    // otherwise a copy of in_param is appended.
    void SetParameter(const parameters::RecipeParamString& in_param);
    void SetParameter(const parameters::RecipeParamFloat& in_param);
    void SetParameter(const parameters::RecipeParamVector4& in_param);

    // Makes all three lists absent (the lists themselves are dropped, not emptied).
    void Clear() override;
};

class IRecipeParametersUtils {
public:
    // Any parameter named exactly in_name (two absent names are equal).
    static bool ContainsParameter(const IRecipeMaterialParameters& in_parameters,
                                  const std::optional<std::string>& in_name);
    static bool IsEmpty(const IRecipeMaterialParameters& in_parameters);
    // The material's parameters; throws std::invalid_argument when it has none.
    static ParameterSequence EnumerateAllParameters(const RecipeMaterial& in_mat);

    // Clears inout_dest, then sets each record of in_src in order.
    static void SetParameters(IRecipeMaterialParameters& inout_dest, ParameterSequence in_src);
    // Nothing when both are the same object; otherwise the sequence form.
    static void SetParameters(IRecipeMaterialParameters& inout_dest,
                              const IRecipeMaterialParameters& in_src);
    static void SetParameters(IRecipeMaterialParameters& inout_dest, const RecipeMaterial& in_src);
    static void SetParameters(RecipeMaterial& inout_dest, ParameterSequence in_src);
    static void SetParameters(RecipeMaterial& inout_dest, const IRecipeMaterialParameters& in_src);
};

}  // namespace kilnworks::recipe::datatypes
