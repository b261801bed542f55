/*
 * Reads a JSON list of named WAV clips into a table of shared bindings, and looks up or extends
 * that table by clip name. Loading has two stages: the file is first read into plain records with
 * optional fields, then LoadResource turns each record into a binding, settling its path and its
 * name. Lookup and adding work on the finished table and compare names exactly.
 */
#include "animation/RecipeAudioTable.h"

#include "platform/core/Log.h"
#include "platform/io/JsonRecord.h"
#include "viewer/ContentRecordFile.h"

namespace kilnworks::viewer::scenecomponents {
namespace {

// Both fields are optional so that LoadResource can tell a name left out, which the clip's own
// name replaces, from one written as an empty string, which is kept.
struct AudioBindingRecord {
    std::optional<std::string> clipName;
    std::optional<std::string> clip;
};
struct AudioTableRecord {
    std::optional<std::vector<AudioBindingRecord>> recipeAudioClips;
};

}  // namespace
}  // namespace kilnworks::viewer::scenecomponents

namespace audio = kilnworks::viewer::scenecomponents;

// A specialization has to be declared at a scope enclosing vela and before ReadContentRecord first
// needs it, hence the namespace closed above and reopened below.
template <>
struct vela::JsonRecordOf<audio::AudioBindingRecord> {
    static constexpr std::string_view Name = "RecipeAudioBinding";
    template <class T>
    static void Describe(vela::JsonFields<T>& f) {
        f.Field("clipName", &audio::AudioBindingRecord::clipName);
        f.Field("clip", &audio::AudioBindingRecord::clip);
    }
};
template <>
struct vela::JsonRecordOf<audio::AudioTableRecord> {
    static constexpr std::string_view Name = "RecipeAudioTable";
    template <class T>
    static void Describe(vela::JsonFields<T>& f) {
        f.Field("recipeAudioClips", &audio::AudioTableRecord::recipeAudioClips);
    }
};

namespace kilnworks::viewer::scenecomponents {

std::shared_ptr<RecipeAudioBinding> RecipeAudioTable::FindAudioBinding(std::string_view in_clipName) const {
    if (!recipeAudioClips) return nullptr;
    for (const auto& binding : *recipeAudioClips)
        if (binding && binding->clipName == in_clipName) return binding;
    return nullptr;
}

// An existing binding of the same name wins, even one without a clip, so adding never replaces
// anything.
void RecipeAudioTable::AddAudioClip(const std::shared_ptr<vela::AudioClip>& in_clip) {
    if (!in_clip) return;
    if (!recipeAudioClips) recipeAudioClips.emplace();
    for (const auto& binding : *recipeAudioClips)
        if (binding && binding->clipName == in_clip->Name()) return;
    auto binding = std::make_shared<RecipeAudioBinding>();
    binding->clipName = in_clip->Name();
    binding->clip = in_clip;
    recipeAudioClips->push_back(std::move(binding));
}

std::shared_ptr<RecipeAudioTable> RecipeAudioTable::LoadResource(const std::filesystem::path& in_path) {
    std::optional<AudioTableRecord> record = content::ReadContentRecord<AudioTableRecord>(in_path);
    if (!record) return nullptr;
    auto table = vela::CreateAsset<RecipeAudioTable>();
    table->SetName(in_path.stem().string());
    // A file without the list leaves the table's list absent; an empty list in the file gives one
    // that is present but empty.
    if (!record->recipeAudioClips) return table;
    // Clip files are named relative to the content folder that holds resources/.
    const std::filesystem::path contentRoot = in_path.parent_path().parent_path();
    table->recipeAudioClips.emplace();
    for (const auto& authored : *record->recipeAudioClips) {
        auto binding = std::make_shared<RecipeAudioBinding>();
        if (authored.clip) {
            const std::filesystem::path relative(*authored.clip);
            // Normalizing first exposes climbs hidden inside the path: "a/../../b.wav" becomes
            // "../b.wav" and is refused, while "a/../b.wav" becomes "b.wav" and is loaded.
            if (relative.is_absolute() || relative.lexically_normal().string().starts_with("..")) {
                vela::Debug::LogErrorFormat("Audio clip path leaves the content folder: {0}", *authored.clip);
            } else {
                binding->clip = vela::AudioClip::LoadWav(contentRoot / relative);
            }
        }
        if (authored.clipName)
            binding->clipName = *authored.clipName;
        else if (binding->clip)
            binding->clipName = binding->clip->Name();
        table->recipeAudioClips->push_back(std::move(binding));
    }
    return table;
}

}  // namespace kilnworks::viewer::scenecomponents
