#pragma once
// Reading and writing a whole recipe document.
#include <memory>
#include <string>
#include <string_view>

#include "platform/io/JsonReadError.h"
#include "recipe/Recipe.h"

namespace kilnworks::recipe {

class RecipeJson {
public:
    // Throws vela::JsonReadError naming the reason and, for content errors, the member path.
    static std::shared_ptr<Recipe> FromJson(std::string_view in_text);
    // Absent texts, lists and records are left out; pretty: two-space indentation.
    static std::string ToJson(const Recipe& in_recipe, bool in_pretty = false);
};

}  // namespace kilnworks::recipe
