#pragma once
// glTF 2.0 -> a glimpse folder: "recipe_default.json" and "assets/" (".rmesh" meshes, the images
// as they were, the converted metallic maps as PNG).
//
// Frames: glTF is right-handed with +Y up and counter-clockwise front faces; the engine is
// left-handed with clockwise front faces. Negating Z converts one into the other: positions,
// translations and normals (x, y, -z), rotations (-x, -y, z, w), triangle winding reversed.
// Texture rows run the other way too, so v becomes 1 - v.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/io/GltfReader.h"

namespace kilnworks::recipe {
class Recipe;
}

namespace glimpse::importer {

struct ImportOptions {
    std::filesystem::path model;
    std::filesystem::path out;
    std::optional<std::string> name;  // default: the model file's name without its extension
    bool compress = false;
    std::optional<int> scene;
    bool force = false;
    bool fit = true;
};

// How the viewer shows a glimpse by default (its scene settings, content/resources/ViewerScene.json):
// the camera rig turns about its orbit target, the camera sits that far in front of it, and the
// camera overrides hold the vertical field of view (the horizontal one on a portrait screen).
// The fit places the scene so that this view frames it.
struct ViewerFraming {
    static constexpr double TargetX = 0, TargetY = 1, TargetZ = 0;
    static constexpr double Distance = 2.5;      // in front of the target, along -Z
    static constexpr double FieldOfView = 60;    // degrees, of the narrower side of the screen
    static constexpr double Fill = 0.8;          // of that side, at the box's nearest face
    static constexpr double NearestFace = 0.5;   // the box's front stays at least this share of Distance away
};

struct ImportCounts {
    int nodes = 0;
    int meshes = 0;
    int subMeshes = 0;
    std::int64_t vertices = 0;
    int materials = 0;
    int textures = 0;
    int lights = 0;
    int animations = 0;
    int skins = 0;
};

struct ImportLogEntry {
    std::string level;  // "Log", "Warning", "Error"
    std::string message;
};

// Where the importer's files go: the recipe text and the asset files, by path below the
// glimpse folder ("recipe_default.json", "assets/<name>").
class ImportSink {
public:
    virtual ~ImportSink() = default;
    // Starts a file; Append adds to the file started last; Finish closes it. False: failed.
    virtual bool Begin(const std::string& in_relativePath) = 0;
    virtual bool Append(std::string_view in_bytes) = 0;
    virtual bool Finish() = 0;

    // A whole file, whose bytes in_produce hands in order to the function it is given; false
    // when the file cannot be written or in_produce fails. When ConcurrentFiles says so, calls
    // may run on other threads, beside each other and beside Begin ... Finish.
    using Producer = std::function<bool(const std::function<bool(std::string_view)>&)>;
    virtual bool WriteFile(const std::string& in_relativePath, const Producer& in_produce) {
        if (!Begin(in_relativePath)) return false;
        const bool produced = in_produce([this](std::string_view in_bytes) { return Append(in_bytes); });
        return Finish() && produced;
    }
    virtual bool ConcurrentFiles() const { return false; }
};

struct ImportResult {
    enum class Status {
        Imported,
        Failed,      // a glTF document that cannot be imported (the log says why)
        Unreadable,  // usage error, unreadable file, not JSON/GLB, not glTF 2.0, DIR exists
    };
    Status status = Status::Unreadable;
    std::string reason;  // for Unreadable and Failed
    ImportCounts counts;
    std::vector<ImportLogEntry> log;
};

// Maps a read document onto recipe records and writes them with their assets into in_sink.
// in_name: the glimpse's name. Never throws for bad content: Failed with the reason.
ImportResult ImportDocument(const vela::gltf::Document& in_document, const std::string& in_name,
                            const ImportOptions& in_options, ImportSink& in_sink);

// The whole command: reads the model, writes DIR through a temporary sibling that is renamed
// into place only on success (an existing DIR is replaced only with force, and only then).
ImportResult ImportFile(const ImportOptions& in_options);

// For a process that runs one large import (the glimpse command, the benchmark): memory the
// import frees stays with the process for its next arrays instead of going back to the system
// at once. A large model's arrays are made and dropped mesh by mesh, and fresh pages from the
// system cost a fault and a clearing each (a fifth of the import's time); this costs some peak
// memory. Affects the whole process.
void KeepFreedMemoryForReuse();

// A file or folder name made only of letters, digits, '.', '-' and '_' (other bytes become
// '_'), never "." or "..", at most 64 characters; in_fallback when nothing is left.
std::string SafeFileName(std::string_view in_text, std::string_view in_fallback);

}  // namespace glimpse::importer
