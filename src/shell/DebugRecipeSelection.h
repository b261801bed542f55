#pragma once
// The viewer controller: owns a shown glimpse from the host's request to its removal. It runs
// the load task (clear the old scene, download the glimpse into the cache, hand the cached
// recipe to the loader), the clear and close operations with their host callbacks, the loading
// and error panels, the frame statistics, and the playback timeline of the loaded glimpse
// (playable sequences, the current one, its time, splits at the glass-face markers of the
// longest sequence, seeking, and the combined animation-and-video timeline) with the video
// hand-over. It is the façade with the members the viewer's parts call: the timeline's work is
// PlaybackTimeline's (a plain object this controller is the host of) and the video's is
// VideoHandOver's.
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "animation/CompiledAnimation.h"
#include "animation/RenderAnimation.h"
#include "platform/core/Component.h"
#include "platform/core/Event.h"
#include "platform/core/Node.h"
#include "platform/core/Ref.h"
#include "platform/core/Task.h"
#include "platform/render/Material.h"
#include "platform/render/MeshRenderer.h"
#include "platform/ui/Image.h"
#include "recipe/RSequence.h"
#include "recipe/RTimeSpan.h"
#include "shell/LaunchArgs.h"
#include "shell/LoadPhases.h"
#include "shell/PlaybackTimeline.h"
#include "shell/VideoHandOver.h"

namespace kilnworks::viewer {
class AssetDecodeAhead;
class RecipeLoaderComponent;
}
class CameraOrbitController;
class CameraOverrides;
class ControlsUI;
class PreDownloadRecipeAssets;
class RecipeMenuItem;
namespace vela {
class VideoPlayer;
class WorkerPool;
}

class DebugRecipeSelection : public vela::ComponentT<DebugRecipeSelection>, private PlaybackTimeline::Host {
public:
    using RSequence = kilnworks::recipe::datatypes::RSequence;
    using RTimeSpan = kilnworks::recipe::datatypes::RTimeSpan;
    using EventDelegate = vela::Event<>::Handler;
    using BoolEventDelegate = vela::Event<bool>::Handler;

    enum class VideoMode : std::int32_t { None = 0, Short = 1, Full = 2 };

    using Split = PlaybackTimeline::Split;

    static constexpr int FrameIntervalCount = 900;
    static constexpr std::string_view NoSceneName = PlaybackTimeline::NoSceneName;
    static constexpr std::string_view OutOfBoundsName = PlaybackTimeline::OutOfBoundsName;
    static constexpr std::string_view NullName = PlaybackTimeline::NullName;

    // Sequences whose names hold every word of one group are never playable.
    static const std::vector<std::vector<std::string_view>>& PoseNamesToExclude() {
        return PlaybackTimeline::PoseNamesToExclude;
    }
    static bool IsExcludedPoseName(std::string_view in_name) { return PlaybackTimeline::IsExcludedPoseName(in_name); }

    DebugRecipeSelection();
    DebugRecipeSelection(const DebugRecipeSelection& in_other);
    ~DebugRecipeSelection() override;

    // Scene wiring.
    vela::Ref<kilnworks::viewer::RecipeLoaderComponent> loader;
    vela::Ref<vela::Node> loadingRoot;
    vela::Ref<vela::Image> loadingProgressImage;
    vela::Ref<vela::Node> errorRoot;
    vela::Ref<vela::Node> closeButtonRoot;
    vela::Ref<ControlsUI> controlsUI;
    vela::Ref<CameraOrbitController> orbitController;
    vela::Ref<vela::Node> compareRoot;
    vela::Ref<CameraOverrides> cameraOverrides;
    float videoLerpTime = 0.5f;

    bool ForceRedownloadAssets = false;

private:
    PlaybackTimeline m_timeline{*this};

public:
    int& CurrentSequenceIdx{m_timeline.CurrentSequenceIdx};
    std::string& CurrentSequenceName{m_timeline.CurrentSequenceName};

    // ---- load flow ----
    void LoadRecipeFromRootPath(const std::string& in_rootPath);
    void LoadRecipeFromCurrentRootPath();
    // Starts the load task. A load still running is stopped first (its cancel flag set); a
    // pending post-clean-up report is left to come.
    vela::TaskHandle StartCleanupAndLoad(const std::string& in_recipeRootPath);
    vela::Task CleanupAndLoadRoutine(std::string recipeRootPath);
    // False when the recipe (or its renderer data) cannot be read: the reason is logged.
    bool LoadRecipe(const std::string& in_recipeJsonPath);
    // The kept sequences of the loader's scene, the longest made current (LoadRecipe's last step).
    void RebuildPlayableSequences();
    void ClearLoadedRecipe();
    void Close();
    void ClearAssetCache();
    void SetLaunchArgs(std::string_view in_argsJson);
    bool IsLoadCancelled() const { return m_isLoadCancelled; }
    // The download's progress callback: the bar heads for current / total from where it stands.
    void OnDownloadProgress(int in_current, int in_total);
    void OnLoaderCleanupFinished(kilnworks::viewer::RecipeLoaderComponent& in_recipeLoader);
    void OnRecipeMenuItemClicked(const RecipeMenuItem& in_item);
    vela::Task PostCleanupRoutine(int in_frames);

    // ---- decoding ahead and the load's phases ----
    // The files of a load are decoded on this controller's worker pool (made at the first
    // load, one thread fewer than the CPUs the process may run on) as they reach the cache; the
    // scene build runs once those decodes are done and takes their results. The
    // "decodeAheadBytes" download setting bounds what waits; 0 turns it off.
    const std::shared_ptr<kilnworks::viewer::AssetDecodeAhead>& CurrentDecodeAhead() const { return m_decodeAhead; }
    // The pool's size for the loads to come (0: the default); takes effect at the next pool.
    void SetDecodeThreadCount(int in_threads) { m_decodeThreads = in_threads; }
    // Threads of the pool, or the count the next pool will have.
    int DecodeThreadCount() const;
    // Cancels the decodes of the current load and joins the pool's threads (shutdown; the
    // next load makes a new pool).
    void ShutDownDecoding();
    // Test hook handed to every load's decode-ahead (a slow decode made deterministic).
    void SetDecodeHookForTests(std::function<void(const std::filesystem::path&)> in_hook) {
        m_decodeHook = std::move(in_hook);
    }
    // Raised at the end of the frame in which a load ended with velaSceneLoaded or
    // velaSceneLoadingFailed (a cleared or replaced load raises nothing). "uploadMs" and
    // "firstFrameMs" are left null: only a tool that draws can fill them in.
    vela::Event<const LoadPhases&> OnLoadPhases;

    const std::string& CurrentRecipeRootPath() const { return m_currentRecipeRootPath; }
    const LaunchArgs& GetLaunchArgs() const { return m_launchArgs; }
    bool IsLoadRunning() const { return m_loadTask.IsRunning(); }
    int TotalFrameCount() const { return m_totalFrameCount; }
    float LoadingProgressTarget() const { return m_loadingProgressTarget; }
    // The median of the recorded frame intervals (1 without any), and 1 / median taken to the
    // nearest integer with ties to even, as Close reports them.
    float MedianFrameInterval() const;
    int MedianFps() const;

    // ---- timeline (PlaybackTimeline) ----
    const PlaybackTimeline& Timeline() const { return m_timeline; }
    float CurrentAnimTime() const { return m_timeline.CurrentAnimTime(); }
    void SetCurrentAnimTime(float in_time) { m_timeline.SetCurrentAnimTime(in_time); }
    bool Paused() const { return m_timeline.Paused(); }
    void TogglePaused() { m_timeline.TogglePaused(); }
    int NumSequences() const { return m_timeline.NumSequences(); }
    int NumSplits() const { return m_timeline.NumSplits(); }
    const std::vector<std::shared_ptr<RSequence>>& Poses() const { return m_timeline.Poses(); }
    const std::vector<Split>& ActiveSplits() const { return m_timeline.ActiveSplits(); }
    int LongestSequenceIdx() const { return m_timeline.LongestSequenceIdx(); }
    const std::shared_ptr<RSequence>& ActiveSequence() const { return m_timeline.ActiveSequence(); }
    const RTimeSpan& EnterVideoTimeSpan() const { return m_timeline.EnterVideoTimeSpan(); }
    const RTimeSpan& ExitVideoTimeSpan() const { return m_timeline.ExitVideoTimeSpan(); }
    void NextSequence() { m_timeline.NextSequence(); }
    void PrevSequence() { m_timeline.PrevSequence(); }
    void SetCurrentSequenceIdx(int in_nextIdx) { m_timeline.SetCurrentSequenceIdx(in_nextIdx); }
    std::string GetCurrentSequenceName() const { return m_timeline.GetCurrentSequenceName(); }
    void NextSplit() { m_timeline.NextSplit(); }
    void PrevSplit() { m_timeline.PrevSplit(); }
    void SeekToSplit(const Split& in_split) { m_timeline.SeekToSplit(in_split); }
    // The split under the current time (searching from the end), or none; its index or -1.
    std::optional<Split> GetCurrentSplit() const { return m_timeline.GetCurrentSplit(); }
    int GetCurrentSplitIndex() const { return m_timeline.GetCurrentSplitIndex(); }
    void RecalculateSplitTimings() { m_timeline.RecalculateSplitTimings(); }
    void SetCurrentAnimFraction(float in_valueAlpha) { m_timeline.SetCurrentAnimFraction(in_valueAlpha); }
    float GetCurrentVideoSubSpanDuration() const { return m_timeline.GetCurrentVideoSubSpanDuration(); }
    float GetCurrentSequenceDuration() const { return m_timeline.GetCurrentSequenceDuration(); }
    float GetCurrentSequenceTotalDuration() const { return m_timeline.GetCurrentSequenceTotalDuration(); }
    float GetCurrentSequenceTime() const { return m_timeline.GetCurrentSequenceTime(); }
    float GetCurrentSequenceFraction() const { return m_timeline.GetCurrentSequenceFraction(); }

    // ---- video (the hand-over is VideoHandOver) ----
    static std::string_view VideoModeName(VideoMode in_mode);
    VideoMode GetVideoMode() const { return m_videoMode; }
    // The debug console's switch: logs it, sets the player up again for the mode and selects
    // the current sequence again so that its spans and splits follow.
    void SetVideoMode(int in_index);
    // The mode at start-up (tools), without the set-up that a switch makes.
    void SetStartVideoMode(VideoMode in_mode) { m_videoMode = in_mode; }
    const vela::Ref<vela::VideoPlayer>& GetVideoPlayer() const { return m_video.videoPlayer; }
    // A video takes part in the playback: a player is set up and the mode is not None.
    bool HasVideo() const { return m_videoMode != VideoMode::None && m_video.videoPlayer; }
    const vela::Ref<vela::Renderer>& GetVideoRenderer() const { return m_video.videoRenderer; }
    // Takes (or adds) the player on the renderer's node, sets it up for the glimpse's video
    // asset and starts preparing it.
    void OnVideoMaterialAdded(const std::shared_ptr<vela::Material>& in_mat, const vela::Ref<vela::Renderer>& in_renderer);
    // Makes the player the glimpse's player (stopped), reporting its preparation to OnVideoPrepared
    // (tools and tests with a stand-in player).
    void UseVideoPlayer(const vela::Ref<vela::VideoPlayer>& in_player);
    // The player has prepared its video: splits again, OnVideoReadyChanged(true), velaVideoLoaded.
    void OnVideoPrepared();
    void OnControlsUIVideoReadyShown();
    // A video player that has prepared, under a mode other than None.
    bool IsVideoPresent() const;
    bool IsVideoPlaying() const { return m_video.isVideoPlaying; }
    bool IsWaitingForVideo() const { return m_video.isWaitingForVideo; }
    float VideoAlpha() const { return m_video.alpha; }
    float VideoLerpTimer() const { return m_video.videoLerpTimer; }

    vela::Event<>& OnSplitsRecreated{m_timeline.OnSplitsRecreated};
    vela::Event<>& OnCurrentSplitChanged{m_timeline.OnCurrentSplitChanged};
    vela::Event<bool>& OnPauseChanged{m_timeline.OnPauseChanged};
    vela::Event<bool> OnVideoReadyChanged;

protected:
    void OnEnable() override;
    void OnDisable() override;
    void OnDestroy() override;
    void Update() override;

private:
    void UpdateLoadingProgress();
    void RecordFrameInterval();
    void UpdateVideoPlaybackState();
    void SetPaused(bool in_paused) { m_timeline.SetPaused(in_paused); }
    void SetActive(const vela::Ref<vela::Node>& in_node, bool in_active);
    float LoadingFill() const;
    bool HasScene() const;
    void ResetPlaybackAfterLoad();
    std::shared_ptr<kilnworks::viewer::AssetDecodeAhead> MakeDecodeAhead();
    void DropDecodeAhead();
    void RecordTransferPhases(const PreDownloadRecipeAssets& in_preDownload);
    void EndLoadPhases(bool in_loaded, const kilnworks::viewer::AssetDecodeAhead* in_decoded);
    void OnFrameEnd();

    // PlaybackTimeline::Host
    PlaybackTimeline::Sequencing* TimelineSequencing() const override;
    const kilnworks::recipe::Recipe* TimelineRecipe() const override;
    RenderAnimation::MarkerParameters TimelineMarkerParameters() const override;
    void ReInitAnims(const RenderAnimation::MarkerParameters& in_parameters) override;
    void ApplyPose(const std::shared_ptr<RSequence>& in_sequence, float in_timeSeconds) override;
    bool VideoPresent() const override { return IsVideoPresent(); }
    double VideoLength() const override;
    double VideoTime() const override;
    bool VideoStretchPlaying() const override { return m_video.isVideoPlaying; }
    void StopVideoStretch() override;
    void PauseVideo(bool in_paused) override;
    double RealTime() const override;
    void OnPlayableSequencesCleared() override;

    std::string m_currentRecipeRootPath;
    bool m_isLoadCancelled = false;
    LaunchArgs m_launchArgs;
    float m_loadingProgressTarget = 0;
    float m_loadingProgressStart = 0;
    double m_startTime = 0;
    std::array<float, FrameIntervalCount> m_frameIntervalTimes{};
    int m_frameIntervalIndex = 0;
    int m_totalFrameCount = 0;
    vela::TaskHandle m_loadTask;
    std::shared_ptr<PreDownloadRecipeAssets> m_preDownload;
    std::unique_ptr<vela::WorkerPool> m_pool;
    int m_decodeThreads = 0;
    std::shared_ptr<kilnworks::viewer::AssetDecodeAhead> m_decodeAhead;
    std::function<void(const std::filesystem::path&)> m_decodeHook;
    // The running load's phases; m_phasesEnded once it has ended, until its frame ends.
    std::optional<LoadPhases> m_phases;
    bool m_phasesEnded = false;


    VideoMode m_videoMode = VideoMode::Full;
    VideoHandOver m_video;
    // Where this clock's key searches ended (its own, shared with no other caller).
    kilnworks::viewer::PoseSearchContext m_poseSearches;
};
