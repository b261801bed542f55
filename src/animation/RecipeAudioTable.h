#pragma once
// The viewer's table of audio clips that "Audio_" markers name, authored with the scene.
//
// resources/<name>.json: {"recipeAudioClips": [{"clipName", "clip": "<WAV file below the
// content folder>" or null}]}. A binding whose clip file does not read keeps its name without
// a clip (logged), and so cues nothing.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Asset.h"
#include "platform/media/AudioClip.h"

namespace kilnworks::viewer::scenecomponents {

class RecipeAudioBinding {
public:
    std::string clipName;
    std::shared_ptr<vela::AudioClip> clip;
};

class RecipeAudioTable : public vela::Asset {
public:
    static constexpr std::string_view ResourceName = "RecipeAudioTable";

    RecipeAudioTable() : vela::Asset("RecipeAudioTable", "RecipeAudioTable") {}

    // Absent until the first clip is added.
    std::optional<std::vector<std::shared_ptr<RecipeAudioBinding>>> recipeAudioClips;

    // The first binding of exactly that name (letter case counts), or none.
    std::shared_ptr<RecipeAudioBinding> FindAudioBinding(std::string_view in_clipName) const;
    // Adds a binding under the clip's name unless one of that name exists. A null clip is
    // ignored.
    void AddAudioClip(const std::shared_ptr<vela::AudioClip>& in_clip);

    static std::shared_ptr<RecipeAudioTable> LoadResource(const std::filesystem::path& in_path);
};

}  // namespace kilnworks::viewer::scenecomponents
