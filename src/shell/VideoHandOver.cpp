/*
 * Swaps one stretch of a glimpse's timeline for a video. SetUp readies the player on the given
 * renderer: it picks a file or address through ChooseSource, sets what the player may open and
 * starts preparing, and the result reaches the controller as OnVideoPrepared. Update reads the
 * frame's delta time, so it needs one call per frame; it watches for the animation time crossing
 * the enter span's start, holds that time while the video runs and moves it on at the end. The
 * player, the renderer and the playing flag carry the state between these calls, and the blend
 * goes out through SetVideoAlpha.
 */
#include "shell/VideoHandOver.h"

#include <algorithm>

#include "common/TimingExtensions.h"
#include "platform/core/Log.h"
#include "platform/core/Time.h"
#include "platform/net/HttpClient.h"
#include "recipe/Recipe.h"
#include "recipe/RecipeAsset.h"
#include "shell/CameraOverrides.h"
#include "shell/DebugRecipeSelection.h"
#include "shell/PreDownloadRecipeAssets.h"
#include "viewer/RecipeLoaderComponent.h"
#include "viewer/RecipeSceneController.h"

namespace fs = std::filesystem;
using kilnworks::common::extensions::TimingExtensions;

// The first asset with the wanted id decides: if it has no path or no usable source the result is
// empty, and later assets with the same id are not tried.
std::optional<VideoHandOver::Source> VideoHandOver::ChooseSource(const kilnworks::recipe::Recipe& in_recipe, bool in_short,
                                                                 const fs::path& in_recipeFolder,
                                                                 const std::string& in_rootPath) {
    const std::string wanted = in_short ? "video_short" : "video_square";
    for (const auto& asset : in_recipe.GetAllVideoAssets()) {
        if (!asset || asset->sourceId != wanted) continue;
        if (!asset->path || asset->path->empty()) return std::nullopt;
        const fs::path assets = in_recipeFolder / "assets";
        // With an error_code the file checks do not throw on a file system error; such a path just
        // counts as not there.
        std::error_code ec;
        if (auto relative = PreDownloadRecipeAssets::SafeRelativePath(*asset->path)) {
            const fs::path cached = assets / *relative;
            if (fs::is_regular_file(cached, ec)) return Source{cached.string(), false, {}};
        }
        // Falls back to the bare file name, so "clips/a.mp4" is also found as "assets/a.mp4".
        const fs::path name = fs::path(*asset->path).filename();
        if (!name.empty() && name != "." && name != "..") {
            const fs::path candidate = assets / name;
            if (fs::is_regular_file(candidate, ec)) return Source{candidate.string(), false, {}};
        }
        if (auto source = PreDownloadRecipeAssets::SourceOfAsset(in_rootPath, *asset))
            return Source{source->location, source->remote, source->localRoot};
        return std::nullopt;
    }
    return std::nullopt;
}

void VideoHandOver::SetUp(DebugRecipeSelection& inout_owner, const vela::Ref<vela::Renderer>& in_renderer) {
    if (!in_renderer) return;
    vela::Ref<vela::VideoPlayer> player = in_renderer->GetComponent<vela::VideoPlayer>();
    if (!player) player = in_renderer->node().AddComponent<vela::VideoPlayer>();
    inout_owner.OnVideoReadyChanged.Invoke(false);
    player->Stop();
    player->SetPlayOnAwake(false);
    player->SetAudioOutputMode(vela::VideoAudioOutputMode::None);
    player->SetRenderMode(vela::VideoRenderMode::MaterialOverride);
    player->SetSource(vela::VideoSource::Url);
    player->SetTargetMaterialProperty("_VideoTex");
    // Drops the URL of an earlier glimpse, so a reused player keeps no old video when no source is
    // found below.
    player->SetUrl("");

    // The recipe being built is on the scene root above the renderer.
    vela::Ref<kilnworks::viewer::RecipeSceneController> scene =
        in_renderer->GetComponentInParent<kilnworks::viewer::RecipeSceneController>(true);
    const auto& loader = inout_owner.loader;
    if (scene && scene->Recipe() && loader) {
        const fs::path recipeFolder = fs::path(loader->CurrentRecipePath()).parent_path();
        const bool wantShort = inout_owner.GetVideoMode() == DebugRecipeSelection::VideoMode::Short;
        if (auto source = ChooseSource(*scene->Recipe(), wantShort, recipeFolder, inout_owner.CurrentRecipeRootPath())) {
            // Local files only from the glimpse's cache folder or its own local folder.
            std::vector<fs::path> folders{recipeFolder};
            if (!source->localRoot.empty()) folders.emplace_back(source->localRoot);
            // Folders, remote flag and timeouts go in before Prepare, so they already hold when it
            // starts on the URL.
            player->SetAllowedFolders(std::move(folders));
            player->SetAllowRemote(source->remote);
            const vela::HttpLimits& limits = vela::HttpClient::Instance().Limits();
            player->SetNetworkLimits(vela::VideoNetworkLimits{limits.connectTimeoutSeconds,
                                                              static_cast<double>(limits.lowSpeedTimeSeconds)});
            player->SetUrl(source->url);
            // SetUp can run again on the same player, and removing the old handler first keeps
            // OnVideoPrepared from being called twice. The new handler must be in place before
            // Prepare, or an early completion would be missed.
            player->OnPrepareCompleted.RemoveAll(&inout_owner);
            DebugRecipeSelection* owner = &inout_owner;
            player->OnPrepareCompleted.Add(&inout_owner, [owner](vela::VideoPlayer&) { owner->OnVideoPrepared(); });
            player->Prepare();
        }
    }
    videoPlayer = player;
    videoRenderer = in_renderer;
}

void VideoHandOver::SetVideoAlpha(DebugRecipeSelection& inout_owner, float in_alpha) {
    alpha = in_alpha;
    if (videoRenderer)
        for (const auto& material : videoRenderer->Materials())
            if (material) material->SetFloat("_Lerp", in_alpha);
    if (inout_owner.cameraOverrides) inout_owner.cameraOverrides->SetVideoAlpha(in_alpha);
}

void VideoHandOver::Update(DebugRecipeSelection& inout_owner) {
    const std::int32_t a = TimingExtensions::ToMillis(inout_owner.CurrentAnimTime());
    const auto& enter = inout_owner.EnterVideoTimeSpan();
    const auto& exit = inout_owner.ExitVideoTimeSpan();
    if (inout_owner.GetVideoMode() == DebugRecipeSelection::VideoMode::None || !videoPlayer) {
        SetVideoAlpha(inout_owner, 0.0f);
        return;
    }
    // A pause during the video leaves the last alpha standing; outside the video the alpha goes to
    // 0.
    if (inout_owner.Paused()) {
        if (!isVideoPlaying) SetVideoAlpha(inout_owner, 0.0f);
        return;
    }
    if (!isVideoPlaying) {
        // Only the frame that crosses the start begins the video: with a start of 2000, a step
        // from 1994 to 2010 does, but one from 2000 to 2016 does not.
        const std::int32_t b = TimingExtensions::ToMillis(inout_owner.CurrentAnimTime() - vela::Time::DeltaTime());
        if (!(b < enter.Start && enter.Start <= a)) {
            SetVideoAlpha(inout_owner, 0.0f);
            return;
        }
        isVideoPlaying = true;
        videoLerpTimer = 0.0f;
        videoPlayer->Play();
    }
    inout_owner.SetCurrentAnimTime(TimingExtensions::ToSeconds(enter.Start));
    const float rem = static_cast<float>(videoPlayer->Length() - videoPlayer->Time());
    videoLerpTimer += vela::Time::DeltaTime();
    const float lerpTime = inout_owner.videoLerpTime;
    // Near the end the timer follows the time left, which turns the fade in into a fade out. With
    // a lerp time of 0.5, alpha is 0.2 after 0.1 s and 0.4 when 0.2 s remain.
    if (rem <= lerpTime) videoLerpTimer = rem;
    SetVideoAlpha(inout_owner, std::clamp(lerpTime > 0.0f ? videoLerpTimer / lerpTime : 1.0f, 0.0f, 1.0f));
    if (rem > 0.0f && videoPlayer->IsPlaying()) return;
    isVideoPlaying = false;
    // Rewound so that the next crossing of the enter span plays from the beginning.
    videoPlayer->SetTime(0);
    videoPlayer->Pause();
    // Carries over the part of this frame that ran past the start: with start 2000, a = 2016 and
    // an exit end of 5000, the animation goes on at 5016.
    inout_owner.SetCurrentAnimTime(TimingExtensions::ToSeconds(exit.End() + a - enter.Start));
}
