#pragma once
// Decodes one load's mesh and image files on the viewer's worker pool as soon as each is in the
// cache, while the other downloads still run, so that the scene build finds the work done and
// only makes the engine objects.
//
// What is decoded: a file whose name ends in ".rmesh" (any case) is read as a serialized mesh
// into a plain record (SerializedMesh::ReadMeshFile); any other file whose bytes are PNG or
// JPEG is decoded into RGBA8 pixels (vela::Texture2D::DecodeImage). Nothing else is read.
// Workers never log and never make engine objects: a failure is stored with its result, and
// the build replays it (the same log line or exception) where it meets that asset, exactly as a
// build without decode-ahead would.
//
// Order: queued files are decoded the costliest first (a rough figure from the file's size and
// kind), so that the decodes still running after the last file arrives are short ones.
//
// Memory: decoded results waiting for the build count against a budget. A decode starts only
// while the bytes waiting are below it, and an image's pixels are reserved in it before they
// are allocated (a decode alone always gets its room); past it, decoding waits until the build
// takes results. Meshes are not reserved ahead (their size shows only as they are read), so
// they may pass it by what the threads are reading at that moment.
//
// The main thread never waits for the decoding threads while a load runs: an offer that finds
// the queue's lock taken is kept and handed over on a later call (Offer, Settled), and a
// Settled that finds it taken answers "not yet". A decoding thread may hold that lock for
// long when it loses its CPU there, or when a page fault stalls it.
//
// Tentative files: a load may offer the files its cached recipe named before the fresh recipe
// is read (OfferTentative), so that decoding starts a round trip earlier. Once the fresh plan
// has offered its cached files (Offer keeps the tentative decode of a file it offers again),
// EndTentative drops every tentative file the plan did not offer: queued ones at once, running
// ones when they end, results freed on the pool. A tentative decode counts against the budget
// like any other; the figures (Stats) count only the decodes the load keeps.
//
// The build side (main thread): TakeMesh / TakeImage hand a result over once and forget it; a
// decode still running is waited for; a file still queued is taken off the queue and left to
// the caller, who reads it itself. A cancelled decode-ahead drops its queued files at once,
// discards what running decodes produce, and frees every result it held (on the pool: hundreds
// of megabytes of pixels are not given back on the main thread).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/core/WorkerPool.h"
#include "platform/render/Texture.h"
#include "recipe/SerializedMesh.h"

namespace kilnworks::viewer {

class AssetDecodeAhead {
public:
    // Figures of the decodes that ran, for the load's phase line.
    struct Stats {
        int decoded = 0;                      // files decoded (whatever the outcome)
        int taken = 0;                        // results the build took
        std::optional<double> firstStart;     // vela::Time::MonotonicSeconds of the first decode's start
        std::optional<double> lastEnd;        // ... and of the last decode's end
        double cpuSeconds = 0;                // the decoding threads' CPU time, summed
        std::int64_t peakWaitingBytes = 0;    // the most decoded bytes that waited at once
        int tentative = 0;                    // files offered tentatively
        int tentativeKept = 0;                // of them, offered again before EndTentative
    };

    AssetDecodeAhead(vela::WorkerPool& inout_pool, std::int64_t in_budgetBytes);
    ~AssetDecodeAhead();
    AssetDecodeAhead(const AssetDecodeAhead&) = delete;
    AssetDecodeAhead& operator=(const AssetDecodeAhead&) = delete;

    // A file of the load is now in the cache (main thread). A file offered before, or offered
    // after a cancel, is ignored.
    void Offer(const std::filesystem::path& in_file);
    // Files the load will probably offer (main thread): decoded like files offered, dropped by
    // EndTentative unless offered meanwhile. Ignored once EndTentative has been called.
    void OfferTentative(const std::vector<std::filesystem::path>& in_files);
    // Hands over to the queue the offers kept because its lock was taken (main thread, never
    // waits); the load calls it every frame, so that no offer waits for the next one.
    void HandOverKept();
    // The load has offered every file it has in the cache so far (main thread): the tentative
    // files it did not offer are dropped.
    void EndTentative();
    // Nothing is queued or running any more: every offered file is decoded, or decoding waits
    // for the budget (nothing running), or the decode-ahead is cancelled. The decode of a
    // tentative file dropped while it ran does not count.
    bool Settled() const;
    void Cancel();
    bool Cancelled() const;

    std::optional<kilnworks::recipe::datatypes::SerializedMesh::FileRead> TakeMesh(const std::filesystem::path& in_file);
    // The build is about to take that mesh file in_takes times (nodes sharing one mesh asset,
    // each with its own mesh). The first take then makes the copies for the later ones, on
    // several threads at once, so that no later take decodes the file again on the main thread.
    // Main thread; the copies not taken are freed by EndBuild.
    void ExpectMeshTakes(const std::filesystem::path& in_file, int in_takes);
    void EndBuild();
    std::optional<vela::DecodedImage> TakeImage(const std::filesystem::path& in_file);

    // Whether that file's decode has finished and its result waits to be taken.
    bool HasResult(const std::filesystem::path& in_file) const;
    // Decoded bytes waiting for the build; files offered and not yet decoded.
    std::int64_t WaitingBytes() const;
    int PendingCount() const;
    Stats GetStats() const;

    // Test hook, called on the worker before each decode with the file (a slow decode made
    // deterministic). Set before the first Offer.
    using DecodeHook = std::function<void(const std::filesystem::path&)>;
    void SetDecodeHook(DecodeHook in_hook);
    // Test hook: the queue's lock, held as a decoding thread holds it, while the result lives.
    std::unique_lock<std::mutex> HoldQueueLock();

    // The key files are known by: absolute and normalised.
    static std::string KeyOf(const std::filesystem::path& in_file);

private:
    struct State;
    struct Offered {
        enum class Kind { File, Tentative, EndTentative };
        Kind kind = Kind::File;
        std::string key;
        std::filesystem::path file;
        bool mesh = false;
        double cost = 0;
    };
    void Keep(std::vector<Offered> in_offered);
    // Hands the kept offers to the queue; without in_wait only if its lock is free at once.
    // False: some are still kept.
    bool FlushOffers(bool in_wait) const;
    void StartWorkers() const;
    void SubmitWorkers(int in_count) const;

    vela::WorkerPool& m_pool;
    std::shared_ptr<vela::WorkerPool::Group> m_group;
    std::shared_ptr<State> m_state;
    // Offers not yet in the queue (the offering thread's only).
    mutable std::vector<Offered> m_offered;
    bool m_cancelled = false;
    // The build's side (main thread): takes expected per mesh file, and the copies made for
    // the later takes of a file taken already.
    std::unordered_map<std::string, int> m_meshTakes;
    std::unordered_map<std::string, std::vector<kilnworks::recipe::datatypes::SerializedMesh::FileRead>> m_meshCopies;
};

}  // namespace kilnworks::viewer
