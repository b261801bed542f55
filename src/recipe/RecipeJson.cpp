/*
 * Passes whole recipes to the generic JSON reader and writer, with the document's members taken
 * from the records described in RecipeJsonSchema.h.
 */
#include "recipe/RecipeJson.h"

#include "platform/io/JsonReader.h"
#include "platform/io/JsonRecordWriter.h"
#include "recipe/RecipeJsonSchema.h"

namespace kilnworks::recipe {

std::shared_ptr<Recipe> RecipeJson::FromJson(std::string_view in_text) {
    return vela::JsonReader::ReadShared<Recipe>(in_text);
}

std::string RecipeJson::ToJson(const Recipe& in_recipe, bool in_pretty) {
    return vela::JsonRecordWriter::ToJson(in_recipe, in_pretty ? 2 : 0);
}

}  // namespace kilnworks::recipe
