#pragma once
// Readers of serialized mesh records: JSON objects whose members are the mesh streams
// ("vertices": [{"x":..,"y":..,"z":..}, ...], "triangles": [0, 1, 2, ...], ...).
//
// The record type lives above the platform layer; it says where each member goes through
// MeshRecordTargets, and the reader writes every number straight into those buffers. A
// compressed record (base64 of a 4-byte little-endian length and one gzip member) is read as
// one stream: base64 is decoded in pieces, inflated in pieces and parsed as it arrives, so its
// inflated text (about 12x the compressed size for indented records) is never held.
//
// Reading rules: the root must be an object; missing members keep what the targets hold;
// a member written null stays absent (lists, texts) or unchanged (numbers, boxes); unknown
// keys are skipped whatever they hold; a key given twice: the later one wins; float members
// accept "NaN", "Infinity" and "-Infinity" (what the writer writes for them); int32 members
// accept integral numbers in range (3.0 and 1e2 too). Anything else of the wrong kind is an
// error. Errors throw JsonReadError (JSON) or MeshStreamError (base64, gzip, length prefix).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Math.h"
#include "platform/io/JsonReadError.h"

namespace vela {

// Bad compressed data around the JSON: base64, length prefix or gzip.
class MeshStreamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One stored sub-mesh range ("bounds", "topology", "indexStart", "indexCount", "baseVertex",
// "firstVertex", "vertexCount").
struct MeshRecordSubMesh {
    Bounds bounds;
    std::int32_t topology = 0;
    std::int32_t indexStart = 0;
    std::int32_t indexCount = 0;
    std::int32_t baseVertex = 0;
    std::int32_t firstVertex = 0;
    std::int32_t vertexCount = 0;
    friend bool operator==(const MeshRecordSubMesh&, const MeshRecordSubMesh&) = default;
};

// Where each member of a record goes; a null pointer skips that member. Boxes are
// {"m_Center": 3-vector, "m_Extent": 3-vector}; bone weights "m_Weight0".."m_Weight3" and
// "m_BoneIndex0".."m_BoneIndex3"; 4x4 matrices "e00".."e33" (row digit, then column digit).
struct MeshRecordTargets {
    std::optional<std::string>* name = nullptr;
    std::optional<std::vector<Vector3>>* vertices = nullptr;
    std::optional<std::vector<Vector3>>* normals = nullptr;
    std::optional<std::vector<Vector4>>* tangents = nullptr;
    std::optional<std::vector<Vector2>>* uv = nullptr;
    std::optional<std::vector<Vector2>>* uv2 = nullptr;
    std::optional<std::vector<Color>>* colors = nullptr;
    std::optional<std::vector<std::int32_t>>* triangles = nullptr;
    std::optional<std::vector<Matrix4x4>>* bindposes = nullptr;
    Bounds* bounds = nullptr;
    std::optional<std::vector<BoneWeight>>* boneWeights = nullptr;
    std::optional<std::vector<MeshRecordSubMesh>>* subMeshes = nullptr;
    std::optional<std::string>* compressedData = nullptr;
};

// Reads a record from text in memory (nothing is copied but the values). When
// out_compressedData is given, the compressedData member is not copied into the targets but
// returned as a view into in_text (nullopt when the record has none; when the text escapes
// characters in it, the unescaped copy is put in the targets and the view shows that copy).
void ReadMeshRecord(std::string_view in_text, const MeshRecordTargets& in_targets,
                    std::optional<std::string_view>* out_compressedData = nullptr);

// Reads the record held in compressed text (base64 of: int32 little-endian length of the
// inflated text, then one gzip member), as one stream. The inflated text ends at the
// announced length or where the member ends, whichever is first (a shortfall counts as NUL
// characters, which end the text). A negative length or one above in_maxLength is refused
// before anything is inflated. in_consumed, when given, is told after each piece how many
// characters of in_compressedText have been read for the last time (so their memory can go);
// for a large record it is called on a helper thread (see below), never two calls at once.
// Safe to call from several threads at once for different targets.
void ReadCompressedMeshRecord(std::string_view in_compressedText, const MeshRecordTargets& in_targets,
                              std::int64_t in_maxLength,
                              const std::function<void(std::size_t)>& in_consumed = {});

// Helper threads: a compressed record whose inflated text is large is parsed by the calling
// thread and a few helpers, each taking ranges of the element lists. Helpers are counted
// process-wide: decodes running at once share at most MeshReadHelperCount() of them (the
// CPUs this process may run on minus one, at most 3), and a decode that finds none free reads
// on its own thread alone. The limit caps that count (0: no helpers; negative: the default).
void SetMeshReadHelperLimit(int in_limit);
int MeshReadHelperCount();

// The whole-buffer reference of the two readers above (base64 whole, inflate whole into one
// buffer, then a DOM parse copied into the targets), with the same rules and results (except
// that "-0" reads as +0 here). Kept to check the streaming reader and to measure it against.
void ReadMeshRecordWhole(std::string_view in_text, const MeshRecordTargets& in_targets);
void ReadCompressedMeshRecordWhole(std::string_view in_compressedText, const MeshRecordTargets& in_targets,
                                   std::int64_t in_maxLength);

}  // namespace vela
