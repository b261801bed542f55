#pragma once
// The viewer controller: owns a shown glimpse from the host's request to its removal. It runs
// the load task (clear the old scene, download the glimpse into the cache, hand the cached
// recipe to the loader), the clear and close operations with their host callbacks, the loading
// and error panels, the frame statistics, and the playback timeline of the loaded glimpse
// (playable sequences, the current one, its time, splits at the glass-face markers of the
// longest sequence, seeking, and the combined animation-and-video timeline).
//
// Sequence indexing: CurrentSequenceIdx and longestSequenceIdx are positions in the list of
// kept (playable) sequences, and each kept sequence remembers where it stands in the
// sequencing's cached pose list. Where every left-out sequence comes after the kept ones this
// is the cached list's own index; where one comes first, the indices still name kept
// sequences only, so paging and the bounds of NumSequences agree.
#include <array>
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

namespace kilnworks::viewer {
class RecipeLoaderComponent;
}
class CameraOrbitController;
class CameraOverrides;
class ControlsUI;
class PreDownloadRecipeAssets;
class RecipeMenuItem;
class VideoPlayer;

class DebugRecipeSelection : public vela::ComponentT<DebugRecipeSelection> {
public:
    using RSequence = kilnworks::recipe::datatypes::RSequence;
    using RTimeSpan = kilnworks::recipe::datatypes::RTimeSpan;
    using EventDelegate = vela::Event<>::Handler;
    using BoolEventDelegate = vela::Event<bool>::Handler;

    enum class VideoMode : std::int32_t { None = 0, Short = 1, Full = 2 };

    struct Split {
        std::int32_t originalMs = 0;
        std::int32_t videoAdjustedMs = 0;
        std::int32_t endVideoAdjustedMs = 0;
        friend bool operator==(const Split&, const Split&) = default;
    };

    static constexpr int FrameIntervalCount = 900;
    static constexpr std::string_view NoSceneName = "~no_scene~";
    static constexpr std::string_view OutOfBoundsName = "~out_of_bounds~";
    static constexpr std::string_view NullName = "~null~";

    // Sequences whose names hold every word of one group are never playable.
    static const std::vector<std::vector<std::string_view>> PoseNamesToExclude;
    static bool IsExcludedPoseName(std::string_view in_name);

    DebugRecipeSelection() = default;
    DebugRecipeSelection(const DebugRecipeSelection& in_other);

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
    int CurrentSequenceIdx = 0;
    std::string CurrentSequenceName;

    // ---- load flow ----
    void LoadRecipeFromRootPath(const std::string& in_rootPath);
    void LoadRecipeFromCurrentRootPath();
    // Starts the load task. A load still running is stopped first (its cancel flag set); a
    // pending post-clean-up report is left to come.
    vela::TaskHandle StartCleanupAndLoad(const std::string& in_recipeRootPath);
    vela::Task CleanupAndLoadRoutine(std::string recipeRootPath);
    void LoadRecipe(const std::string& in_recipeJsonPath);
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

    const std::string& CurrentRecipeRootPath() const { return m_currentRecipeRootPath; }
    const LaunchArgs& GetLaunchArgs() const { return m_launchArgs; }
    bool IsLoadRunning() const { return m_loadTask.IsRunning(); }
    int TotalFrameCount() const { return m_totalFrameCount; }
    float LoadingProgressTarget() const { return m_loadingProgressTarget; }
    // The median of the recorded frame intervals (1 without any), and 1 / median taken to the
    // nearest integer with ties to even, as Close reports them.
    float MedianFrameInterval() const;
    int MedianFps() const;

    // ---- timeline ----
    float CurrentAnimTime() const { return m_currentAnimTime; }
    void SetCurrentAnimTime(float in_time);
    bool Paused() const { return m_paused; }
    void TogglePaused();
    int NumSequences() const { return static_cast<int>(m_poses.size()); }
    int NumSplits() const { return static_cast<int>(m_activeSplits.size()); }
    const std::vector<std::shared_ptr<RSequence>>& Poses() const { return m_poses; }
    const std::vector<Split>& ActiveSplits() const { return m_activeSplits; }
    int LongestSequenceIdx() const { return m_longestSequenceIdx; }
    const std::shared_ptr<RSequence>& ActiveSequence() const { return m_activeSequence; }
    const RTimeSpan& EnterVideoTimeSpan() const { return m_enterVideoTimeSpan; }
    const RTimeSpan& ExitVideoTimeSpan() const { return m_exitVideoTimeSpan; }
    void NextSequence();
    void PrevSequence();
    void SetCurrentSequenceIdx(int in_nextIdx);
    std::string GetCurrentSequenceName() const;
    void NextSplit();
    void PrevSplit();
    void SeekToSplit(const Split& in_split);
    // The split under the current time (searching from the end), or none; its index or -1.
    std::optional<Split> GetCurrentSplit() const;
    int GetCurrentSplitIndex() const;
    void RecalculateSplitTimings();
    void SetCurrentAnimFraction(float in_valueAlpha);
    float GetCurrentVideoSubSpanDuration() const;
    float GetCurrentSequenceDuration() const;
    float GetCurrentSequenceTotalDuration() const;
    float GetCurrentSequenceTime() const;
    float GetCurrentSequenceFraction() const;

    // ---- video (the parts the timeline needs) ----
    VideoMode GetVideoMode() const { return m_videoMode; }
    void SetVideoMode(VideoMode in_mode) { m_videoMode = in_mode; }
    const vela::Ref<VideoPlayer>& GetVideoPlayer() const { return m_videoPlayer; }
    // Takes (or adds) the player on the renderer's node and makes it the glimpse's player.
    void OnVideoMaterialAdded(const std::shared_ptr<vela::Material>& in_mat, const vela::Ref<vela::Renderer>& in_renderer);
    // Makes the player the glimpse's player (stopped), reporting its preparation to OnVideoPrepared.
    void UseVideoPlayer(const vela::Ref<VideoPlayer>& in_player);
    // The player has prepared its video: splits again, OnVideoReadyChanged(true), velaVideoLoaded.
    void OnVideoPrepared();
    void OnControlsUIVideoReadyShown();
    // A video player that has prepared, under a mode other than None.
    bool IsVideoPresent() const;
    bool IsVideoPlaying() const { return m_isVideoPlaying; }
    bool IsWaitingForVideo() const { return m_isWaitingForVideo; }
    float VideoAlpha() const { return m_videoAlpha; }

    vela::Event<> OnSplitsRecreated;
    vela::Event<> OnCurrentSplitChanged;
    vela::Event<bool> OnPauseChanged;
    vela::Event<bool> OnVideoReadyChanged;

protected:
    void OnEnable() override;
    void OnDisable() override;
    void Update() override;

private:
    void UpdateLoadingProgress();
    void RecordFrameInterval();
    void AdvanceTimeline();
    void UpdateVideoPlaybackState();
    void SetPaused(bool in_paused);
    void SetActive(const vela::Ref<vela::Node>& in_node, bool in_active);
    float LoadingFill() const;
    bool HasScene() const;
    RenderAnimation::MarkerParameters CurrentMarkerParameters() const;
    const std::vector<std::shared_ptr<RSequence>>* CachedPoses() const;
    void ResetPlaybackAfterLoad();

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

    std::vector<std::shared_ptr<RSequence>> m_poses;
    std::vector<int> m_cachedIndexOfPose;  // per kept sequence, its index in the cached list
    int m_longestSequenceIdx = -1;
    std::shared_ptr<RSequence> m_activeSequence;
    float m_currentAnimTime = 0;
    bool m_paused = false;
    std::vector<Split> m_activeSplits;
    double m_lastPrevSplitTime = -1e9;
    RTimeSpan m_enterVideoTimeSpan = RTimeSpan::Empty;
    RTimeSpan m_exitVideoTimeSpan = RTimeSpan::Empty;

    VideoMode m_videoMode = VideoMode::Full;
    vela::Ref<VideoPlayer> m_videoPlayer;
    vela::Ref<vela::Renderer> m_videoRenderer;
    bool m_isVideoPlaying = false;
    bool m_isWaitingForVideo = false;
    float m_videoAlpha = 0;
    // Where this clock's key searches ended (its own, shared with no other caller).
    kilnworks::viewer::PoseSearchContext m_poseSearches;
};
