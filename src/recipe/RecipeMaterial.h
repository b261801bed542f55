#pragma once
// Materials, the post-process selection and the record-less scene descriptions.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "recipe/RecipeMaterialParameters.h"

namespace kilnworks::recipe::datatypes {

class RecipeMaterial {
public:
    std::optional<std::string> guid;  // identity, referred to by meshes and glass panels
    std::optional<std::string> name;  // selects the base material of the material table
    std::shared_ptr<RecipeMaterialParameters> parameters;  // absent unless read or set
};

class RecipePostProcess {
public:
    std::optional<std::vector<std::string>> features;  // carried, not applied
    std::optional<std::string> name;                   // the profile chosen by name
};

class SceneDescription {};
class RenderOutputDescription {};

}  // namespace kilnworks::recipe::datatypes
