#include "viewer/AssetDecodeAhead.h"

#include <time.h>

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <map>
#include <span>
#include <mutex>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "platform/core/ParallelFor.h"
#include "platform/core/Time.h"
#include "platform/io/ImageDecoder.h"
#include "platform/io/MappedFile.h"
#include "platform/io/TextCase.h"
#include "viewer/RuntimeTextureLoader.h"

namespace kilnworks::viewer {

namespace fs = std::filesystem;
using kilnworks::recipe::datatypes::SerializedMesh;

namespace {

double ThreadCpuSeconds() {
    timespec t{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return 0;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::span<const std::uint8_t> BytesOf(const vela::MappedFile& in_file) {
    const std::string_view text = in_file.Text();
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool IsMeshFile(const fs::path& in_file) {
    return vela::EqualsIgnoringAsciiCase(in_file.extension().string(), ".rmesh");
}

// A rough figure for how long a file takes to decode, only to start the longest decodes first
// so that the last ones to end are short (a decode started last of all that runs for 150 ms
// holds the whole load for it). Per byte of file, as measured on photo-like textures and
// displaced-grid meshes: a compressed mesh record costs about 0.8x a PNG (0.65-0.85x); a JPEG,
// with far more pixels per byte, 4-8x (the more, the dearer fresh memory is), taken as 5x.
double DecodeCostOf(const fs::path& in_file, bool in_mesh) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(in_file, ec);
    if (ec) return 0;
    const std::string extension = in_file.extension().string();
    double perByte = 1.0;
    if (in_mesh)
        perByte = 0.8;
    else if (vela::EqualsIgnoringAsciiCase(extension, ".jpg") || vela::EqualsIgnoringAsciiCase(extension, ".jpeg"))
        perByte = 5.0;
    return static_cast<double>(size) * perByte;
}

// The file's bytes when it holds a PNG or JPEG within the size the texture loader accepts;
// none otherwise (the build then reads it itself and reports whatever it finds). The file is
// mapped rather than read: its pages are already in memory (it was just written or read), so
// this costs no fresh memory of the process, which a copy into a new buffer would for every
// image.
std::unique_ptr<vela::MappedFile> OpenImageFile(const fs::path& in_file) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(in_file, ec);
    if (ec || size == 0 || size > scenecomponents::RuntimeTextureLoader::MaxImageFileBytes) return nullptr;
    std::unique_ptr<vela::MappedFile> file = vela::MappedFile::Open(in_file, nullptr);
    if (!file || file->Text().size() != size) return nullptr;
    if (vela::ImageDecoder::DetectFormat(BytesOf(*file)) == vela::ImageFormat::Unknown) return nullptr;
    return file;
}

}  // namespace

struct AssetDecodeAhead::State {
    enum class Status { Queued, Running, Done };
    // The queue's order: the costliest first, files of equal cost in the order offered.
    struct QueuePlace {
        double cost = 0;
        std::int64_t sequence = 0;
        bool operator<(const QueuePlace& in_other) const {
            return cost != in_other.cost ? cost > in_other.cost : sequence < in_other.sequence;
        }
    };
    // What one decode took, counted in Stats once the load keeps the file.
    struct Figures {
        double wallStart = 0, wallEnd = 0, cpu = 0;
    };
    struct Item {
        fs::path file;
        bool mesh = false;
        std::int64_t id = 0;     // tells a dropped and offered-again file from its old decode
        bool tentative = false;  // not (yet) offered by the load itself
        Status status = Status::Queued;
        std::optional<SerializedMesh::FileRead> meshRead;
        std::optional<vela::DecodedImage> image;
        std::int64_t bytes = 0;
        std::optional<Figures> figures;  // a tentative decode's, until it is kept
        QueuePlace place;  // where it is (or was last) in the queue
    };

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::int64_t budget = 0;
    int maxWorkers = 1;
    bool cancelled = false;
    std::unordered_map<std::string, Item> items;
    std::map<QueuePlace, std::string> queue;  // keys of the files waiting for a thread
    std::int64_t nextSequence = 0;
    std::int64_t nextId = 0;
    bool tentativeEnded = false;  // tentative offers are refused from then on
    std::int64_t frontSequence = 0;  // for files put back at the front
    int activeWorkers = 0;  // jobs submitted and not yet ended
    int droppedRunning = 0;  // of them, those still decoding a tentative file that was dropped
    std::int64_t waiting = 0;
    std::int64_t reserved = 0;  // pixels being decoded now
    bool blocked = false;       // an image waits for the build to take results
    Stats stats;
    DecodeHook hook;

    bool CanStart() const { return !cancelled && !blocked && !queue.empty() && waiting < budget; }

    // Under the lock: how many more threads the queue can use now, counted as started. A
    // thread that is decoding takes the next file only when it is done, so every queued file
    // gets a thread of its own while there are threads to spare (one that finds the queue
    // empty just ends).
    int ClaimWorkerStarts() {
        if (!CanStart()) return 0;
        const int start = static_cast<int>(
            std::min<std::size_t>(queue.size(), static_cast<std::size_t>(std::max(0, maxWorkers - activeWorkers))));
        activeWorkers += start;
        return start;
    }

    // Room for an image's pixels before they are allocated, so that decodes running together
    // (huge images, from the network) stay within the budget too; a lone decode always gets
    // room. False: the file goes back to the front of the queue until the build takes results.
    enum class Reservation { Granted, HeldBack, Dropped };
    Reservation Reserve(const std::string& in_key, std::int64_t in_id, std::int64_t in_bytes) {
        std::lock_guard lock(mutex);
        if (cancelled) return Reservation::HeldBack;
        const auto it = items.find(in_key);
        // A tentative file dropped meanwhile: nobody wants its pixels.
        if (it == items.end() || it->second.id != in_id) {
            --droppedRunning;
            return Reservation::Dropped;
        }
        const std::int64_t held = waiting + reserved;
        if (in_bytes > 0 && held > 0 && held + in_bytes > budget) {
            it->second.status = Status::Queued;
            it->second.place = {std::numeric_limits<double>::infinity(), --frontSequence};
            queue.emplace(it->second.place, in_key);
            blocked = true;
            return Reservation::HeldBack;
        }
        reserved += in_bytes;
        return Reservation::Granted;
    }

    // Results nobody will take, freed by a pool thread: hundreds of megabytes of pixels are not
    // given back on the main thread. A pool that is stopping drops the job, and the results go
    // with it here.
    static void FreeOnPool(vela::WorkerPool& inout_pool, std::vector<Item> in_items) {
        if (in_items.empty()) return;
        inout_pool.Submit(inout_pool.MakeGroup(), [items = std::make_shared<std::vector<Item>>(std::move(in_items))] {
            items->clear();
        });
    }

    void Count(const Figures& in_figures) {
        ++stats.decoded;
        stats.cpuSeconds += in_figures.cpu;
        if (!stats.firstStart || in_figures.wallStart < *stats.firstStart) stats.firstStart = in_figures.wallStart;
        if (!stats.lastEnd || in_figures.wallEnd > *stats.lastEnd) stats.lastEnd = in_figures.wallEnd;
    }

    // Under the lock: a new item for an offered file, queued.
    void Add(std::string in_key, fs::path in_file, bool in_mesh, double in_cost, bool in_tentative) {
        Item item;
        item.file = std::move(in_file);
        item.mesh = in_mesh;
        item.id = ++nextId;
        item.tentative = in_tentative;
        item.place = {in_cost, nextSequence++};
        queue.emplace(item.place, in_key);
        items.emplace(std::move(in_key), std::move(item));
    }

    // Under the lock: the load offered a file itself; false when it was not known yet.
    bool Keep(const std::string& in_key) {
        const auto it = items.find(in_key);
        if (it == items.end()) return false;
        Item& item = it->second;
        if (item.tentative) {
            item.tentative = false;
            ++stats.tentativeKept;
            if (item.figures) Count(*item.figures);
            item.figures.reset();
        }
        return true;
    }

    // Under the lock: every tentative file goes; finished results are moved to out_freed.
    void DropTentative(std::vector<Item>& out_freed) {
        tentativeEnded = true;
        for (auto it = items.begin(); it != items.end();) {
            Item& item = it->second;
            if (!item.tentative) {
                ++it;
                continue;
            }
            if (item.status == Status::Queued) queue.erase(item.place);
            if (item.status == Status::Running) ++droppedRunning;
            if (item.status == Status::Done) {
                waiting -= item.bytes;
                out_freed.push_back(std::move(item));
            }
            // A running decode finds no item of its id and drops what it made.
            it = items.erase(it);
        }
        blocked = false;  // room may have come free for a held-back image
    }

    // The finished item of that file, taken out; waits while it is being decoded. A file still
    // queued is taken off the queue (none: the caller reads it itself).
    static std::optional<Item> Take(State& inout_state, const fs::path& in_file) {
        std::unique_lock lock(inout_state.mutex);
        const std::string key = KeyOf(in_file);
        inout_state.blocked = false;  // the build is taking: a held-back image may try again
        for (;;) {
            const auto it = inout_state.items.find(key);
            if (it == inout_state.items.end()) return std::nullopt;
            if (it->second.status == Status::Queued) {
                // Not started (or held back): the caller reads it now rather than wait.
                inout_state.queue.erase(it->second.place);
                inout_state.items.erase(it);
                return std::nullopt;
            }
            if (it->second.status == Status::Done) {
                std::optional<Item> item(std::move(it->second));
                inout_state.waiting -= item->bytes;
                ++inout_state.stats.taken;
                inout_state.items.erase(it);
                return item;
            }
            inout_state.changed.wait(lock);
        }
    }

    // One worker: decodes queued files while the budget allows, then ends.
    static void Work(const std::shared_ptr<State>& in_state) {
        State& s = *in_state;
        for (;;) {
            std::string key;
            fs::path file;
            bool mesh = false;
            std::int64_t id = 0;
            DecodeHook hook;
            {
                std::lock_guard lock(s.mutex);
                if (!s.CanStart()) {
                    --s.activeWorkers;
                    s.changed.notify_all();
                    return;
                }
                key = std::move(s.queue.begin()->second);
                s.queue.erase(s.queue.begin());
                Item& item = s.items[key];
                item.status = Status::Running;
                file = item.file;
                mesh = item.mesh;
                id = item.id;
                hook = s.hook;
            }
            const double wallStart = vela::Time::MonotonicSeconds();
            const double cpuStart = ThreadCpuSeconds();
            std::optional<SerializedMesh::FileRead> meshRead;
            std::optional<vela::DecodedImage> image;
            std::int64_t bytes = 0;
            std::int64_t reservation = 0;
            Reservation reserve = Reservation::Granted;
            try {
                if (hook) hook(file);
                if (mesh) {
                    meshRead = SerializedMesh::ReadMeshFile(file);
                    bytes = meshRead->DecodedBytes();
                } else if (const std::unique_ptr<vela::MappedFile> mapped = OpenImageFile(file)) {
                    const std::span<const std::uint8_t> data = BytesOf(*mapped);
                    const vela::ImageDecodeResult info = vela::ImageDecoder::ReadInfo(data);
                    const std::int64_t need =
                        info.Succeeded() ? std::int64_t{info.width} * info.height * std::int64_t{4} : 0;
                    reserve = s.Reserve(key, id, need);
                    if (reserve == Reservation::Granted) {
                        reservation = need;
                        image = vela::Texture2D::DecodeImage(data);
                        bytes = image->Bytes();
                    }
                }
            } catch (...) {
                // Out of memory, most likely: no result, and the build reads the file itself
                // (and meets the fault where it meets the asset).
                meshRead.reset();
                image.reset();
                bytes = 0;
            }
            if (reserve == Reservation::HeldBack) {
                std::lock_guard lock(s.mutex);
                --s.activeWorkers;
                s.changed.notify_all();
                return;
            }
            if (reserve == Reservation::Dropped) continue;
            const Figures figures{wallStart, vela::Time::MonotonicSeconds(), ThreadCpuSeconds() - cpuStart};
            {
                std::lock_guard lock(s.mutex);
                s.reserved -= reservation;
                const auto it = s.items.find(key);
                const bool current = it != s.items.end() && it->second.id == id;
                if (!s.cancelled && !current) --s.droppedRunning;
                // A decode cancelled with its load still counts (it ran for the load); a
                // tentative one counts once the load keeps it, and not at all when dropped.
                if (s.cancelled || (current && !it->second.tentative))
                    s.Count(figures);
                if (!s.cancelled && current && it->second.status == Status::Running) {
                    Item& item = it->second;
                    item.status = Status::Done;
                    item.meshRead = std::move(meshRead);
                    item.image = std::move(image);
                    item.bytes = bytes;
                    if (item.tentative) item.figures = figures;
                    s.waiting += bytes;
                    s.stats.peakWaitingBytes = std::max(s.stats.peakWaitingBytes, s.waiting);
                }
                s.changed.notify_all();
            }
            // A discarded result is freed here, outside the lock.
        }
    }
};

AssetDecodeAhead::AssetDecodeAhead(vela::WorkerPool& inout_pool, std::int64_t in_budgetBytes)
    : m_pool(inout_pool), m_group(inout_pool.MakeGroup()), m_state(std::make_shared<State>()) {
    m_state->budget = std::max<std::int64_t>(0, in_budgetBytes);
    m_state->maxWorkers = inout_pool.ThreadCount();
}

AssetDecodeAhead::~AssetDecodeAhead() { Cancel(); }

std::string AssetDecodeAhead::KeyOf(const fs::path& in_file) {
    std::error_code ec;
    fs::path absolute = fs::absolute(in_file, ec);
    if (ec) absolute = in_file;
    return absolute.lexically_normal().string();
}

void AssetDecodeAhead::SetDecodeHook(DecodeHook in_hook) {
    std::lock_guard lock(m_state->mutex);
    m_state->hook = std::move(in_hook);
}

std::unique_lock<std::mutex> AssetDecodeAhead::HoldQueueLock() { return std::unique_lock(m_state->mutex); }

void AssetDecodeAhead::Offer(const fs::path& in_file) {
    const bool mesh = IsMeshFile(in_file);
    std::vector<Offered> offered;
    offered.push_back({Offered::Kind::File, KeyOf(in_file), in_file, mesh, DecodeCostOf(in_file, mesh)});
    Keep(std::move(offered));
}

void AssetDecodeAhead::OfferTentative(const std::vector<fs::path>& in_files) {
    // One hand-over for all: a queue whose threads have started may be busy for the next one.
    std::vector<Offered> offered;
    for (const fs::path& file : in_files) {
        const bool mesh = IsMeshFile(file);
        offered.push_back({Offered::Kind::Tentative, KeyOf(file), file, mesh, DecodeCostOf(file, mesh)});
    }
    Keep(std::move(offered));
}

void AssetDecodeAhead::EndTentative() {
    std::vector<Offered> offered;
    offered.push_back({Offered::Kind::EndTentative, {}, {}, false, 0});
    Keep(std::move(offered));
}

void AssetDecodeAhead::HandOverKept() { FlushOffers(false); }

void AssetDecodeAhead::Keep(std::vector<Offered> in_offered) {
    if (m_cancelled || in_offered.empty()) return;
    for (Offered& offered : in_offered) m_offered.push_back(std::move(offered));
    FlushOffers(false);
}

bool AssetDecodeAhead::FlushOffers(bool in_wait) const {
    if (m_offered.empty()) return true;
    int start = 0;
    std::vector<State::Item> freed;
    {
        std::unique_lock lock(m_state->mutex, std::defer_lock);
        if (in_wait)
            lock.lock();
        else if (!lock.try_lock())
            return false;
        State& s = *m_state;
        if (!s.cancelled)
            for (Offered& offered : m_offered) {
                switch (offered.kind) {
                    case Offered::Kind::File:
                        if (!s.Keep(offered.key))
                            s.Add(std::move(offered.key), std::move(offered.file), offered.mesh, offered.cost, false);
                        break;
                    case Offered::Kind::Tentative:
                        if (s.tentativeEnded || s.items.contains(offered.key)) break;
                        s.Add(std::move(offered.key), std::move(offered.file), offered.mesh, offered.cost, true);
                        ++s.stats.tentative;
                        break;
                    case Offered::Kind::EndTentative: s.DropTentative(freed); break;
                }
            }
        m_offered.clear();
        start = s.ClaimWorkerStarts();
    }
    SubmitWorkers(start);
    State::FreeOnPool(m_pool, std::move(freed));
    return true;
}


void AssetDecodeAhead::StartWorkers() const {
    int start = 0;
    {
        std::lock_guard lock(m_state->mutex);
        start = m_state->ClaimWorkerStarts();
    }
    SubmitWorkers(start);
}

void AssetDecodeAhead::SubmitWorkers(int in_count) const {
    for (int i = 0; i < in_count; ++i) {
        std::shared_ptr<State> state = m_state;
        m_pool.Submit(m_group, [state] { State::Work(state); });
    }
}

bool AssetDecodeAhead::Settled() const {
    if (!FlushOffers(false)) return false;
    std::unique_lock lock(m_state->mutex, std::try_to_lock);
    if (!lock.owns_lock()) return false;  // a decoding thread holds it: asked again next frame
    // A decode of a dropped tentative file may still run: nothing waits for it.
    return m_state->cancelled ||
           (m_state->activeWorkers - m_state->droppedRunning == 0 && !m_state->CanStart());
}

void AssetDecodeAhead::Cancel() {
    m_cancelled = true;
    m_offered.clear();
    std::vector<State::Item> freed;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->cancelled) return;
        m_state->cancelled = true;
        m_state->tentativeEnded = true;
        m_state->droppedRunning = 0;  // a cancelled decode-ahead is settled whatever runs
        m_state->queue.clear();
        for (auto& [key, item] : m_state->items)
            if (item.status == State::Status::Done) freed.push_back(std::move(item));
        m_state->items.clear();
        m_state->waiting = 0;
        m_state->changed.notify_all();
    }
    // Queued jobs go at once; a running decode ends on its own and finds nothing to store into.
    m_pool.Cancel(m_group);
    // The results nobody took are freed by a pool thread.
    State::FreeOnPool(m_pool, std::move(freed));
}

bool AssetDecodeAhead::Cancelled() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->cancelled;
}

std::int64_t AssetDecodeAhead::WaitingBytes() const {
    FlushOffers(true);
    std::lock_guard lock(m_state->mutex);
    return m_state->waiting;
}

bool AssetDecodeAhead::HasResult(const fs::path& in_file) const {
    FlushOffers(true);
    std::lock_guard lock(m_state->mutex);
    const auto it = m_state->items.find(KeyOf(in_file));
    return it != m_state->items.end() && it->second.status == State::Status::Done;
}

int AssetDecodeAhead::PendingCount() const {
    FlushOffers(true);
    std::lock_guard lock(m_state->mutex);
    int count = 0;
    for (const auto& [key, item] : m_state->items) count += item.status != State::Status::Done ? 1 : 0;
    return count;
}

AssetDecodeAhead::Stats AssetDecodeAhead::GetStats() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->stats;
}

std::optional<SerializedMesh::FileRead> AssetDecodeAhead::TakeMesh(const fs::path& in_file) {
    const std::string key = KeyOf(in_file);
    if (auto copies = m_meshCopies.find(key); copies != m_meshCopies.end() && !copies->second.empty()) {
        SerializedMesh::FileRead read = std::move(copies->second.back());
        copies->second.pop_back();
        return read;
    }
    FlushOffers(true);
    std::optional<State::Item> item = State::Take(*m_state, in_file);
    if (!item) return std::nullopt;
    StartWorkers();  // the budget has room again
    if (!item->mesh) return std::nullopt;
    const auto takes = m_meshTakes.find(key);
    if (takes != m_meshTakes.end() && takes->second > 1 && item->meshRead && item->meshRead->record) {
        // Each later node gets a copy of the decoded record, made now on several threads (a
        // copy costs a few milliseconds where decoding the file again would cost a hundred).
        const SerializedMesh::FileRead& original = *item->meshRead;
        std::vector<SerializedMesh::FileRead> copies(static_cast<std::size_t>(takes->second - 1));
        vela::ParallelFor(nullptr, copies.size(), 1, [&](std::size_t in_begin, std::size_t in_end) {
            for (std::size_t i = in_begin; i < in_end; ++i) {
                copies[i].outcome = original.outcome;
                copies[i].record = std::make_shared<SerializedMesh>(*original.record);
                copies[i].indexCheck = original.indexCheck;
            }
        });
        m_meshCopies[key] = std::move(copies);
        m_meshTakes.erase(takes);
    }
    return std::move(item->meshRead);
}

void AssetDecodeAhead::ExpectMeshTakes(const fs::path& in_file, int in_takes) { m_meshTakes[KeyOf(in_file)] = in_takes; }

void AssetDecodeAhead::EndBuild() {
    // Copies are left over only where a node's mesh failed before its take.
    m_meshTakes.clear();
    m_meshCopies.clear();
}

std::optional<vela::DecodedImage> AssetDecodeAhead::TakeImage(const fs::path& in_file) {
    FlushOffers(true);
    std::optional<State::Item> item = State::Take(*m_state, in_file);
    if (!item) return std::nullopt;
    StartWorkers();
    if (item->mesh) return std::nullopt;
    return std::move(item->image);
}

}  // namespace kilnworks::viewer
