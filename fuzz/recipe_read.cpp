// Feeds arbitrary bytes to the recipe reader. A refused text must throw JsonReadError only;
// an accepted one must survive the document's operations and write back to text that reads
// to the same document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/core/Log.h"
#include "recipe/RecipeJson.h"

using namespace kilnworks::recipe;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static vela::LogCapture* quiet = new vela::LogCapture();  // keep stderr clean
    (void)quiet;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::shared_ptr<Recipe> recipe;
    try {
        recipe = RecipeJson::FromJson(text);
    } catch (const vela::JsonReadError&) {
        return 0;
    }
    if (recipe->sceneObjects) {
        for (const auto& o : recipe->sceneObjects->EnumerateAllObjects()) {
            (void)o->ToString();
            (void)recipe->GetRecipeObjectById(o->id);
        }
    }
    if (recipe->animations) {
        for (const auto& a : *recipe->animations) (void)recipe->GetAnimation(a->name);
    }
    if (recipe->materials) {
        for (const auto& m : *recipe->materials) {
            if (m->parameters) (void)m->parameters->Clone();
        }
    }
    for (const auto& v : recipe->GetAllVideoAssets()) (void)v;

    const std::string once = RecipeJson::ToJson(*recipe);
    const std::string twice = RecipeJson::ToJson(*RecipeJson::FromJson(once));
    if (once != twice) std::abort();
    return 0;
}
