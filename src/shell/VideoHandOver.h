#pragma once
// The viewer controller's video hand-over: sets up the glimpse's video player on the video
// mesh, reports its preparation, and each frame runs the video stretch of the timeline (the
// animation holds at the enter span's start while the video plays and fades in and out, then
// goes on from the exit span's end), with the video alpha on the mesh's materials and the
// camera's pull-back. The controller (DebugRecipeSelection) is the façade that owns it and whose
// timeline it drives.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/Ref.h"
#include "platform/media/VideoPlayer.h"
#include "platform/render/MeshRenderer.h"

namespace kilnworks::recipe {
class Recipe;
}
class DebugRecipeSelection;

class VideoHandOver {
public:
    // Where the video of a glimpse is played from, and whether it is remote.
    struct Source {
        std::string url;
        bool remote = false;
        std::string localRoot;  // the glimpse's own folder, for a local glimpse
    };
    // The video asset for the mode ("video_short" for Short, else "video_square") and where to
    // play it from: the cached file at its relative path, then the file of that name in the
    // recipe's "assets" folder, else its own location (see PreDownloadRecipeAssets::SourceOfAsset).
    static std::optional<Source> ChooseSource(const kilnworks::recipe::Recipe& in_recipe, bool in_short,
                                              const std::filesystem::path& in_recipeFolder,
                                              const std::string& in_rootPath);

    void SetUp(DebugRecipeSelection& inout_owner, const vela::Ref<vela::Renderer>& in_renderer);
    void Update(DebugRecipeSelection& inout_owner);
    void SetVideoAlpha(DebugRecipeSelection& inout_owner, float in_alpha);

    vela::Ref<vela::VideoPlayer> videoPlayer;
    vela::Ref<vela::Renderer> videoRenderer;
    bool isVideoPlaying = false;
    float videoLerpTimer = 0;
    bool isWaitingForVideo = false;
    float alpha = 0;
};
