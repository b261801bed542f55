// Fuzzes the serialized mesh reader. The first byte picks what the rest is:
//   0: a record's JSON text, read as a mesh file's text is;
//   1: the inner JSON of a compressed record (compressed here, so the streaming base64 ->
//      inflate -> JSON path sees arbitrary JSON);
//   2: the compressedData text itself (arbitrary base64, prefix and gzip bytes).
// Beyond "no crash, no leak, no undefined behaviour": a failed read must not call the
// delegate, and a mesh that reads must keep the engine mesh's invariants.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/Log.h"
#include "platform/io/JsonWriter.h"
#include "platform/render/Mesh.h"
#include "recipe/Compressor.h"
#include "recipe/SerializedMesh.h"

using kilnworks::recipe::datatypes::Compressor;
using kilnworks::recipe::datatypes::SerializedMesh;

namespace {

void CheckInvariants(const vela::Mesh& m) {
    const std::size_t n = m.Vertices().size();
    auto fits = [n](std::size_t size) { return size == 0 || size == n; };
    if (!fits(m.Normals().size()) || !fits(m.Tangents().size()) || !fits(m.Uv().size()) || !fits(m.Uv2().size()) ||
        !fits(m.Colors().size()) || !fits(m.BoneWeights().size()))
        std::abort();
    for (std::int32_t i : m.Triangles())
        if (i < 0 || static_cast<std::size_t>(i) >= n) std::abort();
    for (const vela::SubMeshDescriptor& d : m.SubMeshes())
        if (d.indexStart < 0 || d.indexCount < 0 ||
            static_cast<std::int64_t>(d.indexStart) + d.indexCount > m.IndexCount())
            std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static vela::LogCapture* s_quiet = new vela::LogCapture(true);
    s_quiet->Clear();
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string text;
    switch (data[0] % 3) {
        case 0: text = std::string(rest); break;
        case 1: text = "{\"compressedData\": \"" + Compressor::CompressString(rest) + "\"}"; break;
        default: {
            vela::JsonWriter w;
            w.BeginObject().Key("compressedData").String(rest).EndObject();
            text = w.TakeStr();
        }
    }
    int calls = 0;
    std::shared_ptr<vela::Mesh> mesh;
    bool ok = false;
    try {
        ok = SerializedMesh::ParseMeshFromJson(text, [&](std::shared_ptr<vela::Mesh> m) {
            ++calls;
            mesh = std::move(m);
        });
    } catch (const kilnworks::recipe::datatypes::SerializedMeshError&) {
        if (calls != 0) std::abort();  // a refused mesh never reaches the delegate
    }
    if (ok != (calls == 1) || calls > 1) std::abort();
    if (ok) {
        if (!mesh) std::abort();
        CheckInvariants(*mesh);
    }
    mesh.reset();
    vela::UnloadUnusedAssets();
    return 0;
}
