#pragma once
// The authored table from a recipe's post-process name to a post-processing profile. The
// builder gives the loader's volume the profile it finds here (the profile object itself).
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Asset.h"
#include "platform/render/VolumeProfile.h"

namespace kilnworks::recipe {
class Recipe;
}

namespace kilnworks::viewer::scenecomponents {

class RecipePostProcessTable : public vela::Asset {
public:
    struct Binding {
        std::optional<std::string> name;
        std::shared_ptr<vela::VolumeProfile> volumeProfile;
    };
    using BindingPtr = std::shared_ptr<Binding>;

    RecipePostProcessTable() : vela::Asset("RecipePostProcessTable", "RecipePostProcessTable") {}

    // The first binding whose name equals in_name exactly (two absent names are equal).
    BindingPtr FindBinding(const std::optional<std::string>& in_name) const;
    // FindBinding, or a new binding of that name and profile appended to the list.
    BindingPtr GetOrCreateBinding(const std::optional<std::string>& in_name,
                                  std::shared_ptr<vela::VolumeProfile> in_existingProfile);
    // The recipe of the first scene controller in the scene, or none (logged).
    std::shared_ptr<kilnworks::recipe::Recipe> GetRecipe() const;

    // Authored content: resources/<name>.json holds {"profileBindings": [{"name", "volumeProfile":
    // {"name", "settings": [{"name", "value"}]}}]}.
    static std::shared_ptr<RecipePostProcessTable> LoadResource(const std::filesystem::path& in_path);

    std::optional<std::vector<BindingPtr>> profileBindings;
};

}  // namespace kilnworks::viewer::scenecomponents
