// The engine mesh the serialized meshes become, and the renderer callbacks that attach it.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/core/Log.h"
#include "platform/core/Node.h"
#include "platform/core/Scene.h"
#include "platform/render/Mesh.h"
#include "platform/render/MeshRenderer.h"
#include "platform/render/SkinnedMeshRenderer.h"
#include "recipe/SerializedMesh.h"

using kilnworks::recipe::datatypes::SerializedMesh;

namespace {

// The last corner lies at z -6 so that the box has depth: x 0 to 2, y 0 to 4 and z -6 to 0 give
// the centre (1, 2, -3) and the half size (1, 2, 3).
std::vector<vela::Vector3> Square() { return {{0, 0, 0}, {2, 0, 0}, {0, 4, 0}, {2, 4, -6}}; }

}  // namespace

TEST(SerializedMeshEngineMeshTest, TrianglesMakeOneRangeUntilSubMeshesAreSet) {
    vela::Mesh mesh("m");
    EXPECT_EQ(mesh.SubMeshCount(), 0);
    mesh.SetVertices(Square());
    mesh.SetTriangles({0, 2, 1, 2, 3, 1});
    ASSERT_EQ(mesh.SubMeshCount(), 1);
    const vela::SubMeshDescriptor whole = mesh.GetSubMesh(0);
    EXPECT_EQ(whole.indexCount, 6);
    EXPECT_EQ(whole.vertexCount, 4);
    EXPECT_EQ(mesh.Bounds(), (vela::Bounds{{1, 2, -3}, {1, 2, 3}}));

    mesh.SetSubMeshCount(2);
    mesh.SetSubMesh(0, vela::SubMeshDescriptor(0, 3));
    mesh.SetSubMesh(1, vela::SubMeshDescriptor(3, 3));
    // Default updates recompute bounds and the vertex range from the indices.
    const vela::SubMeshDescriptor second = mesh.GetSubMesh(1);
    // The second range holds the indices 2, 3, 1, so its lowest vertex is 1 and its count is 3 - 1
    // + 1 = 3.
    EXPECT_EQ(second.firstVertex, 1);
    EXPECT_EQ(second.vertexCount, 3);
    EXPECT_EQ(second.bounds, (vela::Bounds{{1, 2, -3}, {1, 2, 3}}));
    // Without recalculation the given values stay.
    vela::SubMeshDescriptor given(0, 3);
    // No range over four vertices can cover 77, so the number survives only if nothing is
    // recalculated.
    given.vertexCount = 77;
    mesh.SetSubMesh(0, given, vela::MeshUpdateFlags::DontRecalculateBounds);
    EXPECT_EQ(mesh.GetSubMesh(0).vertexCount, 77);

    // Setting triangles again goes back to one range.
    mesh.SetTriangles({0, 1, 2});
    EXPECT_EQ(mesh.SubMeshCount(), 1);
    EXPECT_EQ(mesh.IndexCount(), 3);
}

// Indices checked ahead (off the main thread) give the mesh exactly what the checking setters
// give it, and refuse what they refuse.
TEST(SerializedMeshEngineMeshTest, IndicesCheckedAheadGiveTheMeshTheSettersGive) {
    // subMeshValid has one flag for each range. It stays empty when the triangles are invalid,
    // because the loop leaves such a case before it compares ranges.
    struct Case {
        const char* name;
        std::vector<vela::Vector3> vertices;
        std::vector<std::int32_t> triangles;
        std::vector<vela::SubMeshDescriptor> subMeshes;
        bool trianglesValid;
        std::vector<bool> subMeshValid;
    };
    // Indices 0, 1, 2 plus the base 1 reach the vertices 1 to 3, which fits.
    vela::SubMeshDescriptor based(3, 3);
    based.baseVertex = 1;
    // Here the first three indices 0, 2, 1 plus the base 2 reach vertex 4, one past the end.
    vela::SubMeshDescriptor pastTheEnd(0, 3);
    pastTheEnd.baseVertex = 2;
    vela::SubMeshDescriptor lines(0, 4, vela::MeshTopology::Lines);
    lines.bounds = {{9, 9, 9}, {1, 1, 1}};  // replaced by the measured box
    // In "refused ranges" the first would end at index 4 + 3 = 7 of 6, the second starts below
    // zero and the third has the base vertex too high; the last takes exactly all six and passes.
    const Case cases[] = {
        {"one range", Square(), {0, 2, 1, 2, 3, 1}, {}, true, {}},
        {"no vertices", {}, {}, {}, true, {}},
        {"two ranges", Square(), {0, 2, 1, 2, 3, 1}, {vela::SubMeshDescriptor(0, 3), vela::SubMeshDescriptor(3, 3)}, true,
         {true, true}},
        {"base vertex", Square(), {0, 1, 2, 0, 1, 2}, {based, lines}, true, {true, true}},
        {"refused ranges", Square(), {0, 2, 1, 2, 3, 1},
         {vela::SubMeshDescriptor(4, 3), vela::SubMeshDescriptor(-1, 2), pastTheEnd, vela::SubMeshDescriptor(0, 6)}, true,
         {false, false, false, true}},
        {"index past the vertices", Square(), {0, 2, 4}, {vela::SubMeshDescriptor(0, 3)}, false, {}},
        {"negative index", Square(), {0, -1, 2}, {}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The check needs only the plain vectors and no mesh, which is what lets it run ahead of
        // time.
        const vela::MeshIndexCheck check = vela::Mesh::CheckIndices(c.vertices, c.triangles, c.subMeshes);
        EXPECT_EQ(check.trianglesValid, c.trianglesValid);
        vela::Mesh plain("plain"), ahead("ahead");
        vela::LogCapture plainLog;
        plain.SetVertices(c.vertices);
        plain.SetTriangles(c.triangles);
        plain.SetSubMeshCount(static_cast<int>(c.subMeshes.size()));
        // The order matters in both meshes: setting triangles goes back to a single range, so the
        // ranges have to come after it, and the count before the ranges it makes room for.
        for (std::size_t i = 0; i < c.subMeshes.size(); ++i) plain.SetSubMesh(static_cast<int>(i), c.subMeshes[i]);
        if (!c.trianglesValid) {
            EXPECT_GT(plainLog.Count(vela::LogType::Error), 0);
            continue;  // the mesh is then made by the checking setters themselves
        }
        ASSERT_EQ(check.subMeshes.size(), c.subMeshes.size());
        ahead.SetVertices(c.vertices);
        ahead.SetCheckedTriangles(c.triangles, check);
        ahead.SetSubMeshCount(static_cast<int>(c.subMeshes.size()));
        for (std::size_t i = 0; i < c.subMeshes.size(); ++i) {
            EXPECT_EQ(check.subMeshes[i].has_value(), c.subMeshValid[i]) << i;
            // A checked descriptor already carries its measured box and vertex range, so the mesh
            // is told not to work them out again. A refused range is skipped, which leaves its
            // slot as the checking setter leaves it; the comparison of all sub-meshes below relies
            // on that.
            if (check.subMeshes[i])
                ahead.SetSubMesh(static_cast<int>(i), *check.subMeshes[i],
                                 vela::MeshUpdateFlags::DontValidateIndices | vela::MeshUpdateFlags::DontRecalculateBounds);
        }
        EXPECT_EQ(ahead.Triangles(), plain.Triangles());
        EXPECT_EQ(ahead.Bounds(), plain.Bounds());
        EXPECT_EQ(ahead.SubMeshes(), plain.SubMeshes());
    }
}

TEST(SerializedMeshEngineMeshTest, RefusesStreamsThatDoNotFitTheVertices) {
    vela::Mesh mesh;
    mesh.SetVertices(Square());
    mesh.SetTriangles({0, 1, 2});
    mesh.SetNormals(std::vector<vela::Vector3>(4, {0, 0, 1}));
    vela::LogCapture log;
    // The calls run later, one after another on the same mesh, so a refused one has to leave it as
    // it was for the next.
    struct Case {
        const char* what;
        std::function<void()> set;
    } cases[] = {
        {"normals too short", [&] { mesh.SetNormals(std::vector<vela::Vector3>(3)); }},
        {"uv too long", [&] { mesh.SetUv(std::vector<vela::Vector2>(5)); }},
        {"bone weights", [&] { mesh.SetBoneWeights(std::vector<vela::BoneWeight>(1)); }},
        {"index past the vertices", [&] { mesh.SetTriangles({0, 1, 4}); }},
        {"negative index", [&] { mesh.SetTriangles({0, -1, 2}); }},
        {"sub-mesh past the indices", [&] { mesh.SetSubMesh(0, vela::SubMeshDescriptor(1, 3)); }},
        {"base vertex past the vertices", [&] {
             vela::SubMeshDescriptor d(0, 3);
             d.baseVertex = 2;
             mesh.SetSubMesh(0, d);
         }},
        {"sub-mesh index", [&] { mesh.SetSubMesh(1, vela::SubMeshDescriptor(0, 3)); }},
    };
    for (const Case& c : cases) {
        // Clearing first ties exactly one error to each refusal.
        log.Clear();
        c.set();
        EXPECT_EQ(log.Count(vela::LogType::Error), 1) << c.what;
    }
    // Nothing changed.
    EXPECT_EQ(mesh.Normals().size(), 4u);
    EXPECT_TRUE(mesh.Uv().empty());
    EXPECT_EQ(mesh.Triangles(), (std::vector<std::int32_t>{0, 1, 2}));
    EXPECT_EQ(mesh.GetSubMesh(0).indexCount, 3);

    // A new vertex count resizes the other streams and drops indices that no longer fit.
    mesh.SetVertices({{0, 0, 0}, {1, 0, 0}});
    EXPECT_EQ(mesh.Normals().size(), 2u);
    // Index 2 has no vertex any more, so the whole index list goes, and its range with it.
    EXPECT_TRUE(mesh.Triangles().empty());
    EXPECT_EQ(mesh.SubMeshCount(), 0);
}

TEST(SerializedMeshEngineMeshTest, StreamByteCountCountsEveryStream) {
    vela::Mesh mesh;
    mesh.SetVertices(Square());
    mesh.SetNormals(std::vector<vela::Vector3>(4));
    mesh.SetTangents(std::vector<vela::Vector4>(4));
    mesh.SetUv(std::vector<vela::Vector2>(4));
    mesh.SetBoneWeights(std::vector<vela::BoneWeight>(4));
    mesh.SetTriangles({0, 1, 2});
    mesh.SetBindposes(std::vector<vela::Matrix4x4>(2));
    // Per vertex: position 12, normal 12, tangent 16, uv 8 and bone weight 32 make 80 bytes, or
    // 320 for four. Three indices add 12 and two matrices 128, which is 460, plus the one range
    // that SetTriangles made.
    EXPECT_EQ(mesh.StreamByteCount(), 4 * (12 + 12 + 16 + 8 + 32) + 3 * 4 + 2 * 64 + sizeof(vela::SubMeshDescriptor));
}

TEST(SerializedMeshEngineMeshTest, RendererCallbacksAttachTheMesh) {
    // The active scene is shared by the whole process, so it is emptied before and after to keep
    // nodes from leaking between tests.
    vela::Scene::Active().Clear();
    const auto mesh = vela::CreateAsset<vela::Mesh>("shared");
    vela::Ref<vela::Node> plain = vela::Node::Create("plain");
    vela::Ref<vela::Node> skinned = vela::Node::Create("skinned");

    // The scene builder binds these to the node it made and passes them as the callback.
    SerializedMesh::CreateMeshDelegate toPlain = [plain](std::shared_ptr<vela::Mesh> m) {
        // The callback takes only a mesh, so the node has to come from the capture.
        SerializedMesh::CreateBaseMeshRenderer(plain, std::move(m));
    };
    toPlain(mesh);
    SerializedMesh::CreateSkinnedMeshRenderer(skinned, mesh);

    const auto r = plain->GetComponent<vela::MeshRenderer>();
    ASSERT_TRUE(r);
    // Both renderers hold the very mesh they were given, not a copy.
    EXPECT_EQ(r->SharedMesh(), mesh);
    EXPECT_FALSE(plain->GetComponent<vela::SkinnedMeshRenderer>());
    const auto s = skinned->GetComponent<vela::SkinnedMeshRenderer>();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->SharedMesh(), mesh);
    vela::Scene::Active().Clear();
}
