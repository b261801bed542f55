#pragma once
// An owning generic JSON value: null, bool, number (int64, uint64 and double kept apart, as
// the text wrote them), string, array, and object with its members in document order
// (duplicate keys are kept; Find returns the first).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/io/JsonReadError.h"
#include "platform/io/JsonWriter.h"

namespace vela {

struct JsonMember;

class JsonValue {
public:
    enum class Kind { Null, Bool, Int, Uint, Double, String, Array, Object };
    using Array = std::vector<JsonValue>;
    using Object = std::vector<JsonMember>;

    JsonValue();
    JsonValue(std::nullptr_t);
    JsonValue(bool in_value);
    JsonValue(int in_value);
    JsonValue(std::int64_t in_value);
    JsonValue(std::uint64_t in_value);
    JsonValue(double in_value);
    JsonValue(std::string in_value);
    JsonValue(std::string_view in_value);
    JsonValue(const char* in_value);
    JsonValue(Array in_value);
    JsonValue(Object in_value);
    static JsonValue MakeArray();
    static JsonValue MakeObject();

    // Parses a complete JSON text (any value at the root; white space around it allowed;
    // nesting deeper than MaxDepth is refused). Throws JsonReadError naming the reason and
    // the byte offset.
    static JsonValue Parse(std::string_view in_text);
    static constexpr int MaxDepth = JsonMaxDepth;

    Kind GetKind() const { return static_cast<Kind>(m_value.index()); }
    bool IsNull() const { return GetKind() == Kind::Null; }
    bool IsBool() const { return GetKind() == Kind::Bool; }
    bool IsNumber() const { return IsInt() || IsUint() || IsDouble(); }
    bool IsInt() const { return GetKind() == Kind::Int; }
    bool IsUint() const { return GetKind() == Kind::Uint; }
    bool IsDouble() const { return GetKind() == Kind::Double; }
    bool IsString() const { return GetKind() == Kind::String; }
    bool IsArray() const { return GetKind() == Kind::Array; }
    bool IsObject() const { return GetKind() == Kind::Object; }

    // Typed access; the wrong kind throws std::logic_error. AsDouble converts any number.
    bool AsBool() const;
    std::int64_t AsInt() const;
    std::uint64_t AsUint() const;
    double AsDouble() const;
    const std::string& AsString() const;
    const Array& AsArray() const;
    Array& AsArray();
    const Object& AsObject() const;
    Object& AsObject();

    // Elements of an array or members of an object; 0 for anything else.
    std::size_t Size() const;
    const JsonValue& operator[](std::size_t in_index) const { return AsArray().at(in_index); }

    // The first member with exactly that key, or nullptr (also when this is not an object).
    const JsonValue* FindFirst(std::string_view in_key) const;
    JsonValue* FindFirst(std::string_view in_key);
    const JsonValue* Find(std::string_view in_key) const { return FindFirst(in_key); }

    // Building: PushBack on an array, Add on an object (appends; does not replace).
    JsonValue& PushBack(JsonValue in_value);
    JsonValue& Add(std::string in_key, JsonValue in_value);

    void Write(JsonWriter& inout_writer) const;
    std::string ToString(int in_indent = 0) const;

    friend bool operator==(const JsonValue& a, const JsonValue& b);

private:
    std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Array,
                 Object>
        m_value;
};

struct JsonMember {
    std::string key;
    JsonValue value;
    friend bool operator==(const JsonMember&, const JsonMember&) = default;
};

// Defined here, where JsonMember is complete (the variant's members need it).
inline JsonValue::JsonValue() = default;
inline JsonValue::JsonValue(std::nullptr_t) {}
inline JsonValue::JsonValue(bool in_value) : m_value(in_value) {}
inline JsonValue::JsonValue(int in_value) : m_value(static_cast<std::int64_t>(in_value)) {}
inline JsonValue::JsonValue(std::int64_t in_value) : m_value(in_value) {}
inline JsonValue::JsonValue(std::uint64_t in_value) : m_value(in_value) {}
inline JsonValue::JsonValue(double in_value) : m_value(in_value) {}
inline JsonValue::JsonValue(std::string in_value) : m_value(std::move(in_value)) {}
inline JsonValue::JsonValue(std::string_view in_value) : m_value(std::string(in_value)) {}
inline JsonValue::JsonValue(const char* in_value) : m_value(std::string(in_value)) {}
inline JsonValue::JsonValue(Array in_value) : m_value(std::move(in_value)) {}
inline JsonValue::JsonValue(Object in_value) : m_value(std::move(in_value)) {}
inline JsonValue JsonValue::MakeArray() { return JsonValue(Array{}); }
inline JsonValue JsonValue::MakeObject() { return JsonValue(Object{}); }

}  // namespace vela
