// `glimpse mesh FILE`: reads a serialized mesh file (".rmesh", plain or compressed record) as
// the viewer does and prints what it holds as one JSON document:
//
// {"name", "vertexCount", "indexCount", "subMeshCount",
//  "streams": {"vertices", "normals", "tangents", "uv", "uv2", "colors", "boneWeights",
//              "bindposes": element counts},
//  "bounds": {"center": [x, y, z], "extent": [x, y, z]},
//  "subMeshes": [{"indexStart", "indexCount", "baseVertex", "topology"}],
//  "log": [{"level", "message"}]}
//
// `glimpse mesh --compress IN OUT` writes the mesh read from IN as a compressed record to OUT
// (through a temporary file and a rename, so a failed run leaves no OUT behind) and prints
// {"output", "bytes", "vertexCount", "log"}.
//
// Exit 0 on success; 2 with an empty stdout and a one-line reason on stderr for a usage error
// or a file that does not read as a mesh.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "glimpse/Command.h"
#include "glimpse/SceneDump.h"
#include "platform/core/Log.h"
#include "platform/io/JsonWriter.h"
#include "platform/render/Mesh.h"
#include "recipe/SerializedMesh.h"

namespace glimpse {
namespace {

using kilnworks::recipe::datatypes::SerializedMesh;

struct MeshOptions {
    std::string input;
    std::string output;
    bool compress = false;
};

// Reads the mesh; a usage error naming the first logged error when it does not read.
std::shared_ptr<vela::Mesh> ReadMesh(const std::string& in_path, const vela::LogCapture& in_capture) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(in_path, ec)) throw UsageError{"cannot read mesh file: " + in_path};
    std::shared_ptr<vela::Mesh> mesh;
    bool ok = false;
    std::string fault;
    try {
        ok = SerializedMesh::LoadMeshFromFile(in_path, [&](std::shared_ptr<vela::Mesh> m) { mesh = std::move(m); });
    } catch (const kilnworks::recipe::datatypes::SerializedMeshError& e) {
        vela::Debug::LogError(e.what());  // the command's log shows why, as a scene build's would
    }
    if (!ok || !mesh) {
        std::string reason = "not a serialized mesh: " + in_path;
        for (const vela::LogEntry& e : in_capture.Entries())
            if (e.type == vela::LogType::Error) {
                reason += " (" + e.message + ")";
                break;
            }
        for (char& c : reason)
            if (c == '\n' || c == '\r') c = ' ';
        throw UsageError{reason};
    }
    return mesh;
}

void WriteVector(vela::JsonWriter& w, const vela::Vector3& v) { w.BeginArray().Float(v.x).Float(v.y).Float(v.z).EndArray(); }

int PrintMesh(const MeshOptions& in_options) {
    vela::LogCapture capture(true);
    const auto mesh = ReadMesh(in_options.input, capture);
    vela::JsonWriter w = StdoutJson();
    w.BeginObject();
    w.Key("name").String(mesh->Name());
    w.Key("vertexCount").Int(mesh->VertexCount());
    w.Key("indexCount").Int(mesh->IndexCount());
    w.Key("subMeshCount").Int(mesh->SubMeshCount());
    w.Key("streams").BeginObject();
    w.Key("vertices").Uint(mesh->Vertices().size());
    w.Key("normals").Uint(mesh->Normals().size());
    w.Key("tangents").Uint(mesh->Tangents().size());
    w.Key("uv").Uint(mesh->Uv().size());
    w.Key("uv2").Uint(mesh->Uv2().size());
    w.Key("colors").Uint(mesh->Colors().size());
    w.Key("boneWeights").Uint(mesh->BoneWeights().size());
    w.Key("bindposes").Uint(mesh->Bindposes().size());
    w.EndObject();
    w.Key("bounds").BeginObject().Key("center");
    WriteVector(w, mesh->Bounds().center);
    w.Key("extent");
    WriteVector(w, mesh->Bounds().extents);
    w.EndObject();
    w.Key("subMeshes").BeginArray();
    for (const vela::SubMeshDescriptor& d : mesh->SubMeshes()) {
        w.BeginObject();
        w.Key("indexStart").Int(d.indexStart);
        w.Key("indexCount").Int(d.indexCount);
        w.Key("baseVertex").Int(d.baseVertex);
        w.Key("topology").Int(static_cast<int>(d.topology));
        w.EndObject();
    }
    w.EndArray();
    EndObjectWithLog(w, capture.Entries());
    EndStdoutJson(w);
    return kExitOk;
}

int CompressMesh(const MeshOptions& in_options) {
    namespace fs = std::filesystem;
    vela::LogCapture capture(true);
    const auto mesh = ReadMesh(in_options.input, capture);
    const std::string text = SerializedMesh::SerializeToJson(*mesh);

    const fs::path out(in_options.output);
    fs::path temp = out;
    temp += ".tmp-" + std::to_string(::getpid());
    {
        std::ofstream file(temp, std::ios::binary | std::ios::trunc);
        file.write(text.data(), static_cast<std::streamsize>(text.size()));
        file.close();
        if (!file) {
            std::error_code ec;
            fs::remove(temp, ec);
            throw UsageError{"cannot write " + in_options.output};
        }
    }
    std::error_code ec;
    fs::rename(temp, out, ec);
    if (ec) {
        fs::remove(temp, ec);
        throw UsageError{"cannot write " + in_options.output};
    }
    vela::JsonWriter w = StdoutJson();
    w.BeginObject();
    w.Key("output").String(in_options.output);
    w.Key("bytes").Uint(text.size());
    w.Key("vertexCount").Int(mesh->VertexCount());
    EndObjectWithLog(w, capture.Entries());
    EndStdoutJson(w);
    return kExitOk;
}

CommandRegistration s_registration{
    "mesh",
    "Read a serialized mesh file (.rmesh) and print its streams as JSON, or write it compressed",
    [](CLI::App& in_command) -> CommandRunner {
        auto options = std::make_shared<MeshOptions>();
        in_command.add_option("FILE", options->input, "Serialized mesh file (plain or compressed record)")->required();
        in_command.add_option("OUT", options->output, "With --compress: the compressed record to write");
        in_command.add_flag("--compress", options->compress, "Write FILE's mesh to OUT as a compressed record");
        in_command.footer(
            "Prints {\"name\", \"vertexCount\", \"indexCount\", \"subMeshCount\", \"streams\", \"bounds\",\n"
            "\"subMeshes\", \"log\"}. With --compress IN OUT: writes OUT, prints {\"output\", \"bytes\",\n"
            "\"vertexCount\", \"log\"}. Exit codes: 0 success, 2 usage error or a file that is not a mesh.");
        return [options]() -> int {
            if (options->compress) {
                if (options->output.empty()) throw UsageError{"--compress needs IN and OUT"};
                return CompressMesh(*options);
            }
            if (!options->output.empty()) throw UsageError{"OUT is only used with --compress"};
            return PrintMesh(*options);
        };
    }};

}  // namespace
}  // namespace glimpse
