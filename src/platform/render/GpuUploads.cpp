#include "platform/render/GpuUploads.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include <fmt/format.h>

#include "platform/core/Asset.h"
#include "platform/core/Log.h"

namespace vela {

namespace {
std::mutex s_mutex;
GpuUploads::Queue* s_queue = nullptr;
std::atomic<double> s_budgetMs{GpuUploads::DefaultBudgetMs};
int s_loading = 0;
GpuUploads::Totals s_totals;  // main thread only

void OnAssetCreated(const std::shared_ptr<Asset>& in_asset) {
    std::lock_guard lock(s_mutex);
    if (s_queue) s_queue->Created(in_asset);
}
}  // namespace

void GpuUploads::Install(Queue* in_queue) {
    std::lock_guard lock(s_mutex);
    s_queue = in_queue;
    detail::SetAssetCreatedHook(in_queue ? &OnAssetCreated : nullptr);
}

void GpuUploads::Remove(Queue* in_queue) {
    std::lock_guard lock(s_mutex);
    if (s_queue != in_queue) return;
    s_queue = nullptr;
    detail::SetAssetCreatedHook(nullptr);
}

std::size_t GpuUploads::Pending() {
    Queue* queue;
    {
        std::lock_guard lock(s_mutex);
        queue = s_queue;
    }
    return queue ? queue->Pending() : 0;
}

bool GpuUploads::HasRenderer() {
    std::lock_guard lock(s_mutex);
    return s_queue != nullptr;
}

void GpuUploads::ReportFrame(double in_uploadMs, int in_uploads) {
    ++s_totals.frames;
    s_totals.uploads += in_uploads;
    s_totals.totalMs += in_uploadMs;
    s_totals.worstMs = std::max(s_totals.worstMs, in_uploadMs);
}
GpuUploads::Totals GpuUploads::FrameTotals() { return s_totals; }
void GpuUploads::ResetFrameTotals() { s_totals = {}; }

void GpuUploads::SetBudgetMs(double in_ms) { s_budgetMs.store(in_ms); }
double GpuUploads::BudgetMs() { return s_budgetMs.load(); }

bool GpuUploads::Loading() { return s_loading > 0; }
GpuUploads::LoadingScope::LoadingScope() { ++s_loading; }
GpuUploads::LoadingScope::~LoadingScope() { --s_loading; }

Task GpuUploads::WaitUntilUploaded(std::function<bool()> in_cancelled) {
    std::size_t pending = Pending();
    if (pending == 0) co_return;
    LoadingScope loading;
    // A renderer that stops drawing frames would hold the load forever: after this many
    // frames without progress the load goes on, and the rest uploads when it first draws.
    constexpr int kFramesWithoutProgress = 120;
    int still = 0;
    while (pending > 0 && !(in_cancelled && in_cancelled())) {
        co_await NextFrame{};
        const std::size_t now = Pending();
        still = now < pending ? 0 : still + 1;
        pending = now;
        if (still >= kFramesWithoutProgress) {
            Debug::LogWarning(fmt::format("GPU uploads made no progress in {0} frames; {1} left for their first draw",
                                          kFramesWithoutProgress, pending));
            break;
        }
    }
}

}  // namespace vela
