#include "shell/DebugRecipeSelection.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <fmt/format.h>

#include "animation/GlimpseAnimationSequencing.h"
#include "animation/RecipeAnimator.h"
#include "common/MathExtensions.h"
#include "common/TimingExtensions.h"
#include "platform/core/Application.h"
#include "platform/core/Asset.h"
#include "platform/core/Log.h"
#include "platform/core/Screen.h"
#include "platform/core/Time.h"
#include "platform/io/TextCase.h"
#include "platform/ui/Input.h"
#include "recipe/Recipe.h"
#include "recipe/RecipeAnimation.h"
#include "shell/CameraOrbitController.h"
#include "shell/ControlsUI.h"
#include "shell/HostCallbacks.h"
#include "shell/PreDownloadRecipeAssets.h"
#include "shell/RecipeMenuItem.h"
#include "shell/VideoPlayer.h"
#include "viewer/RecipeLoaderComponent.h"
#include "viewer/RecipeSceneController.h"

using kilnworks::common::extensions::MathExtensions;
using kilnworks::common::extensions::TimingExtensions;
using kilnworks::viewer::RecipeLoaderComponent;

namespace {

std::string Lower(std::string_view in_text) { return vela::ToLowerAscii(in_text); }

}  // namespace

const std::vector<std::vector<std::string_view>> DebugRecipeSelection::PoseNamesToExclude{
    {"Complete", "Video"}, {"Enter", "Video"}, {"Exit", "Video"}, {"Hold", "Video"}};

bool DebugRecipeSelection::IsExcludedPoseName(std::string_view in_name) {
    const std::string name = Lower(in_name);
    for (const auto& group : PoseNamesToExclude) {
        bool all = true;
        for (std::string_view word : group)
            if (name.find(Lower(word)) == std::string::npos) {
                all = false;
                break;
            }
        if (all) return true;
    }
    return false;
}

// A copy takes the wiring and settings; the running state starts fresh.
DebugRecipeSelection::DebugRecipeSelection(const DebugRecipeSelection& in_other)
    : vela::ComponentT<DebugRecipeSelection>(in_other),
      loader(in_other.loader),
      loadingRoot(in_other.loadingRoot),
      loadingProgressImage(in_other.loadingProgressImage),
      errorRoot(in_other.errorRoot),
      closeButtonRoot(in_other.closeButtonRoot),
      controlsUI(in_other.controlsUI),
      orbitController(in_other.orbitController),
      compareRoot(in_other.compareRoot),
      cameraOverrides(in_other.cameraOverrides),
      videoLerpTime(in_other.videoLerpTime),
      ForceRedownloadAssets(in_other.ForceRedownloadAssets),
      m_videoMode(in_other.m_videoMode) {}

// ---------------------------------------------------------------- start-up and wiring

void DebugRecipeSelection::OnEnable() {
    vela::Application::Instance().SetTargetFrameRate(60);
    const vela::Resolution current = vela::Screen::CurrentResolution();
    vela::Screen::SetResolution(current.width / 2, current.height / 2, true);
    HostCallbacks::velaEngineReady();
    RecipeMenuItem::OnClicked().Add(this, [this](const RecipeMenuItem& in_item) { OnRecipeMenuItemClicked(in_item); });
    if (loader)
        loader->OnCleanupComplete.Add(this, [this](RecipeLoaderComponent& in_loader) { OnLoaderCleanupFinished(in_loader); });
    if (controlsUI) controlsUI->OnVideoReadyShown.Add(this, [this] { OnControlsUIVideoReadyShown(); });
}

void DebugRecipeSelection::OnDisable() {
    RecipeMenuItem::OnClicked().Remove(this);
    if (loader) {
        loader->OnCleanupComplete.Remove(this);
        loader->OnVideoMaterialAdded.RemoveAll(this);
    }
    if (controlsUI) controlsUI->OnVideoReadyShown.Remove(this);
}

void DebugRecipeSelection::SetActive(const vela::Ref<vela::Node>& in_node, bool in_active) {
    if (in_node) in_node->SetActive(in_active);
}

bool DebugRecipeSelection::HasScene() const { return loader && loader->SceneController; }

// ---------------------------------------------------------------- load flow

void DebugRecipeSelection::LoadRecipeFromRootPath(const std::string& in_rootPath) { StartCleanupAndLoad(in_rootPath); }

void DebugRecipeSelection::LoadRecipeFromCurrentRootPath() { StartCleanupAndLoad(m_currentRecipeRootPath); }

void DebugRecipeSelection::OnRecipeMenuItemClicked(const RecipeMenuItem& in_item) { StartCleanupAndLoad(in_item.Value); }

vela::TaskHandle DebugRecipeSelection::StartCleanupAndLoad(const std::string& in_recipeRootPath) {
    // Two loads side by side would download into one cache folder and both report; the
    // newer request wins.
    if (m_loadTask.IsRunning()) {
        m_isLoadCancelled = true;
        StopTask(m_loadTask);
    }
    m_loadTask = StartTask(CleanupAndLoadRoutine(in_recipeRootPath));
    return m_loadTask;
}

vela::Task DebugRecipeSelection::CleanupAndLoadRoutine(std::string recipeRootPath) {
    if (loader) loader->Cleanup(false);
    co_await vela::NextFrame{};

    const std::optional<std::string> cacheId = PreDownloadRecipeAssets::CacheIdOf(recipeRootPath);
    m_isLoadCancelled = false;
    m_currentRecipeRootPath = recipeRootPath;
    SetActive(loadingRoot, true);
    if (controlsUI) controlsUI->node().SetActive(false);
    SetActive(errorRoot, false);
    SetActive(closeButtonRoot, true);
    if (orbitController) orbitController->Clear();
    if (loadingProgressImage) loadingProgressImage->SetFillAmount(0);
    m_loadingProgressStart = 0;
    m_loadingProgressTarget = 0;

    auto preDownload = std::make_shared<PreDownloadRecipeAssets>();
    m_preDownload = preDownload;
    if (cacheId) {
        auto progress = [this](int in_current, int in_total) { OnDownloadProgress(in_current, in_total); };
        co_await preDownload->FromFolder(recipeRootPath, *cacheId, ForceRedownloadAssets, m_launchArgs, progress,
                                         [this] { return IsLoadCancelled(); });
    } else {
        // Without a last path segment there is no cache folder to download into.
        vela::Debug::LogErrorFormat("The root path has no last segment to name its cache folder: {0}", recipeRootPath);
    }

    m_loadingProgressTarget = 1.0f;
    for (;;) {
        const float fill = LoadingFill();
        co_await vela::NextFrame{};
        if (!(fill < 1.0f)) break;
    }

    if (!preDownload->Success() || m_isLoadCancelled) {
        vela::Debug::LogError("Failed to pre-download assets required for recipe; aborting load. " + recipeRootPath);
        if (!m_isLoadCancelled) SetActive(errorRoot, true);
        HostCallbacks::velaSceneLoadingFailed();
    } else {
        LoadRecipe(preDownload->CachedRecipePath().value_or(""));
        if (controlsUI) controlsUI->node().SetActive(true);
        HostCallbacks::velaSceneLoaded();
    }
    ResetPlaybackAfterLoad();
    SetActive(loadingRoot, false);
}

void DebugRecipeSelection::ResetPlaybackAfterLoad() {
    m_frameIntervalIndex = 0;
    m_totalFrameCount = 0;
    m_frameIntervalTimes.fill(0.0f);
    m_startTime = vela::Time::RealtimeSinceStartup();
    SetPaused(true);
    SetCurrentAnimTime(0);
    m_isVideoPlaying = false;
    m_isWaitingForVideo = true;
    // The compare renders of the debug console set up here come with the console.
    if (compareRoot && compareRoot->ActiveInHierarchy()) SetPaused(true);
}

void DebugRecipeSelection::LoadRecipe(const std::string& in_recipeJsonPath) {
    if (!loader) return;
    loader->OnVideoMaterialAdded.RemoveAll(this);
    loader->OnVideoMaterialAdded.Add(
        this, [this](std::shared_ptr<vela::Material> in_mat, vela::Ref<vela::Renderer> in_renderer) {
            OnVideoMaterialAdded(in_mat, in_renderer);
        });
    try {
        loader->PerformLoad(std::filesystem::path(in_recipeJsonPath), "");
    } catch (const std::exception& e) {
        // The load callback follows the download alone; a recipe that does not build leaves
        // an empty timeline.
        vela::Debug::LogErrorFormat("Failed to load recipe {0}: {1}", in_recipeJsonPath, e.what());
    }
    RebuildPlayableSequences();
}

void DebugRecipeSelection::ClearLoadedRecipe() {
    StopAllTasks();
    m_isLoadCancelled = true;
    if (loader) loader->Cleanup(true);
    if (controlsUI) controlsUI->node().SetActive(false);
    SetActive(errorRoot, false);
    SetActive(closeButtonRoot, false);
    SetActive(loadingRoot, false);
}

void DebugRecipeSelection::OnLoaderCleanupFinished(RecipeLoaderComponent&) {
    vela::UnloadUnusedAssets();
    vela::GarbageCollect();
    // A clear stops a pending report before it cleans up, so clears in quick succession
    // yield one report.
    StartTask(PostCleanupRoutine(10));
}

vela::Task DebugRecipeSelection::PostCleanupRoutine(int in_frames) {
    while (in_frames > 0) {
        co_await vela::NextFrame{};
        --in_frames;
    }
    HostCallbacks::velaSceneReset();
}

void DebugRecipeSelection::ClearAssetCache() {
    PreDownloadRecipeAssets preDownload;
    preDownload.ClearAssetCacheIfNeeded();
}

void DebugRecipeSelection::SetLaunchArgs(std::string_view in_argsJson) {
    if (in_argsJson.empty()) {
        vela::Debug::Log("No launch args given; using default values");
        m_launchArgs = LaunchArgs{};
        return;
    }
    try {
        LaunchArgs args = LaunchArgs::FromJson(in_argsJson);
        m_launchArgs = args;
        vela::Debug::Log("Using launch args:\n" + m_launchArgs.ToJson());
    } catch (const std::exception& e) {
        vela::Debug::LogError(std::string("Failed to deserialize argsJson; using default values\n") + e.what());
        m_launchArgs = LaunchArgs{};
    }
}

void DebugRecipeSelection::OnDownloadProgress(int in_current, int in_total) {
    m_loadingProgressStart = LoadingFill();
    m_loadingProgressTarget = in_total > 0 ? static_cast<float>(in_current) / static_cast<float>(in_total) : 1.0f;
}

float DebugRecipeSelection::LoadingFill() const {
    // Without a bar the load does not wait for one.
    return loadingProgressImage ? loadingProgressImage->FillAmount() : 1.0f;
}

void DebugRecipeSelection::UpdateLoadingProgress() {
    if (!loadingProgressImage) return;
    const float fill = loadingProgressImage->FillAmount();
    const float step = vela::Time::DeltaTime() * std::fabs(m_loadingProgressTarget - m_loadingProgressStart) * 3.0f;
    if (std::fabs(fill - m_loadingProgressTarget) <= step)
        loadingProgressImage->SetFillAmount(m_loadingProgressTarget);
    else
        loadingProgressImage->SetFillAmount(fill < m_loadingProgressTarget ? fill + step : fill - step);
}

void DebugRecipeSelection::RecordFrameInterval() {
    ++m_totalFrameCount;
    m_frameIntervalTimes[static_cast<std::size_t>(m_frameIntervalIndex)] = vela::Time::DeltaTime();
    m_frameIntervalIndex = (m_frameIntervalIndex + 1) % FrameIntervalCount;
}

float DebugRecipeSelection::MedianFrameInterval() const {
    const int count = std::min(FrameIntervalCount, m_totalFrameCount);
    if (count <= 0) return 1.0f;
    std::array<float, FrameIntervalCount> sorted = m_frameIntervalTimes;
    std::sort(sorted.begin(), sorted.begin() + count);
    const auto n = static_cast<std::size_t>(count);
    if (n % 2 == 1) return sorted[n / 2];
    return (sorted[n / 2 - 1] + sorted[n / 2]) / 2.0f;
}

int DebugRecipeSelection::MedianFps() const {
    // std::nearbyint rounds halves to even in the default rounding mode.
    return static_cast<int>(std::nearbyint(1.0f / MedianFrameInterval()));
}

void DebugRecipeSelection::Close() {
    vela::Debug::Log("Close");
    const auto length = static_cast<long long>(std::floor(vela::Time::RealtimeSinceStartup() - m_startTime));
    const int fps = MedianFps();
    vela::Debug::Log(fmt::format("Session ended: Length: {}s Median FPS: {}", length, fps));
    HostCallbacks::velaSceneClosed(std::to_string(fps), std::to_string(length));
}

void DebugRecipeSelection::Update() {
    UpdateLoadingProgress();
    if (!HasScene() || m_poses.empty()) return;
    RecordFrameInterval();
    AdvanceTimeline();
    if (vela::Input::GetKeyDown(vela::KeyCode::RightArrow))
        NextSequence();
    else if (vela::Input::GetKeyDown(vela::KeyCode::LeftArrow))
        PrevSequence();
    UpdateVideoPlaybackState();
}

// ---------------------------------------------------------------- timeline

void DebugRecipeSelection::SetCurrentAnimTime(float in_time) {
    m_currentAnimTime = in_time;
    if (m_activeSequence && loader && loader->SceneController)
        kilnworks::viewer::RecipeAnimator::ApplySequence(m_activeSequence, in_time, loader->SceneController,
                                                         &m_poseSearches);
}

void DebugRecipeSelection::SetPaused(bool in_paused) {
    m_paused = in_paused;
    OnPauseChanged.Invoke(in_paused);
}

void DebugRecipeSelection::TogglePaused() {
    SetPaused(!m_paused);
    if (m_videoPlayer && m_isVideoPlaying) {
        if (m_paused)
            m_videoPlayer->Pause();
        else
            m_videoPlayer->Play();
    }
}

const std::vector<std::shared_ptr<DebugRecipeSelection::RSequence>>* DebugRecipeSelection::CachedPoses() const {
    if (!loader || !loader->SceneController) return nullptr;
    const auto& sequencing = loader->SceneController->Sequencing();
    return sequencing ? &sequencing->CachedPoses() : nullptr;
}

void DebugRecipeSelection::RebuildPlayableSequences() {
    m_poses.clear();
    m_cachedIndexOfPose.clear();
    // A glimpse without a kept sequence of any length must not keep the previous one's.
    m_longestSequenceIdx = -1;
    if (orbitController) orbitController->Clear();
    if (const auto* cached = CachedPoses()) {
        std::int32_t longest = 0;
        for (std::size_t i = 0; i < cached->size(); ++i) {
            const auto& sequence = (*cached)[i];
            if (!sequence || IsExcludedPoseName(sequence->Name.value_or(""))) continue;
            m_poses.push_back(sequence);
            m_cachedIndexOfPose.push_back(static_cast<int>(i));
            if (sequence->DurationMs > longest) {
                longest = sequence->DurationMs;
                m_longestSequenceIdx = static_cast<int>(m_poses.size()) - 1;
            }
        }
    }
    SetCurrentSequenceIdx(std::max(m_longestSequenceIdx, 0));
}

RenderAnimation::MarkerParameters DebugRecipeSelection::CurrentMarkerParameters() const {
    RenderAnimation::MarkerParameters parameters;
    parameters.resolutionX = vela::Screen::Width();
    parameters.resolutionY = vela::Screen::Height();
    parameters.playEmbeddedVideo = m_videoMode != VideoMode::None;
    return parameters;
}

void DebugRecipeSelection::SetCurrentSequenceIdx(int in_nextIdx) {
    CurrentSequenceIdx = in_nextIdx;
    SetCurrentAnimTime(0);
    if (!loader || !loader->SceneController || !loader->SceneController->Sequencing()) return;
    const auto& sequencing = loader->SceneController->Sequencing();
    const RenderAnimation::MarkerParameters parameters = CurrentMarkerParameters();
    loader->SceneController->ReInitAnims(parameters);
    const auto found = sequencing->GetAnimatedPose(GetCurrentSequenceName());
    m_activeSequence = found.second;
    if (found.first) {
        const std::string name = m_activeSequence && m_activeSequence->Name ? *m_activeSequence->Name
                                                                            : GetCurrentSequenceName();
        m_enterVideoTimeSpan = found.first->GetEnterVideoTimeSpanSequenceRelative(name, parameters);
        m_exitVideoTimeSpan = found.first->GetExitVideoTimeSpanSequenceRelative(name, parameters);
    } else {
        m_enterVideoTimeSpan = RTimeSpan::Empty;
        m_exitVideoTimeSpan = RTimeSpan::Empty;
    }
    RecalculateSplitTimings();
}

std::string DebugRecipeSelection::GetCurrentSequenceName() const {
    if (!HasScene() || m_poses.empty()) return std::string(NoSceneName);
    if (CurrentSequenceIdx < 0 || CurrentSequenceIdx >= NumSequences()) return std::string(OutOfBoundsName);
    const auto* cached = CachedPoses();
    const int at = m_cachedIndexOfPose[static_cast<std::size_t>(CurrentSequenceIdx)];
    if (!cached || at < 0 || at >= static_cast<int>(cached->size()) || !(*cached)[static_cast<std::size_t>(at)])
        return std::string(NullName);
    return (*cached)[static_cast<std::size_t>(at)]->Name.value_or(std::string(NullName));
}

void DebugRecipeSelection::NextSequence() {
    const int next = CurrentSequenceIdx + 1;
    SetCurrentSequenceIdx(next < NumSequences() ? next : 0);
}

void DebugRecipeSelection::PrevSequence() {
    const int prev = CurrentSequenceIdx - 1;
    SetCurrentSequenceIdx(prev < 0 ? NumSequences() - 1 : prev);
}

bool DebugRecipeSelection::IsVideoPresent() const {
    return m_videoMode != VideoMode::None && m_videoPlayer && m_videoPlayer->IsPrepared();
}

float DebugRecipeSelection::GetCurrentVideoSubSpanDuration() const {
    return TimingExtensions::ToSeconds(m_exitVideoTimeSpan.End() - m_enterVideoTimeSpan.Start);
}

float DebugRecipeSelection::GetCurrentSequenceDuration() const {
    if (!m_activeSequence) return 0.0f;
    return m_activeSequence->DurationSeconds() - GetCurrentVideoSubSpanDuration();
}

float DebugRecipeSelection::GetCurrentSequenceTotalDuration() const {
    float total = GetCurrentSequenceDuration();
    if (IsVideoPresent()) total += static_cast<float>(m_videoPlayer->Length());
    return total;
}

void DebugRecipeSelection::RecalculateSplitTimings() {
    m_activeSplits.clear();
    const auto* cached = CachedPoses();
    if (m_longestSequenceIdx >= 0 && cached && m_longestSequenceIdx < NumSequences()) {
        const int at = m_cachedIndexOfPose[static_cast<std::size_t>(m_longestSequenceIdx)];
        const std::shared_ptr<RSequence> longest =
            at >= 0 && at < static_cast<int>(cached->size()) ? (*cached)[static_cast<std::size_t>(at)] : nullptr;
        const auto& recipe = loader->SceneController->Recipe();
        const auto animation = longest && recipe ? recipe->GetAnimation(longest->GetAnimationName()) : nullptr;
        if (animation && animation->markers) {
            const std::int32_t startSub = longest->GetStartSubSpanTime();
            const std::int32_t endSub = longest->GetEndSubSpanTime();
            const bool video = IsVideoPresent();
            for (const auto& marker : *animation->markers) {
                if (!marker || !marker->Value) continue;
                const std::string_view value = *marker->Value;
                if (!value.starts_with("Glass_SetFace_") && !value.starts_with("Glass_TransitionToFace_")) continue;
                if (marker->TimeMs < startSub || marker->TimeMs > endSub) continue;
                const std::int32_t rel = longest->GetRelativeTime(marker->TimeMs);
                std::int32_t offset = 0;
                // The enter span is relative to the sequence, so the marker is compared there
                // too (an animation time would shift by the pose's start).
                if (rel >= m_enterVideoTimeSpan.Start && video) {
                    const float videoMs = static_cast<float>(m_videoPlayer->Length()) * 1000.0f;
                    offset = static_cast<std::int32_t>(std::nearbyint(videoMs)) -
                             TimingExtensions::ToMillis(TimingExtensions::ToSeconds(m_exitVideoTimeSpan.End() -
                                                                                    m_enterVideoTimeSpan.Start));
                }
                if (!m_activeSplits.empty()) m_activeSplits.back().endVideoAdjustedMs = rel + offset;
                m_activeSplits.push_back(Split{rel, rel + offset, 0});
            }
            const std::int32_t totalMs = TimingExtensions::ToMillis(GetCurrentSequenceTotalDuration());
            if (!m_activeSplits.empty()) m_activeSplits.back().endVideoAdjustedMs = totalMs;
            for (const Split& split : m_activeSplits)
                vela::Debug::LogFormat("Split at: {0} -> {1} / {2}", split.videoAdjustedMs, split.endVideoAdjustedMs,
                                       totalMs);
        }
    }
    OnSplitsRecreated.Invoke();
}

int DebugRecipeSelection::GetCurrentSplitIndex() const {
    const std::int32_t ms = TimingExtensions::ToMillis(m_currentAnimTime);
    for (int i = NumSplits() - 1; i >= 0; --i)
        if (m_activeSplits[static_cast<std::size_t>(i)].originalMs <= ms) return i;
    return -1;
}

std::optional<DebugRecipeSelection::Split> DebugRecipeSelection::GetCurrentSplit() const {
    const int i = GetCurrentSplitIndex();
    if (i < 0) return std::nullopt;
    return m_activeSplits[static_cast<std::size_t>(i)];
}

void DebugRecipeSelection::AdvanceTimeline() {
    const int before = GetCurrentSplitIndex();
    if (m_activeSequence) {
        if (!m_paused) {
            const float duration = m_activeSequence->DurationSeconds();
            const float t = duration > 0.0f ? MathExtensions::Wrap(m_currentAnimTime, 0.0f, duration) : 0.0f;
            SetCurrentAnimTime(t + vela::Time::DeltaTime());
        }
        CurrentSequenceName = m_activeSequence->Name.value_or("");
    }
    if (GetCurrentSplitIndex() != before) OnCurrentSplitChanged.Invoke();
}

void DebugRecipeSelection::SeekToSplit(const Split& in_split) {
    SetCurrentAnimTime(TimingExtensions::ToSeconds(in_split.originalMs));
    m_isVideoPlaying = false;
    if (m_videoPlayer) {
        m_videoPlayer->SetTime(0);
        m_videoPlayer->Pause();
    }
    OnCurrentSplitChanged.Invoke();
}

void DebugRecipeSelection::NextSplit() {
    const int i = GetCurrentSplitIndex();
    if (i < 0) return;
    SeekToSplit(m_activeSplits[static_cast<std::size_t>((i + 1) % NumSplits())]);
}

void DebugRecipeSelection::PrevSplit() {
    const int i = GetCurrentSplitIndex();
    if (i < 0) return;
    const double now = vela::Time::RealtimeSinceStartup();
    const bool quickSecondTap = now - m_lastPrevSplitTime < 0.7;
    m_lastPrevSplitTime = now;
    const int target = quickSecondTap ? (i - 1 + NumSplits()) % NumSplits() : i;
    SeekToSplit(m_activeSplits[static_cast<std::size_t>(target)]);
}

void DebugRecipeSelection::SetCurrentAnimFraction(float in_valueAlpha) {
    const float duration = GetCurrentSequenceDuration();
    SetCurrentAnimTime(duration == 0.0f ? 0.0f : duration * in_valueAlpha);
}

float DebugRecipeSelection::GetCurrentSequenceTime() const {
    const float t = m_currentAnimTime;
    if (!IsVideoPresent()) return t;
    if (m_isVideoPlaying) return t + static_cast<float>(m_videoPlayer->Time());
    if (TimingExtensions::ToMillis(t) <= m_enterVideoTimeSpan.End()) return t;
    return t + (static_cast<float>(m_videoPlayer->Length()) - GetCurrentVideoSubSpanDuration());
}

float DebugRecipeSelection::GetCurrentSequenceFraction() const {
    const int k = GetCurrentSplitIndex();
    if (GetCurrentSequenceTotalDuration() == 0.0f || k < 0) return 0.0f;
    const Split& split = m_activeSplits[static_cast<std::size_t>(k)];
    const float n = static_cast<float>(NumSplits());
    const float a = TimingExtensions::ToSeconds(split.videoAdjustedMs);
    const float b = TimingExtensions::ToSeconds(split.endVideoAdjustedMs - split.videoAdjustedMs);
    // A split of no length has no position inside it.
    const float within = b > 0.0f ? (GetCurrentSequenceTime() - a) / b / n : 0.0f;
    return MathExtensions::Wrap(static_cast<float>(k) / n + within, 0.0f, 1.0f);
}

// ---------------------------------------------------------------- video

void DebugRecipeSelection::OnVideoMaterialAdded(const std::shared_ptr<vela::Material>&,
                                                const vela::Ref<vela::Renderer>& in_renderer) {
    if (!in_renderer) return;
    vela::Ref<VideoPlayer> player = in_renderer->GetComponent<VideoPlayer>();
    if (!player) player = in_renderer->node().AddComponent<VideoPlayer>();
    OnVideoReadyChanged.Invoke(false);
    UseVideoPlayer(player);
    m_videoRenderer = in_renderer;
}

void DebugRecipeSelection::UseVideoPlayer(const vela::Ref<VideoPlayer>& in_player) {
    if (in_player) {
        in_player->Stop();
        in_player->OnPrepareCompleted.RemoveAll(this);
        in_player->OnPrepareCompleted.Add(this, [this] { OnVideoPrepared(); });
    }
    m_videoPlayer = in_player;
}

void DebugRecipeSelection::OnVideoPrepared() {
    RecalculateSplitTimings();
    OnVideoReadyChanged.Invoke(true);
    HostCallbacks::velaVideoLoaded();
}

void DebugRecipeSelection::OnControlsUIVideoReadyShown() {
    if (m_paused && m_isWaitingForVideo) {
        m_paused = false;
        OnPauseChanged.Invoke(false);
    }
    m_isWaitingForVideo = false;
}

void DebugRecipeSelection::UpdateVideoPlaybackState() {
    // The video's stretch of the timeline plays with the video playback; until a player
    // plays, the video stays hidden.
    if (m_videoMode == VideoMode::None || !m_videoPlayer || !m_isVideoPlaying) m_videoAlpha = 0.0f;
}
