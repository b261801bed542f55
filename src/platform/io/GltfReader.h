#pragma once
// Reading glTF 2.0 files (.gltf with its buffers, .glb, data URIs) into plain records that the
// importer maps onto recipe records. The parsing library stays behind this header.
//
// The reader only parses: buffers are loaded (bounded before anything is allocated), images
// are kept as the encoded bytes they are (never decoded), and everything else is copied as
// written. Checking indices, ranges and the node graph is the importer's job; the reader
// checks only what it needs to read safely.
//
// External files (buffers, images) are read from the model's folder only: a URI with a ".."
// segment, an absolute path or a scheme is refused, so a file passed around as a model cannot
// pull other files of the machine into what is imported.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vela::gltf {

// Accessor component types (glTF numbers).
enum ComponentType : int {
    Byte = 5120,
    UnsignedByte = 5121,
    Short = 5122,
    UnsignedShort = 5123,
    UnsignedInt = 5125,
    Float = 5126,
};
int ComponentSize(int in_componentType);  // bytes; 0 for an unknown type

struct MeshoptCompression {
    int buffer = -1;
    std::size_t byteOffset = 0;
    std::size_t byteLength = 0;
    std::size_t byteStride = 0;
    std::size_t count = 0;
    std::string mode;    // "ATTRIBUTES", "TRIANGLES", "INDICES"
    std::string filter;  // "NONE", "OCTAHEDRAL", "QUATERNION", "EXPONENTIAL"
};

struct Buffer {
    std::string name;
    std::string uri;
    std::vector<std::uint8_t> data;
};

struct BufferView {
    std::string name;
    int buffer = -1;
    std::size_t byteOffset = 0;
    std::size_t byteLength = 0;
    std::size_t byteStride = 0;  // 0: tightly packed
    std::optional<MeshoptCompression> meshopt;
};

struct AccessorSparse {
    bool present = false;
    std::size_t count = 0;
    int indicesBufferView = -1;
    std::size_t indicesByteOffset = 0;
    int indicesComponentType = 0;
    int valuesBufferView = -1;
    std::size_t valuesByteOffset = 0;
};

struct Accessor {
    std::string name;
    int bufferView = -1;  // -1: all zeros (before sparse substitution)
    std::size_t byteOffset = 0;
    int componentType = 0;
    bool normalized = false;
    std::size_t count = 0;
    int components = 0;  // 1 SCALAR, 2 VEC2, 3 VEC3, 4 VEC4, 4 MAT2, 9 MAT3, 16 MAT4
    bool matrix = false;
    AccessorSparse sparse;
};

struct DracoCompression {
    int bufferView = -1;
    std::map<std::string, int> attributes;  // glTF attribute name -> Draco unique id
};

struct Primitive {
    std::map<std::string, int> attributes;  // "POSITION", "NORMAL", ... -> accessor
    int indices = -1;
    int material = -1;
    int mode = 4;  // 0 points, 1 lines, 2 line loop, 3 line strip, 4 triangles, 5 strip, 6 fan
    std::size_t morphTargets = 0;
    std::optional<DracoCompression> draco;
};

struct Mesh {
    std::string name;
    std::vector<Primitive> primitives;
    std::size_t weights = 0;
};

struct Node {
    std::string name;
    int camera = -1;
    int mesh = -1;
    int skin = -1;
    int light = -1;  // KHR_lights_punctual
    std::vector<int> children;
    std::optional<std::array<double, 16>> matrix;  // column-major, as stored
    std::array<double, 3> translation{0, 0, 0};
    std::array<double, 4> rotation{0, 0, 0, 1};  // x, y, z, w
    std::array<double, 3> scale{1, 1, 1};
};

struct Skin {
    std::string name;
    int inverseBindMatrices = -1;
    int skeleton = -1;
    std::vector<int> joints;
};

struct TextureTransform {
    std::array<double, 2> offset{0, 0};
    double rotation = 0;
    std::array<double, 2> scale{1, 1};
    std::optional<int> texCoord;
};

struct TextureRef {
    int index = -1;
    int texCoord = 0;
    double value = 1;  // normal scale or occlusion strength
    std::optional<TextureTransform> transform;
    std::vector<std::string> extensions;  // names of every extension on the reference
};

struct Material {
    std::string name;
    std::array<double, 4> baseColorFactor{1, 1, 1, 1};
    TextureRef baseColorTexture;
    double metallicFactor = 1;
    double roughnessFactor = 1;
    TextureRef metallicRoughnessTexture;
    TextureRef normalTexture;
    TextureRef occlusionTexture;
    TextureRef emissiveTexture;
    std::array<double, 3> emissiveFactor{0, 0, 0};
    std::string alphaMode = "OPAQUE";
    double alphaCutoff = 0.5;
    bool doubleSided = false;
    std::vector<std::string> extensions;  // names, e.g. "KHR_materials_unlit"
};

struct Texture {
    std::string name;
    int sampler = -1;
    int source = -1;
};

struct Sampler {
    int magFilter = -1;
    int minFilter = -1;
    int wrapS = 10497;
    int wrapT = 10497;
};

struct Image {
    std::string name;
    std::string uri;       // percent-decoded (empty for a buffer view image)
    std::string mimeType;  // as written or from a data URI
    int bufferView = -1;
    std::vector<std::uint8_t> bytes;  // the encoded file (external, data URI or buffer view)
};

struct AnimationChannel {
    int sampler = -1;
    int node = -1;
    std::string path;  // "translation", "rotation", "scale", "weights"
};

struct AnimationSampler {
    int input = -1;
    int output = -1;
    std::string interpolation = "LINEAR";  // "STEP", "CUBICSPLINE"
};

struct Animation {
    std::string name;
    std::vector<AnimationChannel> channels;
    std::vector<AnimationSampler> samplers;
};

struct Camera {
    std::string name;
    std::string type;  // "perspective", "orthographic"
    double yfov = 0;   // radians
    double aspectRatio = 0;
    double znear = 0;
    double zfar = 0;  // 0: infinite
    double xmag = 0;
    double ymag = 0;
};

struct Light {
    std::string name;
    std::string type;  // "directional", "point", "spot"
    std::array<double, 3> color{1, 1, 1};
    double intensity = 1;
    double range = 0;  // 0: infinite
    double innerConeAngle = 0;
    double outerConeAngle = 0.7853981633974483;
};

struct Scene {
    std::string name;
    std::vector<int> nodes;
};

struct Document {
    std::string version;
    std::vector<std::string> extensionsUsed;
    std::vector<std::string> extensionsRequired;
    int scene = -1;
    std::vector<Scene> scenes;
    std::vector<Node> nodes;
    std::vector<Mesh> meshes;
    std::vector<Accessor> accessors;
    std::vector<BufferView> bufferViews;
    std::vector<Buffer> buffers;
    std::vector<Material> materials;
    std::vector<Texture> textures;
    std::vector<Sampler> samplers;
    std::vector<Image> images;
    std::vector<Skin> skins;
    std::vector<Animation> animations;
    std::vector<Camera> cameras;
    std::vector<Light> lights;
};

struct ReadLimits {
    // All buffer data together, checked before each buffer or image is allocated.
    std::uint64_t maxBufferBytes = std::uint64_t{2} << 30;
    // One image file (encoded bytes).
    std::uint64_t maxImageBytes = std::uint64_t{256} << 20;
};

struct ReadResult {
    enum class Status {
        Ok,
        // The file cannot be read, is neither JSON nor a GLB container, or is not glTF 2.0.
        Unreadable,
        // A glTF document that parses but whose content cannot be read (a missing buffer
        // file, a bad data URI, a buffer larger than its file, a size over the limits).
        Invalid,
    };
    Status status = Status::Unreadable;
    std::string message;  // why, naming the element where there is one
    std::vector<std::string> warnings;
    Document document;
};

class GltfReader {
public:
    // A .glb (by its magic bytes) or a .gltf document with the files it names beside it.
    static ReadResult ReadFile(const std::filesystem::path& in_path, const ReadLimits& in_limits = {});
    // The same from memory; external files are looked up in in_baseDir (none: refused).
    static ReadResult ReadMemory(std::span<const std::uint8_t> in_bytes, const std::filesystem::path& in_baseDir,
                                 const ReadLimits& in_limits = {});

    // The parsing library's own load of a .glb file with image decoding off, as the importer's
    // reader performs it, without the copy into plain records: the reference the import
    // benchmark compares with. True when it loaded.
    static bool ParseOnlyGlb(const std::filesystem::path& in_path, std::string* out_error = nullptr);
};

// --- compressed geometry ---

struct DracoMesh {
    std::size_t vertexCount = 0;
    std::vector<std::uint32_t> indices;
    // Per requested attribute: floats, vertexCount * components (normalised integer data is
    // converted to floats as glTF defines it; joints come as their integer values).
    std::map<std::string, std::vector<float>> attributes;
    std::map<std::string, int> components;
};

// Decodes a KHR_draco_mesh_compression payload; in_attributes maps glTF names to Draco ids.
// Nullopt with *out_error set when the payload does not decode or an id is missing.
std::optional<DracoMesh> DecodeDraco(std::span<const std::uint8_t> in_payload,
                                     const std::map<std::string, int>& in_attributes, std::string* out_error);

// Decodes one EXT_meshopt_compression buffer view into count * byteStride bytes.
bool DecodeMeshopt(std::span<const std::uint8_t> in_source, const MeshoptCompression& in_info,
                   std::vector<std::uint8_t>& out_bytes, std::string* out_error);

// The encoders of the same formats, for making test content: a triangle mesh of float
// attributes (in_attributes: glTF name -> values, in_components[name] each) into a Draco payload,
// with the unique id of each attribute in out_ids.
std::vector<std::uint8_t> EncodeDraco(std::size_t in_vertexCount, const std::vector<std::uint32_t>& in_indices,
                                      const std::map<std::string, std::vector<float>>& in_attributes,
                                      const std::map<std::string, int>& in_components, std::map<std::string, int>& out_ids);
// in_mode "ATTRIBUTES" (in_bytes: count elements of in_stride bytes) or "TRIANGLES" (uint32 indices).
std::vector<std::uint8_t> EncodeMeshopt(std::span<const std::uint8_t> in_bytes, std::size_t in_count, std::size_t in_stride,
                                        const std::string& in_mode);

}  // namespace vela::gltf
