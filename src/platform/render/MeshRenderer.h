#pragma once
// Renderers: what a node draws. vela::Renderer carries the settings every renderer has (shared
// materials, one slot per sub-mesh, which may be empty; the rendering layer mask; shadow
// casting). vela::MeshRenderer draws a static mesh; the skinned kind is in
// SkinnedMeshRenderer.h. Drawing itself reads these from the scene later.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/core/Component.h"
#include "platform/render/Material.h"

namespace vela {

class Mesh;

class Renderer : public Component {
public:
    using MaterialList = std::vector<std::shared_ptr<Material>>;

    const MaterialList& SharedMaterials() const { return m_sharedMaterials; }
    void SetSharedMaterials(MaterialList in_materials) {
        m_sharedMaterials = std::move(in_materials);
        m_materialsInstanced = false;
    }
    // The renderer's own copies of its materials, made on first use and put in place of the
    // shared ones (so SharedMaterials lists them from then on): a change to them reaches this
    // renderer only. Later calls return the same copies without allocating.
    const MaterialList& Materials() {
        if (!m_materialsInstanced) {
            for (auto& material : m_sharedMaterials)
                if (material) material = Material::CreateCopy(*material);
            m_materialsInstanced = true;
        }
        return m_sharedMaterials;
    }
    // The first slot, or none.
    std::shared_ptr<Material> SharedMaterial() const {
        return m_sharedMaterials.empty() ? nullptr : m_sharedMaterials.front();
    }

    std::uint32_t RenderingLayerMask() const { return m_renderingLayerMask; }
    void SetRenderingLayerMask(std::uint32_t in_mask) { m_renderingLayerMask = in_mask; }

    bool CastShadows() const { return m_castShadows; }
    void SetCastShadows(bool in_castShadows) { m_castShadows = in_castShadows; }

private:
    MaterialList m_sharedMaterials;
    bool m_materialsInstanced = false;
    std::uint32_t m_renderingLayerMask = 1;
    bool m_castShadows = true;
};

class MeshRenderer : public ComponentT<MeshRenderer, Renderer> {
public:
    const std::shared_ptr<Mesh>& SharedMesh() const { return m_sharedMesh; }
    void SetSharedMesh(std::shared_ptr<Mesh> in_mesh) { m_sharedMesh = std::move(in_mesh); }

private:
    std::shared_ptr<Mesh> m_sharedMesh;
};

}  // namespace vela
