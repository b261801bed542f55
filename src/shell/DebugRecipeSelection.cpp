#include "shell/DebugRecipeSelection.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <fmt/format.h>

#include "animation/GlimpseAnimationSequencing.h"
#include "animation/RecipeAnimator.h"
#include "common/TimingExtensions.h"
#include "platform/core/Application.h"
#include "platform/core/Asset.h"
#include "platform/core/Log.h"
#include "platform/core/Screen.h"
#include "platform/core/Time.h"
#include "platform/core/WorkerPool.h"
#include "platform/media/VideoPlayer.h"
#include "platform/render/GpuUploads.h"
#include "platform/ui/Input.h"
#include "recipe/Recipe.h"
#include "shell/CameraOrbitController.h"
#include "shell/ControlsUI.h"
#include "shell/HostCallbacks.h"
#include "shell/PreDownloadRecipeAssets.h"
#include "shell/RecipeMenuItem.h"
#include "viewer/AssetDecodeAhead.h"
#include "viewer/RecipeLoaderComponent.h"
#include "viewer/RecipeSceneController.h"

using kilnworks::common::extensions::TimingExtensions;
using kilnworks::viewer::AssetDecodeAhead;
using kilnworks::viewer::RecipeLoaderComponent;

DebugRecipeSelection::DebugRecipeSelection() = default;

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
      m_decodeThreads(in_other.m_decodeThreads),
      m_videoMode(in_other.m_videoMode) {}

DebugRecipeSelection::~DebugRecipeSelection() { ShutDownDecoding(); }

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
    vela::Application::Instance().OnFrameEnd.Add(this, [this] { OnFrameEnd(); });
}

void DebugRecipeSelection::OnDisable() {
    RecipeMenuItem::OnClicked().Remove(this);
    if (loader) {
        loader->OnCleanupComplete.Remove(this);
        loader->OnVideoMaterialAdded.RemoveAll(this);
    }
    if (controlsUI) controlsUI->OnVideoReadyShown.Remove(this);
    vela::Application::Instance().OnFrameEnd.Remove(this);
}

void DebugRecipeSelection::OnDestroy() { ShutDownDecoding(); }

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
    DropDecodeAhead();
    m_loadTask = StartTask(CleanupAndLoadRoutine(in_recipeRootPath));
    return m_loadTask;
}

vela::Task DebugRecipeSelection::CleanupAndLoadRoutine(std::string recipeRootPath) {
    m_phases.emplace();
    m_phases->startSeconds = vela::Time::MonotonicSeconds();
    m_phasesEnded = false;
    if (loader) loader->Cleanup(false);
    const std::optional<std::string> cacheId = PreDownloadRecipeAssets::CacheIdOf(recipeRootPath);
    auto preDownload = std::make_shared<PreDownloadRecipeAssets>();
    // Each file is decoded on the pool as soon as it is in the cache, while the rest downloads.
    const std::shared_ptr<AssetDecodeAhead> decodeAhead = MakeDecodeAhead();
    // A glimpse seen before most likely names the same files again: those its cached recipe
    // names start decoding now, a recipe round trip before the fresh recipe confirms them.
    if (decodeAhead && cacheId && !ForceRedownloadAssets)
        decodeAhead->OfferTentative(preDownload->CachedAssetsOfCachedRecipe(recipeRootPath, *cacheId, m_launchArgs));
    co_await vela::NextFrame{};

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

    m_preDownload = preDownload;
    if (decodeAhead) {
        const std::weak_ptr<AssetDecodeAhead> weak = decodeAhead;
        preDownload->SetAssetCachedCallback([weak](const std::filesystem::path& in_file) {
            if (const std::shared_ptr<AssetDecodeAhead> d = weak.lock()) d->Offer(in_file);
        });
        // What the fresh plan does not have from the cache is not decoded on the old one's word.
        preDownload->SetPlannedCallback([weak] {
            if (const std::shared_ptr<AssetDecodeAhead> d = weak.lock()) d->EndTentative();
        });
    }
    if (cacheId) {
        auto progress = [this](int in_current, int in_total) { OnDownloadProgress(in_current, in_total); };
        co_await preDownload->FromFolder(recipeRootPath, *cacheId, ForceRedownloadAssets, m_launchArgs, progress,
                                         [this] { return IsLoadCancelled(); });
    } else {
        // Without a last path segment there is no cache folder to download into.
        vela::Debug::LogErrorFormat("The root path has no last segment to name its cache folder: {0}", recipeRootPath);
    }
    RecordTransferPhases(*preDownload);

    m_loadingProgressTarget = 1.0f;
    for (;;) {
        const float fill = LoadingFill();
        co_await vela::NextFrame{};
        if (!(fill < 1.0f)) break;
    }

    const bool downloaded = preDownload->Success() && !m_isLoadCancelled;
    // The scene build stays one synchronous step: it starts once the decodes it takes are done
    // (or held back by the budget), so that no frame carries them. Frames keep coming meanwhile.
    if (downloaded && decodeAhead) co_await vela::WaitUntil([&] { return decodeAhead->Settled(); });

    if (!downloaded) {
        vela::Debug::LogError("Failed to pre-download assets required for recipe; aborting load. " + recipeRootPath);
        if (!m_isLoadCancelled) SetActive(errorRoot, true);
        HostCallbacks::velaSceneLoadingFailed();
        EndLoadPhases(false, decodeAhead.get());
    } else {
        const double buildStart = vela::Time::MonotonicSeconds();
        const bool read = LoadRecipe(preDownload->CachedRecipePath().value_or(""));
        if (m_phases) m_phases->buildMs = (vela::Time::MonotonicSeconds() - buildStart) * 1000.0;
        if (!read) {
            // A downloaded recipe that cannot be read is a failed load, not an empty one.
            SetActive(errorRoot, true);
            HostCallbacks::velaSceneLoadingFailed();
            EndLoadPhases(false, decodeAhead.get());
        } else {
            // The new scene's GPU uploads, a few per frame, before it counts as loaded.
            co_await vela::GpuUploads::WaitUntilUploaded([this] { return IsLoadCancelled(); });
            if (controlsUI) controlsUI->node().SetActive(true);
            HostCallbacks::velaSceneLoaded();
            EndLoadPhases(true, decodeAhead.get());
        }
    }
    // What the build did not take (files it never asked for) goes now.
    if (m_decodeAhead == decodeAhead) DropDecodeAhead();
    ResetPlaybackAfterLoad();
    SetActive(loadingRoot, false);
}

int DebugRecipeSelection::DecodeThreadCount() const {
    if (m_pool) return m_pool->ThreadCount();
    return m_decodeThreads > 0 ? m_decodeThreads : vela::WorkerPool::DefaultThreadCount();
}

std::shared_ptr<AssetDecodeAhead> DebugRecipeSelection::MakeDecodeAhead() {
    DropDecodeAhead();
    const std::int64_t budget = PreDownloadRecipeAssets::DecodeAheadBytes();
    if (budget <= 0) return nullptr;
    if (!m_pool) m_pool = std::make_unique<vela::WorkerPool>(DecodeThreadCount());
    m_decodeAhead = std::make_shared<AssetDecodeAhead>(*m_pool, budget);
    if (m_decodeHook) m_decodeAhead->SetDecodeHook(m_decodeHook);
    if (m_phases) m_phases->decodeThreads = m_pool->ThreadCount();
    return m_decodeAhead;
}

void DebugRecipeSelection::DropDecodeAhead() {
    if (!m_decodeAhead) return;
    m_decodeAhead->Cancel();
    m_decodeAhead.reset();
}

void DebugRecipeSelection::ShutDownDecoding() {
    DropDecodeAhead();
    m_pool.reset();  // joins its threads
}

void DebugRecipeSelection::RecordTransferPhases(const PreDownloadRecipeAssets& in_preDownload) {
    if (!m_phases) return;
    const PreDownloadRecipeAssets::TransferStats& stats = in_preDownload.Stats();
    auto since = [&](const std::optional<double>& in_at) -> std::optional<double> {
        if (!in_at) return std::nullopt;
        return (*in_at - m_phases->startSeconds) * 1000.0;
    };
    m_phases->recipeMs = since(stats.recipeReadAt);
    m_phases->downloadMs = since(stats.assetsCachedAt);
    m_phases->bytes = stats.bytes;
    m_phases->assets = stats.assets;
    m_phases->cacheHits = stats.cacheHits;
}

void DebugRecipeSelection::EndLoadPhases(bool in_loaded, const AssetDecodeAhead* in_decoded) {
    if (!m_phases) return;
    m_phases->loaded = in_loaded;
    if (in_decoded) {
        const AssetDecodeAhead::Stats stats = in_decoded->GetStats();
        if (stats.firstStart && stats.lastEnd) m_phases->decodeMs = (*stats.lastEnd - *stats.firstStart) * 1000.0;
        m_phases->decodeCpuMs = stats.cpuSeconds * 1000.0;
    }
    // Reported when this frame has ended, so that the frame that built the scene counts too.
    m_phasesEnded = true;
}

void DebugRecipeSelection::OnFrameEnd() {
    if (!m_phases) return;
    m_phases->worstFrameMs = std::max(m_phases->worstFrameMs, vela::Application::Instance().LastFrameSeconds() * 1000.0);
    if (!m_phasesEnded) return;
    const LoadPhases phases = *m_phases;
    m_phases.reset();
    m_phasesEnded = false;
    OnLoadPhases.Invoke(phases);
}

void DebugRecipeSelection::ResetPlaybackAfterLoad() {
    m_frameIntervalIndex = 0;
    m_totalFrameCount = 0;
    m_frameIntervalTimes.fill(0.0f);
    m_startTime = vela::Time::RealtimeSinceStartup();
    SetPaused(true);
    SetCurrentAnimTime(0);
    m_video.isVideoPlaying = false;
    m_video.isWaitingForVideo = true;
    // The compare renders of the debug console set up here come with the console.
    if (compareRoot && compareRoot->ActiveInHierarchy()) SetPaused(true);
}

bool DebugRecipeSelection::LoadRecipe(const std::string& in_recipeJsonPath) {
    if (!loader) return false;
    loader->OnVideoMaterialAdded.RemoveAll(this);
    loader->OnVideoMaterialAdded.Add(
        this, [this](std::shared_ptr<vela::Material> in_mat, vela::Ref<vela::Renderer> in_renderer) {
            OnVideoMaterialAdded(in_mat, in_renderer);
        });
    bool read = true;
    // The build takes the files decoded ahead for this load.
    loader->SetDecodeAhead(m_decodeAhead.get());
    try {
        loader->PerformLoad(std::filesystem::path(in_recipeJsonPath), "");
        loader->SetDecodeAhead(nullptr);
    } catch (const std::exception& e) {
        loader->SetDecodeAhead(nullptr);
        // A recipe that builds nothing leaves an empty timeline; one that cannot be read fails.
        vela::Debug::LogErrorFormat("Failed to load recipe {0}: {1}", in_recipeJsonPath, e.what());
        read = false;
    }
    RebuildPlayableSequences();
    return read;
}

void DebugRecipeSelection::ClearLoadedRecipe() {
    StopAllTasks();
    m_isLoadCancelled = true;
    // The load's decodes stop with it: queued ones are dropped, results freed.
    DropDecodeAhead();
    m_phases.reset();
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
    // Files being deleted are not decoded any more; the build meets the cache as it is.
    DropDecodeAhead();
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
    // While a load runs, what the previous scene left (hundreds of megabytes of meshes and
    // pixels) is freed a few milliseconds a frame, rather than all at once in the build's frame.
    if (m_loadTask.IsRunning()) vela::UnloadUnusedAssetsFor(0.004);
    // Files offered while the decoding threads held their queue go to it now, not with the
    // next offer (which may be the last file's, or none).
    if (m_decodeAhead) m_decodeAhead->HandOverKept();
    UpdateLoadingProgress();
    if (!HasScene() || m_timeline.Poses().empty()) return;
    RecordFrameInterval();
    m_timeline.Advance(vela::Time::DeltaTime());
    if (vela::Input::GetKeyDown(vela::KeyCode::RightArrow))
        NextSequence();
    else if (vela::Input::GetKeyDown(vela::KeyCode::LeftArrow))
        PrevSequence();
    UpdateVideoPlaybackState();
}

// ---------------------------------------------------------------- timeline

void DebugRecipeSelection::RebuildPlayableSequences() { m_timeline.RebuildPlayableSequences(); }

PlaybackTimeline::Sequencing* DebugRecipeSelection::TimelineSequencing() const {
    if (!loader || !loader->SceneController) return nullptr;
    return loader->SceneController->Sequencing().get();
}

const kilnworks::recipe::Recipe* DebugRecipeSelection::TimelineRecipe() const {
    if (!loader || !loader->SceneController) return nullptr;
    return loader->SceneController->Recipe().get();
}

RenderAnimation::MarkerParameters DebugRecipeSelection::TimelineMarkerParameters() const {
    RenderAnimation::MarkerParameters parameters;
    parameters.resolutionX = vela::Screen::Width();
    parameters.resolutionY = vela::Screen::Height();
    parameters.playEmbeddedVideo = m_videoMode != VideoMode::None;
    return parameters;
}

void DebugRecipeSelection::ReInitAnims(const RenderAnimation::MarkerParameters& in_parameters) {
    if (loader && loader->SceneController) loader->SceneController->ReInitAnims(in_parameters);
}

void DebugRecipeSelection::ApplyPose(const std::shared_ptr<RSequence>& in_sequence, float in_timeSeconds) {
    if (loader && loader->SceneController)
        kilnworks::viewer::RecipeAnimator::ApplySequence(in_sequence, in_timeSeconds, loader->SceneController,
                                                         &m_poseSearches);
}

double DebugRecipeSelection::VideoLength() const { return m_video.videoPlayer ? m_video.videoPlayer->Length() : 0.0; }

double DebugRecipeSelection::VideoTime() const { return m_video.videoPlayer ? m_video.videoPlayer->Time() : 0.0; }

void DebugRecipeSelection::StopVideoStretch() {
    m_video.isVideoPlaying = false;
    if (m_video.videoPlayer) {
        m_video.videoPlayer->SetTime(0);
        m_video.videoPlayer->Pause();
    }
}

void DebugRecipeSelection::PauseVideo(bool in_paused) {
    if (!m_video.videoPlayer) return;
    if (in_paused)
        m_video.videoPlayer->Pause();
    else
        m_video.videoPlayer->Play();
}

double DebugRecipeSelection::RealTime() const { return vela::Time::RealtimeSinceStartup(); }

void DebugRecipeSelection::OnPlayableSequencesCleared() {
    if (orbitController) orbitController->Clear();
}

bool DebugRecipeSelection::IsVideoPresent() const {
    return m_videoMode != VideoMode::None && m_video.videoPlayer && m_video.videoPlayer->IsPrepared();
}

// ---------------------------------------------------------------- video

std::string_view DebugRecipeSelection::VideoModeName(VideoMode in_mode) {
    switch (in_mode) {
        case VideoMode::None: return "None";
        case VideoMode::Short: return "Short";
        case VideoMode::Full: return "Full";
    }
    return "None";
}

void DebugRecipeSelection::SetVideoMode(int in_index) {
    // An index outside the enumeration keeps its number, as an integer cast would.
    m_videoMode = static_cast<VideoMode>(in_index);
    const bool named = in_index >= 0 && in_index <= 2;
    vela::Debug::LogFormat("Set video mode: {0}", named ? std::string(VideoModeName(m_videoMode)) : std::to_string(in_index));
    OnVideoMaterialAdded(nullptr, m_video.videoRenderer);
    SetCurrentSequenceIdx(CurrentSequenceIdx);
}

void DebugRecipeSelection::OnVideoMaterialAdded(const std::shared_ptr<vela::Material>&,
                                                const vela::Ref<vela::Renderer>& in_renderer) {
    m_video.SetUp(*this, in_renderer);
}

void DebugRecipeSelection::UseVideoPlayer(const vela::Ref<vela::VideoPlayer>& in_player) {
    if (in_player) {
        in_player->Stop();
        in_player->OnPrepareCompleted.RemoveAll(this);
        in_player->OnPrepareCompleted.Add(this, [this](vela::VideoPlayer&) { OnVideoPrepared(); });
    }
    m_video.videoPlayer = in_player;
}

void DebugRecipeSelection::OnVideoPrepared() {
    RecalculateSplitTimings();
    OnVideoReadyChanged.Invoke(true);
    HostCallbacks::velaVideoLoaded();
}

void DebugRecipeSelection::OnControlsUIVideoReadyShown() {
    if (m_timeline.Paused() && m_video.isWaitingForVideo) m_timeline.SetPaused(false);
    m_video.isWaitingForVideo = false;
}

void DebugRecipeSelection::UpdateVideoPlaybackState() { m_video.Update(*this); }
