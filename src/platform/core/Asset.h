#pragma once
// Assets (meshes, textures, materials, data assets) are shared, reference-counted engine
// objects. The engine keeps one reference to every asset made with vela::CreateAsset, so an
// asset outlives its last user until UnloadUnusedAssets() releases it, as an engine's sweep of
// unreferenced assets does. Live counts per kind let tests prove that a clean-up frees what a
// load made.
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/core/Object.h"

namespace vela {

// What a GPU backend keeps for one asset (buffers, textures). The asset owns it, so the GPU
// objects are freed when the asset dies; copies of an asset start without one.
class GpuResource {
public:
    virtual ~GpuResource() = default;
};

class Asset : public Object {
public:
    ~Asset() override;
    // The kind the live counts are kept by ("Mesh", "Texture2D", "Material", ...).
    const std::string& Kind() const { return m_kind; }

    // Number of assets of that kind that exist (alive, not yet freed).
    static int LiveCount(std::string_view in_kind);

    // The GPU backend's data for this asset (null until it first draws).
    GpuResource* Gpu() const { return m_gpu.get(); }
    void SetGpu(std::unique_ptr<GpuResource> in_gpu) const { m_gpu = std::move(in_gpu); }

protected:
    Asset(std::string in_kind, std::string in_name);
    Asset(const Asset& in_other);

private:
    std::string m_kind;
    mutable std::unique_ptr<GpuResource> m_gpu;
};

namespace detail {
void RegisterAsset(std::shared_ptr<Asset> in_asset);
// Called with every asset CreateAsset makes (after it is registered); null: none. For the
// GPU upload queue of a renderer (platform/render/GpuUploads).
using AssetCreatedHook = void (*)(const std::shared_ptr<Asset>&);
void SetAssetCreatedHook(AssetCreatedHook in_hook);
}

// Makes an asset and registers it with the engine.
template <class T, class... A>
std::shared_ptr<T> CreateAsset(A&&... in_args) {
    auto asset = std::make_shared<T>(std::forward<A>(in_args)...);
    detail::RegisterAsset(asset);
    return asset;
}

// Destroys the asset now: it reads as not alive (IsAlive false) from then on, and its memory is
// released once nothing refers to it (UnloadUnusedAssets). Null is ignored.
void DestroyImmediate(const std::shared_ptr<Asset>& in_asset);
void Destroy(const std::shared_ptr<Asset>& in_asset);

// Releases every registered asset that nothing but the engine refers to; returns how many.
// Repeats until nothing more is freed (an asset may hold the last reference to another).
int UnloadUnusedAssets();
// The same a piece at a time: releases unused assets until in_seconds have passed (at least one,
// when there is one), so that freeing a large scene can be spread over frames. Returns how many.
int UnloadUnusedAssetsFor(double in_seconds);
// Number of assets the engine currently holds.
int RegisteredAssetCount();

}  // namespace vela
