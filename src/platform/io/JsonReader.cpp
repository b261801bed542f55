/*
 * Reads a JSON object into a C++ record through tables of field offsets and kinds. ReadRecord
 * copies the text into a padded buffer kept per thread, parses it and hands the root to
 * ReadObject, which matches keys to fields and calls ReadValue; ReadValue converts by kind and
 * returns to ReadObject for nested records. Values are written in place, so after an error the
 * members read before it keep their new values. Errors below the root travel as PathError, gain a
 * path part at each level they leave, and become JsonReadError in ReadRecord.
 */
#include "platform/io/JsonReader.h"

#include <fmt/format.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "platform/io/JsonDom.h"

namespace vela {

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// Thrown below the root while the path is collected on the way out (zero cost while reading
// succeeds; the path is only built for an error).
struct PathError {
    std::string reason;
    // Empty at the throw and built from the innermost part outwards by the catch blocks.
    std::string path;
};

// The dot is left out before an index and at the end of the path. An error in x grows from "x" to
// "pos.x", then "[3].pos.x", then "items[3].pos.x" as it passes a member, an index and another
// member.
void PrependMember(PathError& inout_error, std::string_view in_member) {
    std::string path(in_member);
    if (!inout_error.path.empty() && inout_error.path.front() != '[') path.push_back('.');
    path += inout_error.path;
    inout_error.path = std::move(path);
}

void PrependIndex(PathError& inout_error, std::size_t in_index) {
    std::string path = fmt::format("[{0}]", in_index);
    if (!inout_error.path.empty() && inout_error.path.front() != '[') path.push_back('.');
    path += inout_error.path;
    inout_error.path = std::move(path);
}

const char* KindText(element_type in_type) {
    switch (in_type) {
        case element_type::ARRAY: return "an array";
        case element_type::OBJECT: return "an object";
        case element_type::INT64:
        case element_type::UINT64:
        case element_type::DOUBLE: return "a number";
        case element_type::STRING: return "a string";
        case element_type::BOOL: return "a bool";
        case element_type::NULL_VALUE: return "null";
    }
    return "a value";
}

// Leaves the path empty; the callers' catch blocks fill it in while the error passes through them.
[[noreturn]] void WrongKind(const char* in_expected, element in_value) {
    throw PathError{fmt::format("expected {0}, found {1}", in_expected, KindText(in_value.type())),
                    {}};
}

// An integer member: whole numbers of any JSON spelling within [lo, hi].
template <class I>
I ReadInteger(element in_value, const char* in_what) {
    constexpr auto lo = std::numeric_limits<I>::min();
    constexpr auto hi = std::numeric_limits<I>::max();
    switch (in_value.type()) {
        case element_type::INT64: {
            const std::int64_t v = in_value.get_int64().value_unsafe();
            if constexpr (std::is_same_v<I, std::int64_t>) {
                return v;
            } else {
                // Compared as int64 before the cast, so nothing wraps: -1 for a uint32 is refused
                // and does not become 4294967295.
                if (v < static_cast<std::int64_t>(lo) || v > static_cast<std::int64_t>(hi)) {
                    throw PathError{fmt::format("{0} is out of range for {1}", v, in_what), {}};
                }
                return static_cast<I>(v);
            }
        }
        // simdjson uses this type for integers above the int64 range, so for the three integer
        // types read here the value is too large and the throw follows.
        case element_type::UINT64: {
            const std::uint64_t v = in_value.get_uint64().value_unsafe();
            if (v > static_cast<std::uint64_t>(hi)) {
                throw PathError{fmt::format("{0} is out of range for {1}", v, in_what), {}};
            }
            return static_cast<I>(v);
        }
        // Accepts spellings such as 3.0 or 1e3 for whole numbers. The range test must come before
        // the cast, which is undefined for a value that does not fit. For int32 the upper bound is
        // 2147483648, itself excluded.
        case element_type::DOUBLE: {
            const double d = in_value.get_double().value_unsafe();
            if (!(d == std::trunc(d))) {
                throw PathError{fmt::format("expected {0}, found the fraction {1}", in_what, d), {}};
            }
            // hi + 1 is a power of two, exact in a double.
            if (d < static_cast<double>(lo) || d >= static_cast<double>(hi) + 1.0) {
                throw PathError{fmt::format("{0} is out of range for {1}", d, in_what), {}};
            }
            return static_cast<I>(d);
        }
        default: WrongKind(in_what, in_value);
    }
}

// double -> float with overflow to ±infinity as IEEE rounding gives it (a plain cast of an
// out-of-range value is undefined behaviour).
float ToFloat(double in_value) {
    // Half an ulp above FLT_MAX rounds (to even) up to infinity.
    constexpr double kOverflow = static_cast<double>(FLT_MAX) + 0x1p103;
    if (in_value >= kOverflow) return std::numeric_limits<float>::infinity();
    if (in_value <= -kOverflow) return -std::numeric_limits<float>::infinity();
    // Values between FLT_MAX and the overflow point round down to FLT_MAX, but a cast of them
    // would be out of range, so the result is given directly. A NaN fails all four comparisons and
    // reaches the cast, which keeps it a NaN.
    if (in_value > FLT_MAX) return FLT_MAX;
    if (in_value < -FLT_MAX) return -FLT_MAX;
    return static_cast<float>(in_value);
}

double ReadDouble(element in_value, const char* in_what) {
    switch (in_value.type()) {
        case element_type::INT64: return static_cast<double>(in_value.get_int64().value_unsafe());
        case element_type::UINT64:
            return static_cast<double>(in_value.get_uint64().value_unsafe());
        case element_type::DOUBLE: return in_value.get_double().value_unsafe();
        // The three names must match exactly; other strings, numbers in quotes included, are an
        // error.
        case element_type::STRING: {
            // JSON has no spelling for these; the writer uses the strings.
            const std::string_view s = in_value.get_string().value_unsafe();
            if (s == "NaN") return std::numeric_limits<double>::quiet_NaN();
            if (s == "Infinity") return std::numeric_limits<double>::infinity();
            if (s == "-Infinity") return -std::numeric_limits<double>::infinity();
            throw PathError{fmt::format("expected {0}, found the string \"{1}\"", in_what, s), {}};
        }
        default: WrongKind(in_what, in_value);
    }
}

// Declared ahead because ReadValue and ReadObject call each other. The recursion follows only
// members that the tables know; the values of unknown keys are not entered.
void ReadObject(simdjson::dom::object in_object, void* inout_record,
                const JsonRecordTable& in_table);

// Member names are short: compare them with a few overlapping word loads (all inside both
// strings) instead of a call to memcmp or a byte loop.
inline bool SameKey(std::string_view a, std::string_view b) {
    // The lengths must be equal first, because the loads below take their bounds from a alone and
    // read the same range of b.
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    const char* p = a.data();
    const char* q = b.data();
    if (n >= 8) {
        std::size_t i = 0;
        // The loop stops before the last 8 bytes, which the load after it takes, overlapping if
        // need be. For 11 characters it compares bytes 0 to 7, then 3 to 10; for exactly 8 the
        // loop does not run.
        for (; i + 8 < n; i += 8) {
            std::uint64_t x, y;
            std::memcpy(&x, p + i, 8);
            std::memcpy(&y, q + i, 8);
            if (x != y) return false;
        }
        std::uint64_t x, y;
        std::memcpy(&x, p + n - 8, 8);
        std::memcpy(&y, q + n - 8, 8);
        return x == y;
    }
    // Two 4-byte loads cover lengths 4 to 7: for 6 characters, bytes 0 to 3 and 2 to 5.
    if (n >= 4) {
        std::uint32_t x0, y0, x1, y1;
        std::memcpy(&x0, p, 4);
        std::memcpy(&y0, q, 4);
        std::memcpy(&x1, p + n - 4, 4);
        std::memcpy(&y1, q + n - 4, 4);
        return x0 == y0 && x1 == y1;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (p[i] != q[i]) return false;
    }
    return true;
}

// Stores one JSON value in the slot, whose C++ type must be the one in_type describes, since the
// casts are unchecked. A null leaves bools, numbers, enums and plain records as they were, empties
// a string, and resets optional strings, shared records and vectors.
void ReadValue(element in_value, void* inout_slot, const JsonTypeInfo& in_type) {
    const element_type type = in_value.type();
    const bool isNull = type == element_type::NULL_VALUE;
    switch (in_type.kind) {
        case JsonFieldKind::Bool: {
            if (isNull) return;
            if (type != element_type::BOOL) WrongKind("a bool", in_value);
            *static_cast<bool*>(inout_slot) = in_value.get_bool().value_unsafe();
            return;
        }
        case JsonFieldKind::Int32:
            if (isNull) return;
            // The usual case is stored at once. An integer outside the int32 range falls through
            // to ReadInteger, which raises the range error, and so do the other JSON types.
            if (type == element_type::INT64) {
                const std::int64_t v = in_value.get_int64().value_unsafe();
                if (v >= INT32_MIN && v <= INT32_MAX) {
                    *static_cast<std::int32_t*>(inout_slot) = static_cast<std::int32_t>(v);
                    return;
                }
            }
            *static_cast<std::int32_t*>(inout_slot) = ReadInteger<std::int32_t>(in_value, "an int32");
            return;
        case JsonFieldKind::Uint32:
            if (isNull) return;
            *static_cast<std::uint32_t*>(inout_slot) =
                ReadInteger<std::uint32_t>(in_value, "a uint32");
            return;
        case JsonFieldKind::Int64:
            if (isNull) return;
            *static_cast<std::int64_t*>(inout_slot) = ReadInteger<std::int64_t>(in_value, "an int64");
            return;
        case JsonFieldKind::Float:
            if (isNull) return;
            // The common spellings first, without a call.
            if (type == element_type::DOUBLE) {
                *static_cast<float*>(inout_slot) = ToFloat(in_value.get_double().value_unsafe());
            } else if (type == element_type::INT64) {
                *static_cast<float*>(inout_slot) =
                    static_cast<float>(in_value.get_int64().value_unsafe());
            } else {
                *static_cast<float*>(inout_slot) = ToFloat(ReadDouble(in_value, "a float"));
            }
            return;
        case JsonFieldKind::Double:
            if (isNull) return;
            *static_cast<double*>(inout_slot) = ReadDouble(in_value, "a double");
            return;
        case JsonFieldKind::String: {
            auto& s = *static_cast<std::string*>(inout_slot);
            if (isNull) {
                s.clear();
                return;
            }
            if (type != element_type::STRING) WrongKind("a string", in_value);
            s.assign(in_value.get_string().value_unsafe());
            return;
        }
        case JsonFieldKind::OptString: {
            auto& s = *static_cast<std::optional<std::string>*>(inout_slot);
            if (isNull) {
                s.reset();
                return;
            }
            if (type != element_type::STRING) WrongKind("a string", in_value);
            s.emplace(in_value.get_string().value_unsafe());
            return;
        }
        case JsonFieldKind::Enum: {
            if (isNull) return;
            const JsonEnumTable& e = *in_type.enumTable;
            if (type == element_type::STRING) {
                const std::string_view name = in_value.get_string().value_unsafe();
                const auto v = e.ValueOf(name);
                if (!v) {
                    throw PathError{fmt::format("unknown enumeration name \"{0}\"", name), {}};
                }
                // The slot's enum type is known to the table alone, so the value is stored through
                // its set function.
                e.set(inout_slot, *v);
                return;
            }
            if (type == element_type::INT64 || type == element_type::UINT64 ||
                type == element_type::DOUBLE) {
                // A number is stored without being looked up among the names; it has to be whole
                // and fit an int32.
                e.set(inout_slot, ReadInteger<std::int32_t>(in_value, "an enumeration number"));
                return;
            }
            WrongKind("an enumeration name or number", in_value);
        }
        case JsonFieldKind::Record: {
            if (isNull) return;
            if (type != element_type::OBJECT) WrongKind("an object", in_value);
            // Reset before reading, so members missing from the JSON do not keep values from the
            // slot's earlier content.
            in_type.recordReset(inout_slot);
            ReadObject(in_value.get_object().value_unsafe(), inout_slot, in_type.record());
            return;
        }
        case JsonFieldKind::Shared: {
            if (isNull) {
                in_type.sharedReset(inout_slot);
                return;
            }
            if (type != element_type::OBJECT) WrongKind("an object", in_value);
            // The slot holds the shared handle, not the record, so the members are read into the
            // pointer that sharedCreate returns.
            void* record = in_type.sharedCreate(inout_slot);
            ReadObject(in_value.get_object().value_unsafe(), record, in_type.record());
            return;
        }
        case JsonFieldKind::Vector:
        case JsonFieldKind::OptVector: {
            if (isNull) {
                in_type.vecReset(inout_slot);
                return;
            }
            if (type != element_type::ARRAY) WrongKind("an array", in_value);
            const simdjson::dom::array array = in_value.get_array().value_unsafe();
            // Returns the pointer that vecAppend takes, which for an optional vector need not be
            // the slot itself.
            void* vector = in_type.vecStart(inout_slot, array.size());
            const JsonTypeInfo& elementType = *in_type.element;
            std::size_t index = 0;
            if (elementType.kind == JsonFieldKind::Record || elementType.kind == JsonFieldKind::Shared) {
                // Lists of records are the bulk of a document: look the table up once.
                const bool shared = elementType.kind == JsonFieldKind::Shared;
                const JsonRecordTable& table = elementType.record();
                for (element item : array) {
                    if (item.type() == element_type::OBJECT) {
                        // The slot is filled before the next append, so its address need not
                        // survive the vector's growth.
                        void* slot = in_type.vecAppend(vector);
                        void* record = shared ? elementType.sharedCreate(slot) : slot;
                        try {
                            ReadObject(item.get_object().value_unsafe(), record, table);
                        } catch (PathError& e) {
                            PrependIndex(e, index);
                            throw;
                        }
                    } else if (item.is_null()) {
                        // A null record entry: dropped from a list of shared records, a
                        // default record in a list of values.
                        if (!shared) in_type.vecAppend(vector);
                    } else {
                        // Thrown and caught on the spot so that the error gets its index like
                        // those from ReadObject.
                        try {
                            WrongKind("an object", item);
                        } catch (PathError& e) {
                            PrependIndex(e, index);
                            throw;
                        }
                    }
                    // Counts dropped nulls too, so the path gives the position in the JSON: in
                    // [null, 5] the 5 is reported as [1], even when the null added nothing to the
                    // list.
                    ++index;
                }
                return;
            }
            for (element item : array) {
                try {
                    // The slot is appended before the value is read, so a null in a list of
                    // numbers still takes a place, with the content vecAppend gave it.
                    ReadValue(item, in_type.vecAppend(vector), elementType);
                } catch (PathError& e) {
                    PrependIndex(e, index);
                    throw;
                }
                ++index;
            }
            return;
        }
    }
}

// Fills the record from the members present; fields without a key are left alone, and unknown keys
// are skipped without an error.
void ReadObject(simdjson::dom::object in_object, void* inout_record,
                const JsonRecordTable& in_table) {
    const auto& fields = in_table.Fields();
    std::uint64_t setExactly = 0;  // fields already given by a key of the exact spelling
    // Keys usually come in table order (the writer writes them so): try the field after the
    // last one matched before hashing.
    std::size_t expected = 0;
    for (simdjson::dom::key_value_pair member : in_object) {
        bool exact = true;
        int index;
        // With fields x, y, z and keys in that order, every key matches here. If z follows x, the
        // test against y fails, Find returns 2 and expected becomes 3, past the table, so the next
        // key goes to Find as well.
        if (expected < fields.size() && SameKey(fields[expected].name, member.key)) {
            index = static_cast<int>(expected);
        } else {
            index = in_table.Find(member.key, exact);
            // Leaves expected unchanged, so an unknown key between two known ones does not cost
            // the following key its quick match.
            if (index < 0) continue;
        }
        expected = static_cast<std::size_t>(index) + 1;
        // One bit per field, so the index must stay below 64 for the shift to be defined.
        const std::uint64_t bit = std::uint64_t{1} << index;
        // An exact key overrides an inexact one in either order: it overwrites an earlier inexact
        // value, and a later inexact key is skipped. Between two keys of the same sort the later
        // one is read last.
        if (exact) {
            setExactly |= bit;
        } else if (setExactly & bit) {
            continue;
        }
        const JsonRecordTable::Field& field = fields[static_cast<std::size_t>(index)];
        void* slot = static_cast<char*>(inout_record) + field.offset;
        // The bulk of a document is plain numbers: take those without a call.
        const element_type type = member.value.type();
        if (field.type->kind == JsonFieldKind::Float && type == element_type::DOUBLE) {
            *static_cast<float*>(slot) = ToFloat(member.value.get_double().value_unsafe());
            continue;
        }
        // Integers outside the int32 range are not stored here; they go on to ReadValue, whose
        // error then gets its path below.
        if (field.type->kind == JsonFieldKind::Int32 && type == element_type::INT64) {
            const std::int64_t v = member.value.get_int64().value_unsafe();
            if (v >= INT32_MIN && v <= INT32_MAX) {
                *static_cast<std::int32_t*>(slot) = static_cast<std::int32_t>(v);
                continue;
            }
        }
        try {
            ReadValue(member.value, slot, *field.type);
        } catch (PathError& e) {
            // Uses the table's spelling of the name, which can differ from the key in the text
            // when the match was inexact.
            PrependMember(e, field.name);
            throw;
        }
    }
}

// The text copied into a reused buffer with simdjson's padding: no allocation per read once
// the buffer has grown, and no read past the caller's memory.
struct ThreadState {
    // Owns the parsed document, so elements from one read are invalid once the same thread parses
    // again.
    simdjson::dom::parser parser;
    std::string buffer;
};

// One state per thread, so concurrent reads share no parser or buffer and need no lock.
ThreadState& State() {
    thread_local ThreadState state;
    return state;
}

}  // namespace

void JsonReader::ReadRecord(std::string_view in_text, void* inout_record,
                            const JsonRecordTable& in_table) {
    ThreadState& state = State();
    const std::size_t needed = in_text.size() + simdjson::SIMDJSON_PADDING;
    // Grows but does not shrink, so the buffer stays as large as the longest text this thread has
    // read.
    if (state.buffer.size() < needed) state.buffer.resize(needed);
    std::memcpy(state.buffer.data(), in_text.data(), in_text.size());
    // Clears what an earlier, longer text may have left in the padding, the bytes simdjson may
    // read past the end.
    std::memset(state.buffer.data() + in_text.size(), 0, simdjson::SIMDJSON_PADDING);

    element root;
    // The false tells simdjson that the padding is already there and no copy is needed. The length
    // passed is that of the text, not of the larger buffer.
    const auto error = state.parser.parse(state.buffer.data(), in_text.size(), false).get(root);
    // The caller's text is scanned for the fault, so the offset in the error refers to the text
    // the caller passed in.
    if (error) jsondom::ThrowSyntaxError(in_text, error);
    // Checked before anything is written, so a root of the wrong kind, null included, leaves the
    // record untouched.
    if (root.type() != element_type::OBJECT) {
        throw JsonReadError(fmt::format("the JSON root must be an object ({0}), found {1}",
                                        in_table.Name(), KindText(root.type())));
    }
    try {
        ReadObject(root.get_object().value_unsafe(), inout_record, in_table);
    } catch (PathError& e) {
        // PathError is local to this file, so it is turned into the public error type here. No
        // offset is passed, because the text was well-formed and the fault lies in its content; a
        // message reads like "items[3].pos.x: expected a float, found null" in form, path first
        // and reason second.
        throw JsonReadError(fmt::format("{0}: {1}", e.path, e.reason));
    }
}

}  // namespace vela
