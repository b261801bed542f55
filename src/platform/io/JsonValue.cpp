/*
 * Holds a JSON document as a tree of values that own their contents. Parse has simdjson build its
 * DOM and FromDom copies that into the tree, so the result does not depend on the parser's reused
 * buffers. The As accessors check the kind and throw std::logic_error on a mismatch, while Size
 * and FindFirst answer 0 or nullptr instead. Write walks the tree back into a JsonWriter, keeping
 * member order and repeated keys.
 */
#include "platform/io/JsonValue.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "platform/io/JsonDom.h"

namespace vela {

namespace {

// Recurses once per nesting level, so the parser's depth limit also bounds the stack used here.
// type() settles the kind before each get, which is why value_unsafe can skip the error check.
JsonValue FromDom(simdjson::dom::element in_element) {
    using simdjson::dom::element_type;
    switch (in_element.type()) {
        case element_type::ARRAY: {
            JsonValue::Array items;
            simdjson::dom::array array = in_element.get_array().value_unsafe();
            items.reserve(array.size());
            for (simdjson::dom::element item : array) items.push_back(FromDom(item));
            return JsonValue(std::move(items));
        }
        case element_type::OBJECT: {
            JsonValue::Object members;
            simdjson::dom::object object = in_element.get_object().value_unsafe();
            members.reserve(object.size());
            for (simdjson::dom::key_value_pair kv : object) {
                // kv.key views the parser's string buffer, which the next parse on this thread
                // reuses, so the key is copied. Repeated keys are all kept, in text order.
                members.push_back(JsonMember{std::string(kv.key), FromDom(kv.value)});
            }
            return JsonValue(std::move(members));
        }
        case element_type::INT64: return JsonValue(in_element.get_int64().value_unsafe());
        case element_type::UINT64: return JsonValue(in_element.get_uint64().value_unsafe());
        case element_type::DOUBLE: return JsonValue(in_element.get_double().value_unsafe());
        case element_type::STRING: return JsonValue(in_element.get_string().value_unsafe());
        case element_type::BOOL: return JsonValue(in_element.get_bool().value_unsafe());
        case element_type::NULL_VALUE: return JsonValue();
    }
    return JsonValue();
}

[[noreturn]] void WrongKind(const char* in_wanted) {
    throw std::logic_error(std::string("JSON value is not ") + in_wanted);
}

}  // namespace

JsonValue JsonValue::Parse(std::string_view in_text) {
    // One parser per thread keeps its buffers between calls; its depth limit is MaxDepth.
    static_assert(MaxDepth == simdjson::DEFAULT_MAX_DEPTH);
    thread_local simdjson::dom::parser parser;
    return FromDom(jsondom::Parse(parser, in_text));
}

bool JsonValue::AsBool() const {
    if (!IsBool()) WrongKind("a bool");
    return std::get<bool>(m_value);
}

std::int64_t JsonValue::AsInt() const {
    if (IsInt()) return std::get<std::int64_t>(m_value);
    // Uint 5 comes back as 5, but 9223372036854775808 is one past INT64_MAX and throws. A double
    // throws even when whole, like 3.0.
    if (IsUint() && std::get<std::uint64_t>(m_value) <= static_cast<std::uint64_t>(INT64_MAX)) {
        return static_cast<std::int64_t>(std::get<std::uint64_t>(m_value));
    }
    WrongKind("an int64");
}

std::uint64_t JsonValue::AsUint() const {
    if (IsUint()) return std::get<std::uint64_t>(m_value);
    // A negative Int must throw: cast to uint64, -1 would become 18446744073709551615.
    if (IsInt() && std::get<std::int64_t>(m_value) >= 0) {
        return static_cast<std::uint64_t>(std::get<std::int64_t>(m_value));
    }
    WrongKind("a uint64");
}

double JsonValue::AsDouble() const {
    switch (GetKind()) {
        // Integers beyond 2^53 may round: 9007199254740993 gives 9007199254740992.
        case Kind::Int: return static_cast<double>(std::get<std::int64_t>(m_value));
        case Kind::Uint: return static_cast<double>(std::get<std::uint64_t>(m_value));
        case Kind::Double: return std::get<double>(m_value);
        default: WrongKind("a number");
    }
}

const std::string& JsonValue::AsString() const {
    if (!IsString()) WrongKind("a string");
    return std::get<std::string>(m_value);
}

const JsonValue::Array& JsonValue::AsArray() const {
    if (!IsArray()) WrongKind("an array");
    return std::get<Array>(m_value);
}

JsonValue::Array& JsonValue::AsArray() {
    if (!IsArray()) WrongKind("an array");
    return std::get<Array>(m_value);
}

const JsonValue::Object& JsonValue::AsObject() const {
    if (!IsObject()) WrongKind("an object");
    return std::get<Object>(m_value);
}

JsonValue::Object& JsonValue::AsObject() {
    if (!IsObject()) WrongKind("an object");
    return std::get<Object>(m_value);
}

std::size_t JsonValue::Size() const {
    if (IsArray()) return std::get<Array>(m_value).size();
    if (IsObject()) return std::get<Object>(m_value).size();
    return 0;
}

// Scans in stored order with letter case significant, so of two equal keys the earlier is found.
// nullptr means a missing key or a value that is not an object; a member holding null still gives
// a pointer.
const JsonValue* JsonValue::FindFirst(std::string_view in_key) const {
    if (!IsObject()) return nullptr;
    for (const JsonMember& m : std::get<Object>(m_value)) {
        if (m.key == in_key) return &m.value;
    }
    return nullptr;
}

JsonValue* JsonValue::FindFirst(std::string_view in_key) {
    return const_cast<JsonValue*>(std::as_const(*this).FindFirst(in_key));
}

// Throws unless this is an array already; a null does not turn into one. A later PushBack may move
// the items, so the returned reference must not be kept across it.
JsonValue& JsonValue::PushBack(JsonValue in_value) {
    Array& items = AsArray();
    items.push_back(std::move(in_value));
    return items.back();
}

// Appends without looking for in_key, so adding a key twice keeps both and FindFirst still finds
// the older one.
JsonValue& JsonValue::Add(std::string in_key, JsonValue in_value) {
    Object& members = AsObject();
    members.push_back(JsonMember{std::move(in_key), std::move(in_value)});
    return members.back().value;
}

void JsonValue::Write(JsonWriter& inout_writer) const {
    switch (GetKind()) {
        case Kind::Null: inout_writer.Null(); break;
        case Kind::Bool: inout_writer.Bool(std::get<bool>(m_value)); break;
        case Kind::Int: inout_writer.Int(std::get<std::int64_t>(m_value)); break;
        case Kind::Uint: inout_writer.Uint(std::get<std::uint64_t>(m_value)); break;
        case Kind::Double: {
            // Keep the kind across a round trip: 200.0 is written "200.0", not "200".
            const double d = std::get<double>(m_value);
            // to_chars would give "inf" or "nan" here, which are not JSON numbers.
            if (!std::isfinite(d)) {
                inout_writer.Double(d);
                break;
            }
            char buf[40];
            // Two bytes are held back for the ".0" added below. The shortest round-trip text of
            // 200.0 is "200" and needs it; "0.5" and "1e+22" already read back as doubles.
            const auto r = std::to_chars(buf, buf + sizeof buf - 2, d);
            std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
            if (text.find_first_of(".e") == std::string_view::npos) {
                *r.ptr = '.';
                *(r.ptr + 1) = '0';
                text = std::string_view(buf, text.size() + 2);
            }
            inout_writer.Raw(text);
            break;
        }
        case Kind::String: inout_writer.String(std::get<std::string>(m_value)); break;
        case Kind::Array:
            inout_writer.BeginArray();
            for (const JsonValue& v : std::get<Array>(m_value)) v.Write(inout_writer);
            inout_writer.EndArray();
            break;
        case Kind::Object:
            inout_writer.BeginObject();
            for (const JsonMember& m : std::get<Object>(m_value)) {
                inout_writer.Key(m.key);
                m.value.Write(inout_writer);
            }
            inout_writer.EndObject();
            break;
    }
}

std::string JsonValue::ToString(int in_indent) const {
    JsonWriter writer(in_indent);
    Write(writer);
    return writer.TakeStr();
}

// Values of different kinds are unequal even when their numbers agree: Int 1 differs from Double
// 1.0, though AsDouble gives 1.0 for both.
bool operator==(const JsonValue& a, const JsonValue& b) { return a.m_value == b.m_value; }

}  // namespace vela
