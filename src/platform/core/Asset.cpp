/*
 * Keeps a process-wide registry with one shared reference per registered asset, and a live count
 * per kind that constructors raise and the destructor lowers. Destroying an asset only marks it;
 * its memory goes when an unload sweep finds the registry to be its sole owner and drops that
 * reference.
 */
#include "platform/core/Asset.h"

#include <atomic>
#include <map>

#include "platform/core/Engine.h"
#include "platform/core/Time.h"
#include <vector>

namespace vela {

namespace {
std::map<std::string, int, std::less<>>& LiveCounts() {
    static std::map<std::string, int, std::less<>> s_counts;
    return s_counts;
}
std::vector<std::shared_ptr<Asset>>& Registry() {
    static std::vector<std::shared_ptr<Asset>> s_registry;
    return s_registry;
}
}  // namespace

Asset::Asset(std::string in_kind, std::string in_name) : Object(std::move(in_name)), m_kind(std::move(in_kind)) {
    ++LiveCounts()[m_kind];
}

// Counted as one more of its kind, since the copy's destructor will lower the count too.
Asset::Asset(const Asset& in_other) : Object(in_other), m_kind(in_other.m_kind) { ++LiveCounts()[m_kind]; }

Asset::~Asset() {
    auto& counts = LiveCounts();
    auto it = counts.find(m_kind);
    if (it != counts.end()) --it->second;
}

int Asset::LiveCount(std::string_view in_kind) {
    auto& counts = LiveCounts();
    auto it = counts.find(in_kind);
    return it == counts.end() ? 0 : it->second;
}

namespace detail {
namespace {
std::atomic<AssetCreatedHook> s_createdHook{nullptr};
}
void RegisterAsset(std::shared_ptr<Asset> in_asset) {
    // The hook runs before the registry takes its reference, so RegisteredAssetCount does not
    // include this asset yet.
    if (const AssetCreatedHook hook = s_createdHook.load()) hook(in_asset);
    Registry().push_back(std::move(in_asset));
}
void SetAssetCreatedHook(AssetCreatedHook in_hook) { s_createdHook.store(in_hook); }
}  // namespace detail

void DestroyImmediate(const std::shared_ptr<Asset>& in_asset) {
    if (in_asset) Engine::MarkDestroyed(*in_asset);
}

void Destroy(const std::shared_ptr<Asset>& in_asset) { DestroyImmediate(in_asset); }

int UnloadUnusedAssets() {
    int freed = 0;
    for (;;) {
        auto& reg = Registry();
        std::vector<std::shared_ptr<Asset>> unused;
        std::vector<std::shared_ptr<Asset>> kept;
        kept.reserve(reg.size());
        // A count of 1 means only the registry holds it. If a material has the last outside
        // reference to a texture, round one frees the material, round two the texture, and the
        // result is 2.
        for (auto& a : reg) (a.use_count() == 1 ? unused : kept).push_back(std::move(a));
        reg = std::move(kept);
        if (unused.empty()) return freed;
        freed += static_cast<int>(unused.size());
        unused.clear();  // destroys them; may drop the last user of another asset
    }
}

int UnloadUnusedAssetsFor(double in_seconds) {
    const double end = Time::MonotonicSeconds() + in_seconds;
    int freed = 0;
    auto& reg = Registry();
    for (std::size_t i = 0; i < reg.size();) {
        if (reg[i].use_count() != 1) {
            ++i;
            continue;
        }
        std::shared_ptr<Asset> unused = std::move(reg[i]);
        // Erasing moves the next asset into slot i, so the index stays put.
        reg.erase(reg.begin() + static_cast<std::ptrdiff_t>(i));
        unused.reset();  // may drop the last user of another asset, found on a later call
        ++freed;
        // Checked only after a release, so even a budget of 0 seconds frees one unused asset if
        // there is one.
        if (Time::MonotonicSeconds() >= end) break;
    }
    return freed;
}

int RegisteredAssetCount() { return static_cast<int>(Registry().size()); }

}  // namespace vela
