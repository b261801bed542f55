/*
 * Turns a parsed glTF document into a recipe: mesh records, images and a final
 * recipe_default.json, all handed to a sink. ImportFile reads the model and lets the sink fill a
 * temporary folder that is then renamed into place, while ImportDocument works on a document and
 * sink the caller owns. Both run one Importer, whose Run checks the node graph, then builds nodes;
 * nodes pull in meshes, meshes note their materials, and materials pull in textures. The
 * node-to-id map made with the nodes serves skins, fitting and animations, so nodes come first.
 * Texture conversion and mesh writing may run on other threads meanwhile.
 */
#include "importer/GltfImporter.h"

#include <fmt/format.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <exception>
#include <future>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "importer/GltfAccessors.h"
#include "importer/GltfAnimation.h"
#include "importer/MeshRecordWriter.h"
#include "importer/Parallel.h"
#include "platform/core/WorkerPool.h"
#include "platform/io/ImageDecoder.h"
#include "platform/io/PngEncoder.h"
#include "platform/io/TextEncoding.h"
#include "recipe/Recipe.h"
#include "recipe/RecipeAnimation.h"
#include "recipe/RecipeAsset.h"
#include "recipe/RecipeJson.h"
#include "recipe/RecipeLight.h"
#include "recipe/RecipeMaterial.h"
#include "recipe/RecipeMaterialParameters.h"
#include "recipe/RecipeObject.h"
#include "recipe/RecipeParameter.h"
#include "recipe/SceneObjects.h"
#include "shell/PreDownloadRecipeAssets.h"

namespace glimpse::importer {

namespace fs = std::filesystem;
namespace gltf = vela::gltf;
namespace rd = kilnworks::recipe::datatypes;
using kilnworks::recipe::Recipe;

// Works byte by byte: what is not an ASCII letter, digit, dot, hyphen or underscore becomes '_',
// so a two-byte UTF-8 letter gives two underscores. Leading dots go last, so a name cannot start
// as a hidden file or as "..". For example "..a b" becomes "a_b". The dots count towards the 64
// bytes, since the cut is made before they are removed.
std::string SafeFileName(std::string_view in_text, std::string_view in_fallback) {
    std::string out;
    for (char c : in_text) {
        if (out.size() >= 64) break;
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == '_';
        out.push_back(ok ? c : '_');
    }
    while (!out.empty() && out.front() == '.') out.erase(out.begin());
    // The fallback is taken as it is, without the filter above, so callers have to pass a name
    // made of safe characters.
    if (out.empty()) out = std::string(in_fallback);
    return out;
}

namespace {

// ---- small math in double precision (the file's values are converted once, at the end) ----

using Mat4 = std::array<double, 16>;  // column-major, as glTF stores it: m[col * 4 + row]

Mat4 Identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

// Returns a * b for column vectors: the product applies b first, then a. ComputeWorld therefore
// passes the parent's matrix as a and the node's own as b.
Mat4 Mul(const Mat4& a, const Mat4& b) {
    Mat4 r{};
    for (int c = 0; c < 4; ++c)
        for (int rr = 0; rr < 4; ++rr) {
            double s = 0;
            // Row rr of a times column c of b; with column-major storage, a's entry in row rr and
            // column k sits at k * 4 + rr.
            for (int k = 0; k < 4; ++k) s += a[k * 4 + rr] * b[c * 4 + k];
            r[c * 4 + rr] = s;
        }
    return r;
}

// Builds T * R * S directly: each column of the rotation matrix is multiplied by its axis's scale,
// and the translation fills the last column. The quaternion (x, y, z, w) has to be of unit length,
// which LocalTransform sees to. For 90 degrees about Z, z = w = 0.7071, so m[0] = 1 - 2 * 0.5 = 0
// and m[1] = 2 * 0.5 = 1: the X axis turns onto Y.
Mat4 Trs(const std::array<double, 3>& t, const std::array<double, 4>& q, const std::array<double, 3>& s) {
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    Mat4 m = Identity();
    m[0] = (1 - 2 * (y * y + z * z)) * s[0];
    m[1] = (2 * (x * y + z * w)) * s[0];
    m[2] = (2 * (x * z - y * w)) * s[0];
    m[4] = (2 * (x * y - z * w)) * s[1];
    m[5] = (1 - 2 * (x * x + z * z)) * s[1];
    m[6] = (2 * (y * z + x * w)) * s[1];
    m[8] = (2 * (x * z + y * w)) * s[2];
    m[9] = (2 * (y * z - x * w)) * s[2];
    m[10] = (1 - 2 * (x * x + y * y)) * s[2];
    m[12] = t[0];
    m[13] = t[1];
    m[14] = t[2];
    return m;
}

// Transforms a point, so the translation counts. The bottom row is not read and no division by w
// is made, which holds for affine matrices only.
std::array<double, 3> Point(const Mat4& m, double x, double y, double z) {
    return {m[0] * x + m[4] * y + m[8] * z + m[12], m[1] * x + m[5] * y + m[9] * z + m[13],
            m[2] * x + m[6] * y + m[10] * z + m[14]};
}

// The engine frame: S * M * S with S = diag(1, 1, -1, 1).
Mat4 Mirror(const Mat4& in_m) {
    // Multiplying by S on the left flips the Z row and on the right the Z column, so an entry
    // changes sign when it lies in exactly one of them. m[10] lies in both and stays; a Z
    // translation of 5 in m[14] becomes -5.
    Mat4 m = in_m;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if ((c == 2) != (r == 2)) m[c * 4 + r] = -m[c * 4 + r];
    return m;
}

// Changes layout and precision only: entry col * 4 + row goes to m[row][col] as a float. The
// change of frame is Mirror's work and has to be done before.
vela::Matrix4x4 ToEngine(const Mat4& in_m) {
    vela::Matrix4x4 out;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) out.m[r][c] = static_cast<float>(in_m[c * 4 + r]);
    return out;
}

// The defaults are the identity, which LocalTransform returns as it stands when a matrix does not
// decompose. The quaternion is held as x, y, z, w.
struct Trs3 {
    std::array<double, 3> t{0, 0, 0};
    std::array<double, 4> q{0, 0, 0, 1};
    std::array<double, 3> s{1, 1, 1};
};

// Translation, rotation and scale of an affine matrix without shear; nullopt otherwise.
std::optional<Trs3> Decompose(const Mat4& m) {
    // NaN has to be caught first: comparisons with it are false, so it would slip through each of
    // the limits below.
    for (double v : m)
        if (!std::isfinite(v)) return std::nullopt;
    // These four are the bottom row, which is 0, 0, 0, 1 in an affine matrix.
    if (std::abs(m[3]) > 1e-6 || std::abs(m[7]) > 1e-6 || std::abs(m[11]) > 1e-6 || std::abs(m[15] - 1) > 1e-6)
        return std::nullopt;
    Trs3 out;
    out.t = {m[12], m[13], m[14]};
    std::array<std::array<double, 3>, 3> col{};
    for (int c = 0; c < 3; ++c) {
        col[c] = {m[c * 4], m[c * 4 + 1], m[c * 4 + 2]};
        // A column's length is the scale along that axis. It comes out positive, so a mirroring
        // has to be found from the determinant below.
        out.s[c] = std::sqrt(col[c][0] * col[c][0] + col[c][1] * col[c][1] + col[c][2] * col[c][2]);
        // An axis scaled to nothing has no direction left, and dividing by its length below would
        // give no rotation.
        if (out.s[c] < 1e-12) return std::nullopt;
    }
    const double det = col[0][0] * (col[1][1] * col[2][2] - col[2][1] * col[1][2]) -
                       col[1][0] * (col[0][1] * col[2][2] - col[2][1] * col[0][2]) +
                       col[2][0] * (col[0][1] * col[1][2] - col[1][1] * col[0][2]);
    // A negative determinant means a mirroring, which no rotation can hold. The matrix does not
    // tell which axis was mirrored, so X takes the sign. For diag(1, 1, -1) the scale becomes (-1,
    // 1, 1) and the remaining rotation diag(-1, 1, -1), half a turn about Y, which multiplies back
    // to the same matrix.
    if (det < 0) out.s[0] = -out.s[0];
    std::array<std::array<double, 3>, 3> r{};
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 3; ++k) r[c][k] = col[c][k] / out.s[c];
    // Shear: the columns must stay orthogonal.
    for (int a = 0; a < 3; ++a)
        for (int b = a + 1; b < 3; ++b) {
            // The columns have unit length by now, so the dot product is the cosine of the angle
            // between them. The limit of 1e-4 lets the axes be about 0.006 degrees away from a
            // right angle.
            const double d = r[a][0] * r[b][0] + r[a][1] * r[b][1] + r[a][2] * r[b][2];
            if (std::abs(d) > 1e-4) return std::nullopt;
        }
    // Rotation matrix (r[col][row]) to quaternion.
    const double m00 = r[0][0], m11 = r[1][1], m22 = r[2][2];
    // For a rotation matrix the trace equals 4 * w * w - 1. The branches below divide by four
    // times a component known to be large (w, or the largest of x, y and z), because dividing by
    // one near zero would magnify rounding errors.
    const double trace = m00 + m11 + m22;
    double x, y, z, w;
    if (trace > 0) {
        // Here s is 4 * w. For the identity the trace is 3, so s = sqrt(4) * 2 = 4, w = 1 and x, y
        // and z are 0.
        const double s = std::sqrt(trace + 1.0) * 2;
        w = 0.25 * s;
        x = (r[1][2] - r[2][1]) / s;
        y = (r[2][0] - r[0][2]) / s;
        z = (r[0][1] - r[1][0]) / s;
    } else if (m00 > m11 && m00 > m22) {
        // Here s is 4 * x; the two branches that follow do the same with y and z. The off-diagonal
        // sums give the other axis components, and the difference gives w.
        const double s = std::sqrt(1.0 + m00 - m11 - m22) * 2;
        w = (r[1][2] - r[2][1]) / s;
        x = 0.25 * s;
        y = (r[1][0] + r[0][1]) / s;
        z = (r[2][0] + r[0][2]) / s;
    } else if (m11 > m22) {
        const double s = std::sqrt(1.0 + m11 - m00 - m22) * 2;
        w = (r[2][0] - r[0][2]) / s;
        x = (r[1][0] + r[0][1]) / s;
        y = 0.25 * s;
        z = (r[2][1] + r[1][2]) / s;
    } else {
        const double s = std::sqrt(1.0 + m22 - m00 - m11) * 2;
        w = (r[0][1] - r[1][0]) / s;
        x = (r[2][0] + r[0][2]) / s;
        y = (r[2][1] + r[1][2]) / s;
        z = 0.25 * s;
    }
    out.q = {x, y, z, w};
    return out;
}

// Pads with zeros to in_digits but does not cut longer values, so MakeGuid masks or shifts each
// piece to the width it asks for.
std::string Hex(std::uint64_t in_v, int in_digits) { return fmt::format("{:0{}x}", in_v, in_digits); }

// A hash in the FNV-1a manner: xor a byte in, then multiply, wrapping modulo 2^64. The seed
// changes the starting value, so two seeds give two different hashes of one text. The loop
// variable is unsigned so that bytes from 0x80 up are not sign-extended before the xor.
std::uint64_t Fnv(std::string_view in_text, std::uint64_t in_seed) {
    std::uint64_t h = 1469598103934665603ull ^ in_seed;
    for (unsigned char c : in_text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// Deterministic GUID text (lower-case hyphenated) from the glimpse's name and a role, so that an
// import of the same file gives the same recipe every time.
std::string MakeGuid(const std::string& in_name, const std::string& in_role) {
    // The line break keeps name and role apart, so that "ab" with "c" and "a" with "bc" hash
    // differently. The role has to be unique within one import, since an equal role gives an equal
    // GUID.
    const std::string key = in_name + "\n" + in_role;
    const std::uint64_t a = Fnv(key, 0x9e3779b97f4a7c15ull);
    const std::uint64_t b = Fnv(key, 0x2545f4914f6cdd1dull);
    // The fixed 4 and the 0x8000 over a 14-bit value give the text the version and variant digits
    // of a random UUID, so the fourth group starts with 8, 9, a or b. The other 122 bits come from
    // the two hashes. Changing any of this changes the GUIDs of each file imported again.
    return Hex(a >> 32, 8) + "-" + Hex((a >> 16) & 0xffff, 4) + "-4" + Hex(a & 0xfff, 3) + "-" +
           Hex(0x8000 | ((b >> 48) & 0x3fff), 4) + "-" + Hex(b & 0xffffffffffffull, 12);
}

// The returned pointer does not own the parameter; the list in p does, so it is good only while
// that list keeps the entry.
rd::parameters::RecipeParamString* AddTexture(rd::RecipeMaterialParameters& p, const std::string& in_name,
                                              const std::string& in_guid) {
    auto param = std::make_shared<rd::parameters::RecipeParamString>();
    param->name = in_name;
    param->value = in_guid;
    p.GetOrCreateTextureParamsList().push_back(param);
    return param.get();
}
void AddFloat(rd::RecipeMaterialParameters& p, const std::string& in_name, double in_value) {
    auto param = std::make_shared<rd::parameters::RecipeParamFloat>();
    param->name = in_name;
    param->value = static_cast<float>(in_value);
    p.GetOrCreateFloatParamsList().push_back(param);
}
void AddVector(rd::RecipeMaterialParameters& p, const std::string& in_name, double x, double y, double z, double w) {
    auto param = std::make_shared<rd::parameters::RecipeParamVector4>();
    param->name = in_name;
    param->value = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), static_cast<float>(w)};
    p.GetOrCreateVectorParamsList().push_back(param);
}

// The names CheckExtensions accepts. A name left out of this set makes the import fail when the
// file requires it and gives a warning when the file merely uses it, so a name belongs here once
// the importer copes with what it brings.
const std::set<std::string>& SupportedExtensions() {
    static const std::set<std::string> s_names = {"KHR_draco_mesh_compression", "EXT_meshopt_compression",
                                                  "KHR_materials_unlit",        "KHR_texture_transform",
                                                  "KHR_lights_punctual",        "KHR_mesh_quantization"};
    return s_names;
}

// A joint value read as a float: its index, or UINT32_MAX (no joint) for a value that is not a
// whole number in range (NaN, negative, huge), so that no conversion is undefined.
std::uint32_t JointIndex(float in_value) {
    // Written as the negation of the accepted range so that NaN, for which both comparisons are
    // false, is refused too. Below 2^24 a float holds each whole number exactly, and the cast is
    // well defined.
    if (!(in_value >= 0.0f && in_value < 16777216.0f)) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(in_value);
}

// Gives the path style of the messages, such as "nodes[3]", to which callers append ".mesh" and
// the like.
std::string Idx(const char* in_kind, std::size_t in_i) { return std::string(in_kind) + "[" + std::to_string(in_i) + "]"; }

// Holds the state of one import and is meant for a single Run: ids, file names, caches and the log
// build up and are not reset. It keeps references to the document, the options and the sink, so
// these have to outlive it. The maps act as caches, so a mesh, texture or material used in several
// places is written once.
class Importer {
public:
    // The name is sanitised once here, and the GUIDs are hashed from this form, so other uses of
    // the name should take m_name and not the argument.
    Importer(const gltf::Document& in_doc, const std::string& in_name, const ImportOptions& in_options, ImportSink& in_sink)
        : m_doc(in_doc), m_name(vela::SanitizeUtf8(in_name)), m_options(in_options), m_sink(in_sink), m_accessors(in_doc) {}

    // Throws ImportError when the file cannot be imported. The counts and the log stay readable
    // after a throw and then hold what was done up to that point.
    void Run();

    // Called once the document is no longer read (before the wait for the last mesh files), so
    // that its memory goes back while they are written. The document must not be read after it.
    std::function<void()> releaseDocument;

    ImportCounts counts;
    std::vector<ImportLogEntry> log;

private:
    // A mesh used with two skins needs two records, because the bind poses and the check of the
    // joint numbers depend on the skin. A node without a skin has a negative number here.
    struct MeshKey {
        int mesh;
        int skin;
        auto operator<=>(const MeshKey&) const = default;
    };
    // materialGuids runs parallel to the record's submeshes: entry i belongs to submesh i. While
    // empty is true there is no asset, and the node becomes something other than a mesh object.
    struct BuiltMesh {
        std::string assetGuid;
        std::vector<std::string> materialGuids;
        bool empty = true;
        bool skinned = false;  // has bone weights and bind poses
    };

    void Info(std::string in_message) { log.push_back({"Log", std::move(in_message)}); }
    // Logs each message once, by comparing its full text with the whole log. Without this a fault
    // in a shared mesh or texture would be reported for each use.
    void Warn(std::string in_message) {
        if (std::find_if(log.begin(), log.end(), [&](const ImportLogEntry& e) { return e.message == in_message; }) == log.end())
            log.push_back({"Warning", std::move(in_message)});
    }

    void CheckExtensions();
    std::vector<int> SceneRoots();
    void CheckGraph(const std::vector<int>& in_roots);
    Trs3 LocalTransform(int in_node);
    void ComputeWorld(int in_node, const Mat4& in_parent);
    void BuildNodes(const std::vector<int>& in_roots);
    BuiltMesh& MeshFor(int in_mesh, int in_skin);
    void BuildMesh(int in_mesh, int in_skin, BuiltMesh& out_mesh);
    std::string MaterialFor(int in_material);
    // Depends on the name and the index alone, so a mesh can refer to its material before
    // MaterialFor has made it. MaterialFor has to use the same function, or the meshes would point
    // to nothing.
    std::string MaterialGuid(int in_material) const { return MakeGuid(m_name, "material:" + std::to_string(in_material)); }
    std::optional<std::string> TextureFor(int in_texture, const std::string& in_where);
    // A texture whose pixels the import rewrites: the name of the result and the rewrite.
    struct Conversion {
        // Serves as part of the cache key and as the ending of the file name, so it has to name
        // everything that changes the pixels.
        std::string role;
        // Receives RGBA pixels of 8 bits per channel and the number of pixels. It is called on
        // separate ranges, possibly at the same time, so a pixel's result may depend on that pixel
        // alone.
        std::function<void(std::uint8_t*, std::size_t)> convert;
    };
    // The decoded, rewritten and encoded image (or why it does not decode or encode).
    struct Converted {
        // Stays false in a default-made value, which is also what the jobs left over after a stop
        // request receive.
        bool decoded = false;
        std::string decodeMessage;
        std::optional<std::vector<std::uint8_t>> png;
        std::string encodeMessage;
    };
    static std::optional<Conversion> MetalConversion(const gltf::Material& in_material);
    static Conversion OcclusionConversion();
    // (The pixels are rewritten with helpers from in_pool, which may be null.)
    static Converted Convert(std::span<const std::uint8_t> in_bytes, const Conversion& in_conversion, vela::WorkerPool* in_pool);
    void StartConversions();
    std::optional<std::string> ConvertedTexture(int in_texture, const std::string& in_where, const Conversion& in_conversion);
    void WriteAsset(const std::string& in_file, std::span<const std::uint8_t> in_bytes);
    std::string AddAsset(const std::string& in_role, const std::string& in_file, const std::string& in_type);
    std::string UniqueFile(const std::string& in_base, const std::string& in_ext);
    void Fit();
    void BuildAnimations();

    // Starts the object with unit scale and no rotation; the caller sets the transform it wants.
    // The id is the caller's to keep unique. counts.nodes grows for each object made here, so it
    // includes the root and the extra light and camera children.
    template <class T>
    std::shared_ptr<T> AddObject(rd::SceneObjects::List<T>& io_list, int in_id, int in_parent, const std::string& in_name) {
        auto obj = std::make_shared<T>();
        obj->id = in_id;
        obj->parentId = in_parent;
        obj->name = in_name;
        obj->scale = {1, 1, 1};
        obj->rotation = {0, 0, 0, 1};
        // The list comes into being with its first object, so a kind of object the scene does not
        // have stays unset in the recipe.
        if (!io_list) io_list.emplace();
        io_list->push_back(obj);
        ++counts.nodes;
        return obj;
    }

    const gltf::Document& m_doc;
    std::string m_name;
    const ImportOptions& m_options;
    ImportSink& m_sink;
    // Helpers for the loops over a large model's vertices; none for a small one.
    std::unique_ptr<vela::WorkerPool> m_pool;
    GltfAccessors m_accessors;
    std::shared_ptr<Recipe> m_recipe = std::make_shared<Recipe>();
    std::map<int, int> m_nodeIds;  // glTF node -> recipe id
    // Indexed by glTF node number. Nodes outside the imported scene keep the identity given in
    // Run.
    std::vector<Mat4> m_world;     // glTF frame, at rest
    std::map<MeshKey, BuiltMesh> m_meshes;
    std::map<int, std::string> m_materials;  // glTF material (-1: default) -> GUID
    std::vector<int> m_usedMaterials;        // in the order the meshes first use them
    // Conversions started before the meshes are built, so that they run beside them; by
    // "<role>:<texture>". The thread stops early when the import ends first.
    std::map<std::string, std::future<Converted>> m_conversions;
    // Mesh records being written; waited for before the import ends (their futures wait when
    // they go, too).
    struct MeshWrite {
        std::string path;
        std::future<bool> done;
    };
    std::vector<MeshWrite> m_meshWrites;
    void FinishMeshWrites();
    // Declared after the pool, the conversions and the recipe, so it is destroyed before them: a
    // jthread asks its thread to stop and joins it, and the thread may still be using the pool.
    // Keep this order when adding members.
    std::jthread m_converter;
    // Holds three kinds of key: "texture:N", "image:N" and "<conversion role>:N". The image level
    // lets two textures of one image share an asset. An empty GUID marks a texture that was tried
    // and left out.
    std::map<std::string, std::string> m_textures;  // role -> asset GUID
    // File names already given out under assets/; UniqueFile tests against it and adds to it.
    std::set<std::string> m_files;
    std::shared_ptr<rd::RecipeObject> m_root;
    // The last id given out. The root has 1 and the counter is raised before use, so the first
    // node gets 2.
    int m_nextId = 1;
    // Lets counts.skins count a skin once, however many nodes use it.
    std::set<int> m_skinsUsed;
};

// The required list comes first, so a file that cannot be imported fails before warnings about
// merely used extensions are logged.
void Importer::CheckExtensions() {
    for (const std::string& name : m_doc.extensionsRequired)
        if (!SupportedExtensions().count(name))
            throw ImportError("extensionsRequired: the extension " + name + " is required but not supported");
    for (const std::string& name : m_doc.extensionsUsed)
        if (!SupportedExtensions().count(name)) Warn("The extension " + name + " is not supported and was ignored");
}

// Picks the scene in this order: the option, the file's default scene, the first scene, and last
// the nodes without a parent. A scene number that is given but does not exist is an error; no
// other scene is taken in its place.
std::vector<int> Importer::SceneRoots() {
    if (m_options.scene) {
        const int s = *m_options.scene;
        if (s < 0 || static_cast<std::size_t>(s) >= m_doc.scenes.size())
            throw ImportError("scenes: --scene " + std::to_string(s) + " but the file has " +
                              std::to_string(m_doc.scenes.size()) + " scenes");
        return m_doc.scenes[static_cast<std::size_t>(s)].nodes;
    }
    if (m_doc.scene >= 0 && static_cast<std::size_t>(m_doc.scene) < m_doc.scenes.size())
        return m_doc.scenes[static_cast<std::size_t>(m_doc.scene)].nodes;
    if (m_doc.scene >= 0) throw ImportError("scene: scene " + std::to_string(m_doc.scene) + " does not exist");
    if (!m_doc.scenes.empty()) return m_doc.scenes[0].nodes;
    // No scene: every node that is nobody's child.
    std::vector<bool> child(m_doc.nodes.size(), false);
    // This runs before CheckGraph has tested the child numbers, so they are range-checked here and
    // bad ones passed over; CheckGraph reports them afterwards.
    for (const gltf::Node& n : m_doc.nodes)
        for (int c : n.children)
            if (c >= 0 && static_cast<std::size_t>(c) < child.size()) child[static_cast<std::size_t>(c)] = true;
    std::vector<int> roots;
    for (std::size_t i = 0; i < child.size(); ++i)
        if (!child[i]) roots.push_back(static_cast<int>(i));
    Warn("The file has no scene: every root node was imported");
    return roots;
}

// Establishes what the later steps rely on without testing again: child numbers exist, there are
// no cycles, a node has at most one parent, and the roots are distinct nodes without a parent.
// ComputeWorld's recursion therefore ends and BuildNodes reaches a node once. The child numbers
// are checked first because the passes after that index with them.
void Importer::CheckGraph(const std::vector<int>& in_roots) {
    const std::size_t n = m_doc.nodes.size();
    for (std::size_t i = 0; i < n; ++i) {
        const gltf::Node& node = m_doc.nodes[i];
        for (std::size_t k = 0; k < node.children.size(); ++k) {
            const int c = node.children[k];
            if (c < 0 || static_cast<std::size_t>(c) >= n)
                throw ImportError(Idx("nodes", i) + ".children[" + std::to_string(k) + "]: node " + std::to_string(c) + " does not exist");
        }
    }
    // Cycles first (a cycle also gives some node two parents, which would hide it): depth first
    // over the children, without recursion.
    std::vector<char> state(n, 0);  // 0 new, 1 on the path, 2 done
    for (std::size_t start = 0; start < n; ++start) {
        if (state[start]) continue;
        // Each entry is a node and the position of the child to visit next, which takes the place
        // of a recursive call's local variables.
        std::vector<std::pair<std::size_t, std::size_t>> stack{{start, 0}};
        state[start] = 1;
        while (!stack.empty()) {
            auto& [node, next] = stack.back();
            const auto& children = m_doc.nodes[node].children;
            if (next == children.size()) {
                state[node] = 2;
                stack.pop_back();
                continue;
            }
            // node and next refer into the top of the stack. The position is advanced before
            // push_back, which may move the storage, so neither name may be used after the push.
            const std::size_t c = static_cast<std::size_t>(children[next++]);
            // State 1 means that the child lies on the path from the start to this node, so the
            // edge closes a loop, as with 0 -> 1 -> 0. A child in state 2 was merely reached
            // before by another way; that is left to the parent check below.
            if (state[c] == 1) throw ImportError(Idx("nodes", node) + ".children: node cycle through " + Idx("nodes", c));
            if (state[c] == 0) {
                state[c] = 1;
                stack.push_back({c, 0});
            }
        }
    }
    std::vector<int> parent(n, -1);
    for (std::size_t i = 0; i < n; ++i) {
        const gltf::Node& node = m_doc.nodes[i];
        for (std::size_t k = 0; k < node.children.size(); ++k) {
            const std::size_t c = static_cast<std::size_t>(node.children[k]);
            // Also catches a node listed twice among the children of one parent, since its parent
            // is then already set.
            if (parent[c] >= 0)
                throw ImportError(Idx("nodes", i) + ".children[" + std::to_string(k) + "]: " + Idx("nodes", c) + " has two parents");
            parent[c] = static_cast<int>(i);
        }
    }
    std::set<int> seen;
    for (std::size_t k = 0; k < in_roots.size(); ++k) {
        const int r = in_roots[k];
        const std::string where = "scenes.nodes[" + std::to_string(k) + "]";
        if (r < 0 || static_cast<std::size_t>(r) >= n) throw ImportError(where + ": node " + std::to_string(r) + " does not exist");
        // A root that is some node's child, or that is listed twice, would be visited twice in
        // BuildNodes and get two ids.
        if (parent[static_cast<std::size_t>(r)] >= 0 || !seen.insert(r).second)
            throw ImportError(where + ": " + Idx("nodes", static_cast<std::size_t>(r)) + " is not a root node");
    }
}

// Returns the node's transform in the glTF frame; the conversion to the engine frame happens in
// BuildNodes. A matrix, when present, takes the place of the separate translation, rotation and
// scale.
Trs3 Importer::LocalTransform(int in_node) {
    const gltf::Node& node = m_doc.nodes[static_cast<std::size_t>(in_node)];
    Trs3 trs;
    if (node.matrix) {
        const std::optional<Trs3> d = Decompose(*node.matrix);
        if (!d) {
            log.push_back({"Error", Idx("nodes", static_cast<std::size_t>(in_node)) +
                                        ".matrix: the matrix does not decompose into translation, rotation and scale; "
                                        "the node keeps the identity"});
            return trs;
        }
        return *d;
    }
    trs.t = node.translation;
    trs.q = node.rotation;
    trs.s = node.scale;
    const double len = std::sqrt(trs.q[0] * trs.q[0] + trs.q[1] * trs.q[1] + trs.q[2] * trs.q[2] + trs.q[3] * trs.q[3]);
    // The negated comparison also catches NaN. A rotation without a usable length becomes the
    // identity; otherwise it is scaled to unit length, so (0, 0, 0, 2) becomes (0, 0, 0, 1), which
    // Trs needs.
    if (!(len > 1e-9) || !std::isfinite(len)) trs.q = {0, 0, 0, 1};
    else
        for (double& c : trs.q) c /= len;
    return trs;
}

// Recurses once per level of the tree and relies on CheckGraph having ruled out cycles. m_world is
// sized before the first call and not resized here, so the reference passed to the children stays
// valid.
void Importer::ComputeWorld(int in_node, const Mat4& in_parent) {
    const Trs3 trs = LocalTransform(in_node);
    m_world[static_cast<std::size_t>(in_node)] = Mul(in_parent, Trs(trs.t, trs.q, trs.s));
    for (int c : m_doc.nodes[static_cast<std::size_t>(in_node)].children) ComputeWorld(c, m_world[static_cast<std::size_t>(in_node)]);
}

// glTF translation to engine frame: mirroring Z negates that one component.
vela::Vector3 Pos(const std::array<double, 3>& t) { return {static_cast<float>(t[0]), static_cast<float>(t[1]), static_cast<float>(-t[2])}; }
// The quaternion form of Mirror: turning about Z looks the same after mirroring Z, while turning
// about X or Y changes direction, so x and y are negated. A rotation of 90 degrees about X,
// (0.7071, 0, 0, 0.7071), becomes one of -90 degrees.
vela::Quaternion Rot(const std::array<double, 4>& q) {
    return {static_cast<float>(-q[0]), static_cast<float>(-q[1]), static_cast<float>(q[2]), static_cast<float>(q[3])};
}

// Works in two passes: the first gives each node its id, the second makes the objects. They cannot
// be merged, because a skin may name joints that come later in the order, and their ids have to be
// known when the skinned mesh is made.
void Importer::BuildNodes(const std::vector<int>& in_roots) {
    auto& so = *m_recipe->sceneObjects;
    // Ids: the root is 1, nodes follow in depth-first order.
    std::vector<std::pair<int, int>> order;  // node, parent id
    std::vector<std::pair<int, int>> stack;
    // Pushed in reverse so that they are popped in the file's order. With roots A and B, and C a
    // child of A, the ids are A = 2, C = 3 and B = 4.
    for (auto it = in_roots.rbegin(); it != in_roots.rend(); ++it) stack.push_back({*it, m_root->id});
    while (!stack.empty()) {
        const auto [node, parentId] = stack.back();
        stack.pop_back();
        const int id = ++m_nextId;
        m_nodeIds[node] = id;
        order.push_back({node, parentId});
        const auto& children = m_doc.nodes[static_cast<std::size_t>(node)].children;
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({*it, id});
    }
    for (const auto& [index, parentId] : order) {
        const gltf::Node& node = m_doc.nodes[static_cast<std::size_t>(index)];
        const std::string where = Idx("nodes", static_cast<std::size_t>(index));
        const std::string name = node.name.empty() ? "Node" + std::to_string(index) : vela::SanitizeUtf8(node.name);
        const Trs3 trs = LocalTransform(index);
        const int id = m_nodeIds[index];
        std::shared_ptr<rd::RecipeObject> obj;
        if (node.mesh >= 0) {
            if (static_cast<std::size_t>(node.mesh) >= m_doc.meshes.size()) throw ImportError(where + ".mesh: mesh " + std::to_string(node.mesh) + " does not exist");
            if (node.skin >= 0 && static_cast<std::size_t>(node.skin) >= m_doc.skins.size()) throw ImportError(where + ".skin: skin " + std::to_string(node.skin) + " does not exist");
            BuiltMesh& built = MeshFor(node.mesh, node.skin);
            // The node's skin alone does not decide: when no primitive of the mesh has joints,
            // built.skinned is false and the node becomes a plain mesh below.
            if (node.skin >= 0 && built.skinned) {
                auto skinned = AddObject(so.skinnedMeshes, id, parentId, name);
                const gltf::Skin& skin = m_doc.skins[static_cast<std::size_t>(node.skin)];
                std::vector<std::int32_t> bones;
                for (std::size_t j = 0; j < skin.joints.size(); ++j) {
                    const auto found = m_nodeIds.find(skin.joints[j]);
                    // Bones are stored as recipe ids, and a joint outside the imported scene has
                    // none, so the import fails here.
                    if (found == m_nodeIds.end())
                        throw ImportError(Idx("skins", static_cast<std::size_t>(node.skin)) + ".joints[" + std::to_string(j) +
                                          "]: the joint is not a node of the imported scene");
                    bones.push_back(found->second);
                }
                // Root bone: the skeleton when given, else the joint that no other joint holds.
                int rootBone = bones.empty() ? -1 : bones.front();
                // The skeleton node counts only when it is part of the imported scene; otherwise
                // the root bone is searched among the joints.
                if (skin.skeleton >= 0 && m_nodeIds.count(skin.skeleton)) {
                    rootBone = m_nodeIds[skin.skeleton];
                } else {
                    std::set<int> joints(skin.joints.begin(), skin.joints.end());
                    // Takes the first joint that is no direct child of another joint of the skin.
                    // For joints {2, 1} where node 1 holds node 2, joint 2 is held, so node 1
                    // becomes the root bone.
                    for (int j : skin.joints) {
                        bool held = false;
                        for (int other : skin.joints) {
                            const auto& ch = m_doc.nodes[static_cast<std::size_t>(other)].children;
                            if (std::find(ch.begin(), ch.end(), j) != ch.end()) held = true;
                        }
                        if (!held) {
                            rootBone = m_nodeIds[j];
                            break;
                        }
                    }
                }
                skinned->rootBone = rootBone;
                skinned->bones = std::move(bones);
                skinned->meshAsset = built.assetGuid;
                skinned->mesh = vela::SanitizeUtf8(m_doc.meshes[static_cast<std::size_t>(node.mesh)].name);
                skinned->materials = built.materialGuids;
                skinned->castShadows = true;
                if (m_skinsUsed.insert(node.skin).second) ++counts.skins;
                obj = skinned;
            } else if (!built.empty) {
                if (node.skin >= 0) Warn(where + ": the skin was left out (its mesh has no joints)");
                auto mesh = AddObject(so.meshes, id, parentId, name);
                mesh->meshAsset = built.assetGuid;
                mesh->mesh = vela::SanitizeUtf8(m_doc.meshes[static_cast<std::size_t>(node.mesh)].name);
                mesh->materials = built.materialGuids;
                mesh->castShadows = true;
                obj = mesh;
            }
        }
        // Makes a light either as the node itself or as a child of it, depending on the id, parent
        // and name passed. The light number is checked here, before any object is added.
        auto makeLight = [&](int in_id, int in_parent, const std::string& in_name) {
            if (node.light < 0 || static_cast<std::size_t>(node.light) >= m_doc.lights.size())
                throw ImportError(where + ".extensions.KHR_lights_punctual.light: light " + std::to_string(node.light) + " does not exist");
            const gltf::Light& l = m_doc.lights[static_cast<std::size_t>(node.light)];
            auto light = AddObject(so.lights, in_id, in_parent, in_name);
            // An unknown type falls through to a directional light, and the test below then warns
            // about it.
            light->type = l.type == "spot" ? "spot" : l.type == "point" ? "point" : "directional";
            if (l.type != "spot" && l.type != "point" && l.type != "directional")
                Warn(where + ": unknown light type '" + l.type + "', made a directional light");
            light->colour = {static_cast<float>(l.color[0]), static_cast<float>(l.color[1]), static_cast<float>(l.color[2]), 1};
            light->intensity = static_cast<float>(l.intensity);
            // glTF gives a light without a range an infinite one. The recipe gets 1000 instead,
            // for directional lights too, though these draw no warning.
            light->range = static_cast<float>(l.range > 0 ? l.range : 1000.0);
            if (l.type != "directional" && !(l.range > 0)) Warn(where + ": the light has no range (infinite); range 1000 was written");
            if (l.type == "spot") {
                // glTF measures the outer cone in radians from the axis to the edge, while this
                // field takes the whole opening in degrees: pi / 4 gives 2 * 45 = 90.
                light->spotAngle = static_cast<float>(2 * l.outerConeAngle * 180 / 3.14159265358979323846);
                if (l.innerConeAngle > 0) Warn(where + ": the spot light's inner cone angle is not held (only the outer cone)");
            }
            ++counts.lights;
            return light;
        };
        auto makeCamera = [&](int in_id, int in_parent, const std::string& in_name) {
            // Tests the upper bound alone; both callers make sure that the number is not negative.
            if (static_cast<std::size_t>(node.camera) >= m_doc.cameras.size())
                throw ImportError(where + ".camera: camera " + std::to_string(node.camera) + " does not exist");
            const gltf::Camera& c = m_doc.cameras[static_cast<std::size_t>(node.camera)];
            auto cam = AddObject(so.cameras, in_id, in_parent, in_name);
            cam->orthographic = c.type == "orthographic";
            cam->fieldOfView = static_cast<float>(c.yfov * 180 / 3.14159265358979323846);
            cam->nearClipPlane = static_cast<float>(c.znear);
            // A far distance of zero or less stands for none given, and 1000 is written in its
            // place.
            cam->farClipPlane = static_cast<float>(c.zfar > 0 ? c.zfar : 1000.0);
            cam->orthoSize = {static_cast<float>(c.xmag), static_cast<float>(c.ymag)};
            return cam;
        };
        // When several things hang on one node, a mesh takes the object itself, then a light, then
        // a camera. A node whose mesh gave no triangles has no object yet at this point and goes
        // through the same choice, ending as a basic node if nothing else fits.
        if (!obj && node.light >= 0) obj = makeLight(id, parentId, name);
        else if (!obj && node.camera >= 0) obj = makeCamera(id, parentId, name);
        if (!obj) obj = AddObject(so.basicNodes, id, parentId, name);
        // The transform goes on the node's own object. Light and camera children made below keep
        // AddObject's identity and so sit exactly where the node is.
        obj->position = Pos(trs.t);
        obj->rotation = Rot(trs.q);
        obj->scale = {static_cast<float>(trs.s[0]), static_cast<float>(trs.s[1]), static_cast<float>(trs.s[2])};
        // A node that holds a mesh and a light or camera: those become children of their own.
        if (node.light >= 0 && !std::dynamic_pointer_cast<rd::RecipeLight>(obj)) makeLight(++m_nextId, id, name + " Light");
        // The first pass has already given out the ids of all nodes, so raising the counter here
        // cannot collide with one. The cast tells whether the object itself is the camera, in
        // which case no child is made.
        if (node.camera >= 0 && !std::dynamic_pointer_cast<rd::RecipeCamera>(obj)) makeCamera(++m_nextId, id, name + " Camera");
        if (node.mesh >= 0 && m_doc.meshes[static_cast<std::size_t>(node.mesh)].weights > 0)
            Warn(where + ": morph target weights are not supported and were left out");
    }
}

Importer::BuiltMesh& Importer::MeshFor(int in_mesh, int in_skin) {
    const MeshKey key{in_mesh, in_skin};
    auto found = m_meshes.find(key);
    if (found != m_meshes.end()) return found->second;
    // The entry is made first and filled in place. References into a std::map stay valid when more
    // entries are added, so the caller may keep the result while other meshes are built.
    BuiltMesh& built = m_meshes[key];
    BuildMesh(in_mesh, in_skin, built);
    return built;
}

// Triangle list from the primitive's mode, in the file's winding.
std::vector<std::uint32_t> Triangulate(std::vector<std::uint32_t> in_indices, int in_mode) {
    if (in_mode == 4) {
        // Drops an incomplete last triangle: 7 indices become 6.
        in_indices.resize(in_indices.size() / 3 * 3);
        return in_indices;
    }
    std::vector<std::uint32_t> out;
    if (in_indices.size() < 3) return out;
    out.reserve((in_indices.size() - 2) * 3);
    for (std::size_t i = 2; i < in_indices.size(); ++i) {
        // For indices 0, 1, 2, 3 this gives (0, 1, 2) and (2, 1, 3).
        if (in_mode == 5) {  // strip: every other triangle is flipped to keep the winding
            if (i % 2 == 0) out.insert(out.end(), {in_indices[i - 2], in_indices[i - 1], in_indices[i]});
            else out.insert(out.end(), {in_indices[i - 1], in_indices[i - 2], in_indices[i]});
        } else {  // fan
            // Every triangle shares the first index: 0, 1, 2, 3 gives (0, 1, 2) and (0, 2, 3).
            out.insert(out.end(), {in_indices[0], in_indices[i - 1], in_indices[i]});
        }
    }
    return out;
}

// First reads and checks each primitive into a Part, still in the glTF frame, then joins the parts
// into one record with a submesh per part, changing the frame on the way. Finally the record is
// written, perhaps on another thread, and registered as an asset. Faults in the file throw before
// anything of this mesh is written.
void Importer::BuildMesh(int in_mesh, int in_skin, BuiltMesh& out_mesh) {
    const gltf::Mesh& mesh = m_doc.meshes[static_cast<std::size_t>(in_mesh)];
    const std::string meshWhere = Idx("meshes", static_cast<std::size_t>(in_mesh));
    MeshRecordData data;
    data.name = mesh.name.empty() ? "Mesh" + std::to_string(in_mesh) : vela::SanitizeUtf8(mesh.name);
    // One primitive with a stream is enough for the whole mesh to have it; the parts without it
    // are filled with defaults further down, because the streams of a record cover all its
    // vertices.
    bool anyTangents = false, anyUv = false, anyUv2 = false, anyColors = false, anyJoints = false;
    std::size_t jointCount = in_skin >= 0 ? m_doc.skins[static_cast<std::size_t>(in_skin)].joints.size() : 0;

    // One primitive as flat arrays, count vertices times the number of components. An empty array
    // means that the primitive lacks the attribute.
    struct Part {
        std::vector<float> pos, nrm, tan, uv0, uv1, col, weights;
        std::vector<std::uint32_t> joints;
        int colComponents = 4;
        std::vector<std::uint32_t> tris;
        int material = -1;
        std::size_t count = 0;
        bool hasJoints = false;
    };
    std::vector<Part> parts;
    for (std::size_t p = 0; p < mesh.primitives.size(); ++p) {
        const gltf::Primitive& prim = mesh.primitives[p];
        const std::string where = meshWhere + ".primitives[" + std::to_string(p) + "]";
        // Skipped primitives leave no part behind, so submesh numbers can differ from primitive
        // numbers; the material list is built from the parts and stays in step with the submeshes.
        if (prim.mode == 0 || prim.mode == 1 || prim.mode == 2 || prim.mode == 3) {
            Warn(where + ": points and lines are not imported (mode " + std::to_string(prim.mode) + ")");
            continue;
        }
        if (prim.mode != 4 && prim.mode != 5 && prim.mode != 6) throw ImportError(where + ".mode: unknown mode " + std::to_string(prim.mode));
        if (prim.morphTargets > 0) Warn(where + ": morph targets are not supported and were left out");
        Part part;
        part.material = prim.material;
        if (prim.material >= 0 && static_cast<std::size_t>(prim.material) >= m_doc.materials.size())
            throw ImportError(where + ".material: material " + std::to_string(prim.material) + " does not exist");
        std::optional<gltf::DracoMesh> draco;
        if (prim.draco) {
            const std::string dw = where + ".extensions.KHR_draco_mesh_compression";
            const std::span<const std::uint8_t> payload = m_accessors.ViewBytes(prim.draco->bufferView, dw);
            std::string why;
            draco = gltf::DecodeDraco(payload, prim.draco->attributes, &why);
            if (!draco) throw ImportError(dw + ": " + why);
        }
        // Reads an attribute from the Draco data when it is there, else from the ordinary
        // accessor, and returns false when the primitive has neither. A component count of 0
        // accepts any, which COLOR_0 needs because it may have three or four.
        auto attribute = [&](const std::string& in_name, int in_components, std::vector<float>& out_values) -> bool {
            if (draco) {
                const auto d = draco->attributes.find(in_name);
                if (d != draco->attributes.end()) {
                    if (in_components && draco->components[in_name] != in_components)
                        throw ImportError(where + ".extensions.KHR_draco_mesh_compression.attributes." + in_name + ": wrong component count");
                    out_values = d->second;
                    return true;
                }
            }
            const auto it = prim.attributes.find(in_name);
            if (it == prim.attributes.end()) return false;
            out_values = m_accessors.ReadFloats(it->second, where + ".attributes." + in_name, in_components);
            return true;
        };
        // Read first, because its size sets the vertex count that the other attributes are
        // compared with.
        if (!attribute("POSITION", 3, part.pos)) throw ImportError(where + ".attributes.POSITION: missing");
        part.count = part.pos.size() / 3;
        if (part.count > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 2))
            throw ImportError(where + ".attributes.POSITION: too many vertices");
        // An empty array passes, since it stands for an absent attribute. A wrong length has to
        // stop here, because the loops below index these arrays by vertex without testing.
        auto checkCount = [&](const std::vector<float>& v, int in_components, const std::string& in_name) {
            if (!v.empty() && v.size() != part.count * static_cast<std::size_t>(in_components))
                throw ImportError(where + ".attributes." + in_name + ": count differs from POSITION's");
        };
        if (attribute("NORMAL", 3, part.nrm)) checkCount(part.nrm, 3, "NORMAL");
        if (attribute("TANGENT", 4, part.tan)) checkCount(part.tan, 4, "TANGENT");
        if (attribute("TEXCOORD_0", 2, part.uv0)) checkCount(part.uv0, 2, "TEXCOORD_0");
        if (attribute("TEXCOORD_1", 2, part.uv1)) checkCount(part.uv1, 2, "TEXCOORD_1");
        if (prim.attributes.count("TEXCOORD_2")) Warn(where + ": texture coordinate sets after the second are left out");
        if (attribute("COLOR_0", 0, part.col)) {
            // The component count is found by division: 300 values over 100 vertices give 3.
            // Without vertices, 4 is taken so that nothing is divided by zero.
            part.colComponents = static_cast<int>(part.count ? part.col.size() / part.count : 4);
            if (part.colComponents != 3 && part.colComponents != 4) throw ImportError(where + ".attributes.COLOR_0: must be VEC3 or VEC4");
            checkCount(part.col, part.colComponents, "COLOR_0");
        }
        // Skinning: up to two sets of four influences; the strongest four are kept.
        std::vector<float> joints0, joints1, weights0, weights1;
        // Joints are read only when the node has a skin, because their numbers refer to the skin's
        // joint list.
        if (in_skin >= 0 && attribute("JOINTS_0", 4, joints0)) {
            part.hasJoints = true;
            if (!attribute("WEIGHTS_0", 4, weights0)) throw ImportError(where + ".attributes.WEIGHTS_0: missing beside JOINTS_0");
            checkCount(joints0, 4, "JOINTS_0");
            checkCount(weights0, 4, "WEIGHTS_0");
            // The second set counts only when both its joints and its weights are there. Otherwise
            // both are cleared, and the empty weights1 tells the loop below to use four
            // influences.
            if (attribute("JOINTS_1", 4, joints1) && attribute("WEIGHTS_1", 4, weights1)) {
                checkCount(joints1, 4, "JOINTS_1");
                checkCount(weights1, 4, "WEIGHTS_1");
            } else {
                joints1.clear();
                weights1.clear();
            }
            SizeFresh(m_pool.get(), part.joints, part.count * 4);
            SizeFresh(m_pool.get(), part.weights, part.count * 4);
            // Set from several threads, hence atomic. The warning itself waits until after the
            // loop, because Warn changes the log, which is not locked.
            std::atomic<bool> dropped{false};
            ParallelFor(m_pool.get(), part.count, 1 << 14, [&](std::size_t in_begin, std::size_t in_end) {
                for (std::size_t v = in_begin; v < in_end; ++v) {
                    std::array<std::pair<float, std::uint32_t>, 8> inf{};
                    int n = 0;
                    for (int k = 0; k < 4; ++k) inf[n++] = {weights0[v * 4 + k], JointIndex(joints0[v * 4 + k])};
                    if (!weights1.empty())
                        for (int k = 0; k < 4; ++k) inf[n++] = {weights1[v * 4 + k], JointIndex(joints1[v * 4 + k])};
                    for (int k = 0; k < n; ++k) {
                        // The order of these steps matters. Unusable weights become 0 first; then
                        // a joint number past the skin's list is an error only if it carries
                        // weight; last, a weightless bad number becomes 0, so the stored index is
                        // in range for a skin that has joints.
                        if (inf[k].first < 0 || !std::isfinite(inf[k].first)) inf[k].first = 0;
                        if (inf[k].first > 0 && inf[k].second >= jointCount)
                            throw ImportError(where + ".attributes.JOINTS_" + std::to_string(k / 4) + ": joint " +
                                              std::to_string(inf[k].second) + " past the skin's " + std::to_string(jointCount) + " joints");
                        if (inf[k].second >= jointCount) inf[k].second = 0;
                    }
                    // Strongest first; equal weights keep their order (an insertion sort of at most 8).
                    for (int k = 1; k < n; ++k)
                        for (int j = k; j > 0 && inf[j].first > inf[j - 1].first; --j) std::swap(inf[j], inf[j - 1]);
                    // After sorting, slot 4 is the fifth strongest, so a positive weight there
                    // means that something is cut off.
                    if (n > 4 && inf[4].first > 0) dropped.store(true, std::memory_order_relaxed);
                    float sum = inf[0].first + inf[1].first + inf[2].first + inf[3].first;
                    for (int k = 0; k < 4; ++k) {
                        // The kept weights are scaled to add up to 1. From 0.4, 0.3, 0.1, 0.1, 0.1
                        // the first four add up to 0.9 and become about 0.444, 0.333, 0.111 and
                        // 0.111. When they add up to nothing, the vertex hangs wholly on the first
                        // joint, so that it still follows something.
                        part.weights[v * 4 + k] = sum > 0 ? inf[k].first / sum : (k == 0 ? 1.0f : 0.0f);
                        part.joints[v * 4 + k] = inf[k].second;
                    }
                }
            });
            if (dropped) Warn(where + ": vertices with more than four joint weights keep the strongest four, renormalised");
        }
        // Indices.
        std::vector<std::uint32_t> indices;
        if (draco) {
            indices = draco->indices;
        } else if (prim.indices >= 0) {
            indices = m_accessors.ReadUints(prim.indices, where + ".indices", 1);
        } else {
            // Without indices, the vertices are used in their order: 0, 1, 2 and so on.
            indices.resize(part.count);
            for (std::size_t i = 0; i < part.count; ++i) indices[i] = static_cast<std::uint32_t>(i);
        }
        // (The earliest range's fault is the one reported: the first index past the count.)
        ParallelFor(m_pool.get(), indices.size(), 1 << 16, [&](std::size_t in_begin, std::size_t in_end) {
            // This check has to come before the indices are used as subscripts, which happens
            // below when normals are computed.
            for (std::size_t k = in_begin; k < in_end; ++k)
                if (indices[k] >= part.count)
                    throw ImportError(where + ".indices: index " + std::to_string(indices[k]) + " past the vertex count " +
                                      std::to_string(part.count));
        });
        if (prim.mode == 4 && indices.size() % 3 != 0) Warn(where + ".indices: the index count is not a multiple of 3; the rest was left out");
        // From here on each primitive is a plain triangle list, whatever its mode was.
        part.tris = Triangulate(std::move(indices), prim.mode);
        anyTangents |= !part.tan.empty();
        anyUv |= !part.uv0.empty();
        anyUv2 |= !part.uv1.empty();
        anyColors |= !part.col.empty();
        anyJoints |= part.hasJoints;
        if (part.nrm.empty()) Warn(where + ": the primitive has no normals; smooth normals were computed");
        parts.push_back(std::move(part));
    }
    // With nothing but points and lines, or no primitives at all, there is no record, no asset and
    // no material; BuildNodes sees the empty mark and makes another kind of object.
    if (parts.empty()) {
        out_mesh.empty = true;
        return;
    }
    // Concatenate in the engine frame.
    std::size_t total = 0;
    for (const Part& p : parts) total += p.count;
    // The record holds vertex numbers as 32-bit signed integers. The earlier limit covers one
    // primitive, and this one covers their sum.
    if (total > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) throw ImportError(meshWhere + ": too many vertices");
    // Every stream is sized once and filled by index, a mesh's vertices on all CPUs.
    vela::WorkerPool* pool = m_pool.get();
    SizeFresh(pool, data.vertices, total);
    SizeFresh(pool, data.normals, total);
    if (anyTangents) SizeFresh(pool, data.tangents, total);
    if (anyUv) SizeFresh(pool, data.uv, total);
    if (anyUv2) SizeFresh(pool, data.uv2, total);
    if (anyColors) SizeFresh(pool, data.colors, total);
    if (anyJoints) SizeFresh(pool, data.boneWeights, total);
    std::size_t triangleTotal = 0;
    for (const Part& p : parts) triangleTotal += p.tris.size() / 3 * 3;
    SizeFresh(pool, data.triangles, triangleTotal);
    constexpr std::size_t kGrain = 1 << 14;
    std::size_t firstTriangle = 0, firstVertex = 0;
    for (Part& p : parts) {
        // Where this part's vertices start in the joined streams. Its indices count from 0 and are
        // raised by this much: after a part of 100 vertices, index 5 becomes 105.
        const std::size_t at = firstVertex;
        const std::int32_t first = static_cast<std::int32_t>(at);
        MeshRecordData::SubMesh sub;
        sub.indexStart = static_cast<std::int32_t>(firstTriangle);
        sub.indexCount = static_cast<std::int32_t>(p.tris.size() / 3 * 3);
        sub.firstVertex = first;
        sub.vertexCount = static_cast<std::int32_t>(p.count);
        // Positions and their bounds, per range and then merged.
        struct Range {
            // Starts inside out, lowest at the largest float and highest at the smallest, so that
            // the first vertex replaces both.
            vela::Vector3 mn{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
            vela::Vector3 mx{-std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(), -std::numeric_limits<float>::max()};
        };
        std::mutex rangeLock;
        Range bounds;
        ParallelFor(m_pool.get(), p.count, kGrain, [&](std::size_t in_begin, std::size_t in_end) {
            Range r;
            for (std::size_t v = in_begin; v < in_end; ++v) {
                const vela::Vector3 pos{p.pos[v * 3], p.pos[v * 3 + 1], -p.pos[v * 3 + 2]};
                data.vertices[at + v] = pos;
                r.mn = {std::min(r.mn.x, pos.x), std::min(r.mn.y, pos.y), std::min(r.mn.z, pos.z)};
                r.mx = {std::max(r.mx.x, pos.x), std::max(r.mx.y, pos.y), std::max(r.mx.z, pos.z)};
            }
            // Each range gathers its own bounds and takes the lock once at the end. Minimum and
            // maximum do not depend on the order of merging, so the result is the same however the
            // threads run.
            const std::lock_guard<std::mutex> lock(rangeLock);
            bounds.mn = {std::min(bounds.mn.x, r.mn.x), std::min(bounds.mn.y, r.mn.y), std::min(bounds.mn.z, r.mn.z)};
            bounds.mx = {std::max(bounds.mx.x, r.mx.x), std::max(bounds.mx.y, r.mx.y), std::max(bounds.mx.z, r.mx.z)};
        });
        const vela::Vector3 mn = bounds.mn, mx = bounds.mx;
        sub.bounds.center = {(mn.x + mx.x) / 2, (mn.y + mx.y) / 2, (mn.z + mx.z) / 2};
        sub.bounds.extents = {(mx.x - mn.x) / 2, (mx.y - mn.y) / 2, (mx.z - mn.z) / 2};
        // Winding reversed: (a, b, c) -> (a, c, b).
        ParallelFor(m_pool.get(), p.tris.size() / 3, kGrain, [&](std::size_t in_begin, std::size_t in_end) {
            for (std::size_t t = in_begin; t < in_end; ++t) {
                // Mirroring Z turns triangles inside out, and swapping the last two corners turns
                // them back. With first = 100, the triangle (0, 1, 2) is stored as (100, 102,
                // 101).
                std::int32_t* out = data.triangles.data() + firstTriangle + t * 3;
                out[0] = first + static_cast<std::int32_t>(p.tris[t * 3]);
                out[1] = first + static_cast<std::int32_t>(p.tris[t * 3 + 2]);
                out[2] = first + static_cast<std::int32_t>(p.tris[t * 3 + 1]);
            }
        });
        if (!p.nrm.empty()) {
            ParallelFor(m_pool.get(), p.count, kGrain, [&](std::size_t in_begin, std::size_t in_end) {
                for (std::size_t v = in_begin; v < in_end; ++v) data.normals[at + v] = {p.nrm[v * 3], p.nrm[v * 3 + 1], -p.nrm[v * 3 + 2]};
            });
        } else {
            // Smooth normals, area weighted, from the converted triangles (clockwise front faces).
            std::vector<vela::Vector3> acc(p.count);
            // Runs on one thread, because neighbouring triangles add to the same vertices. The
            // positions and triangles of this part must be filled in before, as they are read back
            // here.
            for (std::size_t t = firstTriangle; t + 2 < firstTriangle + static_cast<std::size_t>(sub.indexCount); t += 3) {
                const std::size_t ia = static_cast<std::size_t>(data.triangles[t] - first);
                const std::size_t ib = static_cast<std::size_t>(data.triangles[t + 1] - first);
                const std::size_t ic = static_cast<std::size_t>(data.triangles[t + 2] - first);
                const vela::Vector3& a = data.vertices[at + ia];
                const vela::Vector3& b = data.vertices[at + ib];
                const vela::Vector3& c = data.vertices[at + ic];
                const vela::Vector3 e1{b.x - a.x, b.y - a.y, b.z - a.z}, e2{c.x - a.x, c.y - a.y, c.z - a.z};
                // Left-handed, clockwise: the front normal is e1 x e2.
                const vela::Vector3 n{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
                // The cross product is not normalised; its length is twice the triangle's area,
                // which is what gives larger triangles more weight.
                for (std::size_t i : {ia, ib, ic}) acc[i] = {acc[i].x + n.x, acc[i].y + n.y, acc[i].z + n.z};
            }
            for (std::size_t v = 0; v < p.count; ++v) {
                const vela::Vector3 n = acc[v];
                const float len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
                // A vertex that no triangle uses, or whose normals cancel out, has no direction
                // and is given straight up.
                data.normals[at + v] = len > 0 ? vela::Vector3{n.x / len, n.y / len, n.z / len} : vela::Vector3{0, 1, 0};
            }
        }
        ParallelFor(m_pool.get(), p.count, kGrain, [&](std::size_t in_begin, std::size_t in_end) {
            for (std::size_t v = in_begin; v < in_end; ++v) {
                // The fourth component keeps its sign: mirroring Z and flipping the texture rows
                // each reverse the bitangent, and the two reversals cancel. Parts without tangents
                // get the X axis.
                if (anyTangents)
                    data.tangents[at + v] = p.tan.empty() ? vela::Vector4{1, 0, 0, 1}
                                                          : vela::Vector4{p.tan[v * 4], p.tan[v * 4 + 1], -p.tan[v * 4 + 2], p.tan[v * 4 + 3]};
                // Texture rows are counted from the other end, so v = 0.25 is stored as 0.75.
                // MaterialFor's texture offset is worked out for this flip, and the two have to
                // change together.
                if (anyUv) data.uv[at + v] = p.uv0.empty() ? vela::Vector2{0, 0} : vela::Vector2{p.uv0[v * 2], 1 - p.uv0[v * 2 + 1]};
                if (anyUv2) data.uv2[at + v] = p.uv1.empty() ? vela::Vector2{0, 0} : vela::Vector2{p.uv1[v * 2], 1 - p.uv1[v * 2 + 1]};
                // Parts without colours become opaque white, and colours with three components get
                // an alpha of 1.
                if (anyColors) {
                    if (p.col.empty()) data.colors[at + v] = {1, 1, 1, 1};
                    else if (p.colComponents == 3) data.colors[at + v] = {p.col[v * 3], p.col[v * 3 + 1], p.col[v * 3 + 2], 1};
                    else data.colors[at + v] = {p.col[v * 4], p.col[v * 4 + 1], p.col[v * 4 + 2], p.col[v * 4 + 3]};
                }
                if (anyJoints) {
                    vela::BoneWeight w;
                    if (p.hasJoints) {
                        w.weight0 = p.weights[v * 4];
                        w.weight1 = p.weights[v * 4 + 1];
                        w.weight2 = p.weights[v * 4 + 2];
                        w.weight3 = p.weights[v * 4 + 3];
                        w.boneIndex0 = static_cast<std::int32_t>(p.joints[v * 4]);
                        w.boneIndex1 = static_cast<std::int32_t>(p.joints[v * 4 + 1]);
                        w.boneIndex2 = static_cast<std::int32_t>(p.joints[v * 4 + 2]);
                        w.boneIndex3 = static_cast<std::int32_t>(p.joints[v * 4 + 3]);
                    } else {
                        // A part without joints inside a mesh that has some still needs weights
                        // adding up to 1, so the first slot takes it all.
                        w.weight0 = 1;
                    }
                    data.boneWeights[at + v] = w;
                }
            }
        });
        // Both starts move on only after the loops of this part are done, since those loops
        // capture them by reference.
        firstTriangle += static_cast<std::size_t>(sub.indexCount);
        firstVertex += p.count;
        // The part's own arrays are not needed any more.
        for (std::vector<float>* v : {&p.pos, &p.nrm, &p.tan, &p.uv0, &p.uv1, &p.col, &p.weights}) *v = {};
        p.joints = {};
        p.tris = {};
        data.subMeshes.push_back(sub);
        // The material itself is made once the meshes are written (see Run).
        out_mesh.materialGuids.push_back(MaterialGuid(p.material));
        // Keeps the order of first use and no duplicates; Run makes the materials from this list.
        // A primitive without a material adds its negative number, which stands for the default
        // material.
        if (std::find(m_usedMaterials.begin(), m_usedMaterials.end(), p.material) == m_usedMaterials.end())
            m_usedMaterials.push_back(p.material);
    }
    // Whole-mesh bounds.
    if (!data.vertices.empty()) {
        vela::Vector3 mn = data.vertices[0], mx = data.vertices[0];
        for (const vela::Vector3& v : data.vertices) {
            mn = {std::min(mn.x, v.x), std::min(mn.y, v.y), std::min(mn.z, v.z)};
            mx = {std::max(mx.x, v.x), std::max(mx.y, v.y), std::max(mx.z, v.z)};
        }
        data.bounds.center = {(mn.x + mx.x) / 2, (mn.y + mx.y) / 2, (mn.z + mx.z) / 2};
        data.bounds.extents = {(mx.x - mn.x) / 2, (mx.y - mn.y) / 2, (mx.z - mn.z) / 2};
    }
    if (in_skin >= 0 && anyJoints) {
        const gltf::Skin& skin = m_doc.skins[static_cast<std::size_t>(in_skin)];
        std::vector<float> ibm;
        if (skin.inverseBindMatrices >= 0) {
            // Sixteen values per joint. A skin that names no matrices gets the identity for each
            // joint, as glTF defines it.
            ibm = m_accessors.ReadFloats(skin.inverseBindMatrices, Idx("skins", static_cast<std::size_t>(in_skin)) + ".inverseBindMatrices", 16);
            if (ibm.size() < skin.joints.size() * 16)
                throw ImportError(Idx("skins", static_cast<std::size_t>(in_skin)) + ".inverseBindMatrices: fewer matrices than joints");
        }
        for (std::size_t j = 0; j < skin.joints.size(); ++j) {
            Mat4 m = Identity();
            if (!ibm.empty()) std::copy(ibm.begin() + static_cast<std::ptrdiff_t>(j * 16), ibm.begin() + static_cast<std::ptrdiff_t>(j * 16 + 16), m.begin());
            // The vertices are in the engine frame by now, so the bind poses have to be mirrored
            // as well; otherwise the skin would tear as soon as a bone moves.
            data.bindposes.push_back(ToEngine(Mirror(m)));
        }
        out_mesh.skinned = true;
    } else if (in_skin < 0) {
        data.boneWeights.clear();
    }
    // The counts and the file name are taken from data before it is moved into the shared record
    // below; after that data must not be read.
    counts.meshes += 1;
    counts.subMeshes += static_cast<int>(data.subMeshes.size());
    counts.vertices += static_cast<std::int64_t>(data.vertices.size());
    const std::string file = UniqueFile(SafeFileName(data.name, "Mesh"), ".rmesh");
    // Written beside the work that follows (the next mesh) when the sink can take files at once.
    auto record = std::make_shared<const MeshRecordData>(std::move(data));
    const std::string path = "assets/" + file;
    // Captures the record by shared pointer and the path and setting by value, because it may
    // still be running after this function has returned. Of the importer it uses just the sink.
    auto write = [this, record, path, compress = m_options.compress] {
        return m_sink.WriteFile(path, [&](const std::function<bool(std::string_view)>& in_out) {
            return WriteMeshRecord(*record, compress, in_out);
        });
    };
    bool started = false;
    // A sink that cannot take several files at once gets the record written right here, before the
    // next mesh is begun.
    if (m_sink.ConcurrentFiles()) {
        try {
            // A failed write on the other thread does not show here; FinishMeshWrites collects the
            // result.
            m_meshWrites.push_back({path, std::async(std::launch::async, write)});
            started = true;
        } catch (const std::system_error&) {
            // No thread for it: written here.
        }
    }
    if (!started && !write()) throw ImportError("cannot write " + path);
    // The role holds mesh and skin, matching MeshKey, so that one mesh under two skins gets two
    // GUIDs. The asset's path leaves out the "assets/" that the sink's path carries.
    out_mesh.assetGuid = AddAsset("mesh:" + std::to_string(in_mesh) + ":" + std::to_string(in_skin), file, "mesh");
    out_mesh.empty = false;
}

// Returns a name not yet used in this import and reserves it. An extension already at the end of
// the base is taken off first, so "wood.png" does not become "wood.png.png". Repeated names become
// "wood.png", "wood_2.png", "wood_3.png".
std::string Importer::UniqueFile(const std::string& in_base, const std::string& in_ext) {
    std::string base = in_base;
    if (base.size() > in_ext.size() && base.compare(base.size() - in_ext.size(), in_ext.size(), in_ext) == 0)
        base.resize(base.size() - in_ext.size());
    std::string name = base + in_ext;
    for (int k = 2; m_files.count(name); ++k) name = base + "_" + std::to_string(k) + in_ext;
    // Made only of safe characters; checked as the cache checks its asset paths all the same.
    if (!::PreDownloadRecipeAssets::SafeRelativePath(name)) throw ImportError("unsafe file name " + name);
    m_files.insert(name);
    return name;
}

// Registers a file in the recipe and returns its GUID. It does not look for duplicates: the same
// role twice would give two assets with one GUID, which the callers' caches prevent.
std::string Importer::AddAsset(const std::string& in_role, const std::string& in_file, const std::string& in_type) {
    auto asset = std::make_shared<rd::RecipeAsset>();
    asset->guid = MakeGuid(m_name, in_role);
    asset->path = in_file;
    asset->assetType = in_type;
    asset->storageType = rd::RecipeAssetStorageType::File;
    if (!m_recipe->assets) m_recipe->assets.emplace();
    m_recipe->assets->push_back(asset);
    return *asset->guid;
}

// Uses the sink's one open stream, so the three calls must not be mixed with those for another
// file. Mesh records running beside it go through WriteFile instead.
void Importer::WriteAsset(const std::string& in_file, std::span<const std::uint8_t> in_bytes) {
    if (!m_sink.Begin("assets/" + in_file) ||
        !m_sink.Append(std::string_view(reinterpret_cast<const char*>(in_bytes.data()), in_bytes.size())) || !m_sink.Finish())
        throw ImportError("cannot write assets/" + in_file);
}

// The image's bytes and its format, or nullopt (with a warning) when it is neither PNG nor JPEG
// or its size is over the texture loader's limits.
std::optional<vela::ImageFormat> CheckImage(std::span<const std::uint8_t> in_bytes, std::string& out_why) {
    const vela::ImageDecodeResult info = vela::ImageDecoder::ReadInfo(in_bytes);
    if (!info.Succeeded()) {
        out_why = info.message.empty() ? "not a PNG or JPEG image" : info.message;
        return std::nullopt;
    }
    return info.format;
}

// Adds the texture's image as an asset, with its bytes unchanged, and returns the GUID. Results
// are cached by texture and by image, so textures that share an image share the file. References
// to things that do not exist throw, while an unusable image only warns.
std::optional<std::string> Importer::TextureFor(int in_texture, const std::string& in_where) {
    if (in_texture < 0) return std::nullopt;
    if (static_cast<std::size_t>(in_texture) >= m_doc.textures.size())
        throw ImportError(in_where + ".index: texture " + std::to_string(in_texture) + " does not exist");
    const std::string role = "texture:" + std::to_string(in_texture);
    if (const auto found = m_textures.find(role); found != m_textures.end()) return found->second;
    const gltf::Texture& tex = m_doc.textures[static_cast<std::size_t>(in_texture)];
    const std::string texWhere = Idx("textures", static_cast<std::size_t>(in_texture));
    if (tex.source < 0) {
        Warn(texWhere + ": the texture has no image it can use (an extension's image format?); left out");
        m_textures[role] = "";
        return std::nullopt;
    }
    if (static_cast<std::size_t>(tex.source) >= m_doc.images.size())
        throw ImportError(texWhere + ".source: image " + std::to_string(tex.source) + " does not exist");
    if (tex.sampler >= 0) {
        if (static_cast<std::size_t>(tex.sampler) >= m_doc.samplers.size())
            throw ImportError(texWhere + ".sampler: sampler " + std::to_string(tex.sampler) + " does not exist");
        const gltf::Sampler& s = m_doc.samplers[static_cast<std::size_t>(tex.sampler)];
        // The recipe has no sampler settings, so a difference is reported and the texture is used
        // all the same. A negative filter means that the file sets none and draws no warning.
        if (s.wrapS != 10497 || s.wrapT != 10497)
            Warn(texWhere + ": the sampler's wrap modes are not held by the recipe (textures repeat)");
        if ((s.magFilter >= 0 && s.magFilter != 9729) ||
            (s.minFilter >= 0 && s.minFilter != 9729 && s.minFilter != 9987))
            Warn(texWhere + ": the sampler's filters are not held by the recipe (textures filter linearly)");
    }
    const std::size_t imageIndex = static_cast<std::size_t>(tex.source);
    const gltf::Image& image = m_doc.images[imageIndex];
    std::span<const std::uint8_t> bytes = image.bytes;
    // An image stored in a buffer view is read from there; the other images carry their own bytes.
    if (image.bufferView >= 0) bytes = m_accessors.ViewBytes(image.bufferView, Idx("images", imageIndex) + ".bufferView");
    std::string why;
    const std::optional<vela::ImageFormat> format = CheckImage(bytes, why);
    if (!format) {
        Warn(Idx("images", imageIndex) + ": " + why + "; the texture was left out");
        m_textures[role] = "";
        return std::nullopt;
    }
    const std::string imageRole = "image:" + std::to_string(imageIndex);
    if (const auto found = m_textures.find(imageRole); found != m_textures.end()) {
        m_textures[role] = found->second;
        return found->second;
    }
    std::string base = image.name;
    // A nameless image takes its name from its URI, "textures/wood.png" giving "wood". Data URIs
    // are passed over, since their text is the image itself.
    if (base.empty() && !image.uri.empty() && image.uri.rfind("data:", 0) != 0) {
        base = fs::path(image.uri).stem().string();
    }
    // The extension follows the format found in the bytes, not the name in the file.
    const std::string file = UniqueFile(SafeFileName(base, "Image" + std::to_string(imageIndex)),
                                        *format == vela::ImageFormat::Png ? ".png" : ".jpg");
    WriteAsset(file, bytes);
    const std::string guid = AddAsset(imageRole, file, "image");
    ++counts.textures;
    m_textures[imageRole] = guid;
    m_textures[role] = guid;
    return guid;
}

std::optional<Importer::Conversion> Importer::MetalConversion(const gltf::Material& m) {
    if (m.metallicRoughnessTexture.index < 0) return std::nullopt;
    // Clamped in the same way as in MaterialFor, and copied into the function below, which may run
    // on another thread later than this call.
    const double metallic = std::clamp(m.metallicFactor, 0.0, 1.0);
    const double roughness = std::clamp(m.roughnessFactor, 0.0, 1.0);
    // When occlusion uses the same texture, its red channel holds the occlusion and is carried
    // along into green; otherwise green is written as 255.
    const bool packedOcclusion = m.occlusionTexture.index >= 0 && m.occlusionTexture.index == m.metallicRoughnessTexture.index;
    // glTF packs roughness in G and metallic in B; the Lit material reads metallic from R and
    // smoothness from A. The factors are multiplied into the map, so the floats become 1.
    return Conversion{fmt::format("MetallicGloss_{}_{}", metallic, roughness), [=](std::uint8_t* px, std::size_t n) {
                          for (std::size_t i = 0; i < n; ++i) {
                              std::uint8_t* c = px + i * 4;
                              // With G = 128 and a roughness factor of 0.5, rough * 255 is 64 and
                              // the alpha becomes 255 - 64 = 191. With B = 255 and a metallic
                              // factor of 0.5, 127.5 rounds to a metallic of 128.
                              const double rough = c[1] / 255.0 * roughness;
                              const double met = c[2] / 255.0 * metallic;
                              // Has to be read before the next line, which overwrites the red
                              // channel.
                              const std::uint8_t occ = packedOcclusion ? c[0] : 255;
                              c[0] = static_cast<std::uint8_t>(std::lround(met * 255));
                              c[1] = occ;
                              c[2] = 0;
                              c[3] = static_cast<std::uint8_t>(std::lround((1 - rough) * 255));
                          }
                      }};
}

Importer::Conversion Importer::OcclusionConversion() {
    // The Lit material reads occlusion from G; glTF stores it in R.
    return Conversion{"Occlusion", [](std::uint8_t* px, std::size_t n) {
                          for (std::size_t i = 0; i < n; ++i) {
                              // Red keeps its value, so the result is an opaque grey image of the
                              // occlusion.
                              px[i * 4 + 1] = px[i * 4];
                              px[i * 4 + 2] = px[i * 4];
                              px[i * 4 + 3] = 255;
                          }
                      }};
}

// Touches no member of the importer, so that the converter thread can call it while the import
// goes on. Failures come back in the result and leave the reporting to ConvertedTexture.
Importer::Converted Importer::Convert(std::span<const std::uint8_t> in_bytes, const Conversion& in_conversion,
                                      vela::WorkerPool* in_pool) {
    Converted out;
    std::vector<std::uint8_t> pixels;
    // The decoder asks for its target once the size is known; the buffer has four bytes for each
    // pixel.
    const vela::ImageDecodeResult r = vela::ImageDecoder::Decode(in_bytes, [&](int w, int h) {
        SizeFresh(in_pool, pixels, static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
        return pixels.data();
    });
    out.decoded = r.Succeeded();
    if (!out.decoded) {
        out.decodeMessage = r.message;
        return out;
    }
    // Each pixel on its own: the rewrite runs on all CPUs (the conversion is on the import's
    // critical path on a machine with many).
    ParallelFor(in_pool, static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.height), 1 << 16,
                [&](std::size_t in_begin, std::size_t in_end) { in_conversion.convert(pixels.data() + in_begin * 4, in_end - in_begin); });
    out.png = vela::EncodePngRgba8(pixels, r.width, r.height, &out.encodeMessage);
    return out;
}

// The converted textures of every material, decoded and encoded on a thread of their own while
// the meshes are built and written. What cannot be started here (a bad image reference) is left
// to ConvertedTexture, which reports it where it is used.
void Importer::StartConversions() {
    // The bytes are a view into the document, not a copy, so the document has to stay until the
    // thread has ended.
    struct Job {
        std::span<const std::uint8_t> bytes;
        Conversion conversion;
        std::promise<Converted> result;
    };
    auto jobs = std::make_shared<std::vector<Job>>();
    auto add = [&](int in_texture, std::optional<Conversion> in_conversion) {
        if (!in_conversion || in_texture < 0 || static_cast<std::size_t>(in_texture) >= m_doc.textures.size()) return;
        // ConvertedTexture builds the same key from role and texture; if the two differ, the
        // finished work is not found and is done again.
        const std::string key = in_conversion->role + ":" + std::to_string(in_texture);
        // Materials that share a texture and have equal factors share one conversion.
        if (m_conversions.count(key)) return;
        const gltf::Texture& tex = m_doc.textures[static_cast<std::size_t>(in_texture)];
        if (tex.source < 0 || static_cast<std::size_t>(tex.source) >= m_doc.images.size()) return;
        const gltf::Image& image = m_doc.images[static_cast<std::size_t>(tex.source)];
        std::span<const std::uint8_t> bytes = image.bytes;
        try {
            if (image.bufferView >= 0) bytes = m_accessors.ViewBytes(image.bufferView, "images");
        } catch (const ImportError&) {
            return;
        }
        jobs->push_back({bytes, std::move(*in_conversion), {}});
        // A future is tied to the promise's shared state, not to the Job, so it stays good when
        // the vector grows and moves its jobs. The thread starts only after the last job is added,
        // so the vector no longer changes under it.
        m_conversions[key] = jobs->back().result.get_future();
    };
    for (const gltf::Material& m : m_doc.materials) {
        // Unlit materials read neither of the two maps, so converting them would be wasted work.
        if (std::find(m.extensions.begin(), m.extensions.end(), "KHR_materials_unlit") != m.extensions.end()) continue;
        add(m.metallicRoughnessTexture.index, MetalConversion(m));
        if (m.occlusionTexture.index >= 0) add(m.occlusionTexture.index, OcclusionConversion());
    }
    if (jobs->empty()) return;
    // One thread takes the jobs one after the other; within a job the pool spreads the pixels. The
    // captured pointer keeps the jobs alive after this function returns.
    m_converter = std::jthread([jobs, pool = m_pool.get()](std::stop_token in_stop) {
        for (Job& job : *jobs) {
            if (in_stop.stop_requested()) {
                // The remaining promises are still fulfilled, with an empty result, so that none
                // is left broken.
                job.result.set_value({});
                continue;
            }
            try {
                job.result.set_value(Convert(job.bytes, job.conversion, pool));
            } catch (...) {
                // Travels through the future and is thrown again in ConvertedTexture, on the
                // import's own thread.
                job.result.set_exception(std::current_exception());
            }
        }
    });
}

std::optional<std::string> Importer::ConvertedTexture(int in_texture, const std::string& in_where, const Conversion& in_conversion) {
    // TextureFor runs first for its checks and warnings and also adds the unconverted image as an
    // asset. The cached entry is tested as well, because an empty GUID there marks a texture that
    // was left out.
    if (!TextureFor(in_texture, in_where) || m_textures["texture:" + std::to_string(in_texture)].empty()) return std::nullopt;
    const std::string& in_role = in_conversion.role;
    const std::string role = in_role + ":" + std::to_string(in_texture);
    if (const auto found = m_textures.find(role); found != m_textures.end()) return found->second.empty() ? std::nullopt : std::optional(found->second);
    const gltf::Texture& tex = m_doc.textures[static_cast<std::size_t>(in_texture)];
    const gltf::Image& image = m_doc.images[static_cast<std::size_t>(tex.source)];
    std::span<const std::uint8_t> bytes = image.bytes;
    if (image.bufferView >= 0) bytes = m_accessors.ViewBytes(image.bufferView, Idx("images", static_cast<std::size_t>(tex.source)));
    Converted converted;
    // A future can be read once. That is enough, because each outcome that does not end the import
    // is stored in m_textures and answered from there next time. A conversion that was not started
    // ahead is done here.
    if (auto started = m_conversions.find(role); started != m_conversions.end()) converted = started->second.get();
    else converted = Convert(bytes, in_conversion, m_pool.get());
    if (!converted.decoded) {
        Warn(Idx("images", static_cast<std::size_t>(tex.source)) + ": does not decode (" + converted.decodeMessage + "); the " + in_role +
             " was left out");
        m_textures[role] = "";
        return std::nullopt;
    }
    // An image that does not decode is the file's fault and costs one map, but failing to encode
    // pixels that were decoded ends the import.
    if (!converted.png) throw ImportError("cannot encode the " + in_role + ": " + converted.encodeMessage);
    std::string base = image.name.empty() ? "Image" + std::to_string(tex.source) : image.name;
    // The role goes into the name, as in "wood_Occlusion.png", which keeps the result apart from
    // the original image and from other conversions of it.
    const std::string file = UniqueFile(SafeFileName(base, "Image") + "_" + in_role, ".png");
    WriteAsset(file, *converted.png);
    const std::string guid = AddAsset(role, file, "image");
    ++counts.textures;
    m_textures[role] = guid;
    return guid;
}

// Makes a material once and returns its GUID afterwards. A negative number gives the default
// material, built from the glTF structure's own default values.
std::string Importer::MaterialFor(int in_material) {
    if (const auto found = m_materials.find(in_material); found != m_materials.end()) return found->second;
    auto mat = std::make_shared<rd::RecipeMaterial>();
    mat->guid = MaterialGuid(in_material);
    mat->parameters = std::make_shared<rd::RecipeMaterialParameters>();
    rd::RecipeMaterialParameters& p = *mat->parameters;
    gltf::Material m;
    std::string where = "default material";
    if (in_material >= 0) {
        m = m_doc.materials[static_cast<std::size_t>(in_material)];
        where = Idx("materials", static_cast<std::size_t>(in_material));
    }
    const bool unlit = std::find(m.extensions.begin(), m.extensions.end(), "KHR_materials_unlit") != m.extensions.end();
    mat->name = unlit ? "Unlit" : m.alphaMode == "BLEND" ? "LitTransparent" : "Lit";
    if (unlit && m.alphaMode == "BLEND") Warn(where + ": an unlit material blends; the Unlit material does not");
    for (const std::string& e : m.extensions)
        if (e != "KHR_materials_unlit") Warn(where + ": the material extension " + e + " is not supported and was ignored");
    const auto& bc = m.baseColorFactor;
    AddVector(p, "_BaseColor", bc[0], bc[1], bc[2], bc[3]);
    // Only warns about what the recipe cannot hold; it changes nothing. The base colour is told
    // apart because its transform is written below.
    auto checkRef = [&](const gltf::TextureRef& in_ref, const std::string& in_name, bool in_isBase) {
        if (in_ref.texCoord != 0) Warn(where + "." + in_name + ": uses texture coordinate set " + std::to_string(in_ref.texCoord) + "; the material reads set 0");
        if (in_ref.transform && !in_isBase) Warn(where + "." + in_name + ": KHR_texture_transform is held for the base colour texture only");
        for (const std::string& e : in_ref.extensions)
            if (e != "KHR_texture_transform") Warn(where + "." + in_name + ": the texture extension " + e + " is not supported");
    };
    if (auto guid = TextureFor(m.baseColorTexture.index, where + ".pbrMetallicRoughness.baseColorTexture")) {
        AddTexture(p, "_BaseMap", *guid);
        checkRef(m.baseColorTexture, "pbrMetallicRoughness.baseColorTexture", true);
        if (m.baseColorTexture.transform) {
            // The file samples at f * scale + offset, with f counted from the other end than the
            // mesh's v. Put into v, this is v * scale + (1 - offset - scale). A vertical scale of
            // 0.5 and offset of 0.25 therefore give an offset of 1 - 0.25 - 0.5 = 0.25.
            const gltf::TextureTransform& t = *m.baseColorTexture.transform;
            if (t.rotation != 0) Warn(where + ": the texture transform's rotation is not held (scale and offset are)");
            if (t.texCoord && *t.texCoord != 0) Warn(where + ": the texture transform's texCoord is not held");
            // Rows are flipped (v' = 1 - v): the offset moves to the other end of the scaled range.
            AddVector(p, "_BaseMap_ST", t.scale[0], t.scale[1], t.offset[0], 1 - t.offset[1] - t.scale[1]);
        }
    }
    if (!unlit) {
        const double metallic = std::clamp(m.metallicFactor, 0.0, 1.0);
        const double roughness = std::clamp(m.roughnessFactor, 0.0, 1.0);
        std::optional<std::string> metal;
        if (const std::optional<Conversion> conversion = MetalConversion(m)) {
            metal = ConvertedTexture(m.metallicRoughnessTexture.index, where + ".pbrMetallicRoughness.metallicRoughnessTexture", *conversion);
            checkRef(m.metallicRoughnessTexture, "pbrMetallicRoughness.metallicRoughnessTexture", false);
        }
        if (metal) {
            AddTexture(p, "_MetallicGlossMap", *metal);
            // The conversion has already multiplied the factors into the map; writing them here as
            // well would apply them twice. The other branch also serves a texture that had to be
            // left out, and there a roughness of 0.3 is written as a smoothness of 0.7.
            AddFloat(p, "_Metallic", 1);
            AddFloat(p, "_Smoothness", 1);
        } else {
            AddFloat(p, "_Metallic", metallic);
            AddFloat(p, "_Smoothness", 1 - roughness);
        }
        if (auto guid = TextureFor(m.normalTexture.index, where + ".normalTexture")) {
            AddTexture(p, "_BumpMap", *guid);
            AddFloat(p, "_BumpScale", m.normalTexture.value);
            checkRef(m.normalTexture, "normalTexture", false);
        }
        // MetalConversion answers for a missing texture itself, but OcclusionConversion does not,
        // so the number is tested here.
        if (m.occlusionTexture.index >= 0) {
            if (auto guid = ConvertedTexture(m.occlusionTexture.index, where + ".occlusionTexture", OcclusionConversion())) {
                AddTexture(p, "_OcclusionMap", *guid);
                AddFloat(p, "_OcclusionStrength", m.occlusionTexture.value);
                checkRef(m.occlusionTexture, "occlusionTexture", false);
            }
        }
        if (auto guid = TextureFor(m.emissiveTexture.index, where + ".emissiveTexture")) {
            AddTexture(p, "_EmissionMap", *guid);
            checkRef(m.emissiveTexture, "emissiveTexture", false);
        }
        const auto& e = m.emissiveFactor;
        AddVector(p, "_EmissionColor", e[0], e[1], e[2], 1);
    }
    // The file's cutoff has a meaning in MASK mode only; for the other modes 0 is written.
    AddFloat(p, "_Cutoff", m.alphaMode == "MASK" ? m.alphaCutoff : 0.0);
    // Double-sided: no face culling. The name is the usual shader switch; a material without it
    // skips it silently.
    AddFloat(p, "_Cull", m.doubleSided ? 0 : 2);
    if (!m_recipe->materials) m_recipe->materials.emplace();
    m_recipe->materials->push_back(mat);
    ++counts.materials;
    m_materials[in_material] = *mat->guid;
    return *mat->guid;
}

// Measures the scene at rest in the engine frame and sets the root's scale and position so that it
// fits the viewer's default view. It needs m_world and m_nodeIds, so it runs after BuildNodes, and
// it looks at imported nodes only. Without bounds to go by, the root keeps the identity.
void Importer::Fit() {
    std::array<double, 3> mn{std::numeric_limits<double>::max(), std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};
    std::array<double, 3> mx{-mn[0], -mn[1], -mn[2]};
    bool any = false;
    for (const auto& [index, id] : m_nodeIds) {
        const gltf::Node& node = m_doc.nodes[static_cast<std::size_t>(index)];
        if (node.mesh < 0) continue;
        const gltf::Mesh& mesh = m_doc.meshes[static_cast<std::size_t>(node.mesh)];
        // Skinned meshes sit where their joints put them: each vertex by its joints' rest
        // transforms; plain meshes by their node's.
        std::vector<Mat4> jointMats;
        if (node.skin >= 0) {
            const gltf::Skin& skin = m_doc.skins[static_cast<std::size_t>(node.skin)];
            std::vector<float> ibm;
            if (skin.inverseBindMatrices >= 0) ibm = m_accessors.ReadFloats(skin.inverseBindMatrices, "skins.inverseBindMatrices", 16);
            // A joint's matrix takes a vertex from the bind pose to its place at rest: first the
            // inverse bind matrix, then the joint's world transform. The mesh node's own transform
            // plays no part for a skinned vertex.
            for (std::size_t j = 0; j < skin.joints.size(); ++j) {
                Mat4 inv = Identity();
                if (ibm.size() >= (j + 1) * 16) std::copy(ibm.begin() + static_cast<std::ptrdiff_t>(j * 16), ibm.begin() + static_cast<std::ptrdiff_t>(j * 16 + 16), inv.begin());
                jointMats.push_back(Mul(m_world[static_cast<std::size_t>(skin.joints[j])], inv));
            }
        }
        for (std::size_t p = 0; p < mesh.primitives.size(); ++p) {
            const gltf::Primitive& prim = mesh.primitives[p];
            if (prim.mode < 4 || prim.draco) continue;
            const auto pos = prim.attributes.find("POSITION");
            if (pos == prim.attributes.end()) continue;
            const std::vector<float> v = m_accessors.ReadFloats(pos->second, "POSITION", 3);
            std::vector<float> joints, weights;
            if (!jointMats.empty() && prim.attributes.count("JOINTS_0") && prim.attributes.count("WEIGHTS_0")) {
                joints = m_accessors.ReadFloats(prim.attributes.at("JOINTS_0"), "JOINTS_0", 4);
                weights = m_accessors.ReadFloats(prim.attributes.at("WEIGHTS_0"), "WEIGHTS_0", 4);
            }
            // Skinning is used only when there are four joints and four weights for each vertex;
            // otherwise the mesh is placed by its node.
            const bool skinned = !joints.empty() && joints.size() == v.size() / 3 * 4 && weights.size() == joints.size();
            const Mat4& world = m_world[static_cast<std::size_t>(index)];
            std::mutex lock;
            ParallelFor(m_pool.get(), v.size() / 3, 1 << 14, [&](std::size_t in_begin, std::size_t in_end) {
                std::array<double, 3> lo{mn}, hi{mx};
                for (std::size_t vi = in_begin; vi < in_end; ++vi) {
                    const std::size_t i = vi * 3;
                    std::array<double, 3> w{0, 0, 0};
                    if (skinned) {
                        double sum = 0;
                        for (int k = 0; k < 4; ++k) {
                            const double wk = weights[vi * 4 + k];
                            const std::size_t j = JointIndex(joints[vi * 4 + k]);
                            // Skips weights that are zero, negative or NaN, and joints past the
                            // list, which includes JointIndex's value for no joint.
                            if (!(wk > 0) || j >= jointMats.size()) continue;
                            const auto q = Point(jointMats[j], v[i], v[i + 1], v[i + 2]);
                            for (int c = 0; c < 3; ++c) w[c] += wk * q[c];
                            sum += wk;
                        }
                        // Dividing by the weights actually used keeps the result an average even
                        // when some were skipped or the file's do not add up to 1. If none was
                        // usable, the node's transform places the vertex.
                        if (sum > 0)
                            for (double& c : w) c /= sum;
                        else
                            w = Point(world, v[i], v[i + 1], v[i + 2]);
                    } else {
                        w = Point(world, v[i], v[i + 1], v[i + 2]);
                    }
                    // The world matrices are in the glTF frame, while the root's position and
                    // scale apply in the engine frame.
                    w[2] = -w[2];
                    for (int c = 0; c < 3; ++c) {
                        lo[c] = std::min(lo[c], w[c]);
                        hi[c] = std::max(hi[c], w[c]);
                    }
                }
                const std::lock_guard<std::mutex> guard(lock);
                for (int c = 0; c < 3; ++c) {
                    mn[c] = std::min(mn[c], lo[c]);
                    mx[c] = std::max(mx[c], hi[c]);
                }
            });
            any |= v.size() >= 3;
        }
    }
    if (!any) {
        Info("Nothing to fit: the scene has no mesh; the root keeps the identity");
        return;
    }
    const double size = std::max({mx[0] - mn[0], mx[1] - mn[1], mx[2] - mn[2]});
    // Written with a negation so that NaN is caught too. A single point has size 0 and could not
    // be scaled to fit.
    if (!(size > 0) || !std::isfinite(size)) {
        Info("Nothing to fit: the scene's bounds are empty; the root keeps the identity");
        return;
    }
    // Centred on the orbit target, so that the camera frames it from every orbit angle. Scaled
    // so that the box's nearest face fills the share Fill of the view (both sides are checked
    // against the narrower one, which holds on landscape and portrait screens), but no taller
    // than twice the target's height: a tall figure then stands on the floor (y = 0) under the
    // target, and nothing reaches below it. Half sizes: a (x), b (y), c (z, towards the camera).
    using F = ViewerFraming;
    const double a = (mx[0] - mn[0]) / 2, b = (mx[1] - mn[1]) / 2, c = (mx[2] - mn[2]) / 2;
    // Half of what the view shows at distance 1, times the share to fill; it grows in proportion
    // to the distance.
    const double view = F::Fill * std::tan(F::FieldOfView / 2 * 3.14159265358979323846 / 180);
    // The nearest face lies at Distance - c * s, and its half size has to be max(a, b) * s = view
    // * (Distance - c * s). Solved for s this is the line below. With view = 0.5, Distance = 4 and
    // a = b = c = 1, s = 2 / 1.5 = 1.333: the face is 2.667 away and half of 2.667 is 1.333.
    double s = view * F::Distance / (std::max(a, b) + view * c);
    // Half the height may reach at most from the target down to y = 0, so that b * s does not
    // exceed TargetY.
    if (b > 0) s = std::min(s, F::TargetY / b);
    // Keeps the nearest face at least the share NearestFace of the distance away from the camera,
    // which matters for scenes that are deep but narrow.
    if (c > 0) s = std::min(s, (1 - F::NearestFace) * F::Distance / c);
    const std::array<double, 3> centre{(mn[0] + mx[0]) / 2, (mn[1] + mx[1]) / 2, (mn[2] + mx[2]) / 2};
    // The root scales before it moves, so the scene's centre lands at centre * s + position.
    // Subtracting centre * s from the target puts it exactly on the target.
    m_root->scale = {static_cast<float>(s), static_cast<float>(s), static_cast<float>(s)};
    // (+ 0.0: a centred axis is written as 0, not -0.)
    m_root->position = {static_cast<float>(F::TargetX - centre[0] * s + 0.0), static_cast<float>(F::TargetY - centre[1] * s + 0.0),
                        static_cast<float>(F::TargetZ - centre[2] * s + 0.0)};
    Info(fmt::format("Fitted the scene to the viewer's default framing (centred on the orbit target ({:g}, {:g}, {:g}), seen from "
                     "{:g} m with a {:g} degree field of view): bounds centre ({:.4g}, {:.4g}, {:.4g}), size ({:.4g}, {:.4g}, {:.4g}); "
                     "root scale {:.6g}, root position ({:.4g}, {:.4g}, {:.4g}), fitted size ({:.4g}, {:.4g}, {:.4g})",
                     F::TargetX, F::TargetY, F::TargetZ, F::Distance, F::FieldOfView, centre[0], centre[1], centre[2], 2 * a, 2 * b,
                     2 * c, s, m_root->position.x, m_root->position.y, m_root->position.z, 2 * a * s, 2 * b * s, 2 * c * s));
}

// Waits for every write even after one has failed, and then reports the first failure in the order
// the writes were started, not the order they finished. An exception from a writer counts as a
// failed write.
void Importer::FinishMeshWrites() {
    std::string failed;
    for (MeshWrite& w : m_meshWrites) {
        bool ok = false;
        try {
            ok = w.done.get();
        } catch (...) {
            ok = false;
        }
        if (!ok && failed.empty()) failed = w.path;
    }
    m_meshWrites.clear();
    if (!failed.empty()) throw ImportError("cannot write " + failed);
}

// Turns each glTF animation into a recipe animation with up to three axis tracks per channel,
// addressed by the recipe ids of the nodes. Channels that aim at something the recipe does not
// hold are skipped with a warning, while numbers that point to nothing end the import.
void Importer::BuildAnimations() {
    std::set<std::string> usedNames;
    for (std::size_t a = 0; a < m_doc.animations.size(); ++a) {
        const gltf::Animation& anim = m_doc.animations[a];
        const std::string where = Idx("animations", a);
        std::string name = anim.name.empty() ? "Animation" + std::to_string(a) : vela::SanitizeUtf8(anim.name);
        // Lookups by name ignore letter case, so names must differ in more than case.
        auto folded = [](std::string s) {
            // The cast to unsigned char is needed because std::tolower is undefined for negative
            // values other than EOF, and bytes of UTF-8 text can be negative as char.
            for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return s;
        };
        const std::string first = name;
        // After "Walk", an animation called "walk" becomes "walk_2". The folded form is used for
        // comparing only; the name keeps its letter case.
        for (int k = 2; usedNames.count(folded(name)); ++k) name = first + "_" + std::to_string(k);
        if (name != first) Warn(where + ": the name '" + first + "' is taken; the animation is '" + name + "'");
        usedNames.insert(folded(name));
        auto recipeAnim = std::make_shared<rd::RecipeAnimation>(name);
        std::int32_t lengthMs = 0;
        for (std::size_t c = 0; c < anim.channels.size(); ++c) {
            const gltf::AnimationChannel& ch = anim.channels[c];
            const std::string cw = where + ".channels[" + std::to_string(c) + "]";
            if (ch.sampler < 0 || static_cast<std::size_t>(ch.sampler) >= anim.samplers.size())
                throw ImportError(cw + ".sampler: sampler " + std::to_string(ch.sampler) + " does not exist");
            // A channel without a target node has nothing to move and is passed over.
            if (ch.node < 0) continue;
            if (static_cast<std::size_t>(ch.node) >= m_doc.nodes.size())
                throw ImportError(cw + ".target.node: node " + std::to_string(ch.node) + " does not exist");
            if (ch.path == "weights") {
                Warn(cw + ": morph target weights are not supported and were left out");
                continue;
            }
            if (ch.path != "translation" && ch.path != "rotation" && ch.path != "scale") {
                Warn(cw + ": the path '" + ch.path + "' is not supported");
                continue;
            }
            const auto id = m_nodeIds.find(ch.node);
            if (id == m_nodeIds.end()) {
                Warn(cw + ": the target node is not in the imported scene");
                continue;
            }
            const gltf::AnimationSampler& s = anim.samplers[static_cast<std::size_t>(ch.sampler)];
            const std::string sw = where + ".samplers[" + std::to_string(ch.sampler) + "]";
            SampledChannel sampled;
            sampled.times = m_accessors.ReadFloats(s.input, sw + ".input", 1);
            // A rotation has four components and the other paths three. CUBICSPLINE stores three
            // such groups for each key, which Check and the track functions take into account.
            sampled.values = m_accessors.ReadFloats(s.output, sw + ".output", ch.path == "rotation" ? 4 : 3);
            sampled.interpolation = s.interpolation;
            sampled.components = ch.path == "rotation" ? 4 : 3;
            // Has to come before the tracks are made, since they rely on ascending times and
            // matching counts.
            const std::string problem = sampled.Check();
            if (!problem.empty()) throw ImportError(sw + ": " + problem);
            std::vector<AxisTrack> tracks;
            // Only translation asks for a negated Z. A scale is the same on both sides of the
            // mirror, and RotationTracks changes the frame itself.
            if (ch.path == "rotation") tracks = RotationTracks(sampled);
            else tracks = VectorTracks(sampled, ch.path == "translation");
            const std::string prefix = ch.path == "translation" ? "position." : ch.path == "scale" ? "scale." : "rotationEuler.";
            // Channels that move the same node share one target, so its translation and rotation
            // tracks end up side by side.
            auto target = recipeAnim->GetOrCreateTargetObject(id->second);
            for (AxisTrack& t : tracks) {
                auto track = std::make_shared<rd::RecipeAnimation::PropertyTrack>();
                track->name = prefix + t.axis;
                track->keyframes = std::move(t.keys);
                if (!target->properties) target->properties.emplace();
                target->properties->push_back(track);
            }
            // Check has made sure that the times ascend, so the last one is the latest. The
            // animation is as long as its longest channel.
            if (!sampled.times.empty()) lengthMs = std::max(lengthMs, ToMillis(sampled.times.back()));
            if (s.interpolation == "CUBICSPLINE") Warn(cw + ": cubic-spline keys were resampled at 60 keys per second");
        }
        recipeAnim->lengthMillis = lengthMs;
        // Two markers enclose the whole animation, from 0 to its length. They carry the name after
        // it was made unique, so they match the animation's own.
        recipeAnim->markers.emplace();
        auto begin = std::make_shared<rd::AnimMarker>();
        begin->TimeMs = 0;
        begin->Value = "PoseBegin_" + name;
        auto end = std::make_shared<rd::AnimMarker>();
        end->TimeMs = lengthMs;
        end->Value = "PoseEnd_" + name;
        recipeAnim->markers->push_back(begin);
        recipeAnim->markers->push_back(end);
        if (!m_recipe->animations) m_recipe->animations.emplace();
        m_recipe->animations->push_back(recipeAnim);
        ++counts.animations;
    }
    if (!m_doc.animations.empty())
        Info("Rotations were resampled into Euler keys at 60 keys per second (and at the file's own keys)");
}

// Fixes the order of the steps. The checks come before anything is written, and the recipe is
// written last, once the asset files are done. An ImportError from a step ends the import.
void Importer::Run() {
    std::size_t bufferBytes = 0;
    for (const gltf::Buffer& b : m_doc.buffers) bufferBytes += b.data.size();
    // The pool is made from 4 MiB of buffer data upwards and only where more than one thread would
    // run. Otherwise the pointer stays null and is passed on like that.
    if (bufferBytes >= (std::size_t{4} << 20) && vela::WorkerPool::DefaultThreadCount() > 1) {
        m_pool = std::make_unique<vela::WorkerPool>();
        m_accessors.SetPool(m_pool.get());
    }
    CheckExtensions();
    const std::vector<int> roots = SceneRoots();
    CheckGraph(roots);
    m_recipe->sceneObjects = std::make_shared<rd::SceneObjects>();
    m_recipe->version = 4;
    // The root has id 1 and no parent; all scene roots hang below it, so that Fit can place the
    // whole scene through this one object.
    m_root = AddObject(m_recipe->sceneObjects->basicNodes, 1, -1, m_name);
    for (std::size_t i = 0; i < m_doc.skins.size(); ++i)
        for (std::size_t j = 0; j < m_doc.skins[i].joints.size(); ++j) {
            // BuildNodes and Fit index the node lists with these numbers without testing them, so
            // the joints of every skin are checked here, including skins that no node uses.
            const int joint = m_doc.skins[i].joints[j];
            if (joint < 0 || static_cast<std::size_t>(joint) >= m_doc.nodes.size())
                throw ImportError(Idx("skins", i) + ".joints[" + std::to_string(j) + "]: node " + std::to_string(joint) + " does not exist");
        }
    m_world.assign(m_doc.nodes.size(), Identity());
    for (int r : roots) ComputeWorld(r, Identity());
    // Started ahead of the nodes so that the conversions run while the meshes are built, and after
    // the pool exists, which they share.
    StartConversions();
    BuildNodes(roots);
    // While the last meshes are still being written. The materials wait for the converted maps,
    // so the fit and the animations go first; the log and the first fault stay as if the
    // materials had been made first.
    const std::size_t materialsLog = log.size();
    std::exception_ptr afterMaterials;
    try {
        if (m_options.fit) Fit();
        else Info("--no-fit: the root keeps the identity");
        BuildAnimations();
    } catch (...) {
        // Held back, so that a fault in a material is thrown in preference to this one.
        afterMaterials = std::current_exception();
    }
    std::vector<ImportLogEntry> later(std::make_move_iterator(log.begin() + static_cast<std::ptrdiff_t>(materialsLog)),
                                      std::make_move_iterator(log.end()));
    log.resize(materialsLog);
    for (int material : m_usedMaterials) MaterialFor(material);
    for (ImportLogEntry& e : later) {
        // Warnings go through Warn again because a material may have logged the same text in the
        // meantime.
        if (e.level == "Warning") Warn(std::move(e.message));
        else log.push_back(std::move(e));
    }
    if (afterMaterials) std::rethrow_exception(afterMaterials);
    if (releaseDocument) {
        // Conversions nobody asked for may still read its images.
        if (m_converter.joinable()) {
            m_converter.request_stop();
            m_converter.join();
        }
        // The converter has ended and the recipe is complete in memory. Mesh writes still under
        // way read their own records, not the document, so they are not disturbed.
        releaseDocument();
    }
    // Has to come before the recipe is written, so that a failed mesh ends the import without a
    // recipe that names it.
    FinishMeshWrites();
    const std::string text = kilnworks::recipe::RecipeJson::ToJson(*m_recipe, true);
    if (!m_sink.Begin("recipe_default.json") || !m_sink.Append(text) || !m_sink.Finish())
        throw ImportError("cannot write recipe_default.json");
}

// ---- the folder ----

// One file written with plain writes at its end.
class OutFile {
public:
    OutFile() = default;
    // The object owns its file descriptor; a copy would close the same one a second time.
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;
    ~OutFile() { Close(); }
    bool Open(const fs::path& in_path) {
        // Closes a file still open from before, so that an object can be used for one file after
        // another.
        Close();
        std::error_code ec;
        // The error is not looked at here, because opening the file below fails when the folder is
        // missing.
        fs::create_directories(in_path.parent_path(), ec);
        m_fd = ::open(in_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        m_ok = m_fd >= 0;
        return m_ok;
    }
    // Writes everything or reports failure. write may take fewer bytes than asked, so the loop
    // goes on from where it stopped.
    bool Append(std::string_view in_bytes) {
        if (m_fd < 0 || !m_ok) return false;
        const char* p = in_bytes.data();
        std::size_t left = in_bytes.size();
        while (left > 0) {
            const ssize_t k = ::write(m_fd, p, left);
            // A signal came before anything was written, so the same piece is tried again.
            if (k < 0 && errno == EINTR) continue;
            // A result of 0 counts as a failure too, as the loop might otherwise not end. m_ok
            // stays false, so later calls to Append and Close also report it.
            if (k <= 0) return m_ok = false;
            p += k;
            left -= static_cast<std::size_t>(k);
        }
        return true;
    }
    // Returns whether the whole file went well, including earlier writes, and may be called again
    // with the same answer. A file that was not opened counts as failed.
    bool Close() {
        if (m_fd < 0) return m_ok;
        if (::close(m_fd) != 0) m_ok = false;
        // Cleared even when close reports an error, since the descriptor must not be closed again.
        m_fd = -1;
        return m_ok;
    }

private:
    int m_fd = -1;
    bool m_ok = false;
};

// Offers two ways to write. Begin, Append and Finish share the one m_file and serve a single file
// at a time. WriteFile has an OutFile of its own for each call and merely reads m_root, so it can
// run on several threads and beside the stream.
class FolderSink final : public ImportSink {
public:
    explicit FolderSink(fs::path in_root) : m_root(std::move(in_root)) {}
    bool Begin(const std::string& in_relativePath) override { return m_file.Open(m_root / in_relativePath); }
    bool Append(std::string_view in_bytes) override { return m_file.Append(in_bytes); }
    bool Finish() override { return m_file.Close(); }
    bool WriteFile(const std::string& in_relativePath, const Producer& in_produce) override {
        OutFile file;
        if (!file.Open(m_root / in_relativePath)) return false;
        const bool produced = in_produce([&](std::string_view in_bytes) { return file.Append(in_bytes); });
        // Close comes first in the expression, so the file is closed and its result known even
        // when the producer failed.
        return file.Close() && produced;
    }
    bool ConcurrentFiles() const override { return true; }

private:
    fs::path m_root;
    OutFile m_file;
};

}  // namespace

namespace {

// Runs the importer and turns exceptions into a result. The importer is made outside the try block
// so that its counts and log can still be read after a throw. Its destructor waits for threads
// that are still running before this returns.
ImportResult Import(const gltf::Document& in_document, const std::string& in_name, const ImportOptions& in_options,
                    ImportSink& in_sink, std::function<void()> in_releaseDocument) {
    ImportResult result;
    Importer importer(in_document, in_name, in_options, in_sink);
    importer.releaseDocument = std::move(in_releaseDocument);
    try {
        importer.Run();
        result.status = ImportResult::Status::Imported;
    } catch (const ImportError& e) {
        result.status = ImportResult::Status::Failed;
        result.reason = e.what();
    } catch (const std::bad_alloc&) {
        result.status = ImportResult::Status::Failed;
        result.reason = "out of memory";
    } catch (const std::exception& e) {
        result.status = ImportResult::Status::Failed;
        result.reason = std::string("cannot import: ") + e.what();
    }
    result.counts = importer.counts;
    result.log = std::move(importer.log);
    // The reason also closes the log, after the messages that led up to it.
    if (result.status == ImportResult::Status::Failed) result.log.push_back({"Error", result.reason});
    return result;
}

}  // namespace

ImportResult ImportDocument(const gltf::Document& in_document, const std::string& in_name, const ImportOptions& in_options,
                            ImportSink& in_sink) {
    // No release function is passed, since the document belongs to the caller and may still be
    // needed; Run then leaves it alone.
    return Import(in_document, in_name, in_options, in_sink, {});
}

void KeepFreedMemoryForReuse() {
    // Blocks up to the allocator's largest threshold come from the heap, whose free top is kept.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    // The top of the heap goes back to the system only once more than 1 GiB of it is free, and the
    // heap grows by 64 MiB more than needed. These settings hold for the whole process, which
    // therefore keeps more memory than it uses.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_TOP_PAD, 64 << 20);
}

// Imports a model file into a folder. The output folder stays as it was until the import has
// succeeded, so a failure leaves an earlier result in place. Problems found before the import
// itself starts are returned with their reason and without creating anything.
ImportResult ImportFile(const ImportOptions& in_options) {
    ImportResult result;
    std::error_code ec;
    if (in_options.out.empty()) {
        result.reason = "--out is required";
        return result;
    }
    // Tested before the model is read, so that a refusal comes at once and not after a long read.
    if (fs::exists(in_options.out, ec) && !in_options.force) {
        result.reason = "the output folder exists (use --force to replace it): " + in_options.out.string();
        return result;
    }
    vela::gltf::ReadResult read = vela::gltf::GltfReader::ReadFile(in_options.model);
    if (read.status == vela::gltf::ReadResult::Status::Unreadable) {
        result.reason = read.message.empty() ? "cannot read " + in_options.model.string() : read.message;
        return result;
    }
    std::vector<ImportLogEntry> readLog;
    // Kept aside and put in front of the import's own log at the end, in the order in which things
    // happened.
    for (const std::string& w : read.warnings) readLog.push_back({"Warning", w});
    if (read.status == vela::gltf::ReadResult::Status::Invalid) {
        result.status = ImportResult::Status::Failed;
        result.reason = read.message;
        result.log = std::move(readLog);
        result.log.push_back({"Error", read.message});
        return result;
    }
    // SceneRoots tests this as well, but here it is found before a temporary folder is made.
    if (in_options.scene && (*in_options.scene < 0 || static_cast<std::size_t>(*in_options.scene) >= read.document.scenes.size())) {
        result.reason = "--scene " + std::to_string(*in_options.scene) + ": the file has " +
                        std::to_string(read.document.scenes.size()) + " scenes";
        return result;
    }
    // The GUIDs are hashed from this name, so importing a renamed model without a given name
    // yields other GUIDs.
    const std::string name = in_options.name ? *in_options.name : in_options.model.stem().string();

    // Written beside DIR and renamed into place only when everything is there.
    fs::path out = in_options.out;
    // A path with a trailing slash has an empty file name; its parent path is the same folder
    // without the slash.
    if (out.filename().empty()) out = out.parent_path();
    const fs::path parent = out.parent_path().empty() ? fs::path(".") : out.parent_path();
    // It lies in the same parent folder so that the final rename stays within one directory. For
    // "models/rock" the name is "models/.rock.import-" and the process id, which keeps imports
    // running at the same time apart.
    const fs::path temp = parent / ("." + out.filename().string() + ".import-" + std::to_string(::getpid()));
    // Clears what an earlier process with the same id may have left, since the call below returns
    // false for a folder that exists.
    fs::remove_all(temp, ec);
    if (!fs::create_directories(temp, ec) || ec) {
        result.reason = "cannot create " + temp.string();
        return result;
    }
    {
        FolderSink sink(temp);
        // The lambda empties the document as soon as Run no longer needs it, so that its memory is
        // free while the last meshes are written. The block around it ends the sink before the
        // folder is renamed.
        result = Import(read.document, name, in_options, sink, [&read] { read.document = {}; });
    }
    result.log.insert(result.log.begin(), readLog.begin(), readLog.end());
    // Covers an import that failed before it reached the release; after a release it does nothing
    // more.
    read.document = {};
    if (result.status != ImportResult::Status::Imported) {
        fs::remove_all(temp, ec);
        return result;
    }
    // A rename cannot replace a folder that has contents, so the old one is moved aside, the new
    // one renamed into place, and the old one deleted last. If the second rename fails, the old
    // folder is moved back.
    if (fs::exists(out, ec)) {
        const fs::path old = parent / ("." + out.filename().string() + ".old-" + std::to_string(::getpid()));
        fs::remove_all(old, ec);
        fs::rename(out, old, ec);
        if (ec) {
            fs::remove_all(temp, ec);
            result.status = ImportResult::Status::Unreadable;
            result.reason = "cannot replace " + out.string();
            return result;
        }
        fs::rename(temp, out, ec);
        if (ec) {
            std::error_code ignore;
            fs::rename(old, out, ignore);
            fs::remove_all(temp, ignore);
            result.status = ImportResult::Status::Unreadable;
            result.reason = "cannot write " + out.string();
            return result;
        }
        fs::remove_all(old, ec);
    } else {
        // With nothing in the way, one rename makes the finished folder appear at once.
        fs::rename(temp, out, ec);
        if (ec) {
            std::error_code ignore;
            fs::remove_all(temp, ignore);
            result.status = ImportResult::Status::Unreadable;
            result.reason = "cannot write " + out.string();
            return result;
        }
    }
    return result;
}

}  // namespace glimpse::importer
