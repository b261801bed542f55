#pragma once
// Material parameter records: a name and a value of one kind (texture GUID text, float,
// 4-vector).
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/Math.h"

namespace kilnworks::recipe::datatypes::parameters {

// A plain class despite its name: the common base of every parameter record.
class IRecipeParameter {
public:
    std::optional<std::string> name;  // the material property the parameter sets

    IRecipeParameter() = default;
    IRecipeParameter(const IRecipeParameter&) = default;
    IRecipeParameter& operator=(const IRecipeParameter&) = default;
    virtual ~IRecipeParameter() = default;

    // Namespace and class of the record's kind.
    virtual std::string_view GetTypeFullName() const {
        return "kilnworks.recipe.datatypes.parameters.IRecipeParameter";
    }
};

template <class T>
class RecipeParameter : public IRecipeParameter {
public:
    T value{};

    // Copies name and value.
    void Set(const RecipeParameter& in_rhs) {
        name = in_rhs.name;
        value = in_rhs.value;
    }

    std::string_view GetTypeFullName() const override {
        return "kilnworks.recipe.datatypes.parameters.RecipeParameter`1";
    }
};

// A texture parameter: value is the GUID text of a texture asset.
class RecipeParamString : public RecipeParameter<std::optional<std::string>> {
public:
    std::shared_ptr<RecipeParamString> Clone() const {
        return std::make_shared<RecipeParamString>(*this);
    }
    std::string_view GetTypeFullName() const override {
        return "kilnworks.recipe.datatypes.parameters.RecipeParamString";
    }
};

class RecipeParamFloat : public RecipeParameter<float> {
public:
    std::shared_ptr<RecipeParamFloat> Clone() const {
        return std::make_shared<RecipeParamFloat>(*this);
    }
    std::string_view GetTypeFullName() const override {
        return "kilnworks.recipe.datatypes.parameters.RecipeParamFloat";
    }
};

class RecipeParamVector4 : public RecipeParameter<vela::Vector4> {
public:
    std::shared_ptr<RecipeParamVector4> Clone() const {
        return std::make_shared<RecipeParamVector4>(*this);
    }
    std::string_view GetTypeFullName() const override {
        return "kilnworks.recipe.datatypes.parameters.RecipeParamVector4";
    }
};

}  // namespace kilnworks::recipe::datatypes::parameters
