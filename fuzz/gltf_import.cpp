// Feeds arbitrary bytes as a glTF model (GLB or JSON, no external files) through the importer
// into the recipe writer. Whatever the bytes, the import either fails with a reason or writes
// a recipe that reads back, and every mesh record it writes reads back as a mesh.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <span>
#include <string>

#include "importer/GltfImporter.h"
#include "platform/core/Log.h"
#include "platform/io/GltfReader.h"
#include "recipe/RecipeJson.h"
#include "recipe/SerializedMesh.h"

namespace {

class MemorySink final : public glimpse::importer::ImportSink {
public:
    bool Begin(const std::string& in_relativePath) override {
        m_current = &files[in_relativePath];
        m_current->clear();
        return true;
    }
    bool Append(std::string_view in_bytes) override {
        if (m_current->size() + in_bytes.size() > (std::size_t{64} << 20)) return false;  // a fuzz run's memory bound
        m_current->append(in_bytes);
        return true;
    }
    bool Finish() override { return true; }
    std::map<std::string, std::string> files;

private:
    std::string* m_current = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static vela::LogCapture* quiet = new vela::LogCapture();  // keep stderr clean
    (void)quiet;
    vela::gltf::ReadLimits limits;
    limits.maxBufferBytes = std::uint64_t{64} << 20;
    const vela::gltf::ReadResult read = vela::gltf::GltfReader::ReadMemory(std::span(data, size), {}, limits);
    if (read.status != vela::gltf::ReadResult::Status::Ok) {
        if (read.message.empty()) std::abort();  // a refusal always says why
        return 0;
    }
    MemorySink sink;
    glimpse::importer::ImportOptions options;
    const glimpse::importer::ImportResult result = glimpse::importer::ImportDocument(read.document, "Fuzz", options, sink);
    if (result.status != glimpse::importer::ImportResult::Status::Imported) {
        if (result.reason.empty()) std::abort();
        return 0;
    }
    const auto recipe = kilnworks::recipe::RecipeJson::FromJson(sink.files.at("recipe_default.json"));
    if (!recipe) std::abort();
    for (const auto& [path, text] : sink.files) {
        if (path.size() < 6 || path.compare(path.size() - 6, 6, ".rmesh") != 0) continue;
        bool built = false;
        kilnworks::recipe::datatypes::SerializedMesh::ParseMeshFromJson(text, [&](std::shared_ptr<vela::Mesh>) { built = true; });
        if (!built) std::abort();
    }
    return 0;
}
