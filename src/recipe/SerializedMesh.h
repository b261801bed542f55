#pragma once
// The serialized mesh record (".rmesh" files and inline mesh data) and the operations that
// read it into an engine mesh, hand the mesh to a callback, and write it back.
//
// A record whose compressedData is not empty is an outer record: compressedData holds the
// Compressor text of a whole inner record, and nothing else of the outer record counts. The
// inner record is taken as it is (its own compressedData is not looked at: one level only).
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Math.h"
#include "platform/core/Ref.h"

namespace vela {
class Mesh;
class Node;
struct MeshIndexCheck;
}  // namespace vela

namespace kilnworks::recipe::datatypes {

// One sub-mesh range as stored; same field order and widths as vela::SubMeshDescriptor.
struct SerializedSubMeshDescriptor {
    vela::Bounds bounds;
    std::int32_t topology = 0;  // 0 triangles, 2 quads, 3 lines, 4 line strip, 5 points
    std::int32_t indexStart = 0;
    std::int32_t indexCount = 0;
    std::int32_t baseVertex = 0;
    std::int32_t firstVertex = 0;
    std::int32_t vertexCount = 0;
    friend bool operator==(const SerializedSubMeshDescriptor&, const SerializedSubMeshDescriptor&) = default;
};

// A serialized mesh that does not read: malformed JSON, base64 or gzip, a bad length prefix,
// a stream that does not fit the mesh. The message starts "Could not read serialized mesh: ".
class SerializedMeshError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SerializedMesh {
public:
    // Members in stored order; the JSON key of each is its name. Missing members keep these
    // initial values (absent texts and lists, a zero box); members written empty read as
    // present and empty.
    std::optional<std::string> name;
    std::optional<std::vector<vela::Vector3>> vertices;
    std::optional<std::vector<vela::Vector3>> normals;
    std::optional<std::vector<vela::Vector4>> tangents;
    std::optional<std::vector<vela::Vector2>> uv;
    std::optional<std::vector<vela::Vector2>> uv2;
    std::optional<std::vector<vela::Color>> colors;
    std::optional<std::vector<std::int32_t>> triangles;
    std::optional<std::vector<vela::Matrix4x4>> bindposes;
    vela::Bounds bounds;
    std::optional<std::vector<vela::BoneWeight>> boneWeights;
    std::optional<std::vector<SerializedSubMeshDescriptor>> subMeshes;
    std::optional<std::string> compressedData;

    friend bool operator==(const SerializedMesh&, const SerializedMesh&) = default;

    // Takes the built mesh.
    using CreateMeshDelegate = std::function<void(std::shared_ptr<vela::Mesh>)>;

    // Reads the whole file as UTF-8 text (a leading byte-order mark is skipped) and returns
    // ParseMeshFromJson of it. A missing or unreadable file logs an error and gives false;
    // a file whose content is corrupt raises SerializedMeshError as ParseMeshFromJson does.
    static bool LoadMeshFromFile(const std::filesystem::path& filePath,
                                 const CreateMeshDelegate& onLoadDelegate);

    // LoadMeshFromFile in two halves, so that the reading can run ahead on a worker thread:
    // ReadMeshFile reads and decodes the file into a plain record (any thread; it logs nothing
    // and makes no engine object), DeliverMeshFile then does on the main thread exactly what
    // LoadMeshFromFile does with that outcome: the same log line, the same exception, or the
    // mesh handed to the delegate.
    struct FileRead {
        enum class Outcome { Unreadable, NoRecord, Corrupt, Read };
        Outcome outcome = Outcome::Unreadable;
        std::string error;             // Unreadable: why the file could not be opened or read
        std::exception_ptr exception;  // Corrupt: the SerializedMeshError to raise
        std::shared_ptr<SerializedMesh> record;  // Read: the (inner) record, streams filled
        // Read: what the mesh's index setters would find, worked out with the reading.
        std::shared_ptr<vela::MeshIndexCheck> indexCheck;
        // Bytes of the decoded streams.
        std::int64_t DecodedBytes() const;
    };
    static FileRead ReadMeshFile(const std::filesystem::path& filePath);
    static bool DeliverMeshFile(FileRead&& in_read, const std::filesystem::path& filePath,
                                const CreateMeshDelegate& onLoadDelegate);

    // Reads a record and builds its mesh; on success calls onLoaddelegate(mesh) once and
    // returns true. Malformed JSON, base64 or gzip data and a bad length prefix raise
    // SerializedMeshError without calling the delegate: a corrupt mesh ends the scene build
    // that asked for it, and the build's catch reports it. A compressed record is decoded as one
    // stream (base64, inflate and JSON in small pieces), so its inner text is never held
    // whole.
    static bool ParseMeshFromJson(std::string_view jsonText, const CreateMeshDelegate& onLoaddelegate);

    // Reads the JSON text into a new record (compressedData, if any, is kept as text).
    // Throws vela::JsonReadError for text that is not a JSON object or holds a member of the
    // wrong kind.
    static std::shared_ptr<SerializedMesh> ParseSerializedMeshFromJson(std::string_view jsonText);

    // Builds a new engine mesh from a record, decompressing an outer record first. Throws
    // (vela::JsonReadError, CompressedDataError) on bad compressed data.
    // The rvalue form moves the record's streams into the mesh instead of copying them.
    static std::shared_ptr<vela::Mesh> ParseFromSerializedMesh(const SerializedMesh& serializedMesh);
    static std::shared_ptr<vela::Mesh> ParseFromSerializedMesh(SerializedMesh&& serializedMesh);

    // The record's JSON, indented.
    static std::string SerializeToJson(const SerializedMesh& mesh);
    // A compressed outer record (indented) holding the mesh's record.
    static std::string SerializeToJson(const vela::Mesh& mesh);
    // The record of an engine mesh (subMeshes absent when the mesh has none).
    static SerializedMesh FromMesh(const vela::Mesh& mesh);

    // Adds a vela::MeshRenderer to the node and gives it the mesh.
    static void CreateBaseMeshRenderer(const vela::Ref<vela::Node>& sceneNode, std::shared_ptr<vela::Mesh> mesh);
    // Adds a vela::SkinnedMeshRenderer to the node with the mesh as its shared mesh.
    static void CreateSkinnedMeshRenderer(const vela::Ref<vela::Node>& sceneNode,
                                          std::shared_ptr<vela::Mesh> mesh);
};

}  // namespace kilnworks::recipe::datatypes
