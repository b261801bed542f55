// Builds a scene from arbitrary recipe text with the viewer's own content, the way a load
// does, then clears it. A recipe that does not read must be refused with JsonReadError; any
// recipe that reads must build or fail cleanly, and after the clean-up and the release of
// unreferenced assets no mesh, texture or material of it may be left alive.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/core/Application.h"
#include "platform/core/Asset.h"
#include "platform/core/Log.h"
#include "platform/core/Node.h"
#include "platform/io/JsonReadError.h"
#include "viewer/RecipeLoaderComponent.h"
#include "viewer/RecipeParser.h"
#include "viewer/ViewerContent.h"

using kilnworks::viewer::RecipeLoaderComponent;
using kilnworks::viewer::RecipeParser;

namespace {

struct Counts {
    int meshes, textures, cubemaps, materials;
    static Counts Now() {
        return {vela::Asset::LiveCount("Mesh"), vela::Asset::LiveCount("Texture2D"), vela::Asset::LiveCount("Cubemap"),
                vela::Asset::LiveCount("Material")};
    }
    bool operator==(const Counts&) const = default;
};

vela::Ref<RecipeLoaderComponent> Loader() {
    static vela::Ref<RecipeLoaderComponent> s_loader = [] {
        vela::Ref<vela::Node> node = vela::Node::Create("Recipe Loader");
        vela::Ref<RecipeLoaderComponent> loader = node->AddComponent<RecipeLoaderComponent>();
        kilnworks::viewer::ViewerContent::SetupLoader(*loader);
        loader->AllowAutoLoad = false;
        vela::Application::Instance().RunFrame();
        return loader;
    }();
    return s_loader;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static vela::LogCapture* quiet = new vela::LogCapture();  // keep stderr clean
    quiet->Clear();
    vela::Ref<RecipeLoaderComponent> loader = Loader();
    vela::UnloadUnusedAssets();
    const Counts before = Counts::Now();

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    RecipeParser::RecipePtr recipe;
    try {
        recipe = RecipeParser::LoadRecipeFromJson(text, "/nonexistent-fuzz-folder");
    } catch (const vela::JsonReadError&) {
        return 0;
    }
    vela::Ref<vela::Node> root = RecipeParser::GenerateSceneFromRecipe(recipe, *loader);
    if (root) loader->Root = root;
    loader->Cleanup(false);
    vela::Application::Instance().RunFrame();  // the old root goes at the end of the frame
    vela::UnloadUnusedAssets();
    if (!(Counts::Now() == before)) std::abort();
    return 0;
}
