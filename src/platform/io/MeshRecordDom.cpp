// Whole-buffer reference of the mesh record readers: base64 decoded whole, inflated whole into
// one buffer of the announced length, parsed whole into a DOM and copied into the targets.
// Same field tables and value rules as the streaming reader.
#include <simdjson.h>

#include <fmt/format.h>

#include <cstring>
#include <vector>

#include "platform/io/Base64.h"
#include "platform/io/Gzip.h"
#include "platform/io/JsonDom.h"
#include "platform/io/MeshRecordFields.h"
#include "platform/io/MeshStreamReader.h"

namespace vela {

namespace {

using namespace meshrecord;
using simdjson::dom::element;
using simdjson::dom::element_type;

// Being noreturn, it lets callers leave v unset on the failing path: nothing after the call runs.
[[noreturn]] void Fail(const std::string& in_path, std::string_view in_reason) {
    throw JsonReadError(fmt::format("mesh record: {}: {}", in_path, in_reason));
}

void ReadRecord(element in_object, const RecordDesc& in_desc, char* in_base, const std::string& in_path);

// Checks the JSON type against the field's kind before storing a number, so a refused one leaves
// its field as it was. in_path serves only the error text, such as subMeshes[2].bounds.m_Center.x.
void ReadField(element in_value, const FieldDesc& in_field, char* in_base, const std::string& in_path) {
    const element_type t = in_value.type();
    // A null field keeps what the target already holds, which for a new array element is the state
    // AppendElement gave it.
    if (t == element_type::NULL_VALUE) return;
    switch (in_field.kind) {
        case FieldKind::Float: {
            float v;
            if (t == element_type::DOUBLE) v = static_cast<float>(double(in_value));
            else if (t == element_type::INT64) v = static_cast<float>(std::int64_t(in_value));
            else if (t == element_type::UINT64) v = static_cast<float>(std::uint64_t(in_value));
            else if (t == element_type::STRING && NonFiniteFloat(std::string_view(in_value), v)) {
            } else Fail(in_path, "expected a number");
            StoreFloat(in_base, in_field, v);
            return;
        }
        case FieldKind::Int32: {
            std::int32_t v;
            bool ok = false;
            if (t == element_type::INT64) {
                const std::int64_t i = in_value;
                // Checked on the 64-bit value, since the cast below would wrap 2147483648 to
                // -2147483648.
                ok = i >= INT32_MIN && i <= INT32_MAX;
                v = static_cast<std::int32_t>(i);
            } else if (t == element_type::UINT64) {
                ok = false;  // above int64: never an int32
            } else if (t == element_type::DOUBLE) {
                // Whole numbers written as 1.0 or 1e3 pass; 1.5 does not.
                ok = DoubleToInt32(double(in_value), v);
            }
            if (!ok) Fail(in_path, "expected an int32 number");
            StoreInt32(in_base, in_field, v);
            return;
        }
        case FieldKind::Record:
            if (t != element_type::OBJECT) Fail(in_path, "expected an object");
            // Offsets in the nested description count from the nested record, so the base moves to
            // it first.
            ReadRecord(in_value, *in_field.record, in_base + in_field.offset, in_path);
            return;
    }
}

void ReadRecord(element in_object, const RecordDesc& in_desc, char* in_base, const std::string& in_path) {
    // The next field expected: members in table order are found at the first comparison. An
    // unknown key is skipped and leaves the hint alone.
    int hint = 0;
    for (auto [key, value] : simdjson::dom::object(in_object)) {
        const int i = FindField(in_desc, key, hint);
        if (i < 0) continue;
        hint = i + 1;
        const FieldDesc& f = in_desc.fields[static_cast<std::size_t>(i)];
        ReadField(value, f, in_base, in_path + "." + std::string(f.key));
    }
}

// Handles the members in document order and writes to the targets at once, so an error leaves the
// ones already read in place. For a repeated array key BeginStream starts the vector anew, and the
// last one wins.
void ReadRoot(element in_root, const MeshRecordTargets& in_targets) {
    if (in_root.type() != element_type::OBJECT) throw JsonReadError("mesh record: the mesh record must be a JSON object");
    for (auto [key, value] : simdjson::dom::object(in_root)) {
        const Member m = FindMember(key);
        // False for unknown keys and for members whose target pointer is null; the values of these
        // are not type-checked either.
        if (!Wanted(in_targets, m)) continue;
        const std::string path(MemberName(m));
        const element_type t = value.type();
        if (t == element_type::NULL_VALUE) {
            SetAbsent(in_targets, m);
            continue;
        }
        if (m == Member::Name || m == Member::CompressedData) {
            if (t != element_type::STRING) Fail(path, "expected a string");
            // Copied, because the view points into memory owned by the parser, which the caller
            // destroys on return.
            std::string s{std::string_view(value)};
            if (m == Member::Name) *in_targets.name = std::move(s);
            else *in_targets.compressedData = std::move(s);
            continue;
        }
        if (m == Member::Bounds) {
            if (t != element_type::OBJECT) Fail(path, "expected an object");
            ReadRecord(value, BoundsDesc, reinterpret_cast<char*>(in_targets.bounds), path);
            continue;
        }
        if (t != element_type::ARRAY) Fail(path, "expected an array");
        const simdjson::dom::array a = value;
        BeginStream(in_targets, m, a.size());
        const RecordDesc* desc = ElementDesc(m);
        std::size_t index = 0;
        for (element e : a) {
            // Only triangles get here without a description: the other members with none were
            // dealt with above.
            if (!desc) {
                std::int32_t v;
                const element_type et = e.type();
                bool ok = false;
                if (et == element_type::INT64) {
                    const std::int64_t i = e;
                    ok = i >= INT32_MIN && i <= INT32_MAX;
                    v = static_cast<std::int32_t>(i);
                } else if (et == element_type::DOUBLE) {
                    ok = DoubleToInt32(double(e), v);
                }
                if (!ok) Fail(fmt::format("{}[{}]", path, index), "expected an int32 number");
                AppendIndex(in_targets, v);
            } else {
                if (e.type() != element_type::OBJECT) Fail(fmt::format("{}[{}]", path, index), "expected an object");
                // The appended element's address holds until the next append may move the vector,
                // and ReadRecord is done by then.
                ReadRecord(e, *desc, AppendElement(in_targets, m), fmt::format("{}[{}]", path, index));
            }
            ++index;
        }
    }
}

}  // namespace

void ReadMeshRecordWhole(std::string_view in_text, const MeshRecordTargets& in_targets) {
    // Has to outlive ReadRoot, since the DOM elements refer to its memory.
    simdjson::dom::parser parser;
    ReadRoot(jsondom::Parse(parser, in_text), in_targets);
}

// Takes base64 text that holds a length prefix of LengthPrefixSize bytes and then gzip data. It
// decodes, checks the length, inflates, trims and parses, and the targets stay untouched until
// ReadRoot at the end.
void ReadCompressedMeshRecordWhole(std::string_view in_compressedText, const MeshRecordTargets& in_targets,
                                   std::int64_t in_maxLength) {
    std::string error;
    auto data = Base64Decode(in_compressedText, &error);
    if (!data) throw MeshStreamError("compressed data: malformed base64 (" + error + ")");
    if (data->size() < LengthPrefixSize) throw MeshStreamError("compressed data: too short for the length prefix");
    const std::int32_t length = ReadLengthPrefix(data->data());
    // Must precede the allocation: a negative length cast to size_t would ask for a huge buffer.
    CheckLength(length, in_maxLength);
    // One buffer of the announced length (plus the parser's padding); bytes not produced stay 0.
    std::vector<std::uint8_t> text(static_cast<std::size_t>(length) + simdjson::SIMDJSON_PADDING, 0);
    try {
        GzipInflate(std::span<const std::uint8_t>(*data).subspan(LengthPrefixSize),
                    std::span<std::uint8_t>(text.data(), static_cast<std::size_t>(length)));
    } catch (const GzipError& e) {
        throw MeshStreamError(fmt::format("compressed data: {}", e.what()));
    }
    // Frees the compressed bytes before the DOM is built, which lowers the peak memory use.
    data.reset();
    // Trailing NULs (a length prefix beyond the data) end the text.
    std::size_t n = static_cast<std::size_t>(length);
    while (n > 0 && text[n - 1] == 0) --n;
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    // The false tells simdjson not to copy the input, which is allowed because the buffer has
    // SIMDJSON_PADDING bytes beyond the announced length. A text of NULs alone leaves n at 0 and
    // fails here.
    const auto err = parser.parse(text.data(), n, false).get(root);
    if (err) jsondom::ThrowSyntaxError(std::string_view(reinterpret_cast<const char*>(text.data()), n), err);
    ReadRoot(root, in_targets);
}

}  // namespace vela
