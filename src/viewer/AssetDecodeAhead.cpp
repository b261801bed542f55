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
// holds the whole load for it). Per byte of file: a compressed mesh record costs about 1.5x a
// PNG, a JPEG (far more pixels per byte) about 2.5x.
double DecodeCostOf(const fs::path& in_file, bool in_mesh) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(in_file, ec);
    if (ec) return 0;
    const std::string extension = in_file.extension().string();
    double perByte = 1.0;
    if (in_mesh)
        perByte = 1.5;
    else if (vela::EqualsIgnoringAsciiCase(extension, ".jpg") || vela::EqualsIgnoringAsciiCase(extension, ".jpeg"))
        perByte = 2.5;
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
    struct Item {
        fs::path file;
        bool mesh = false;
        Status status = Status::Queued;
        std::optional<SerializedMesh::FileRead> meshRead;
        std::optional<vela::DecodedImage> image;
        std::int64_t bytes = 0;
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
    std::int64_t frontSequence = 0;  // for files put back at the front
    int activeWorkers = 0;  // jobs submitted and not yet ended
    std::int64_t waiting = 0;
    std::int64_t reserved = 0;  // pixels being decoded now
    bool blocked = false;       // an image waits for the build to take results
    Stats stats;
    DecodeHook hook;

    bool CanStart() const { return !cancelled && !blocked && !queue.empty() && waiting < budget; }

    // Under the lock: how many more threads the queue can use now, counted as started.
    int ClaimWorkerStarts() {
        if (!CanStart()) return 0;
        const int wanted = static_cast<int>(std::min<std::size_t>(queue.size(), static_cast<std::size_t>(maxWorkers)));
        const int start = std::max(0, wanted - activeWorkers);
        activeWorkers += start;
        return start;
    }

    // Room for an image's pixels before they are allocated, so that decodes running together
    // (huge images, from the network) stay within the budget too; a lone decode always gets
    // room. False: the file goes back to the front of the queue until the build takes results.
    bool Reserve(const std::string& in_key, std::int64_t in_bytes) {
        std::lock_guard lock(mutex);
        if (cancelled) return false;
        const std::int64_t held = waiting + reserved;
        if (in_bytes > 0 && held > 0 && held + in_bytes > budget) {
            const auto it = items.find(in_key);
            if (it != items.end()) {
                it->second.status = Status::Queued;
                it->second.place = {std::numeric_limits<double>::infinity(), --frontSequence};
                queue.emplace(it->second.place, in_key);
            }
            blocked = true;
            return false;
        }
        reserved += in_bytes;
        return true;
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
                hook = s.hook;
            }
            const double wallStart = vela::Time::MonotonicSeconds();
            const double cpuStart = ThreadCpuSeconds();
            std::optional<SerializedMesh::FileRead> meshRead;
            std::optional<vela::DecodedImage> image;
            std::int64_t bytes = 0;
            std::int64_t reservation = 0;
            bool heldBack = false;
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
                    if (s.Reserve(key, need)) {
                        reservation = need;
                        image = vela::Texture2D::DecodeImage(data);
                        bytes = image->Bytes();
                    } else {
                        heldBack = true;
                    }
                }
            } catch (...) {
                // Out of memory, most likely: no result, and the build reads the file itself
                // (and meets the fault where it meets the asset).
                meshRead.reset();
                image.reset();
                bytes = 0;
            }
            if (heldBack) {
                std::lock_guard lock(s.mutex);
                --s.activeWorkers;
                s.changed.notify_all();
                return;
            }
            const double cpu = ThreadCpuSeconds() - cpuStart;
            const double wallEnd = vela::Time::MonotonicSeconds();
            {
                std::lock_guard lock(s.mutex);
                s.reserved -= reservation;
                ++s.stats.decoded;
                s.stats.cpuSeconds += cpu;
                if (!s.stats.firstStart || wallStart < *s.stats.firstStart) s.stats.firstStart = wallStart;
                if (!s.stats.lastEnd || wallEnd > *s.stats.lastEnd) s.stats.lastEnd = wallEnd;
                const auto it = s.items.find(key);
                if (!s.cancelled && it != s.items.end() && it->second.status == Status::Running) {
                    Item& item = it->second;
                    item.status = Status::Done;
                    item.meshRead = std::move(meshRead);
                    item.image = std::move(image);
                    item.bytes = bytes;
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
    if (m_cancelled) return;
    const bool mesh = IsMeshFile(in_file);
    m_offered.push_back({KeyOf(in_file), in_file, mesh, DecodeCostOf(in_file, mesh)});
    FlushOffers(false);
}

bool AssetDecodeAhead::FlushOffers(bool in_wait) const {
    if (m_offered.empty()) return true;
    int start = 0;
    {
        std::unique_lock lock(m_state->mutex, std::defer_lock);
        if (in_wait)
            lock.lock();
        else if (!lock.try_lock())
            return false;
        if (!m_state->cancelled)
            for (Offered& offered : m_offered) {
                if (m_state->items.contains(offered.key)) continue;
                State::Item item;
                item.file = std::move(offered.file);
                item.mesh = offered.mesh;
                item.place = {offered.cost, m_state->nextSequence++};
                m_state->queue.emplace(item.place, offered.key);
                m_state->items.emplace(std::move(offered.key), std::move(item));
            }
        m_offered.clear();
        start = m_state->ClaimWorkerStarts();
    }
    SubmitWorkers(start);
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
    return m_state->cancelled || (m_state->activeWorkers == 0 && !m_state->CanStart());
}

void AssetDecodeAhead::Cancel() {
    m_cancelled = true;
    m_offered.clear();
    std::vector<State::Item> freed;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->cancelled) return;
        m_state->cancelled = true;
        m_state->queue.clear();
        for (auto& [key, item] : m_state->items)
            if (item.status == State::Status::Done) freed.push_back(std::move(item));
        m_state->items.clear();
        m_state->waiting = 0;
        m_state->changed.notify_all();
    }
    // Queued jobs go at once; a running decode ends on its own and finds nothing to store into.
    m_pool.Cancel(m_group);
    // The results nobody took are freed by a pool thread. A pool that is stopping drops the
    // job, and its results go with it here.
    if (!freed.empty())
        m_pool.Submit(m_pool.MakeGroup(), [freed = std::make_shared<std::vector<State::Item>>(std::move(freed))] {
            freed->clear();
        });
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
    FlushOffers(true);
    std::optional<State::Item> item = State::Take(*m_state, in_file);
    if (!item) return std::nullopt;
    StartWorkers();  // the budget has room again
    if (!item->mesh) return std::nullopt;
    return std::move(item->meshRead);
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
