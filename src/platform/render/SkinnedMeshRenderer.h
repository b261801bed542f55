#pragma once
// vela::SkinnedMeshRenderer: draws a mesh deformed by bone nodes. The bone array may hold
// empty slots (a bone the scene does not have); the root bone may be unset.
#include <memory>
#include <vector>

#include "platform/core/Node.h"
#include "platform/core/Ref.h"
#include "platform/render/MeshRenderer.h"

namespace vela {

class SkinnedMeshRenderer : public ComponentT<SkinnedMeshRenderer, Renderer> {
public:
    const std::shared_ptr<Mesh>& SharedMesh() const { return m_sharedMesh; }
    void SetSharedMesh(std::shared_ptr<Mesh> in_mesh) { m_sharedMesh = std::move(in_mesh); }

    Ref<Node> RootBone() const { return m_rootBone; }
    void SetRootBone(Ref<Node> in_rootBone) { m_rootBone = std::move(in_rootBone); }

    const std::vector<Ref<Node>>& Bones() const { return m_bones; }
    void SetBones(std::vector<Ref<Node>> in_bones) { m_bones = std::move(in_bones); }

private:
    std::shared_ptr<Mesh> m_sharedMesh;
    Ref<Node> m_rootBone;
    std::vector<Ref<Node>> m_bones;
};

}  // namespace vela
