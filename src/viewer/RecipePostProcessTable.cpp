/*
 * Turns an authored JSON table into named post-processing profiles and finds them again by name.
 * The record structs mirror the shape of the JSON, the JsonRecordOf specializations tie their
 * members to the field names, and LoadResource copies the parsed records into shared bindings and
 * volume profiles. Lookup and creation then work on the same public list, which may be absent as
 * well as empty. GetRecipe stands apart from this and asks the active scene's controller.
 */
#include "viewer/RecipePostProcessTable.h"

#include "platform/core/Log.h"
#include "platform/core/Scene.h"
#include "platform/io/JsonRecord.h"
#include "recipe/Recipe.h"
#include "viewer/ContentRecordFile.h"
#include "viewer/RecipeSceneController.h"

namespace kilnworks::viewer::scenecomponents {
namespace {

struct ProfileSettingRecord {
    std::string name;
    float value = 0;
};
// Both parts are optional: LoadResource substitutes a missing name and leaves the new profile
// without settings when the list is missing.
struct ProfileRecord {
    std::optional<std::string> name;
    std::optional<std::vector<ProfileSettingRecord>> settings;
};
struct BindingRecord {
    std::optional<std::string> name;
    // A pointer, so that a binding without any profile stays distinct from one whose profile is
    // empty.
    std::shared_ptr<ProfileRecord> volumeProfile;
};
struct TableRecord {
    std::optional<std::vector<BindingRecord>> profileBindings;
};

}  // namespace
}  // namespace kilnworks::viewer::scenecomponents

namespace pp = kilnworks::viewer::scenecomponents;

// The specializations sit at global scope because a member of vela cannot be specialized from
// inside the kilnworks namespaces, which is why those are closed above and reopened below. They
// must also precede the code that reads the records.
template <>
struct vela::JsonRecordOf<pp::ProfileSettingRecord> {
    static constexpr std::string_view Name = "PostProcessProfileSetting";
    template <class T>
    static void Describe(vela::JsonFields<T>& f) {
        f.Field("name", &pp::ProfileSettingRecord::name);
        f.Field("value", &pp::ProfileSettingRecord::value);
    }
};
template <>
struct vela::JsonRecordOf<pp::ProfileRecord> {
    static constexpr std::string_view Name = "PostProcessProfile";
    template <class T>
    static void Describe(vela::JsonFields<T>& f) {
        f.Field("name", &pp::ProfileRecord::name);
        f.Field("settings", &pp::ProfileRecord::settings);
    }
};
template <>
struct vela::JsonRecordOf<pp::BindingRecord> {
    static constexpr std::string_view Name = "RecipePostProcessTable.Binding";
    template <class T>
    static void Describe(vela::JsonFields<T>& f) {
        f.Field("name", &pp::BindingRecord::name);
        f.Field("volumeProfile", &pp::BindingRecord::volumeProfile);
    }
};
template <>
struct vela::JsonRecordOf<pp::TableRecord> {
    static constexpr std::string_view Name = "RecipePostProcessTable";
    template <class T>
    static void Describe(vela::JsonFields<T>& f) {
        f.Field("profileBindings", &pp::TableRecord::profileBindings);
    }
};

namespace kilnworks::viewer::scenecomponents {

// Walks the list in order and skips null entries, which the public list may hold.
RecipePostProcessTable::BindingPtr RecipePostProcessTable::FindBinding(const std::optional<std::string>& in_name) const {
    if (!profileBindings) return nullptr;
    for (const auto& binding : *profileBindings)
        if (binding && binding->name == in_name) return binding;
    return nullptr;
}

RecipePostProcessTable::BindingPtr RecipePostProcessTable::GetOrCreateBinding(
    const std::optional<std::string>& in_name, std::shared_ptr<vela::VolumeProfile> in_existingProfile) {
    // An existing binding wins: in_existingProfile is then dropped, even if the binding found has
    // no profile of its own.
    if (auto found = FindBinding(in_name)) return found;
    auto binding = std::make_shared<Binding>(Binding{in_name, std::move(in_existingProfile)});
    if (!profileBindings) profileBindings.emplace();
    // The list and the caller share one binding, so a later change to its profile is seen by both.
    profileBindings->push_back(binding);
    return binding;
}

std::shared_ptr<kilnworks::recipe::Recipe> RecipePostProcessTable::GetRecipe() const {
    vela::Ref<RecipeSceneController> controller = vela::Scene::Active().FindObjectOfType<RecipeSceneController>();
    if (!controller) {
        vela::Debug::LogError("No RecipeSceneController found. Cannot find recipe.");
        return nullptr;
    }
    return controller->Recipe();
}

std::shared_ptr<RecipePostProcessTable> RecipePostProcessTable::LoadResource(const std::filesystem::path& in_path) {
    std::optional<TableRecord> record = content::ReadContentRecord<TableRecord>(in_path);
    if (!record) return nullptr;
    auto table = vela::CreateAsset<RecipePostProcessTable>();
    // The file name without folder and extension: "resources/night.json" names the table "night".
    table->SetName(in_path.stem().string());
    // The list stays absent here, not empty, so code using profileBindings directly has to test it
    // first.
    if (!record->profileBindings) return table;
    table->profileBindings.emplace();
    for (const auto& authored : *record->profileBindings) {
        auto binding = std::make_shared<Binding>();
        binding->name = authored.name;
        if (authored.volumeProfile) {
            // The profile takes its own name, else the binding's, else an empty one. With the
            // binding "Dusk" and an unnamed profile, the profile is called "Dusk".
            binding->volumeProfile =
                vela::CreateAsset<vela::VolumeProfile>(authored.volumeProfile->name.value_or(authored.name.value_or("")));
            if (authored.volumeProfile->settings)
                for (const auto& setting : *authored.volumeProfile->settings)
                    binding->volumeProfile->SetSetting(setting.name, setting.value);
        }
        // Names are not checked for duplicates. File order is kept, so FindBinding returns the
        // earliest of several equal names.
        table->profileBindings->push_back(std::move(binding));
    }
    return table;
}

}  // namespace kilnworks::viewer::scenecomponents
