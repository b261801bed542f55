#pragma once
// Field tables and value rules of mesh records, shared by the streaming reader and its
// whole-buffer reference so that both read exactly the same things. Internal to platform/io.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "platform/io/MeshStreamReader.h"

namespace vela::meshrecord {

enum class FieldKind : std::uint8_t { Float, Int32, Record };

struct RecordDesc;

struct FieldDesc {
    std::string_view key;
    FieldKind kind;
    std::uint16_t offset;
    const RecordDesc* record;  // for FieldKind::Record
};

struct RecordDesc {
    std::span<const FieldDesc> fields;
};

// Members of the record root, in stored order.
enum class Member : std::uint8_t {
    Name,
    Vertices,
    Normals,
    Tangents,
    Uv,
    Uv2,
    Colors,
    Triangles,
    Bindposes,
    Bounds,
    BoneWeights,
    SubMeshes,
    CompressedData,
    Unknown,
};

Member FindMember(std::string_view in_key);
std::string_view MemberName(Member in_member);
bool IsStream(Member in_member);
// Streams with one element per vertex (their count predicts the next one's).
bool IsVertexStream(Member in_member);
// True when the targets want this member.
bool Wanted(const MeshRecordTargets& in_targets, Member in_member);

// Element layout of a stream of records; nullptr for triangles (plain int32 elements).
const RecordDesc* ElementDesc(Member in_member);
extern const RecordDesc BoundsDesc;

// Index of the field with that key, trying in_hint first (fields usually arrive in table
// order); -1 when the record has no such field.
int FindField(const RecordDesc& in_desc, std::string_view in_key, int in_hint);

// Stream targets: start a fresh (present, empty) list with room for in_reserve elements,
// append one default element and return its bytes, current size, set absent.
void BeginStream(const MeshRecordTargets& in_targets, Member in_member, std::size_t in_reserve);
char* AppendElement(const MeshRecordTargets& in_targets, Member in_member);
void AppendIndex(const MeshRecordTargets& in_targets, std::int32_t in_index);
std::size_t StreamSize(const MeshRecordTargets& in_targets, Member in_member);
void SetAbsent(const MeshRecordTargets& in_targets, Member in_member);

// Number rules. Decimal text: float members take the nearest float (beyond float's range:
// an infinity); int32 members take integral values in range, fractions and exponents
// included when the value is integral.
bool ParseFloat(const char* in_text, std::size_t in_length, float& out_value);
bool ParseInt32(const char* in_text, std::size_t in_length, std::int32_t& out_value);
bool DoubleToInt32(double in_value, std::int32_t& out_value);
// "NaN", "Infinity", "-Infinity" (the writer's spelling of non-finite floats).
bool NonFiniteFloat(std::string_view in_text, float& out_value);

// Calls in_f with the target of a stream member (a std::optional<std::vector<T>>*).
template <class F>
decltype(auto) VisitStream(const MeshRecordTargets& t, Member m, F&& f) {
    switch (m) {
        case Member::Vertices: return f(t.vertices);
        case Member::Normals: return f(t.normals);
        case Member::Tangents: return f(t.tangents);
        case Member::Uv: return f(t.uv);
        case Member::Uv2: return f(t.uv2);
        case Member::Colors: return f(t.colors);
        case Member::Triangles: return f(t.triangles);
        case Member::Bindposes: return f(t.bindposes);
        case Member::BoneWeights: return f(t.boneWeights);
        case Member::SubMeshes: return f(t.subMeshes);
        default: break;
    }
    std::abort();  // callers only pass stream members
}

// False for a number whose value is beyond double's range (such a number is refused, as it
// cannot be meant). Only a long text or an exponent can be: others are not looked at.
bool FitsDouble(const char* in_text, std::size_t in_length);

inline void StoreFloat(char* in_base, const FieldDesc& in_field, float in_value) {
    std::memcpy(in_base + in_field.offset, &in_value, sizeof in_value);
}
inline void StoreInt32(char* in_base, const FieldDesc& in_field, std::int32_t in_value) {
    std::memcpy(in_base + in_field.offset, &in_value, sizeof in_value);
}

// The compressed layout: the length prefix in front of the gzip member.
constexpr std::size_t LengthPrefixSize = 4;
// Refuses a negative length or one above in_maxLength (MeshStreamError).
void CheckLength(std::int64_t in_length, std::int64_t in_maxLength);
inline std::int32_t ReadLengthPrefix(const std::uint8_t* in_bytes) {
    const std::uint32_t u = std::uint32_t{in_bytes[0]} | (std::uint32_t{in_bytes[1]} << 8) |
                            (std::uint32_t{in_bytes[2]} << 16) | (std::uint32_t{in_bytes[3]} << 24);
    return static_cast<std::int32_t>(u);
}

}  // namespace vela::meshrecord
