/*
 * Builds a four-vertex quad mesh and hands it to the caller's callback.
 */
#include "viewer/QuadCreator.h"

namespace kilnworks::recipe::scenerendering {

void QuadCreator::Create(float in_width, float in_height,
                         const std::function<void(std::shared_ptr<vela::Mesh>)>& in_sceneNode) {
    auto mesh = vela::CreateAsset<vela::Mesh>("Quad");
    // Vertex order is origin, +X, +Y, far corner; the normals and UVs follow it.
    mesh->SetVertices({{0, 0, 0}, {in_width, 0, 0}, {0, in_height, 0}, {in_width, in_height, 0}});
    // Clockwise seen from -Z, the side the quad faces.
    mesh->SetTriangles({0, 2, 1, 2, 3, 1});
    mesh->SetNormals({{0, 0, -1}, {0, 0, -1}, {0, 0, -1}, {0, 0, -1}});
    mesh->SetUv({{0, 0}, {1, 0}, {0, 1}, {1, 1}});
    // With no callback the mesh is simply dropped.
    if (in_sceneNode) in_sceneNode(std::move(mesh));
}

}  // namespace kilnworks::recipe::scenerendering
