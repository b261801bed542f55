/*
 * Describes the mesh record's layout as tables and supplies the value rules that go with them. A
 * reader looks up a top-level key with FindMember, asks Wanted whether the caller gave it a
 * target, opens an array with BeginStream and fills it through AppendElement or AppendIndex;
 * ElementDesc and FindField map the keys inside an element to byte offsets. BeginStream has to
 * come before the appends, because they dereference the target's optional unchecked. A null target
 * pointer means the member is not wanted, while a null in the text empties the optional.
 */
#include "platform/io/MeshRecordFields.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

namespace vela::meshrecord {

namespace {

// Offsets are kept in 16 bits, so a described field has to start below 64 KiB.
#define VELA_F(T, key, member) FieldDesc{key, FieldKind::Float, static_cast<std::uint16_t>(offsetof(T, member)), nullptr}
#define VELA_I(T, key, member) FieldDesc{key, FieldKind::Int32, static_cast<std::uint16_t>(offsetof(T, member)), nullptr}

constexpr FieldDesc kVector2Fields[] = {VELA_F(Vector2, "x", x), VELA_F(Vector2, "y", y)};
constexpr FieldDesc kVector3Fields[] = {VELA_F(Vector3, "x", x), VELA_F(Vector3, "y", y), VELA_F(Vector3, "z", z)};
constexpr FieldDesc kVector4Fields[] = {VELA_F(Vector4, "x", x), VELA_F(Vector4, "y", y), VELA_F(Vector4, "z", z),
                                        VELA_F(Vector4, "w", w)};
constexpr FieldDesc kColorFields[] = {VELA_F(Color, "r", r), VELA_F(Color, "g", g), VELA_F(Color, "b", b),
                                      VELA_F(Color, "a", a)};
constexpr FieldDesc kBoneWeightFields[] = {
    VELA_F(BoneWeight, "m_Weight0", weight0),        VELA_F(BoneWeight, "m_Weight1", weight1),
    VELA_F(BoneWeight, "m_Weight2", weight2),        VELA_F(BoneWeight, "m_Weight3", weight3),
    VELA_I(BoneWeight, "m_BoneIndex0", boneIndex0), VELA_I(BoneWeight, "m_BoneIndex1", boneIndex1),
    VELA_I(BoneWeight, "m_BoneIndex2", boneIndex2), VELA_I(BoneWeight, "m_BoneIndex3", boneIndex3),
};

const RecordDesc kVector2{kVector2Fields};
const RecordDesc kVector3{kVector3Fields};
const RecordDesc kVector4{kVector4Fields};
const RecordDesc kColor{kColorFields};
const RecordDesc kBoneWeight{kBoneWeightFields};

// Offsets count from the start of Bounds, so the same table serves the top-level box and the one
// inside each submesh.
const FieldDesc kBoundsFields[] = {
    {"m_Center", FieldKind::Record, static_cast<std::uint16_t>(offsetof(Bounds, center)), &kVector3},
    {"m_Extent", FieldKind::Record, static_cast<std::uint16_t>(offsetof(Bounds, extents)), &kVector3},
};

// Sixteen members "eRC" (row, column), listed in the order the elements lie in an exported
// matrix: column by column.
constexpr auto MakeMatrixFields() {
    struct Table {
        FieldDesc fields[16];
    } t{};
    constexpr std::string_view names[16] = {"e00", "e10", "e20", "e30", "e01", "e11", "e21", "e31",
                                            "e02", "e12", "e22", "e32", "e03", "e13", "e23", "e33"};
    for (int i = 0; i < 16; ++i) {
        // The names run by columns but memory runs by rows: i = 1 is e10, row 1 and column 0, at
        // float 4, while i = 4 is e01 at float 1.
        const int row = i % 4, col = i / 4;
        t.fields[i] = FieldDesc{names[i], FieldKind::Float,
                                static_cast<std::uint16_t>(offsetof(Matrix4x4, m) + (row * 4 + col) * sizeof(float)),
                                nullptr};
    }
    return t;
}
const auto kMatrixTable = MakeMatrixFields();
const RecordDesc kMatrix{kMatrixTable.fields};

#undef VELA_F
#undef VELA_I

}  // namespace

const RecordDesc BoundsDesc{kBoundsFields};

namespace {
const FieldDesc kSubMeshFields[] = {
    {"bounds", FieldKind::Record, static_cast<std::uint16_t>(offsetof(MeshRecordSubMesh, bounds)), &BoundsDesc},
    {"topology", FieldKind::Int32, static_cast<std::uint16_t>(offsetof(MeshRecordSubMesh, topology)), nullptr},
    {"indexStart", FieldKind::Int32, static_cast<std::uint16_t>(offsetof(MeshRecordSubMesh, indexStart)), nullptr},
    {"indexCount", FieldKind::Int32, static_cast<std::uint16_t>(offsetof(MeshRecordSubMesh, indexCount)), nullptr},
    {"baseVertex", FieldKind::Int32, static_cast<std::uint16_t>(offsetof(MeshRecordSubMesh, baseVertex)), nullptr},
    {"firstVertex", FieldKind::Int32, static_cast<std::uint16_t>(offsetof(MeshRecordSubMesh, firstVertex)), nullptr},
    {"vertexCount", FieldKind::Int32, static_cast<std::uint16_t>(offsetof(MeshRecordSubMesh, vertexCount)), nullptr},
};
const RecordDesc kSubMesh{kSubMeshFields};

// Must follow the order of Member, because FindMember turns an index into a Member and MemberName
// does the reverse.
constexpr std::string_view kMemberNames[] = {"name",     "vertices", "normals",   "tangents",    "uv",
                                             "uv2",      "colors",   "triangles", "bindposes",   "bounds",
                                             "boneWeights", "subMeshes", "compressedData", "?"};

}  // namespace

Member FindMember(std::string_view k) {
    for (int i = 0; i < static_cast<int>(Member::Unknown); ++i)
        if (kMemberNames[i] == k) return static_cast<Member>(i);
    return Member::Unknown;
}

std::string_view MemberName(Member m) { return kMemberNames[static_cast<int>(m)]; }

bool IsStream(Member m) {
    return m != Member::Name && m != Member::Bounds && m != Member::CompressedData && m != Member::Unknown;
}

// Narrower than IsStream: triangles, bindposes and subMeshes are streams but give false here.
bool IsVertexStream(Member m) {
    switch (m) {
        case Member::Vertices:
        case Member::Normals:
        case Member::Tangents:
        case Member::Uv:
        case Member::Uv2:
        case Member::Colors:
        case Member::BoneWeights: return true;
        default: return false;
    }
}

// To be asked before the functions that fill, size or reset a target, as they dereference its
// pointer without a check.
bool Wanted(const MeshRecordTargets& t, Member m) {
    switch (m) {
        case Member::Name: return t.name != nullptr;
        case Member::Bounds: return t.bounds != nullptr;
        case Member::CompressedData: return t.compressedData != nullptr;
        case Member::Unknown: return false;
        default: return VisitStream(t, m, [](auto* p) { return p != nullptr; });
    }
}

// Null for triangles, whose elements are plain int32 values, and also for members that are not
// streams, so a caller has to sort those out first.
const RecordDesc* ElementDesc(Member m) {
    switch (m) {
        case Member::Vertices:
        case Member::Normals: return &kVector3;
        case Member::Tangents: return &kVector4;
        case Member::Uv:
        case Member::Uv2: return &kVector2;
        case Member::Colors: return &kColor;
        case Member::Bindposes: return &kMatrix;
        case Member::BoneWeights: return &kBoneWeight;
        case Member::SubMeshes: return &kSubMesh;
        default: return nullptr;
    }
}

// Tries the hint, then searches from the start, so key order affects only speed. For a vector's
// keys z, x the search finds z at 2, the next hint of 3 is out of range, and a search finds x at
// 0.
int FindField(const RecordDesc& d, std::string_view k, int hint) {
    const int n = static_cast<int>(d.fields.size());
    if (hint >= 0 && hint < n && d.fields[static_cast<std::size_t>(hint)].key == k) return hint;
    for (int i = 0; i < n; ++i)
        if (d.fields[static_cast<std::size_t>(i)].key == k) return i;
    return -1;
}

void BeginStream(const MeshRecordTargets& t, Member m, std::size_t reserve) {
    VisitStream(t, m, [reserve](auto* p) {
        // Replaces an earlier vector, and makes [] a present but empty one, unlike null. A reserve
        // of 0 just skips the reservation.
        p->emplace();
        if (reserve) (*p)->reserve(reserve);
    });
}

// The returned address is good until the next append to the same stream, which may move the
// vector. Fields missing from the text keep the values emplace_back gave them.
char* AppendElement(const MeshRecordTargets& t, Member m) {
    return VisitStream(t, m, [](auto* p) -> char* {
        auto& v = **p;
        if constexpr (std::is_same_v<typename std::decay_t<decltype(v)>::value_type, std::int32_t>) {
            std::abort();  // triangles hold plain numbers
        } else {
            v.emplace_back();
            return reinterpret_cast<char*>(&v.back());
        }
    });
}

void AppendIndex(const MeshRecordTargets& t, std::int32_t index) { (*t.triangles)->push_back(index); }

std::size_t StreamSize(const MeshRecordTargets& t, Member m) {
    // An absent stream and an empty one both count 0.
    return VisitStream(t, m, [](auto* p) -> std::size_t { return *p ? (*p)->size() : 0; });
}

void SetAbsent(const MeshRecordTargets& t, Member m) {
    switch (m) {
        case Member::Name: t.name->reset(); return;
        case Member::CompressedData: t.compressedData->reset(); return;
        case Member::Bounds: return;  // a null box keeps its value
        case Member::Unknown: return;
        default: VisitStream(t, m, [](auto* p) { p->reset(); });
    }
}

bool ParseFloat(const char* s, std::size_t n, float& out) {
    const char* end = s + n;
    auto r = std::from_chars(s, end, out);
    if (r.ec == std::errc() && r.ptr == end) return true;
    // from_chars leaves out unchanged on a range error, so strtod supplies the value, from a copy
    // because it needs a terminator: 1e400 gives infinity and -1e-50 gives -0.
    if (r.ec == std::errc::result_out_of_range && r.ptr == end) {
        // Too large: an infinity; too small: zero, with the sign of the text.
        double d = std::strtod(std::string(s, n).c_str(), nullptr);
        out = static_cast<float>(d);
        return true;
    }
    return false;
}

// Without an exponent, 300 characters stay under 1e300, inside a double's range of about 1.8e308,
// so no conversion is needed. Otherwise only overflow fails: 1e309 gives false, while 1e-400
// becomes 0 and gives true.
bool FitsDouble(const char* s, std::size_t n) {
    if (n <= 300 && !std::memchr(s, 'e', n) && !std::memchr(s, 'E', n)) return true;
    return !std::isinf(std::strtod(std::string(s, n).c_str(), nullptr));
}

bool DoubleToInt32(double d, std::int32_t& out) {
    // Written as a negated test so that NaN, which fails both comparisons, is refused. The range
    // check comes before the cast, which is undefined outside it.
    if (!(d >= -2147483648.0 && d <= 2147483647.0) || std::trunc(d) != d) return false;
    out = static_cast<std::int32_t>(d);
    return true;
}

// Plain digits finish in the first from_chars. 1e3 stops it at the e, so the text is read again as
// a double and gives 1000, while 3000000000 overflows and is refused at once.
bool ParseInt32(const char* s, std::size_t n, std::int32_t& out) {
    const char* end = s + n;
    auto r = std::from_chars(s, end, out);
    if (r.ec == std::errc() && r.ptr == end) return true;
    if (r.ec == std::errc::result_out_of_range) return false;
    double d = 0;
    auto rd = std::from_chars(s, end, d);
    if (rd.ec != std::errc() || rd.ptr != end) return false;
    return DoubleToInt32(d, out);
}

// Matches exactly the three spellings JsonWriter writes for NaN and the infinities; other text
// leaves out untouched.
bool NonFiniteFloat(std::string_view k, float& out) {
    if (k == "NaN") out = std::numeric_limits<float>::quiet_NaN();
    else if (k == "Infinity") out = std::numeric_limits<float>::infinity();
    else if (k == "-Infinity") out = -std::numeric_limits<float>::infinity();
    else return false;
    return true;
}

// Both 0 and maxLength itself pass.
void CheckLength(std::int64_t length, std::int64_t maxLength) {
    if (length < 0)
        throw MeshStreamError(fmt::format("compressed data: negative length prefix {}", length));
    if (length > maxLength)
        throw MeshStreamError(
            fmt::format("compressed data: length prefix {} is above the limit of {} bytes", length, maxLength));
}

}  // namespace vela::meshrecord
