/*
 * Converts stored mesh JSON to engine meshes and back. Reading goes through a plain SerializedMesh
 * record: RecordTargets points the platform reader at its members, a non-empty compressedData is
 * decoded into a second record that replaces the first, and Build moves the streams into a new
 * mesh. For files the path is cut between those halves, so decoding and index checking can run on
 * a worker while DeliverMeshFile builds the mesh later. Building consumes its record, so whatever
 * needs the streams, such as CheckIndices, has to run before it.
 */
#include "recipe/SerializedMesh.h"

#include <cstdio>

#include "platform/core/Log.h"
#include "platform/core/Node.h"
#include "platform/io/JsonWriter.h"
#include "platform/io/MappedFile.h"
#include "platform/io/MeshStreamReader.h"
#include "platform/io/TextEncoding.h"
#include "platform/render/Mesh.h"
#include "platform/render/MeshRenderer.h"
#include "platform/render/SkinnedMeshRenderer.h"
#include "recipe/Compressor.h"

namespace kilnworks::recipe::datatypes {

namespace {

// Tells the platform reader where each member of a record goes. Sub-mesh ranges are read into
// the reader's own descriptor (same fields) and copied over afterwards: there are few.
class RecordTargets {
public:
    // Keeps addresses into the record and into its own m_subMeshes, so both must stay where they
    // are until Finish has run; a copy of this object would still point at the original's
    // m_subMeshes.
    explicit RecordTargets(SerializedMesh& inout_record) : m_record(inout_record) {
        m_targets.name = &inout_record.name;
        m_targets.vertices = &inout_record.vertices;
        m_targets.normals = &inout_record.normals;
        m_targets.tangents = &inout_record.tangents;
        m_targets.uv = &inout_record.uv;
        m_targets.uv2 = &inout_record.uv2;
        m_targets.colors = &inout_record.colors;
        m_targets.triangles = &inout_record.triangles;
        m_targets.bindposes = &inout_record.bindposes;
        m_targets.bounds = &inout_record.bounds;
        m_targets.boneWeights = &inout_record.boneWeights;
        m_targets.subMeshes = &m_subMeshes;
        m_targets.compressedData = &inout_record.compressedData;
    }
    const vela::MeshRecordTargets& Targets() const { return m_targets; }

    // Copies the sub-mesh ranges into the record and makes its name well-formed UTF-8.
    void Finish() {
        if (m_subMeshes) {
            // A list that was written empty stays present and empty here. The push_back below
            // fills the struct by position, so its values must follow the field order of
            // SerializedSubMeshDescriptor.
            auto& out = m_record.subMeshes.emplace();
            out.reserve(m_subMeshes->size());
            for (const vela::MeshRecordSubMesh& s : *m_subMeshes)
                out.push_back({s.bounds, s.topology, s.indexStart, s.indexCount, s.baseVertex, s.firstVertex,
                               s.vertexCount});
        } else {
            m_record.subMeshes.reset();
        }
        if (m_record.name && !vela::IsValidUtf8(*m_record.name)) m_record.name = vela::SanitizeUtf8(*m_record.name);
    }

private:
    SerializedMesh& m_record;
    std::optional<std::vector<vela::MeshRecordSubMesh>> m_subMeshes;
    vela::MeshRecordTargets m_targets;
};

// Text that holds no record at all: nothing but white space (or the NULs of a zero-filled
// tail), or a JSON null.
bool HoldsNoRecord(std::string_view in_text) {
    std::size_t b = 0, e = in_text.size();
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0'; };
    while (b < e && blank(in_text[b])) ++b;
    while (e > b && blank(in_text[e - 1])) --e;
    // b and e have closed in from both ends by now, and meet when all is blank. For example " null
    // " becomes "null" and counts as no record, while "{}" is kept and goes on to the reader.
    const std::string_view t = in_text.substr(b, e - b);
    return t.empty() || t == "null";
}

// The inner record of a compressed record, read as one stream.
SerializedMesh ReadInner(std::string_view in_compressedData) {
    SerializedMesh inner;
    RecordTargets t(inner);
    try {
        vela::ReadCompressedMeshRecord(in_compressedData, t.Targets(), Compressor::MaxDecompressedLength);
    } catch (const vela::MeshStreamError& e) {
        throw CompressedDataError(e.what());
    }
    t.Finish();
    return inner;
}

// An absent list and an empty one both reach the setters as an empty vector. A present list is
// moved, not copied, which leaves the optional engaged around a moved-from vector, so that stream
// of the record must not be read again.
template <class T>
std::vector<T> Take(std::optional<std::vector<T>>& inout_list) {
    if (!inout_list) return {};
    return std::move(*inout_list);
}

vela::SubMeshDescriptor ToDescriptor(const SerializedSubMeshDescriptor& in_stored) {
    vela::SubMeshDescriptor d;
    d.bounds = in_stored.bounds;
    // The stored number is cast as it stands, so the numbering in the record has to stay that of
    // vela::MeshTopology; FromMesh casts back the same way.
    d.topology = static_cast<vela::MeshTopology>(in_stored.topology);
    d.indexStart = in_stored.indexStart;
    d.indexCount = in_stored.indexCount;
    d.baseVertex = in_stored.baseVertex;
    d.firstVertex = in_stored.firstVertex;
    d.vertexCount = in_stored.vertexCount;
    return d;
}

// The checks the mesh's index setters make, done with the reading (off the main thread).
std::shared_ptr<vela::MeshIndexCheck> CheckIndices(const SerializedMesh& in_record) {
    // Named empty lists let the conditional below bind to a const reference on both sides; a
    // temporary there would make it copy the whole vertex or index list. They are const, so
    // threads checking at once can share them.
    static const std::vector<vela::Vector3> s_noVertices;
    static const std::vector<std::int32_t> s_noIndices;
    std::vector<vela::SubMeshDescriptor> subMeshes;
    if (in_record.subMeshes)
        for (const SerializedSubMeshDescriptor& s : *in_record.subMeshes) subMeshes.push_back(ToDescriptor(s));
    return std::make_shared<vela::MeshIndexCheck>(vela::Mesh::CheckIndices(
        in_record.vertices ? *in_record.vertices : s_noVertices, in_record.triangles ? *in_record.triangles : s_noIndices,
        subMeshes));
}

// in_check, when given, holds what the index setters would find for these streams.
std::shared_ptr<vela::Mesh> Build(SerializedMesh&& in_record, const vela::MeshIndexCheck* in_check = nullptr) {
    // Without a check, or when it found the triangles invalid, the index setters below run in
    // their ordinary form and do their own checking, so a failed check is never used to skip one.
    const bool checked = in_check && in_check->trianglesValid;
    auto mesh = vela::CreateAsset<vela::Mesh>();
    mesh->SetName(in_record.name.value_or(std::string()));
    // Vertices go in before triangles and sub-meshes, because the index checks are made against
    // the vertex list.
    mesh->SetVertices(Take(in_record.vertices));
    mesh->SetNormals(Take(in_record.normals));
    mesh->SetTangents(Take(in_record.tangents));
    mesh->SetUv(Take(in_record.uv));
    mesh->SetUv2(Take(in_record.uv2));
    mesh->SetColors(Take(in_record.colors));
    if (checked)
        mesh->SetCheckedTriangles(Take(in_record.triangles), *in_check);
    else
        mesh->SetTriangles(Take(in_record.triangles));
    mesh->SetBindposes(Take(in_record.bindposes));
    mesh->SetBounds(in_record.bounds);
    mesh->SetBoneWeights(Take(in_record.boneWeights));
    if (in_record.subMeshes && !in_record.subMeshes->empty()) {
        const auto& list = *in_record.subMeshes;
        mesh->SetSubMeshCount(static_cast<int>(list.size()));
        for (std::size_t i = 0; i < list.size(); ++i) {
            // Decided per sub-mesh: if three ranges are stored and the check has no result for
            // index 1, then 0 and 2 are set from the checked descriptors with validation off, and
            // 1 goes through the ordinary setter with its stored range.
            if (checked && i < in_check->subMeshes.size() && in_check->subMeshes[i])
                mesh->SetSubMesh(static_cast<int>(i), *in_check->subMeshes[i],
                                 vela::MeshUpdateFlags::DontValidateIndices | vela::MeshUpdateFlags::DontRecalculateBounds);
            else
                mesh->SetSubMesh(static_cast<int>(i), ToDescriptor(list[i]));
        }
    }
    return mesh;
}

// How much consumed compressed text a decode holds before giving its pages back.
constexpr std::size_t kReleaseStep = std::size_t{256} << 10;

// Reads the record, then its inner record when it is compressed (straight from the text, in
// pieces). in_file, when the text is a mapped file's, takes back the memory of the base64 text
// as it is consumed. Any fault is raised as SerializedMeshError; null for text that holds no
// record. Touches no engine object, so it may run on any thread.
std::shared_ptr<SerializedMesh> ReadRecordText(std::string_view in_text, vela::MappedFile* in_file) {
    if (HoldsNoRecord(in_text)) return nullptr;
    try {
        auto record = std::make_shared<SerializedMesh>();
        RecordTargets t(*record);
        // Receives a view of the compressed text rather than a string of its own; it lies within
        // in_text, which is what allows its addresses to be handed to Release below.
        std::optional<std::string_view> compressed;
        vela::ReadMeshRecord(in_text, t.Targets(), &compressed);
        // An empty string counts as uncompressed, because SerializeToJson writes the key with an
        // empty value for plain records.
        if (compressed && !compressed->empty()) {
            auto inner = std::make_shared<SerializedMesh>();
            RecordTargets it(*inner);
            const char* begin = compressed->data();
            // Stays an empty function when the text is not from a mapped file, as there are no
            // pages to give back.
            std::function<void(std::size_t)> consumed;
            if (in_file) {
                // The outer parse ran over the text once; give it back and let the inner
                // decode bring it in again a piece at a time.
                in_file->Release(begin, begin + compressed->size());
                // What was consumed since the last give-back, in steps of kReleaseStep: each
                // give-back stops every thread of the process to flush its TLB, so giving back
                // the whole consumed prefix at every piece (84 times for a 5 MB file, 14
                // decodes at once) cost the decoding threads more than the memory it saves.
                consumed = [in_file, begin, released = begin](std::size_t n) mutable {
                    // n counts from the start of the compressed text, not from the last piece.
                    // With a step of 262144 bytes and calls at 100000, 200000 and 300000, only the
                    // third releases; if Release returns the end it was given, the next release
                    // needs n of at least 562144. The returned address is kept as the new start.
                    if (begin + n >= released + kReleaseStep) released = in_file->Release(released, begin + n);
                };
            }
            try {
                vela::ReadCompressedMeshRecord(*compressed, it.Targets(), Compressor::MaxDecompressedLength, consumed);
            } catch (const vela::MeshStreamError& e) {
                throw CompressedDataError(e.what());
            }
            it.Finish();
            return inner;
        }
        t.Finish();
        return record;
    } catch (const std::exception& e) {
        throw SerializedMeshError(fmt::format("Could not read serialized mesh: {0}", e.what()));
    }
}

// Builds the engine mesh of a read record, with the same error wrapping as the reading.
std::shared_ptr<vela::Mesh> BuildRecord(SerializedMesh&& in_record, const vela::MeshIndexCheck* in_check = nullptr) {
    try {
        return Build(std::move(in_record), in_check);
    } catch (const std::exception& e) {
        throw SerializedMeshError(fmt::format("Could not read serialized mesh: {0}", e.what()));
    }
}

std::shared_ptr<vela::Mesh> ReadText(std::string_view in_text, vela::MappedFile* in_file) {
    std::shared_ptr<SerializedMesh> record = ReadRecordText(in_text, in_file);
    if (!record) return nullptr;
    return BuildRecord(std::move(*record));
}

template <class T>
std::int64_t ListBytes(const std::optional<std::vector<T>>& in_list) {
    // Counts elements in use, not reserved capacity: 300 triangle indices of 4 bytes give 1200,
    // and an absent list gives 0.
    return in_list ? static_cast<std::int64_t>(in_list->size() * sizeof(T)) : 0;
}

void WriteVector2(vela::JsonWriter& w, const vela::Vector2& v) {
    w.BeginObject().Key("x").Float(v.x).Key("y").Float(v.y).EndObject();
}
void WriteVector3(vela::JsonWriter& w, const vela::Vector3& v) {
    w.BeginObject().Key("x").Float(v.x).Key("y").Float(v.y).Key("z").Float(v.z).EndObject();
}
void WriteVector4(vela::JsonWriter& w, const vela::Vector4& v) {
    w.BeginObject().Key("x").Float(v.x).Key("y").Float(v.y).Key("z").Float(v.z).Key("w").Float(v.w).EndObject();
}
void WriteColor(vela::JsonWriter& w, const vela::Color& c) {
    w.BeginObject().Key("r").Float(c.r).Key("g").Float(c.g).Key("b").Float(c.b).Key("a").Float(c.a).EndObject();
}
void WriteBounds(vela::JsonWriter& w, const vela::Bounds& b) {
    w.BeginObject().Key("m_Center");
    WriteVector3(w, b.center);
    w.Key("m_Extent");
    WriteVector3(w, b.extents);
    w.EndObject();
}
void WriteBoneWeight(vela::JsonWriter& w, const vela::BoneWeight& b) {
    w.BeginObject()
        .Key("m_Weight0").Float(b.weight0)
        .Key("m_Weight1").Float(b.weight1)
        .Key("m_Weight2").Float(b.weight2)
        .Key("m_Weight3").Float(b.weight3)
        .Key("m_BoneIndex0").Int(b.boneIndex0)
        .Key("m_BoneIndex1").Int(b.boneIndex1)
        .Key("m_BoneIndex2").Int(b.boneIndex2)
        .Key("m_BoneIndex3").Int(b.boneIndex3)
        .EndObject();
}
// "eRC" is row R, column C; written column by column, the order the elements lie in memory
// of the exporting engine.
void WriteMatrix(vela::JsonWriter& w, const vela::Matrix4x4& m) {
    static const char* const kNames[4][4] = {{"e00", "e01", "e02", "e03"},
                                             {"e10", "e11", "e12", "e13"},
                                             {"e20", "e21", "e22", "e23"},
                                             {"e30", "e31", "e32", "e33"}};
    w.BeginObject();
    // Column on the outside, row on the inside: the keys come out as e00, e10, e20, e30, e01 and
    // so on, while m.m is indexed row first.
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) w.Key(kNames[r][c]).Float(m.m[r][c]);
    w.EndObject();
}
void WriteSubMesh(vela::JsonWriter& w, const SerializedSubMeshDescriptor& s) {
    w.BeginObject().Key("bounds");
    WriteBounds(w, s.bounds);
    w.Key("topology").Int(s.topology)
        .Key("indexStart").Int(s.indexStart)
        .Key("indexCount").Int(s.indexCount)
        .Key("baseVertex").Int(s.baseVertex)
        .Key("firstVertex").Int(s.firstVertex)
        .Key("vertexCount").Int(s.vertexCount)
        .EndObject();
}

// Absent lists are written empty, as the engine's writer of plain records does.
template <class T, class F>
void WriteList(vela::JsonWriter& w, std::string_view in_key, const std::optional<std::vector<T>>& in_list, F in_write) {
    // The key is written even for an absent list, so a record that is written and read again has
    // an empty list where it had none, and operator== then tells the two apart.
    w.Key(in_key).BeginArray();
    if (in_list)
        for (const T& e : *in_list) in_write(w, e);
    w.EndArray();
}

constexpr int kIndent = 4;

}  // namespace

bool SerializedMesh::LoadMeshFromFile(const std::filesystem::path& filePath, const CreateMeshDelegate& onLoadDelegate) {
    return DeliverMeshFile(ReadMeshFile(filePath), filePath, onLoadDelegate);
}

SerializedMesh::FileRead SerializedMesh::ReadMeshFile(const std::filesystem::path& filePath) {
    FileRead read;
    std::unique_ptr<vela::MappedFile> file = vela::MappedFile::Open(filePath, &read.error);
    if (!file) {
        read.outcome = FileRead::Outcome::Unreadable;
        return read;
    }
    // A UTF-8 byte-order mark is not part of the text.
    std::string_view text = file->Text();
    // remove_prefix only narrows the view, so the text still points into the mapping and
    // ReadRecordText can release its pages.
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    try {
        read.record = ReadRecordText(text, file.get());
        read.outcome = read.record ? FileRead::Outcome::Read : FileRead::Outcome::NoRecord;
        // Done while the streams are still in the record, as Build will move them out. If this
        // throws, the catch below replaces the outcome just set with Corrupt.
        if (read.record) read.indexCheck = CheckIndices(*read.record);
    } catch (...) {
        // Any exception is stored instead of leaving the function, so it surfaces on the thread
        // that calls DeliverMeshFile.
        read.outcome = FileRead::Outcome::Corrupt;
        read.exception = std::current_exception();
    }
    return read;
}

bool SerializedMesh::DeliverMeshFile(FileRead&& in_read, const std::filesystem::path& filePath,
                                     const CreateMeshDelegate& onLoadDelegate) {
    switch (in_read.outcome) {
        case FileRead::Outcome::Unreadable:
            vela::Debug::LogErrorFormat("Could not read serialized mesh file {0}: {1}", filePath.string(), in_read.error);
            return false;
        case FileRead::Outcome::NoRecord:
            return false;
        case FileRead::Outcome::Corrupt:
            std::rethrow_exception(in_read.exception);
        case FileRead::Outcome::Read:
            break;
    }
    // Also covers a FileRead that was delivered before: its outcome is still Read but the record
    // was reset, so a second call returns false.
    if (!in_read.record) return false;
    auto mesh = BuildRecord(std::move(*in_read.record), in_read.indexCheck.get());
    in_read.record.reset();
    if (!mesh) return false;
    onLoadDelegate(mesh);
    return true;
}

std::int64_t SerializedMesh::FileRead::DecodedBytes() const {
    if (!record) return 0;
    const SerializedMesh& r = *record;
    // Sums the lists plus the name's length, leaving out compressedData and the fixed-size bounds.
    // After a delivery has reset the record the result is 0.
    return ListBytes(r.vertices) + ListBytes(r.normals) + ListBytes(r.tangents) + ListBytes(r.uv) + ListBytes(r.uv2) +
           ListBytes(r.colors) + ListBytes(r.triangles) + ListBytes(r.bindposes) + ListBytes(r.boneWeights) +
           ListBytes(r.subMeshes) + static_cast<std::int64_t>(r.name ? r.name->size() : 0);
}

bool SerializedMesh::ParseMeshFromJson(std::string_view jsonText, const CreateMeshDelegate& onLoaddelegate) {
    auto mesh = ReadText(jsonText, nullptr);
    if (!mesh) return false;
    onLoaddelegate(mesh);
    return true;
}

std::shared_ptr<SerializedMesh> SerializedMesh::ParseSerializedMeshFromJson(std::string_view jsonText) {
    if (HoldsNoRecord(jsonText)) return nullptr;
    auto record = std::make_shared<SerializedMesh>();
    RecordTargets t(*record);
    // Called without the third argument, so the compressed text lands in the record's
    // compressedData instead of being decoded, and reader exceptions go out unwrapped.
    vela::ReadMeshRecord(jsonText, t.Targets());
    t.Finish();
    return record;
}

std::shared_ptr<vela::Mesh> SerializedMesh::ParseFromSerializedMesh(const SerializedMesh& serializedMesh) {
    // The outer record's own streams are ignored here, and Build is called directly, so faults
    // keep their types instead of becoming SerializedMeshError.
    if (serializedMesh.compressedData && !serializedMesh.compressedData->empty())
        return Build(ReadInner(*serializedMesh.compressedData));
    // Build empties the record it is given, and the caller's is const, so it works on a full copy.
    SerializedMesh copy = serializedMesh;
    return Build(std::move(copy));
}

std::shared_ptr<vela::Mesh> SerializedMesh::ParseFromSerializedMesh(SerializedMesh&& serializedMesh) {
    // In the compressed case the argument is only read and stays intact; in the plain case its
    // streams are moved out.
    if (serializedMesh.compressedData && !serializedMesh.compressedData->empty())
        return Build(ReadInner(*serializedMesh.compressedData));
    return Build(std::move(serializedMesh));
}

std::string SerializedMesh::SerializeToJson(const SerializedMesh& mesh) {
    vela::JsonWriter w(kIndent);
    w.BeginObject();
    w.Key("name").String(mesh.name.value_or(std::string()));
    WriteList(w, "vertices", mesh.vertices, WriteVector3);
    WriteList(w, "normals", mesh.normals, WriteVector3);
    WriteList(w, "tangents", mesh.tangents, WriteVector4);
    WriteList(w, "uv", mesh.uv, WriteVector2);
    WriteList(w, "uv2", mesh.uv2, WriteVector2);
    WriteList(w, "colors", mesh.colors, WriteColor);
    WriteList(w, "triangles", mesh.triangles, [](vela::JsonWriter& jw, std::int32_t i) { jw.Int(i); });
    WriteList(w, "bindposes", mesh.bindposes, WriteMatrix);
    w.Key("bounds");
    WriteBounds(w, mesh.bounds);
    WriteList(w, "boneWeights", mesh.boneWeights, WriteBoneWeight);
    WriteList(w, "subMeshes", mesh.subMeshes, WriteSubMesh);
    // Empty for a plain record, which ReadRecordText takes to mean that the streams above are the
    // data.
    w.Key("compressedData").String(mesh.compressedData.value_or(std::string()));
    w.EndObject();
    return w.TakeStr();
}

SerializedMesh SerializedMesh::FromMesh(const vela::Mesh& mesh) {
    SerializedMesh r;
    r.name = mesh.Name();
    r.vertices = mesh.Vertices();
    r.normals = mesh.Normals();
    r.tangents = mesh.Tangents();
    r.uv = mesh.Uv();
    r.uv2 = mesh.Uv2();
    r.colors = mesh.Colors();
    r.triangles = mesh.Triangles();
    r.bindposes = mesh.Bindposes();
    r.bounds = mesh.Bounds();
    r.boneWeights = mesh.BoneWeights();
    const int n = mesh.SubMeshCount();
    if (n > 0) {
        auto& list = r.subMeshes.emplace();
        list.reserve(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            const vela::SubMeshDescriptor d = mesh.GetSubMesh(i);
            // Filled by position, so the order must match the struct's fields; the topology goes
            // back to the plain number that ToDescriptor casts.
            list.push_back({d.bounds, static_cast<std::int32_t>(d.topology), d.indexStart, d.indexCount, d.baseVertex,
                            d.firstVertex, d.vertexCount});
        }
    }
    return r;
}

std::string SerializedMesh::SerializeToJson(const vela::Mesh& mesh) {
    // The record overload is used twice: first for the full inner JSON, then for an outer record
    // whose lists are all written empty and whose compressedData carries that JSON compressed.
    std::string inner = SerializeToJson(FromMesh(mesh));
    SerializedMesh outer;
    outer.compressedData = Compressor::CompressString(inner);
    inner = std::string();
    return SerializeToJson(outer);
}

void SerializedMesh::CreateBaseMeshRenderer(const vela::Ref<vela::Node>& sceneNode, std::shared_ptr<vela::Mesh> mesh) {
    vela::Ref<vela::MeshRenderer> renderer = sceneNode->AddComponent<vela::MeshRenderer>();
    renderer->SetSharedMesh(std::move(mesh));
}

// Sets the mesh and nothing else; other renderer settings stay as AddComponent left them.
void SerializedMesh::CreateSkinnedMeshRenderer(const vela::Ref<vela::Node>& sceneNode,
                                               std::shared_ptr<vela::Mesh> mesh) {
    vela::Ref<vela::SkinnedMeshRenderer> renderer = sceneNode->AddComponent<vela::SkinnedMeshRenderer>();
    renderer->SetSharedMesh(std::move(mesh));
}

}  // namespace kilnworks::recipe::datatypes
