/*
 * Turns a described record into JSON by walking its table, with no code per record type.
 * WriteRecord finds each member by its byte offset, skips the absent ones and passes the rest to
 * WriteValue, which picks the output by kind. WriteValue goes back to WriteRecord for nested
 * records and through WriteElements for lists, so the three recurse into one another and append to
 * the same JsonWriter in order.
 */
#include "platform/io/JsonRecordWriter.h"

namespace vela {

namespace {

void WriteValue(const void* in_slot, const JsonTypeInfo& in_type, JsonWriter& inout_writer);

// Element i starts i * elementSize bytes after the first, so with 4-byte elements the fourth
// begins at byte 12. vecData sets count before the loop; for an empty list the data pointer may be
// null and is not used.
void WriteElements(const void* in_slot, const JsonTypeInfo& in_type, JsonWriter& inout_writer) {
    std::size_t count = 0;
    const char* data = static_cast<const char*>(in_type.vecData(in_slot, count));
    inout_writer.BeginArray();
    for (std::size_t i = 0; i < count; ++i) {
        WriteValue(data + i * in_type.elementSize, *in_type.element, inout_writer);
    }
    inout_writer.EndArray();
}

void WriteValue(const void* in_slot, const JsonTypeInfo& in_type, JsonWriter& inout_writer) {
    switch (in_type.kind) {
        case JsonFieldKind::Bool: inout_writer.Bool(*static_cast<const bool*>(in_slot)); return;
        case JsonFieldKind::Int32: inout_writer.Int(*static_cast<const std::int32_t*>(in_slot)); return;
        case JsonFieldKind::Uint32:
            inout_writer.Uint(*static_cast<const std::uint32_t*>(in_slot));
            return;
        case JsonFieldKind::Int64: inout_writer.Int(*static_cast<const std::int64_t*>(in_slot)); return;
        case JsonFieldKind::Float: inout_writer.Float(*static_cast<const float*>(in_slot)); return;
        case JsonFieldKind::Double: inout_writer.Double(*static_cast<const double*>(in_slot)); return;
        case JsonFieldKind::String: inout_writer.String(*static_cast<const std::string*>(in_slot)); return;
        case JsonFieldKind::OptString: {
            const auto& s = *static_cast<const std::optional<std::string>*>(in_slot);
            if (s) {
                inout_writer.String(*s);
            } else {
                // Reached for list elements only, since WriteRecord skips absent members; the null
                // keeps later elements at their positions. The null branches of Shared and
                // OptVector below work the same way.
                inout_writer.Null();
            }
            return;
        }
        case JsonFieldKind::Enum: {
            const JsonEnumTable& e = *in_type.enumTable;
            const std::int32_t v = e.get(in_slot);
            // A value without a listed name falls back to its number, which the reader also
            // accepts. If two names share a value, the first listed is written.
            const std::string_view* name = e.writeAsName ? e.NameOf(v) : nullptr;
            if (name) {
                inout_writer.String(*name);
            } else {
                inout_writer.Int(v);
            }
            return;
        }
        case JsonFieldKind::Record:
            JsonRecordWriter::WriteRecord(in_slot, in_type.record(), inout_writer);
            return;
        case JsonFieldKind::Shared: {
            const void* record = in_type.sharedGet(in_slot);
            if (record) {
                JsonRecordWriter::WriteRecord(record, in_type.record(), inout_writer);
            } else {
                inout_writer.Null();
            }
            return;
        }
        case JsonFieldKind::Vector:
        case JsonFieldKind::OptVector: {
            if (in_type.kind == JsonFieldKind::OptVector && !in_type.vecPresent(in_slot)) {
                inout_writer.Null();
                return;
            }
            WriteElements(in_slot, in_type, inout_writer);
            return;
        }
    }
}

// Absent members are left out rather than written as null: smaller text, same record read back.
bool IsAbsent(const void* in_slot, const JsonTypeInfo& in_type) {
    switch (in_type.kind) {
        case JsonFieldKind::OptString:
            return !static_cast<const std::optional<std::string>*>(in_slot)->has_value();
        case JsonFieldKind::Shared: return in_type.sharedGet(in_slot) == nullptr;
        case JsonFieldKind::OptVector: return !in_type.vecPresent(in_slot);
        default: return false;
    }
}

}  // namespace

void JsonRecordWriter::WriteRecord(const void* in_record, const JsonRecordTable& in_table,
                                   JsonWriter& inout_writer) {
    inout_writer.BeginObject();
    for (const JsonRecordTable::Field& field : in_table.Fields()) {
        // The offset fits only a record of the table's own kind, which in_record must point at.
        const void* slot = static_cast<const char*>(in_record) + field.offset;
        // Tested before the key goes out, because a key without a value would break the object.
        if (IsAbsent(slot, *field.type)) continue;
        inout_writer.Key(field.name);
        WriteValue(slot, *field.type, inout_writer);
    }
    inout_writer.EndObject();
}

}  // namespace vela
