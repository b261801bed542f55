/*
 * Turns glTF and GLB models into a Document, and packs or unpacks Draco and meshopt data. ReadFile
 * and ReadMemory both end in Load, which checks the container, the JSON depth and the URIs, runs
 * tinygltf, and has Convert move the result into a Document. One LoadContext, passed as the user
 * pointer, gives the parser's callbacks the limits and the place of the BIN chunk. Where
 * PlanBinChunk allows it, the parser sees a small GLB holding just JSON and fetches the chunk
 * through ReadWholeFileCb. Convert records Draco and meshopt compression without undoing it;
 * DecodeDraco and DecodeMeshopt are separate calls.
 */
#include "platform/io/GltfReader.h"

#include "platform/io/Base64.h"

#include <draco/compression/decode.h>
#include <draco/compression/encode.h>
#include <draco/mesh/mesh.h>
#include <meshoptimizer.h>
#include <rapidjson/document.h>
#include <rapidjson/encodedstream.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/rapidjson.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>

#include "platform/core/ParallelFor.h"
#include "platform/core/WorkerPool.h"

// One translation unit holds the parser. JSON through RapidJSON (the project's stream parser);
// images are never decoded here (they are copied as they are), and external images are read by
// this file's own guarded loader.
#define TINYGLTF_IMPLEMENTATION
#define TINYGLTF_USE_RAPIDJSON
#define TINYGLTF_USE_RAPIDJSON_CRTALLOCATOR
#define TINYGLTF_NO_INCLUDE_RAPIDJSON
#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#include <tiny_gltf.h>

namespace vela::gltf {

// Bytes per component of an accessor. A type outside the list gives 0, so a caller has to test for
// that before it divides by the result or strides with it.
int ComponentSize(int in_componentType) {
    switch (in_componentType) {
    case Byte:
    case UnsignedByte: return 1;
    case Short:
    case UnsignedShort: return 2;
    case UnsignedInt:
    case Float: return 4;
    default: return 0;
    }
}

namespace {

namespace fs = std::filesystem;

// JSON nesting deeper than this is refused before the recursive parser sees it.
constexpr int kMaxJsonDepth = 128;

// A relative path that stays in its folder: no root, no drive, no scheme, no ".." segment.
bool StaysInsideFolder(std::string_view in_path) {
    // A NUL inside the name is refused because file calls that take C strings would stop at it,
    // and the name opened would then differ from the name checked.
    if (in_path.empty() || in_path.find('\0') != std::string_view::npos) return false;
    if (in_path.front() == '/' || in_path.front() == '\\') return false;
    if (in_path.find(':') != std::string_view::npos) return false;  // a drive or a scheme
    std::size_t start = 0;
    // Both slashes separate segments, whatever the platform. The test is on whole segments:
    // "a..b/c.png" passes, while "textures/../a.png" is refused although it would end up inside
    // the folder. With "<=" a trailing slash yields one last empty segment, after which start is
    // size + 1 and the loop ends.
    while (start <= in_path.size()) {
        std::size_t end = in_path.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = in_path.size();
        const std::string_view segment = in_path.substr(start, end - start);
        if (segment == "..") return false;
        start = end + 1;
    }
    return true;
}

// Deepest nesting of arrays and objects outside strings.
int JsonDepth(std::string_view in_text) {
    // A single pass without recursion, so the text's own nesting cannot exhaust the stack here.
    // For [{"a":"]]"}] the result is 2, as the brackets in the string do not count. Unbalanced
    // text may drive depth below zero, which leaves deepest as it was.
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < in_text.size(); ++i) {
        const char c = in_text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') inString = true;
        else if (c == '[' || c == '{') deepest = std::max(deepest, ++depth);
        else if (c == ']' || c == '}') --depth;
    }
    return deepest;
}

// A GLB's BIN chunk handed to the parser as if it were buffer 0's file, so that its bytes are
// read once, straight into the buffer, instead of the whole file being read and the chunk then
// copied out of it: for a large model that halves the memory first touched and the bytes moved.
struct BinSource {
    // When this is set, ReadBinChunk copies from it and leaves fd alone. The bytes belong to the
    // caller and must outlive the parse.
    const std::uint8_t* memory = nullptr;  // the whole GLB in memory, or null: read from fd
    int fd = -1;
    std::uint64_t offset = 0;  // of the chunk's data in the GLB
    std::uint64_t length = 0;  // buffer 0's byteLength (at most the chunk's length)
    std::string path;          // the path the parser asks for
};

// Buffer 0's stand-in file name. A document that mentions it anywhere is read the plain way.
constexpr std::string_view kBinChunkName = "glb-bin-chunk.glimpse-internal";

// State shared by Load and the parser's callbacks, which receive it as their void pointer. The bin
// and model pointers refer to locals of the function that runs the parser, so a context must not
// outlive that call.
struct LoadContext {
    const BinSource* bin = nullptr;
    fs::path baseDir;
    bool allowFiles = true;
    ReadLimits limits;
    // Sum of the external files read so far. ReadWholeFileCb measures each further file against
    // what remains of the limit; the BIN chunk and data URIs are not counted here but in Load's
    // total after the parse.
    std::uint64_t bytesRead = 0;
    std::string refusal;  // why an external file was refused
    tinygltf::Model* model = nullptr;
};

bool FileExistsCb(const std::string& in_path, void* in_user) {
    auto* ctx = static_cast<LoadContext*>(in_user);
    if (ctx->bin && in_path == ctx->bin->path) return true;
    std::error_code ec;
    return ctx->allowFiles && fs::is_regular_file(in_path, ec);
}

// Paths come joined to the model's folder; the URIs themselves were checked before parsing.
std::string ExpandFilePathCb(const std::string& in_path, void*) { return in_path; }

// in_work(begin, end) over slices of [0, in_length) on up to 8 threads (one for a small length);
// true when every slice returned true.
template <class Work>
bool InSlices(std::size_t in_length, const Work& in_work) {
    // One thread per started 8 MiB. For 20 MiB on a machine with enough CPUs that is 3 threads
    // with slices of 6,991,872 bytes (1707 pages), the last one 6,987,776. A length of 0 gives 0
    // threads and a single direct call with an empty range.
    constexpr std::size_t kSlice = std::size_t{8} << 20;
    const std::size_t threads = std::min<std::size_t>({8, static_cast<std::size_t>(WorkerPool::AvailableCpuCount()),
                                                       (in_length + kSlice - 1) / kSlice});
    if (threads <= 1) return in_work(std::size_t{0}, in_length);
    // Slices of whole pages.
    const std::size_t slice = ((in_length + threads - 1) / threads + 4095) / 4096 * 4096;
    // Elements are char rather than bool because vector<bool> packs several flags into one byte,
    // and threads writing neighbouring flags would then race. Each thread writes its own element.
    std::vector<char> ok(threads, 0);
    std::vector<std::thread> helpers;
    auto work = [&](std::size_t t) {
        // Both ends are clamped, since rounding the slice up to whole pages can let the earlier
        // slices cover everything; a later slice is then empty instead of running past the end.
        const std::size_t begin = std::min(in_length, t * slice), end = std::min(in_length, begin + slice);
        ok[t] = in_work(begin, end);
    };
    // Slice 0 is kept for the calling thread, so helpers start at 1. If a thread cannot be
    // created, started still names the first slice without a helper, and the loop below does that
    // one and the rest here.
    std::size_t started = 1;
    try {
        for (; started < threads; ++started) helpers.emplace_back(work, started);
    } catch (...) {
        // Fewer helpers: the rest is done here.
    }
    work(0);
    for (std::size_t t = started; t < threads; ++t) work(t);
    // The join has to come before ok is read and before the function returns, because the helpers
    // use ok, slice and in_work by reference.
    for (std::thread& h : helpers) h.join();
    return std::all_of(ok.begin(), ok.end(), [](char c) { return c != 0; });
}

// in_length bytes at in_offset of the file, on several threads for a large range.
bool ReadRange(int in_fd, std::uint64_t in_offset, std::uint8_t* out_bytes, std::size_t in_length) {
    // Threads can share the descriptor because pread takes its own offset and does not move the
    // file position. Each slice writes a separate part of out_bytes, which must already hold
    // in_length bytes.
    return InSlices(in_length, [&](std::size_t in_begin, std::size_t in_end) {
        std::uint8_t* out = out_bytes + in_begin;
        std::uint64_t at = in_offset + in_begin;
        std::size_t left = in_end - in_begin;
        while (left > 0) {
            const ssize_t k = ::pread(in_fd, out, left, static_cast<off_t>(at));
            // An interrupted call is repeated at the same place. A result of 0 means the file
            // ended before the range did and counts as a failure, so a short file is not passed
            // off as complete; a partial read just advances and loops.
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) return false;
            out += k;
            at += static_cast<std::uint64_t>(k);
            left -= static_cast<std::size_t>(k);
        }
        return true;
    });
}

// Fills out_data with exactly in_bin.length bytes, from memory when the whole GLB is there and
// otherwise from the descriptor. The range must have been checked against the container
// beforehand, as PlanBinChunk does; nothing here compares it with the size of the GLB.
bool ReadBinChunk(const BinSource& in_bin, std::vector<unsigned char>& out_data, std::string* out_error) {
    // A large buffer is fresh memory: its pages are mapped on several threads before the copy
    // or the read fills it.
    out_data.clear();
    SizeFresh(nullptr, out_data, static_cast<std::size_t>(in_bin.length));
    if (in_bin.length == 0) return true;
    if (in_bin.memory) {
        std::memcpy(out_data.data(), in_bin.memory + in_bin.offset, out_data.size());
        return true;
    }
    if (ReadRange(in_bin.fd, in_bin.offset, out_data.data(), out_data.size())) return true;
    if (out_error) *out_error += "the GLB's BIN chunk cannot be read\n";
    return false;
}

bool ReadWholeFileCb(std::vector<unsigned char>* out_data, std::string* out_error, const std::string& in_path,
                     void* in_user) {
    auto* ctx = static_cast<LoadContext*>(in_user);
    if (ctx->bin && in_path == ctx->bin->path) {
        if (ReadBinChunk(*ctx->bin, *out_data, out_error)) return true;
        ctx->refusal = "the GLB's BIN chunk cannot be read";
        return false;
    }
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(in_path, ec);
    if (ec) {
        if (out_error) *out_error += "cannot read " + in_path + "\n";
        return false;
    }
    // The inner min keeps the unsigned subtraction from wrapping if bytesRead should exceed the
    // limit. With a limit of 100 and 70 bytes read, a file of 30 passes and one of 31 is refused,
    // before any memory is reserved for it.
    if (size > ctx->limits.maxBufferBytes - std::min(ctx->bytesRead, ctx->limits.maxBufferBytes)) {
        ctx->refusal = "the file '" + fs::path(in_path).filename().string() + "' is larger than the buffer limit";
        if (out_error) *out_error += ctx->refusal + "\n";
        return false;
    }
    std::ifstream in(in_path, std::ios::binary);
    out_data->resize(static_cast<std::size_t>(size));
    if (size > 0) in.read(reinterpret_cast<char*>(out_data->data()), static_cast<std::streamsize>(size));
    // Reading fewer bytes than asked sets the stream's fail state, so this one test covers a file
    // that did not open as well as one that shrank after its size was taken.
    if (!in) {
        if (out_error) *out_error += "cannot read " + in_path + "\n";
        return false;
    }
    ctx->bytesRead += size;
    return true;
}

// Fills the write slot of the callback table with a refusal: loading a model must not create
// files.
bool WriteWholeFileCb(std::string*, const std::string&, const std::vector<unsigned char>&, void*) { return false; }

// Images stay encoded: the bytes are kept as they are (after the size check).
bool KeepImageBytes(tinygltf::Image* io_image, const int in_index, std::string* out_error, std::string*, int, int,
                    const unsigned char* in_bytes, int in_size, void* in_user) {
    // Stands in for the parser's image decoder. It copies the encoded bytes into the image and
    // leaves width, height and pixel format unset, so later code has to decode them itself.
    auto* ctx = static_cast<LoadContext*>(in_user);
    if (io_image->bufferView >= 0 && ctx->model) {
        // The parser computes the pointer from the view without checking it against the buffer.
        const auto& views = ctx->model->bufferViews;
        if (static_cast<std::size_t>(io_image->bufferView) >= views.size()) return false;
        const tinygltf::BufferView& view = views[static_cast<std::size_t>(io_image->bufferView)];
        if (view.buffer < 0 || static_cast<std::size_t>(view.buffer) >= ctx->model->buffers.size()) return false;
        const std::size_t bufferSize = ctx->model->buffers[static_cast<std::size_t>(view.buffer)].data.size();
        // The length is compared with what is left after the offset instead of adding the two, as
        // a sum of huge values could wrap and pass. In a buffer of 100 bytes, offset 90 with
        // length 10 fits and length 11 does not. This must come before in_bytes is read.
        if (view.byteOffset > bufferSize || view.byteLength > bufferSize - view.byteOffset) {
            if (out_error)
                *out_error += "images[" + std::to_string(in_index) + "].bufferView: bufferViews[" +
                              std::to_string(io_image->bufferView) + "] lies outside its buffer\n";
            return false;
        }
    }
    // The negative test comes first; cast to an unsigned type, a negative size would turn into a
    // huge one and the message would depend on the limit.
    if (in_size < 0 || static_cast<std::uint64_t>(in_size) > ctx->limits.maxImageBytes) {
        if (out_error) *out_error += "images[" + std::to_string(in_index) + "]: larger than the image limit\n";
        return false;
    }
    io_image->image.assign(in_bytes, in_bytes + in_size);
    return true;
}

// The default is returned for a missing key, for a value of another type and for an in_object that
// is no object at all, so callers can pass an extension's value without checking its shape.
double NumberOr(const tinygltf::Value& in_object, const char* in_key, double in_default) {
    if (!in_object.IsObject() || !in_object.Has(in_key)) return in_default;
    const tinygltf::Value& v = in_object.Get(in_key);
    return v.IsNumber() ? v.GetNumberAsDouble() : in_default;
}

// An index from a JSON number of an extension: -1 (none) for anything that is not a whole
// number in int range, so that no conversion is undefined.
int IndexOr(const tinygltf::Value& in_object, const char* in_key) {
    // The range is tested on the double, before the cast, because converting an out-of-range
    // double to int is undefined. NaN fails the comparisons and gives -1 as well.
    const double d = NumberOr(in_object, in_key, -1);
    return d >= 0 && d < 2147483647.0 ? static_cast<int>(d) : -1;
}

// The string counterpart of NumberOr, with the same fallback for a missing key or a value of the
// wrong type. Taking the default by value lets a literal be passed.
std::string StringOr(const tinygltf::Value& in_object, const char* in_key, std::string in_default) {
    if (!in_object.IsObject() || !in_object.Has(in_key)) return in_default;
    const tinygltf::Value& v = in_object.Get(in_key);
    return v.IsString() ? v.Get<std::string>() : in_default;
}

// Keeps just the extension names, so a consumer can tell that an extension is present even when
// its contents were not carried over. They come out in the map's key order, not in the order of
// the document.
std::vector<std::string> Names(const tinygltf::ExtensionMap& in_map) {
    std::vector<std::string> names;
    for (const auto& [name, value] : in_map) names.push_back(name);
    return names;
}

// A template because tinygltf has separate types for plain, normal and occlusion textures that
// share index, texCoord and extensions. What differs, the normal scale or the occlusion strength,
// comes in as in_value; other callers pass 1.
template <class Info>
TextureRef CopyTextureRef(const Info& in_info, double in_value) {
    TextureRef ref;
    ref.index = in_info.index;
    ref.texCoord = in_info.texCoord;
    ref.value = in_value;
    ref.extensions = Names(in_info.extensions);
    const auto it = in_info.extensions.find("KHR_texture_transform");
    if (it != in_info.extensions.end() && it->second.IsObject()) {
        const tinygltf::Value& t = it->second;
        TextureTransform transform;
        // An offset or scale that is not an array of exactly two entries is ignored and the member
        // keeps its initial value; a damaged transform does not fail the load.
        if (t.Has("offset") && t.Get("offset").IsArray() && t.Get("offset").ArrayLen() == 2) {
            transform.offset = {t.Get("offset").Get(0).GetNumberAsDouble(), t.Get("offset").Get(1).GetNumberAsDouble()};
        }
        if (t.Has("scale") && t.Get("scale").IsArray() && t.Get("scale").ArrayLen() == 2) {
            transform.scale = {t.Get("scale").Get(0).GetNumberAsDouble(), t.Get("scale").Get(1).GetNumberAsDouble()};
        }
        transform.rotation = NumberOr(t, "rotation", 0);
        if (t.Has("texCoord") && t.Get("texCoord").IsInt()) transform.texCoord = t.Get("texCoord").Get<int>();
        ref.transform = transform;
    }
    return ref;
}

// All or nothing: a vector of any other length, including the empty one for an absent property,
// gives the whole default and is not partly copied. A translation of two numbers therefore becomes
// 0, 0, 0.
template <std::size_t N>
std::array<double, N> CopyArray(const std::vector<double>& in_values, std::array<double, N> in_default) {
    if (in_values.size() != N) return in_default;
    std::array<double, N> out{};
    std::copy(in_values.begin(), in_values.end(), out.begin());
    return out;
}

// Number of components per element, with matrices counted as rows times columns and no column
// padding included. An unknown type gives 0, which Convert passes on in Accessor::components.
int ComponentsOf(int in_type) {
    switch (in_type) {
    case TINYGLTF_TYPE_SCALAR: return 1;
    case TINYGLTF_TYPE_VEC2: return 2;
    case TINYGLTF_TYPE_VEC3: return 3;
    case TINYGLTF_TYPE_VEC4: return 4;
    case TINYGLTF_TYPE_MAT2: return 4;
    case TINYGLTF_TYPE_MAT3: return 9;
    case TINYGLTF_TYPE_MAT4: return 16;
    default: return 0;
    }
}

// Copies the parser's model into the project's own types but moves the buffer and image bytes, so
// large data is not held twice. Afterwards io_model has lost those bytes; anything that needs
// their sizes, like the total in Load, has to run first. Indices are carried over without a range
// check.
Document Convert(tinygltf::Model& io_model) {
    Document doc;
    doc.version = io_model.asset.version;
    doc.extensionsUsed = io_model.extensionsUsed;
    doc.extensionsRequired = io_model.extensionsRequired;
    doc.scene = io_model.defaultScene;
    for (const tinygltf::Scene& s : io_model.scenes) doc.scenes.push_back({s.name, s.nodes});
    for (const tinygltf::Node& n : io_model.nodes) {
        Node node;
        node.name = n.name;
        node.camera = n.camera;
        node.mesh = n.mesh;
        node.skin = n.skin;
        node.children = n.children;
        // The matrix is set just for a full set of 16 numbers. Translation, rotation and scale are
        // filled in either case, with identity values when absent, so a consumer has to look at
        // the matrix first.
        if (n.matrix.size() == 16) {
            std::array<double, 16> m{};
            std::copy(n.matrix.begin(), n.matrix.end(), m.begin());
            node.matrix = m;
        }
        node.translation = CopyArray<3>(n.translation, {0, 0, 0});
        // The default is the identity quaternion in glTF's x, y, z, w order, which is why the 1
        // stands last.
        node.rotation = CopyArray<4>(n.rotation, {0, 0, 0, 1});
        node.scale = CopyArray<3>(n.scale, {1, 1, 1});
        const auto light = n.extensions.find("KHR_lights_punctual");
        if (light != n.extensions.end()) node.light = IndexOr(light->second, "light");
        doc.nodes.push_back(std::move(node));
    }
    for (const tinygltf::Mesh& m : io_model.meshes) {
        Mesh mesh;
        mesh.name = m.name;
        mesh.weights = m.weights.size();
        for (const tinygltf::Primitive& p : m.primitives) {
            Primitive prim;
            prim.attributes = p.attributes;
            prim.indices = p.indices;
            prim.material = p.material;
            prim.mode = p.mode;
            prim.morphTargets = p.targets.size();
            const auto draco = p.extensions.find("KHR_draco_mesh_compression");
            if (draco != p.extensions.end() && draco->second.IsObject()) {
                DracoCompression d;
                d.bufferView = IndexOr(draco->second, "bufferView");
                if (draco->second.Has("attributes") && draco->second.Get("attributes").IsObject()) {
                    const tinygltf::Value& attrs = draco->second.Get("attributes");
                    for (const std::string& key : attrs.Keys()) {
                        const tinygltf::Value& id = attrs.Get(key);
                        const double v = id.IsNumber() ? id.GetNumberAsDouble() : -1;
                        // An attribute whose id is not a number in range is left out of the map,
                        // so DecodeDraco is not asked for it. Testing before the cast avoids an
                        // undefined conversion.
                        if (v >= 0 && v < 2147483647.0) d.attributes[key] = static_cast<int>(v);
                    }
                }
                prim.draco = std::move(d);
            }
            mesh.primitives.push_back(std::move(prim));
        }
        doc.meshes.push_back(std::move(mesh));
    }
    for (const tinygltf::Accessor& a : io_model.accessors) {
        Accessor acc;
        acc.name = a.name;
        acc.bufferView = a.bufferView;
        acc.byteOffset = a.byteOffset;
        acc.componentType = a.componentType;
        acc.normalized = a.normalized;
        acc.count = a.count;
        acc.components = ComponentsOf(a.type);
        // Kept apart from components because the count alone is ambiguous: 4 can be a VEC4 or a
        // MAT2.
        acc.matrix = a.type == TINYGLTF_TYPE_MAT2 || a.type == TINYGLTF_TYPE_MAT3 || a.type == TINYGLTF_TYPE_MAT4;
        if (a.sparse.isSparse) {
            acc.sparse.present = true;
            // The parser holds these as signed numbers. A negative one becomes 0, since a direct
            // cast to size_t would give an enormous count or offset.
            acc.sparse.count = a.sparse.count < 0 ? 0 : static_cast<std::size_t>(a.sparse.count);
            acc.sparse.indicesBufferView = a.sparse.indices.bufferView;
            acc.sparse.indicesByteOffset = a.sparse.indices.byteOffset < 0 ? 0 : static_cast<std::size_t>(a.sparse.indices.byteOffset);
            acc.sparse.indicesComponentType = a.sparse.indices.componentType;
            acc.sparse.valuesBufferView = a.sparse.values.bufferView;
            acc.sparse.valuesByteOffset = a.sparse.values.byteOffset < 0 ? 0 : static_cast<std::size_t>(a.sparse.values.byteOffset);
        }
        doc.accessors.push_back(std::move(acc));
    }
    for (const tinygltf::BufferView& v : io_model.bufferViews) {
        BufferView view;
        view.name = v.name;
        view.buffer = v.buffer;
        view.byteOffset = v.byteOffset;
        view.byteLength = v.byteLength;
        view.byteStride = v.byteStride;
        const auto meshopt = v.extensions.find("EXT_meshopt_compression");
        if (meshopt != v.extensions.end() && meshopt->second.IsObject()) {
            const tinygltf::Value& e = meshopt->second;
            MeshoptCompression m;
            // Reads a size from the extension's JSON. Zero, negative numbers, NaN and anything
            // from 1e15 up become 0; below that bound a double represents whole numbers exactly.
            // DecodeMeshopt refuses a zero count or stride, so such input fails there.
            auto size = [&](const char* key) {
                const double d = NumberOr(e, key, 0);
                return d > 0 && d < 1e15 ? static_cast<std::size_t>(d) : std::size_t{0};
            };
            m.buffer = IndexOr(e, "buffer");
            m.byteOffset = size("byteOffset");
            m.byteLength = size("byteLength");
            m.byteStride = size("byteStride");
            m.count = size("count");
            // A missing mode stays empty and is refused by DecodeMeshopt as unknown, whereas a
            // missing filter becomes "NONE", which that function accepts as no filtering.
            m.mode = StringOr(e, "mode", "");
            m.filter = StringOr(e, "filter", "NONE");
            view.meshopt = m;
        }
        doc.bufferViews.push_back(std::move(view));
    }
    // Name and URI are copied while the bytes change owner. Order is kept, so the buffer indices
    // in the views stay valid.
    for (tinygltf::Buffer& b : io_model.buffers) doc.buffers.push_back({b.name, b.uri, std::move(b.data)});
    for (const tinygltf::Material& m : io_model.materials) {
        Material mat;
        mat.name = m.name;
        mat.baseColorFactor = CopyArray<4>(m.pbrMetallicRoughness.baseColorFactor, {1, 1, 1, 1});
        mat.baseColorTexture = CopyTextureRef(m.pbrMetallicRoughness.baseColorTexture, 1);
        mat.metallicFactor = m.pbrMetallicRoughness.metallicFactor;
        mat.roughnessFactor = m.pbrMetallicRoughness.roughnessFactor;
        mat.metallicRoughnessTexture = CopyTextureRef(m.pbrMetallicRoughness.metallicRoughnessTexture, 1);
        mat.normalTexture = CopyTextureRef(m.normalTexture, m.normalTexture.scale);
        mat.occlusionTexture = CopyTextureRef(m.occlusionTexture, m.occlusionTexture.strength);
        mat.emissiveTexture = CopyTextureRef(m.emissiveTexture, 1);
        mat.emissiveFactor = CopyArray<3>(m.emissiveFactor, {0, 0, 0});
        mat.alphaMode = m.alphaMode;
        mat.alphaCutoff = m.alphaCutoff;
        mat.doubleSided = m.doubleSided;
        mat.extensions = Names(m.extensions);
        doc.materials.push_back(std::move(mat));
    }
    for (const tinygltf::Texture& t : io_model.textures) doc.textures.push_back({t.name, t.sampler, t.source});
    for (const tinygltf::Sampler& s : io_model.samplers) doc.samplers.push_back({s.magFilter, s.minFilter, s.wrapS, s.wrapT});
    for (tinygltf::Image& i : io_model.images) {
        Image image;
        image.name = i.name;
        // File names are percent-decoded once, here, and Load opens the result as it stands:
        // "my%20tex.png" becomes "my tex.png". A data URI is left alone because it is content, not
        // a name.
        image.uri = i.uri.rfind("data:", 0) == 0 ? i.uri : tinygltf::dlib::urldecode(i.uri);
        image.mimeType = i.mimeType;
        image.bufferView = i.bufferView;
        image.bytes = std::move(i.image);
        doc.images.push_back(std::move(image));
    }
    for (const tinygltf::Skin& s : io_model.skins) doc.skins.push_back({s.name, s.inverseBindMatrices, s.skeleton, s.joints});
    for (const tinygltf::Animation& a : io_model.animations) {
        Animation anim;
        anim.name = a.name;
        for (const tinygltf::AnimationChannel& c : a.channels) anim.channels.push_back({c.sampler, c.target_node, c.target_path});
        for (const tinygltf::AnimationSampler& s : a.samplers) anim.samplers.push_back({s.input, s.output, s.interpolation});
        doc.animations.push_back(std::move(anim));
    }
    for (const tinygltf::Camera& c : io_model.cameras) {
        Camera cam;
        cam.name = c.name;
        cam.type = c.type;
        cam.yfov = c.perspective.yfov;
        cam.aspectRatio = c.perspective.aspectRatio;
        // tinygltf keeps both projections side by side, so near and far are taken from the one the
        // type names. A type other than "orthographic" reads the perspective values.
        cam.znear = c.type == "orthographic" ? c.orthographic.znear : c.perspective.znear;
        cam.zfar = c.type == "orthographic" ? c.orthographic.zfar : c.perspective.zfar;
        cam.xmag = c.orthographic.xmag;
        cam.ymag = c.orthographic.ymag;
        doc.cameras.push_back(std::move(cam));
    }
    for (const tinygltf::Light& l : io_model.lights) {
        Light light;
        light.name = l.name;
        light.type = l.type;
        light.color = CopyArray<3>(l.color, {1, 1, 1});
        light.intensity = l.intensity;
        light.range = l.range;
        light.innerConeAngle = l.spot.innerConeAngle;
        light.outerConeAngle = l.spot.outerConeAngle;
        doc.lights.push_back(std::move(light));
    }
    return doc;
}

// Appends to out_lines without clearing it and drops empty lines, so "a\n\nb\n" adds two entries.
// A last line without a newline is kept.
void SplitLines(const std::string& in_text, std::vector<std::string>& out_lines) {
    std::size_t start = 0;
    while (start < in_text.size()) {
        std::size_t end = in_text.find('\n', start);
        if (end == std::string::npos) end = in_text.size();
        if (end > start) out_lines.push_back(in_text.substr(start, end - start));
        start = end + 1;
    }
}

// Folds the text into a single line by joining its non-empty lines with "; ", so "a\nb\n" gives
// "a; b". Empty text gives an empty string, which Load replaces with a general message.
std::string FirstLine(const std::string& in_text) {
    std::vector<std::string> lines;
    SplitLines(in_text, lines);
    std::string all;
    for (const std::string& l : lines) {
        if (!all.empty()) all += "; ";
        all += l;
    }
    return all;
}

// Tells the container by its first four bytes and not by the file's extension. The size test comes
// first, so shorter input counts as not GLB and goes on as JSON text.
bool IsGlb(std::span<const std::uint8_t> in_bytes) {
    return in_bytes.size() >= 4 && std::memcmp(in_bytes.data(), "glTF", 4) == 0;
}

// memcpy is used because in_at need not be aligned. The value comes out in the machine's byte
// order while GLB stores little-endian numbers, so this relies on a little-endian machine. The
// caller must make sure that four bytes are there.
std::uint32_t U32(std::span<const std::uint8_t> in_bytes, std::size_t in_at) {
    std::uint32_t v = 0;
    std::memcpy(&v, in_bytes.data() + in_at, 4);
    return v;
}

// The GLB container: header, JSON chunk, optional BIN chunk, each within the file. Empty when
// fine, else why not. in_bytes: the file's start (at least its header, JSON chunk and the BIN
// chunk's header, as far as the file holds them), in_fileSize: the whole file's size.
std::string CheckGlbContainer(std::span<const std::uint8_t> in_bytes, std::uint64_t in_fileSize) {
    // Twenty bytes are the 12-byte file header plus the 8-byte header of the first chunk. Both
    // sizes are tested, as in_bytes may be just the start of the file; the fixed reads below
    // depend on it.
    if (in_fileSize < 20 || in_bytes.size() < 20) return "the GLB file is truncated: shorter than its header";
    if (U32(in_bytes, 4) != 2) return "the GLB container is version " + std::to_string(U32(in_bytes, 4)) + ", not 2";
    const std::uint64_t length = U32(in_bytes, 8);
    // Chunks are checked against what the file holds, so that a cut file names the chunk it cut.
    const std::uint64_t available = std::min<std::uint64_t>(length, in_fileSize);
    const std::uint64_t jsonLength = U32(in_bytes, 12);
    if (U32(in_bytes, 16) != 0x4E4F534A) return "the GLB's first chunk is not JSON";
    // All sums are in 64 bits, so a chunk length near the 32-bit maximum cannot wrap around and
    // appear to fit.
    if (20 + jsonLength > available) return "the GLB's JSON chunk is truncated";
    const std::uint64_t binAt = 20 + jsonLength;
    // A GLB that ends with its JSON chunk is valid, so the BIN checks apply only if something
    // follows.
    if (binAt < available) {
        if (binAt + 8 > available) return "the GLB's BIN chunk is truncated: its chunk header is cut";
        if (binAt + 8 > in_bytes.size()) return "the GLB's BIN chunk header cannot be read";
        const std::uint64_t binLength = U32(in_bytes, static_cast<std::size_t>(binAt));
        // With a header length of 1000, a file of 600 bytes and 200 bytes of JSON, the BIN chunk
        // starts at 220. If it claims 772 bytes, 228 + 772 exceeds 600 and the message says that
        // it holds 372 of 772.
        if (binAt + 8 + binLength > available)
            return "the GLB's BIN chunk is truncated: it holds " + std::to_string(available - binAt - 8) + " of " +
                   std::to_string(binLength) + " bytes";
    }
    // Checked last, so that the more telling messages about a cut chunk win. It catches a file
    // whose chunks fit but whose header promises more. Bytes beyond the stated length are not an
    // error here.
    if (length > in_fileSize)
        return "the GLB file is truncated: its header says " + std::to_string(length) + " bytes, the file has " +
               std::to_string(in_fileSize);
    return {};
}

// Finds, in a glTF document's JSON, where buffers[0]'s members begin and what that buffer says
// of itself (the first "uri" and "byteLength" members, as the parser reads them), and whether any
// other buffer lacks a "uri" (the parser reads those from the BIN chunk too).
class BufferFinder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, BufferFinder> {
public:
    explicit BufferFinder(const rapidjson::MemoryStream& in_stream) : m_stream(in_stream) {}

    std::size_t membersAt = 0;  // 0: buffers[0] is not an object
    bool hasUri = false;
    std::optional<std::uint64_t> byteLength;
    bool otherWithoutUri = false;

    // The base class sends null, booleans, strings, negative integers and fractional numbers here.
    // They are passed on without an unsigned value, so a byteLength of such a kind leaves the
    // optional empty.
    bool Default() { return Value(false); }
    bool Uint(unsigned in_v) { return Value(false, in_v); }
    bool Uint64(std::uint64_t in_v) { return Value(false, in_v); }
    bool StartObject() {
        // Value has to run before the depth grows, because it judges where this object sits by the
        // depth of what encloses it.
        Value(true);
        ++m_depth;
        return true;
    }
    bool EndObject(rapidjson::SizeType) {
        // The members of an element are one level below the array, so this depth identifies the
        // end of an element and not of an object nested in it. The index is then stored in its
        // negative form: 0 becomes -2, 1 becomes -3.
        if (m_element >= 0 && m_depth == m_arrayDepth + 1) {
            if (m_element > 0 && !m_elementHasUri) otherWithoutUri = true;
            m_element = -m_element - 2;  // out of it; -(index + 2)
        }
        --m_depth;
        return true;
    }
    bool StartArray() {
        // Set by Key just before, so this array is the value of the top-level "buffers". Its
        // elements are reported at depth m_depth + 1, which is 2 under the root object.
        if (m_buffersNext) {
            m_buffersNext = false;
            m_arrayDepth = m_depth + 1;
            ++m_depth;
            return true;
        }
        Value(false);
        ++m_depth;
        return true;
    }
    bool EndArray(rapidjson::SizeType) {
        // Depths start at 0, so neither -2 nor -2 + 1 matches one again and the rest of the
        // document is passed over.
        if (m_depth == m_arrayDepth) m_arrayDepth = -2;  // the buffers are done
        --m_depth;
        return true;
    }
    bool Key(const char* in_text, rapidjson::SizeType in_length, bool) {
        const std::string_view key(in_text, in_length);
        // Only the root object's first "buffers" counts; a key of that name deeper down, or a
        // repeated one, is ignored.
        if (m_depth == 1 && !m_buffersSeen && key == "buffers") {
            m_buffersSeen = true;
            m_buffersNext = true;
        } else if (m_element >= 0 && m_depth == m_arrayDepth + 1) {
            if (key == "uri") m_elementHasUri = true;
            if (m_element == 0 && key == "uri") hasUri = true;
            // The first byteLength wins, and m_lengthNext tells Value that the next value at this
            // depth belongs to it. Any uri key counts regardless of its value, so a null one also
            // keeps the file off the short path.
            if (m_element == 0 && key == "byteLength" && !m_lengthSeen) {
                m_lengthSeen = true;
                m_lengthNext = true;
            }
        }
        return true;
    }

private:
    bool Value(bool in_object, std::optional<std::uint64_t> in_unsigned = std::nullopt) {
        // Reached when some value follows the key without being the awaited array. Without the
        // reset, a later unrelated array would be taken for the buffers.
        m_buffersNext = false;  // "buffers" that is not an array
        // At array depth a value is an element, and its index follows from the last one in either
        // form: from -1 (none yet) it is 0, and from -2 (element 0 closed) it is 1.
        if (m_depth == m_arrayDepth) {
            // An element of the buffers array.
            const int index = m_element >= 0 ? m_element + 1 : -m_element - 2 + 1;
            if (in_object) {
                m_element = index;
                m_elementHasUri = false;
                if (index == 0) membersAt = m_stream.Tell();  // just after the '{'
            } else {
                // A non-object element has no uri either. It is stored in closed form at once, as
                // no EndObject will follow for it.
                if (index > 0) otherWithoutUri = true;
                m_element = -index - 2;
            }
        } else if (m_lengthNext && m_element == 0 && m_depth == m_arrayDepth + 1) {
            // Cleared with the first value after the key. If that is an object, array or other
            // non-unsigned value, byteLength stays empty and PlanBinChunk gives up.
            m_lengthNext = false;
            byteLength = in_unsigned;
        }
        return true;
    }

    const rapidjson::MemoryStream& m_stream;
    int m_depth = 0;
    bool m_buffersSeen = false, m_buffersNext = false;
    bool m_lengthSeen = false, m_lengthNext = false;
    bool m_elementHasUri = false;
    int m_arrayDepth = -2;
    int m_element = -1;  // index of the buffer being read, or -(last index + 2) between them (-1: none yet)
};

// A GLB whose buffer 0 can be read from the BIN chunk as its stand-in file (the chunk checked as
// the parser checks it): the JSON with the stand-in name as buffer 0's "uri", in a container
// without the BIN chunk, and where the bytes are. nullopt: the file is handed over as it is.
struct BinPlan {
    std::vector<std::uint8_t> glb;  // header and JSON chunk
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// Each test that fails returns nullopt, which is no error: the parser then gets the unchanged file
// and gives its own verdict. in_head needs to reach just past the BIN chunk's header, and
// CheckGlbContainer must have accepted it.
std::optional<BinPlan> PlanBinChunk(std::span<const std::uint8_t> in_head, std::string_view in_json) {
    const std::uint64_t length = U32(in_head, 8);
    const std::uint64_t binAt = 20 + static_cast<std::uint64_t>(in_json.size());
    // Twelve bytes are the chunk header plus the smallest data accepted below. The second test
    // makes sure that both words of that header lie within in_head before U32 reads them.
    if (binAt + 12 > length || binAt + 8 > in_head.size()) return std::nullopt;
    const std::uint64_t binLength = U32(in_head, static_cast<std::size_t>(binAt));
    if (binLength < 4 || binLength % 4 != 0 || binAt + 8 + binLength > length ||
        U32(in_head, static_cast<std::size_t>(binAt + 4)) != 0x004E4942)
        return std::nullopt;
    if (in_json.find(kBinChunkName) != std::string_view::npos) return std::nullopt;
    // Read as the document check reads it: within its length (a NUL ends it).
    rapidjson::MemoryStream memory(in_json.data(), in_json.size());
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> textStream(memory);
    BufferFinder textFinder(memory);
    rapidjson::Reader reader;
    if (reader.Parse(textStream, textFinder).IsError()) return std::nullopt;
    // Conditions for the insertion: buffer 0 is an object without a uri, no other buffer depends
    // on the chunk, and its byteLength is known, not zero and within the chunk. The chunk may be
    // longer because of padding, such as 1004 bytes for a byteLength of 1001.
    if (textFinder.membersAt == 0 || textFinder.hasUri || textFinder.otherWithoutUri || !textFinder.byteLength ||
        *textFinder.byteLength == 0 || *textFinder.byteLength > binLength || textFinder.membersAt > in_json.size())
        return std::nullopt;
    // The new member goes right behind the opening brace: in {"buffers":[{"byteLength":8}]}
    // membersAt is 13, and the uri lands before "byteLength". The comma after it is correct
    // because the buffer is known to have at least that one member. Spaces then pad the chunk to a
    // multiple of 4, which is harmless after JSON.
    std::string json(in_json.substr(0, textFinder.membersAt));
    json += "\"uri\":\"";
    json += kBinChunkName;
    json += "\",";
    json.append(in_json.substr(textFinder.membersAt));
    while (json.size() % 4 != 0) json.push_back(' ');
    BinPlan plan;
    plan.offset = binAt + 8;
    // The buffer's own length, not the chunk's, so padding bytes do not end up in the buffer.
    plan.length = *textFinder.byteLength;
    plan.glb.resize(20 + json.size());
    auto put = [&](std::size_t in_at, std::uint32_t in_v) { std::memcpy(plan.glb.data() + in_at, &in_v, 4); };
    std::memcpy(plan.glb.data(), "glTF", 4);
    put(4, 2);
    // Total and chunk length are those of the rebuilt container. The parser would refuse or
    // misread it if the original numbers, which include the BIN chunk and the shorter JSON, were
    // copied.
    put(8, static_cast<std::uint32_t>(plan.glb.size()));
    put(12, static_cast<std::uint32_t>(json.size()));
    put(16, 0x4E4F534A);
    std::memcpy(plan.glb.data() + 20, json.data(), json.size());
    return plan;
}

// The JSON text of a GLB's first chunk (the container checked first).
std::string_view GlbJson(std::span<const std::uint8_t> in_bytes) {
    // A view into in_bytes, which must stay alive while it is used. The length is the one stored
    // in the chunk header.
    return {reinterpret_cast<const char*>(in_bytes.data() + 20), U32(in_bytes, 12)};
}

// What can be told from the JSON alone, before the parser runs: whether this is a glTF 2.0
// document at all (Unreadable otherwise), and whether the files and data URIs of its buffers and
// images can be read (Invalid otherwise, naming the element).
std::optional<std::pair<ReadResult::Status, std::string>> Precheck(std::string_view in_json, const fs::path& in_baseDir,
                                                                   bool in_allowFiles) {
    using Status = ReadResult::Status;
    rapidjson::Document d;
    d.Parse(in_json.data(), in_json.size());
    if (d.HasParseError() || !d.IsObject()) return std::pair(Status::Unreadable, std::string("not a JSON object"));
    if (!d.HasMember("asset") || !d["asset"].IsObject())
        return std::pair(Status::Unreadable, std::string("not a glTF document (no \"asset\")"));
    const rapidjson::Value& asset = d["asset"];
    if (!asset.HasMember("version") || !asset["version"].IsString())
        return std::pair(Status::Unreadable, std::string("not a glTF document (no asset.version)"));
    const std::string v = asset["version"].GetString();
    // Any minor version passes, such as "2.0" or "2.1". A bare "2" does not, and neither does
    // "20.0", since the second character must be the dot.
    if (v.size() < 2 || v[0] != '2' || v[1] != '.') return std::pair(Status::Unreadable, "not glTF 2.0 (asset.version " + v + ")");
    for (const char* kind : {"buffers", "images"}) {
        if (!d.HasMember(kind) || !d[kind].IsArray()) continue;
        const rapidjson::Value& list = d[kind];
        for (rapidjson::SizeType i = 0; i < list.Size(); ++i) {
            const rapidjson::Value& item = list[i];
            // Elements without a usable uri are passed over: they may take their data from the BIN
            // chunk or a buffer view, and judging them is left to the parser.
            if (!item.IsObject() || !item.HasMember("uri") || !item["uri"].IsString()) continue;
            const std::string uri(item["uri"].GetString(), item["uri"].GetStringLength());
            const std::string where = std::string(kind) + "[" + std::to_string(i) + "].uri";
            if (uri.rfind("data:", 0) == 0) {
                const std::size_t comma = uri.find(',');
                // The header is the part before the comma, so "data:;base64,AAAA" gives
                // "data:;base64". Without a comma it stays empty, and the length test ahead of the
                // substr keeps size() - 7 from wrapping.
                const std::string_view header = std::string_view(uri).substr(0, comma == std::string::npos ? 0 : comma);
                if (comma == std::string::npos || header.size() < 7 || header.substr(header.size() - 7) != ";base64")
                    return std::pair(Status::Invalid, where + ": the data URI is not base64 data");
                std::string why;
                // The bytes are decoded just to learn whether that works and are then dropped; the
                // parser decodes them again. This gives a message that names the element and the
                // reason.
                if (!Base64Decode(std::string_view(uri).substr(comma + 1), &why))
                    return std::pair(Status::Invalid, where + ": the data URI is not base64 (" + why + ")");
                continue;
            }
            // The name is judged in its decoded form because that is what gets opened:
            // "%2E%2E/a.bin" has no ".." segment until it is decoded.
            const std::string decoded = tinygltf::dlib::urldecode(uri);
            if (!in_allowFiles || !StaysInsideFolder(decoded))
                return std::pair(Status::Invalid, where + ": the file name '" + uri + "' leaves the model's folder");
            std::error_code ec;
            if (!fs::is_regular_file(in_baseDir / decoded, ec))
                return std::pair(Status::Invalid, where + ": the file '" + uri + "' is missing or cannot be read");
            // The size of a buffer file must equal byteLength exactly, so a longer file is refused
            // too. Images have no byteLength and are not compared; a size that cannot be read is
            // left for the later load to report.
            if (std::string_view(kind) == "buffers" && item.HasMember("byteLength") && item["byteLength"].IsUint64()) {
                const std::uint64_t expected = item["byteLength"].GetUint64();
                const std::uintmax_t size = fs::file_size(in_baseDir / decoded, ec);
                if (!ec && size != expected)
                    return std::pair(Status::Invalid, where + ": the file '" + uri + "' holds " + std::to_string(size) +
                                                          " bytes, byteLength says " + std::to_string(expected));
            }
        }
    }
    return std::nullopt;
}

// EXT_meshopt_compression's fallback buffers have no data (no "uri"): the compressed views
// replace them. The parser refuses a .gltf buffer without a URI (and an empty data URI), so such
// buffers are given four zero bytes in the text it reads. Nullopt when nothing needs that.
std::optional<std::string> WithEmptyFallbackBuffers(std::string_view in_json) {
    rapidjson::Document d;
    d.Parse(in_json.data(), in_json.size());
    if (d.HasParseError() || !d.IsObject() || !d.HasMember("buffers") || !d["buffers"].IsArray()) return std::nullopt;
    bool changed = false;
    for (rapidjson::Value& buffer : d["buffers"].GetArray()) {
        if (!buffer.IsObject() || buffer.HasMember("uri") || !buffer.HasMember("extensions")) continue;
        const rapidjson::Value& ext = buffer["extensions"];
        if (!ext.IsObject() || !ext.HasMember("EXT_meshopt_compression")) continue;
        const rapidjson::Value& meshopt = ext["EXT_meshopt_compression"];
        if (!meshopt.IsObject() || !meshopt.HasMember("fallback") || !meshopt["fallback"].IsBool() || !meshopt["fallback"].GetBool())
            continue;
        // The Value refers to the literal without copying it, which works as literals live as long
        // as the program. Six "A" and two "=" are the base64 form of four zero bytes.
        buffer.AddMember("uri", rapidjson::Value("data:application/octet-stream;base64,AAAAAA=="), d.GetAllocator());
        // Brought in line with the four bytes just added, because the parser compares a data URI's
        // size with byteLength. The size the document declared for the fallback is therefore not
        // what the Document will show.
        if (buffer.HasMember("byteLength")) buffer["byteLength"].SetUint(4);
        changed = true;
    }
    if (!changed) return std::nullopt;
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> writer(out);
    d.Accept(writer);
    return std::string(out.GetString(), out.GetSize());
}

// in_bytes: the whole file, or (in_fd open) only its start, up to the BIN chunk's header. From
// the start alone a GLB whose buffer 0 is its BIN chunk is read (the chunk from in_fd); anything
// else sets out_needWhole and is left to a call with the whole file.
ReadResult Load(std::span<const std::uint8_t> in_bytes, std::uint64_t in_fileSize, int in_fd, const fs::path& in_baseDir,
                bool in_allowFiles, const ReadLimits& in_limits, bool* out_needWhole = nullptr) {
    ReadResult result;
    // The parser takes lengths as unsigned int, so a larger file would be cut by the casts below.
    // The 64 MiB on top of the buffer limit leave room for the JSON and the container; the buffers
    // themselves are measured after the parse.
    if (in_fileSize > std::numeric_limits<unsigned int>::max() || in_fileSize > in_limits.maxBufferBytes + (64u << 20)) {
        result.message = "the file is larger than the buffer limit";
        return result;
    }
    const bool glb = IsGlb(in_bytes);
    auto needWhole = [&] {
        if (out_needWhole) *out_needWhole = true;
        return ReadResult{};
    };
    // With a descriptor, in_bytes is just the start of the file. Plain JSON has no container to
    // say where it ends, so the whole text is needed.
    if (!glb && in_fd >= 0) return needWhole();
    if (glb) {
        const std::string why = CheckGlbContainer(in_bytes, in_fileSize);
        if (!why.empty()) {
            result.message = why;
            return result;
        }
    }
    std::string_view json = glb ? GlbJson(in_bytes)
                                : std::string_view(reinterpret_cast<const char*>(in_bytes.data()), in_bytes.size());
    // Has to precede Precheck as well as the parser, because both build a document recursively and
    // deep nesting would use up the stack.
    if (JsonDepth(json) > kMaxJsonDepth) {
        result.message = "the JSON nests deeper than " + std::to_string(kMaxJsonDepth) + " levels";
        return result;
    }
    if (auto why = Precheck(json, in_baseDir, in_allowFiles)) {
        result.status = why->first;
        result.message = why->second;
        return result;
    }

    const std::string base = in_baseDir.string();
    std::optional<BinPlan> plan;
    BinSource bin;
    if (glb) {
        plan = PlanBinChunk(in_bytes, json);
        // Without a plan the parser would need the BIN chunk inside the bytes it is given, and the
        // start of the file does not hold it.
        if (!plan && in_fd >= 0) return needWhole();
        if (plan) {
            // Exactly one source is used. With the whole file in memory the chunk is copied from
            // there and fd is -1.
            bin.memory = in_fd >= 0 ? nullptr : in_bytes.data();
            bin.fd = in_fd;
            bin.offset = plan->offset;
            bin.length = plan->length;
            // As the parser joins a file name to its folder.
            bin.path = base.empty() ? std::string(kBinChunkName)
                                    : base + (base.back() == '/' ? "" : "/") + std::string(kBinChunkName);
        }
    }

    tinygltf::Model model;
    LoadContext ctx;
    if (plan) ctx.bin = &bin;
    ctx.baseDir = in_baseDir;
    ctx.allowFiles = in_allowFiles;
    ctx.limits = in_limits;
    ctx.model = &model;
    tinygltf::TinyGLTF loader;
    // The callbacks keep the address of ctx, so ctx, bin and model must all stay in place until
    // the load call returns.
    loader.SetImageLoader(&KeepImageBytes, &ctx);
    tinygltf::FsCallbacks callbacks{&FileExistsCb, &ExpandFilePathCb, &ReadWholeFileCb, &WriteWholeFileCb, &ctx};
    loader.SetFsCallbacks(callbacks);
    loader.SetStoreOriginalJSONForExtrasAndExtensions(false);
    std::string err;
    std::string warn;
    bool ok = false;
    try {
        if (plan) {
            ok = loader.LoadBinaryFromMemory(&model, &err, &warn, plan->glb.data(), static_cast<unsigned int>(plan->glb.size()), base);
        } else if (glb) {
            ok = loader.LoadBinaryFromMemory(&model, &err, &warn, in_bytes.data(),
                                             static_cast<unsigned int>(in_bytes.size()), base);
        } else {
            const std::optional<std::string> rewritten = WithEmptyFallbackBuffers(json);
            const std::string_view text = rewritten ? std::string_view(*rewritten) : json;
            ok = loader.LoadASCIIFromString(&model, &err, &warn, text.data(), static_cast<unsigned int>(text.size()), base);
        }
    } catch (const std::exception& e) {
        ok = false;
        // Exceptions from the parser or from an allocation end here and become an Invalid result,
        // so callers need no handler for malformed content. The text follows whatever err already
        // held.
        err += std::string("malformed content (") + e.what() + ")";
    }
    // Done before the success test, so a failed read hands on its warnings too.
    SplitLines(warn, result.warnings);
    if (!ok) {
        result.status = ReadResult::Status::Invalid;
        result.message = FirstLine(err);
        // The refusal goes first because it names the cause, while the parser mostly reports the
        // consequence, that a file could not be loaded.
        if (!ctx.refusal.empty()) result.message = ctx.refusal + (result.message.empty() ? "" : ": " + result.message);
        if (result.message.empty()) result.message = "the glTF content does not read";
        return result;
    }
    // Data URIs and the BIN chunk do not pass through the bytesRead count, so the sum over all
    // buffers is checked here as well. It must come before Convert, which moves the data out and
    // would leave nothing to count.
    std::uint64_t total = 0;
    for (const tinygltf::Buffer& b : model.buffers) total += b.data.size();
    if (total > in_limits.maxBufferBytes) {
        result.status = ReadResult::Status::Invalid;
        result.message = "buffers: more than the buffer limit of data";
        return result;
    }
    result.document = Convert(model);
    if (plan && !result.document.buffers.empty()) result.document.buffers[0].uri.clear();  // the stand-in name

    // External images are read here (the parser only keeps their URI), guarded and bounded.
    for (std::size_t i = 0; i < result.document.images.size(); ++i) {
        Image& image = result.document.images[i];
        // What remains is an image named by a file: those in a buffer view or a data URI already
        // had their bytes filled in by KeepImageBytes.
        if (image.uri.empty() || image.bufferView >= 0 || !image.bytes.empty()) continue;
        const std::string where = "images[" + std::to_string(i) + "].uri";
        const std::string& uri = image.uri;  // already percent-decoded
        // Checked again on the name actually opened, since this one went through the parser and
        // Convert and not through Precheck's own copy.
        if (!in_allowFiles || !StaysInsideFolder(uri)) {
            result.status = ReadResult::Status::Invalid;
            result.message = where + ": the file name '" + image.uri + "' leaves the model's folder";
            return result;
        }
        const fs::path path = in_baseDir / uri;
        std::error_code ec;
        const std::uintmax_t size = fs::file_size(path, ec);
        if (ec) {
            result.status = ReadResult::Status::Invalid;
            result.message = where + ": the image file '" + image.uri + "' cannot be read";
            return result;
        }
        if (size > in_limits.maxImageBytes) {
            result.status = ReadResult::Status::Invalid;
            result.message = where + ": the image file is larger than the image limit";
            return result;
        }
        std::ifstream in(path, std::ios::binary);
        // The size was held against the limit before this allocation. An empty file passes with no
        // bytes; whether that is an image is for the decoder to say.
        image.bytes.resize(static_cast<std::size_t>(size));
        if (size > 0) in.read(reinterpret_cast<char*>(image.bytes.data()), static_cast<std::streamsize>(size));
        if (!in) {
            result.status = ReadResult::Status::Invalid;
            result.message = where + ": the image file '" + image.uri + "' cannot be read";
            return result;
        }
    }
    result.status = ReadResult::Status::Ok;
    return result;
}

// Reads a regular file in one piece. Folders, pipes and devices are refused up front, as they have
// no size to reserve for. On nullopt, out_error is set; on success it is left untouched.
std::optional<std::vector<std::uint8_t>> ReadAll(const fs::path& in_path, std::uint64_t in_limit, std::string& out_error) {
    std::error_code ec;
    if (!fs::is_regular_file(in_path, ec)) {
        out_error = "cannot read " + in_path.string();
        return std::nullopt;
    }
    const std::uintmax_t size = fs::file_size(in_path, ec);
    if (ec) {
        out_error = "cannot read " + in_path.string();
        return std::nullopt;
    }
    if (size > in_limit) {
        out_error = "the file is larger than the buffer limit";
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    std::ifstream in(in_path, std::ios::binary);
    if (size > 0) in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    if (!in) {
        out_error = "cannot read " + in_path.string();
        return std::nullopt;
    }
    return bytes;
}

}  // namespace

// Tries the short path for a GLB first and falls through to reading the whole file if any step of
// it does not apply. A failed open or an unusual size is not reported there: ReadAll and Load meet
// the same condition again and word the message.
ReadResult GltfReader::ReadFile(const fs::path& in_path, const ReadLimits& in_limits) {
    fs::path base = in_path.parent_path();
    // A bare name like "model.gltf" has no parent path. The current folder is put in its place, so
    // that neighbouring files are joined to a real folder.
    if (base.empty()) base = ".";
    // A GLB is read by its parts: its start (header and JSON chunk), then the BIN chunk straight
    // into its buffer. Anything else is read whole.
    std::error_code ec;
    if (fs::is_regular_file(in_path, ec)) {
        const int fd = ::open(in_path.c_str(), O_RDONLY | O_CLOEXEC);
        // Closes the descriptor on every way out of this block, including the early return. The
        // deleter gets a pointer to fd, so fd must be declared before the closer and outlive it.
        const std::unique_ptr<const int, void (*)(const int*)> closer(&fd, [](const int* in_fd) {
            if (*in_fd >= 0) ::close(*in_fd);
        });
        struct stat info {};
        if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 20 &&
            static_cast<std::uint64_t>(info.st_size) <= in_limits.maxBufferBytes + (64u << 20)) {
            const std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
            std::uint8_t header[20];
            std::vector<std::uint8_t> head;
            if (::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) && IsGlb(header)) {
                std::uint32_t jsonLength = 0;
                std::memcpy(&jsonLength, header + 12, 4);
                // Twenty bytes of headers, the JSON, and the 8-byte header of the BIN chunk: 1000
                // bytes of JSON give a head of 1028. The file's size caps it, so a wrong JSON
                // length cannot cause a huge allocation; Load then reports the chunk as truncated.
                head.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, 28 + std::uint64_t{jsonLength})));
            }
            if (!head.empty() && ReadRange(fd, 0, head.data(), head.size())) {
                bool needWhole = false;
                ReadResult result = Load(head, size, fd, base, true, in_limits, &needWhole);
                // Any real result, errors included, is final. With needWhole set the result is an
                // empty placeholder, and the file is read again in full below.
                if (!needWhole) return result;
            }
        }
    }
    std::string error;
    std::optional<std::vector<std::uint8_t>> bytes = ReadAll(in_path, in_limits.maxBufferBytes + (64u << 20), error);
    if (!bytes) {
        ReadResult result;
        result.message = error;
        return result;
    }
    return Load(*bytes, bytes->size(), -1, base, true, in_limits);
}

ReadResult GltfReader::ReadMemory(std::span<const std::uint8_t> in_bytes, const fs::path& in_baseDir,
                                  const ReadLimits& in_limits) {
    // An empty folder means that there is nowhere to look for files, so any uri that is not a data
    // URI is refused. The bytes must stay valid during the call, as the BIN chunk is copied
    // straight from them.
    return Load(in_bytes, in_bytes.size(), -1, in_baseDir, !in_baseDir.empty(), in_limits);
}

// Runs the parser by itself on a file, with tinygltf's own file access and default limits.
// Precheck, the BIN shortcut and Convert take no part, and the parsed model is dropped; what
// remains is the verdict and, on failure, the joined messages.
bool GltfReader::ParseOnlyGlb(const fs::path& in_path, std::string* out_error) {
    tinygltf::Model model;
    LoadContext ctx;
    ctx.model = &model;
    tinygltf::TinyGLTF loader;
    loader.SetImageLoader(&KeepImageBytes, &ctx);
    std::string err;
    std::string warn;
    const bool ok = loader.LoadBinaryFromFile(&model, &err, &warn, in_path.string());
    if (!ok && out_error) *out_error = FirstLine(err);
    return ok;
}

// --- Draco ---

std::optional<DracoMesh> DecodeDraco(std::span<const std::uint8_t> in_payload,
                                     const std::map<std::string, int>& in_attributes, std::string* out_error) {
    auto fail = [&](std::string in_why) -> std::optional<DracoMesh> {
        if (out_error) *out_error = std::move(in_why);
        return std::nullopt;
    };
    draco::DecoderBuffer buffer;
    buffer.Init(reinterpret_cast<const char*>(in_payload.data()), in_payload.size());
    draco::Decoder decoder;
    auto decoded = decoder.DecodeMeshFromBuffer(&buffer);
    if (!decoded.ok()) return fail(std::string("the Draco data does not decode: ") + decoded.status().error_msg());
    const std::unique_ptr<draco::Mesh> mesh = std::move(decoded).value();
    if (!mesh) return fail("the Draco data holds no mesh");
    DracoMesh out;
    // Points are Draco's name for unique vertices, and the face indices below refer to them. This
    // count therefore sizes each attribute array.
    out.vertexCount = mesh->num_points();
    out.indices.reserve(static_cast<std::size_t>(mesh->num_faces()) * 3);
    for (draco::FaceIndex f(0); f < mesh->num_faces(); ++f) {
        const draco::Mesh::Face& face = mesh->face(f);
        for (int k = 0; k < 3; ++k) out.indices.push_back(face[k].value());
    }
    for (const auto& [name, id] : in_attributes) {
        // glTF stores Draco's unique ids, which are not positions in the mesh's attribute list,
        // hence this lookup. A name without a match fails the whole decode instead of leaving a
        // gap in the vertex data.
        const draco::PointAttribute* attr = mesh->GetAttributeByUniqueId(static_cast<std::uint32_t>(id));
        if (!attr) return fail("the Draco data has no attribute " + std::to_string(id) + " for " + name);
        const int n = attr->num_components();
        // One to four components is what the vertex attributes can have. The test also guards the
        // allocation below, where a negative count would become a huge size.
        if (n < 1 || n > 4) return fail("the Draco attribute for " + name + " has " + std::to_string(n) + " components");
        std::vector<float> values(out.vertexCount * static_cast<std::size_t>(n));
        const bool joints = name.rfind("JOINTS_", 0) == 0;
        for (draco::PointIndex p(0); p < mesh->num_points(); ++p) {
            // Values lie point after point: with 3 components, point 4 starts at float 12. The
            // source goes through mapped_index because Draco may store one value for several
            // points.
            float* dst = values.data() + static_cast<std::size_t>(p.value()) * static_cast<std::size_t>(n);
            bool ok = false;
            if (joints || !attr->normalized()) {
                ok = attr->ConvertValue<float>(attr->mapped_index(p), static_cast<std::int8_t>(n), dst);
            } else {
                // Normalised integers: the value over the type's maximum, as glTF reads them.
                ok = attr->ConvertValue<float>(attr->mapped_index(p), static_cast<std::int8_t>(n), dst);
                float scale = 1;
                switch (attr->data_type()) {
                case draco::DT_UINT8: scale = 255.0f; break;
                case draco::DT_INT8: scale = 127.0f; break;
                case draco::DT_UINT16: scale = 65535.0f; break;
                case draco::DT_INT16: scale = 32767.0f; break;
                default: break;
                }
                for (int k = 0; k < n; ++k) dst[k] = std::max(dst[k] / scale, -1.0f);
            }
            if (!ok) return fail("the Draco attribute for " + name + " does not convert");
        }
        out.attributes[name] = std::move(values);
        out.components[name] = n;
    }
    return out;
}

// --- meshopt ---

bool DecodeMeshopt(std::span<const std::uint8_t> in_source, const MeshoptCompression& in_info,
                   std::vector<std::uint8_t>& out_bytes, std::string* out_error) {
    auto fail = [&](std::string in_why) {
        if (out_error) *out_error = std::move(in_why);
        return false;
    };
    // These come from the file, so they are checked before anything is allocated. meshoptimizer
    // asserts on a stride outside its range and does not return an error for it.
    if (in_info.byteStride == 0 || in_info.byteStride > 256 || in_info.count == 0) return fail("bad count or byteStride");
    // Dividing instead of multiplying keeps the test from overflowing. The cap is 2 GiB: at a
    // stride of 16, up to 134,217,728 elements pass. After this the product in the next line is
    // known to fit.
    if (in_info.count > (std::size_t{2} << 30) / in_info.byteStride) return fail("decoded size over the buffer limit");
    out_bytes.assign(in_info.count * in_info.byteStride, 0);
    int rc = -1;
    if (in_info.mode == "ATTRIBUTES") {
        // A precondition of the vertex decoder, as are the index size and the whole number of
        // triangles in the next branch. They are tested per mode because INDICES, for one, may
        // have a count that is no multiple of 3.
        if (in_info.byteStride % 4 != 0) return fail("byteStride is not a multiple of 4");
        rc = meshopt_decodeVertexBuffer(out_bytes.data(), in_info.count, in_info.byteStride, in_source.data(), in_source.size());
    } else if (in_info.mode == "TRIANGLES") {
        if ((in_info.byteStride != 2 && in_info.byteStride != 4) || in_info.count % 3 != 0) return fail("bad index layout");
        rc = meshopt_decodeIndexBuffer(out_bytes.data(), in_info.count, in_info.byteStride, in_source.data(), in_source.size());
    } else if (in_info.mode == "INDICES") {
        if (in_info.byteStride != 2 && in_info.byteStride != 4) return fail("bad index layout");
        rc = meshopt_decodeIndexSequence(out_bytes.data(), in_info.count, in_info.byteStride, in_source.data(), in_source.size());
    } else {
        return fail("unknown mode '" + in_info.mode + "'");
    }
    // The decoders return 0 on success. Filters must wait for this, since they rework the decoded
    // bytes; on failure out_bytes is left sized but without meaningful content.
    if (rc != 0) return fail("the compressed data does not decode");
    // Filters run in place on out_bytes, and each one is defined for certain strides. The stride
    // is tested before the call because these functions return nothing that could report a
    // mismatch.
    if (in_info.filter == "OCTAHEDRAL") {
        if (in_info.byteStride != 4 && in_info.byteStride != 8) return fail("bad byteStride for the octahedral filter");
        meshopt_decodeFilterOct(out_bytes.data(), in_info.count, in_info.byteStride);
    } else if (in_info.filter == "QUATERNION") {
        if (in_info.byteStride != 8) return fail("bad byteStride for the quaternion filter");
        meshopt_decodeFilterQuat(out_bytes.data(), in_info.count, in_info.byteStride);
    } else if (in_info.filter == "EXPONENTIAL") {
        if (in_info.byteStride % 4 != 0) return fail("bad byteStride for the exponential filter");
        meshopt_decodeFilterExp(out_bytes.data(), in_info.count, in_info.byteStride);
    } else if (in_info.filter != "NONE" && !in_info.filter.empty()) {
        return fail("unknown filter '" + in_info.filter + "'");
    }
    return true;
}

// The counterpart of DecodeDraco. Each array must hold in_vertexCount times its component count of
// floats, and the ids returned in out_ids are what a glTF document lists under the extension's
// attributes.
std::vector<std::uint8_t> EncodeDraco(std::size_t in_vertexCount, const std::vector<std::uint32_t>& in_indices,
                                      const std::map<std::string, std::vector<float>>& in_attributes,
                                      const std::map<std::string, int>& in_components, std::map<std::string, int>& out_ids) {
    draco::Mesh mesh;
    mesh.set_num_points(static_cast<std::uint32_t>(in_vertexCount));
    for (const auto& [name, values] : in_attributes) {
        // Throws std::out_of_range if a name has no entry, so the two maps must have the same
        // keys.
        const int n = in_components.at(name);
        draco::GeometryAttribute::Type type = draco::GeometryAttribute::GENERIC;
        if (name == "POSITION") type = draco::GeometryAttribute::POSITION;
        else if (name == "NORMAL") type = draco::GeometryAttribute::NORMAL;
        else if (name.rfind("TEXCOORD_", 0) == 0) type = draco::GeometryAttribute::TEX_COORD;
        draco::GeometryAttribute ga;
        ga.Init(type, nullptr, static_cast<std::uint8_t>(n), draco::DT_FLOAT32, false, sizeof(float) * static_cast<std::size_t>(n), 0);
        // The true asks for an identity mapping: value v belongs to point v, so no mapping table
        // has to be filled and one value per vertex is reserved.
        const int id = mesh.AddAttribute(ga, true, static_cast<std::uint32_t>(in_vertexCount));
        for (std::size_t v = 0; v < in_vertexCount; ++v)
            mesh.attribute(id)->SetAttributeValue(draco::AttributeValueIndex(static_cast<std::uint32_t>(v)), values.data() + v * static_cast<std::size_t>(n));
        // The unique id is recorded, not the local id, because it is the one stored in the stream
        // and looked up when decoding.
        out_ids[name] = static_cast<int>(mesh.attribute(id)->unique_id());
    }
    // Takes three indices per face; one or two left over at the end are dropped. Writing f + 2 on
    // the left avoids the wrap that size() - 2 would give for an empty list.
    for (std::size_t f = 0; f + 2 < in_indices.size(); f += 3) {
        draco::Mesh::Face face{draco::PointIndex(in_indices[f]), draco::PointIndex(in_indices[f + 1]), draco::PointIndex(in_indices[f + 2])};
        mesh.AddFace(face);
    }
    draco::Encoder encoder;
    // The sequential method keeps the order of points and faces, so decoded data can be compared
    // with the input index by index. No quantisation is set, so the floats are not rounded.
    encoder.SetEncodingMethod(draco::MESH_SEQUENTIAL_ENCODING);
    draco::EncoderBuffer buffer;
    // Failure is reported as an empty vector, which a caller has to test for.
    if (!encoder.EncodeMeshToBuffer(mesh, &buffer).ok()) return {};
    return std::vector<std::uint8_t>(buffer.data(), buffer.data() + buffer.size());
}

// TRIANGLES takes in_bytes as in_count 32-bit indices and does not use in_stride; any other mode
// encodes in_count elements of in_stride bytes as a vertex buffer, the form that DecodeMeshopt
// reads as ATTRIBUTES.
std::vector<std::uint8_t> EncodeMeshopt(std::span<const std::uint8_t> in_bytes, std::size_t in_count, std::size_t in_stride,
                                        const std::string& in_mode) {
    if (in_mode == "TRIANGLES") {
        // The second argument is meant to be the number of vertices. The index count takes its
        // place, as a mesh whose vertices are all used has no more vertices than indices.
        std::vector<std::uint8_t> out(meshopt_encodeIndexBufferBound(in_count, in_count));
        const std::size_t size = meshopt_encodeIndexBuffer(out.data(), out.size(), reinterpret_cast<const unsigned int*>(in_bytes.data()), in_count);
        // The bound is a worst case, so the vector is cut to what was written. The encoder returns
        // 0 when the space does not suffice, which gives an empty result.
        out.resize(size);
        return out;
    }
    // The same pattern as above: reserve the worst case, encode, cut to the real size. in_bytes
    // must hold at least in_count times in_stride bytes.
    std::vector<std::uint8_t> out(meshopt_encodeVertexBufferBound(in_count, in_stride));
    const std::size_t size = meshopt_encodeVertexBuffer(out.data(), out.size(), in_bytes.data(), in_count, in_stride);
    out.resize(size);
    return out;
}

}  // namespace vela::gltf
