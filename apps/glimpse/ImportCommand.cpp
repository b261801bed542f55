// `glimpse import MODEL --out DIR [--name NAME] [--compress] [--scene N] [--force] [--no-fit]`:
// turns a glTF 2.0 file (.glb or .gltf) into a published glimpse folder: DIR/recipe_default.json
// and DIR/assets/. Prints one JSON document:
//
// {"imported": bool, "out": DIR, "recipe": path or null,
//  "counts": {"nodes", "meshes", "subMeshes", "vertices", "materials", "textures", "lights",
//             "animations", "skins"},
//  "log": [{"level", "message"}]}
//
// Exit 0 imported; 1 a glTF document that cannot be imported (the log's error says why);
// 2 a usage error, an unreadable file, not JSON/GLB, not glTF 2.0, or an existing DIR without
// --force (stdout empty, the reason on stderr).
#include <iostream>
#include <memory>
#include <string>

#include "glimpse/Command.h"
#include "importer/GltfImporter.h"
#include "platform/io/JsonWriter.h"
#include "platform/io/TextEncoding.h"

namespace glimpse {
namespace {

using importer::ImportOptions;
using importer::ImportResult;

struct ImportArgs {
    std::string model;
    std::string out;
    std::string name;
    bool compress = false;
    int scene = -1;
    bool force = false;
    bool noFit = false;
};

int RunImport(const ImportArgs& in_args) {
    ImportOptions options;
    options.model = in_args.model;
    options.out = in_args.out;
    if (!in_args.name.empty()) options.name = in_args.name;
    options.compress = in_args.compress;
    if (in_args.scene >= 0) options.scene = in_args.scene;
    options.force = in_args.force;
    options.fit = !in_args.noFit;
    importer::KeepFreedMemoryForReuse();
    const ImportResult result = importer::ImportFile(options);
    if (result.status == ImportResult::Status::Unreadable) throw UsageError{result.reason};

    const bool imported = result.status == ImportResult::Status::Imported;
    vela::JsonWriter w(2);
    w.BeginObject();
    w.Key("imported").Bool(imported);
    w.Key("out").String(in_args.out);
    w.Key("recipe");
    if (imported) w.String((std::filesystem::path(in_args.out) / "recipe_default.json").string());
    else w.Null();
    w.Key("counts").BeginObject();
    w.Key("nodes").Int(result.counts.nodes);
    w.Key("meshes").Int(result.counts.meshes);
    w.Key("subMeshes").Int(result.counts.subMeshes);
    w.Key("vertices").Int(result.counts.vertices);
    w.Key("materials").Int(result.counts.materials);
    w.Key("textures").Int(result.counts.textures);
    w.Key("lights").Int(result.counts.lights);
    w.Key("animations").Int(result.counts.animations);
    w.Key("skins").Int(result.counts.skins);
    w.EndObject();
    w.Key("log").BeginArray();
    for (const importer::ImportLogEntry& e : result.log) {
        w.BeginObject();
        w.Key("level").String(e.level);
        w.Key("message").String(vela::SanitizeUtf8(e.message));
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    std::cout << w.Str() << "\n";
    return imported ? kExitOk : kExitFailed;
}

CommandRegistration s_registration{
    "import",
    "Turn a glTF 2.0 model (.glb or .gltf) into a glimpse folder (recipe_default.json and assets/)",
    [](CLI::App& in_command) -> CommandRunner {
        auto args = std::make_shared<ImportArgs>();
        in_command.add_option("MODEL", args->model, "The glTF 2.0 file (.glb or .gltf)")->required();
        in_command.add_option("--out", args->out, "The glimpse folder to write")->required();
        in_command.add_option("--name", args->name, "The glimpse's name (default: the model file's name)");
        in_command.add_flag("--compress", args->compress, "Write the meshes as compressed records");
        in_command.add_option("--scene", args->scene, "Import scene N (default: the file's scene, else the first)")
            ->check(CLI::NonNegativeNumber);
        in_command.add_flag("--force", args->force, "Replace an existing DIR (only when the import succeeds)");
        in_command.add_flag("--no-fit", args->noFit, "Keep the model's own size and place");
        in_command.footer(
            "Prints {\"imported\", \"out\", \"recipe\", \"counts\": {\"nodes\", \"meshes\", \"subMeshes\",\n"
            "\"vertices\", \"materials\", \"textures\", \"lights\", \"animations\", \"skins\"}, \"log\"}.\n"
            "Exit codes: 0 imported, 1 the model cannot be imported (the log says why), 2 usage error,\n"
            "unreadable file, not glTF 2.0, or DIR exists without --force.");
        return [args]() -> int { return RunImport(*args); };
    }};

}  // namespace
}  // namespace glimpse
