#pragma once
// GPU uploads spread over frames. A renderer that makes the GPU copies of new meshes and
// textures a few per frame, within a time budget, installs its queue here while it exists.
// While a load waits on the queue (LoadingScope), each frame uploads what the active scene
// draws until the budget is spent (at least one item, so a load always moves on) and draws
// only what is uploaded; the load counts as done when nothing is pending. Without a
// renderer nothing is ever pending, and waiting takes no frame at all.
#include <cstddef>
#include <functional>
#include <memory>

#include "platform/core/Task.h"

namespace vela {

class Asset;

class GpuUploads {
public:
    // What a renderer installs.
    class Queue {
    public:
        virtual ~Queue() = default;
        // A new asset (any thread): kept weakly until it is uploaded or gone.
        virtual void Created(const std::shared_ptr<Asset>& in_asset) = 0;
        // Assets the active scene draws whose GPU copies are not made (or stale).
        virtual std::size_t Pending() = 0;
    };

    // One queue at a time: installing another replaces it; removing a queue that is not the
    // installed one does nothing.
    static void Install(Queue* in_queue);
    static void Remove(Queue* in_queue);

    static std::size_t Pending();
    // True while a renderer's queue is installed.
    static bool HasRenderer();

    // Main-thread upload time of the frames drawn (or uploaded) since the last reset, as the
    // renderer reports it: for a load's phase figures.
    struct Totals {
        int frames = 0;
        int uploads = 0;
        double totalMs = 0;
        double worstMs = 0;
    };
    static void ReportFrame(double in_uploadMs, int in_uploads);
    static Totals FrameTotals();
    static void ResetFrameTotals();

    // Main-thread time a frame may spend on uploads while a load waits (milliseconds).
    static constexpr double DefaultBudgetMs = 8.0;
    static void SetBudgetMs(double in_ms);
    static double BudgetMs();

    // True while a load waits for its uploads.
    static bool Loading();
    class LoadingScope {
    public:
        LoadingScope();
        ~LoadingScope();
        LoadingScope(const LoadingScope&) = delete;
        LoadingScope& operator=(const LoadingScope&) = delete;
    };

    // Waits frame by frame until nothing is pending or in_cancelled() says so; returns at
    // once (in the same frame) when nothing is pending. A stopped task ends the wait.
    static Task WaitUntilUploaded(std::function<bool()> in_cancelled = {});
};

}  // namespace vela
