#pragma once
// Table-driven description of C++ records for the generic JSON reader (JsonReader.h) and
// writer (JsonRecordWriter.h). A record type describes its fields once, by specialising
// vela::JsonRecordOf; a derived record composes its base's description:
//
//   template <> struct vela::JsonRecordOf<Base> {
//       static constexpr std::string_view Name = "my.Base";
//       template <class T> static void Describe(vela::JsonFields<T>& f) {
//           f.Field("id", &Base::id);
//       }
//   };
//   template <> struct vela::JsonRecordOf<Derived> {
//       static constexpr std::string_view Name = "my.Derived";
//       template <class T> static void Describe(vela::JsonFields<T>& f) {
//           vela::JsonRecordOf<Base>::Describe(f);
//           f.Field("size", &Derived::size);
//       }
//   };
//
// Enumerations list their names once by specialising vela::JsonEnumOf (see below).
//
// Supported member types: bool, int32, uint32, int64, float, double, std::string,
// std::optional<std::string>, enumerations, described records by value,
// std::shared_ptr<Record>, std::vector<T>, std::optional<std::vector<T>> and
// std::shared_ptr<std::vector<T>> of any of these (except bool). The JSON layer includes no library header here: the tables are plain data.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace vela {

// Specialise for each record: `static constexpr std::string_view Name` and
// `template <class T> static void Describe(JsonFields<T>&)`.
template <class R>
struct JsonRecordOf;

// Specialise for each enumeration read from or written to JSON:
//   static constexpr bool WriteAsName = false;   // the writer writes the number (or the name)
//   static constexpr std::array<std::pair<std::string_view, E>, N> Values = {{...}};
// The reader takes the number or the name (names matched ignoring ASCII letter case).
template <class E>
struct JsonEnumOf;

enum class JsonFieldKind : std::uint8_t {
    Bool,
    Int32,
    Uint32,
    Int64,
    Float,
    Double,
    String,
    OptString,
    Enum,
    Record,     // a described record held by value
    Shared,     // std::shared_ptr<Record>; JSON null = absent
    Vector,     // std::vector<T>
    OptVector,  // std::optional<std::vector<T>>; JSON null = absent
};

class JsonRecordTable;

struct JsonEnumTable {
    std::vector<std::pair<std::string_view, std::int32_t>> values;
    bool writeAsName = false;
    std::int32_t (*get)(const void* in_member) = nullptr;
    void (*set)(void* inout_member, std::int32_t in_value) = nullptr;

    // The name of a value, or nullptr when it has none.
    const std::string_view* NameOf(std::int32_t in_value) const;
    // The value whose name equals in_name ignoring ASCII letter case.
    std::optional<std::int32_t> ValueOf(std::string_view in_name) const;
};

// What the reader and writer need to know about one C++ member type.
struct JsonTypeInfo {
    JsonFieldKind kind{};
    const JsonRecordTable& (*record)() = nullptr;  // Record; pointee of Shared
    const JsonEnumTable* enumTable = nullptr;      // Enum
    const JsonTypeInfo* element = nullptr;         // Vector, OptVector
    void (*recordReset)(void* inout_member) = nullptr;  // Record: back to its initial value
    std::size_t elementSize = 0;                   // Vector, OptVector: stride of the elements

    // Shared: create a new record in the slot and return it; the record or nullptr; reset.
    void* (*sharedCreate)(void* inout_slot) = nullptr;
    const void* (*sharedGet)(const void* in_slot) = nullptr;
    void (*sharedReset)(void* inout_slot) = nullptr;

    // Vector, OptVector: make the list present and empty (reserving room) and return the
    // vector; append a default element and return it; make an OptVector absent; the elements
    // (nullptr when absent) and their count.
    void* (*vecStart)(void* inout_slot, std::size_t in_reserve) = nullptr;
    void* (*vecAppend)(void* inout_vector) = nullptr;
    void (*vecReset)(void* inout_slot) = nullptr;
    const void* (*vecData)(const void* in_slot, std::size_t& out_count) = nullptr;
    bool (*vecPresent)(const void* in_slot) = nullptr;  // OptVector
};

// The fields of one record kind, with a key index built once.
class JsonRecordTable {
public:
    struct Field {
        std::string_view name;
        std::ptrdiff_t offset;
        const JsonTypeInfo* type;
    };

    JsonRecordTable(std::string_view in_name, std::vector<Field> in_fields);
    JsonRecordTable(const JsonRecordTable&) = delete;
    JsonRecordTable& operator=(const JsonRecordTable&) = delete;

    std::string_view Name() const { return m_name; }
    const std::vector<Field>& Fields() const { return m_fields; }

    // Index of the field whose name equals in_key ignoring ASCII letter case, or -1;
    // out_exact tells whether the letter case matched too.
    int Find(std::string_view in_key, bool& out_exact) const;

private:
    std::string_view m_name;
    std::vector<Field> m_fields;
    std::vector<std::int16_t> m_slots;  // open addressing over the folded-name hash; -1 = empty
    std::uint32_t m_mask = 0;
};

namespace jsonrecord_detail {

template <class T>
struct IsOptionalVector : std::false_type {};
template <class T>
struct IsOptionalVector<std::optional<std::vector<T>>> : std::true_type {
    using Element = T;
};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {
    using Element = T;
};
template <class T>
struct IsShared : std::false_type {};
template <class T>
struct IsShared<std::shared_ptr<T>> : std::true_type {
    using Element = T;
};

template <class T>
struct IsSharedVector : std::false_type {};
template <class T>
struct IsSharedVector<std::shared_ptr<std::vector<T>>> : std::true_type {
    using Vector = std::vector<T>;
    using Element = T;
};

template <class R>
const JsonRecordTable& TableOf();

template <class E>
const JsonEnumTable* EnumTableOf() {
    static const JsonEnumTable table = [] {
        JsonEnumTable t;
        for (const auto& [name, value] : JsonEnumOf<E>::Values) {
            t.values.emplace_back(name, static_cast<std::int32_t>(value));
        }
        t.writeAsName = JsonEnumOf<E>::WriteAsName;
        t.get = [](const void* m) { return static_cast<std::int32_t>(*static_cast<const E*>(m)); };
        t.set = [](void* m, std::int32_t v) { *static_cast<E*>(m) = static_cast<E>(v); };
        return t;
    }();
    return &table;
}

template <class M>
const JsonTypeInfo* TypeOf();

template <class V, class Elem>
void FillVectorOps(JsonTypeInfo& t) {
    t.element = TypeOf<Elem>();
    t.elementSize = sizeof(Elem);
    t.vecAppend = [](void* v) -> void* { return &static_cast<std::vector<Elem>*>(v)->emplace_back(); };
}

// The reset, presence and data of a list slot that may hold no list (a shared or an optional one).
template <class M>
void FillAbsentVectorOps(JsonTypeInfo& t) {
    t.vecReset = [](void* s) { static_cast<M*>(s)->reset(); };
    t.vecPresent = [](const void* s) { return static_cast<bool>(*static_cast<const M*>(s)); };
    t.vecData = [](const void* s, std::size_t& n) -> const void* {
        const auto& slot = *static_cast<const M*>(s);
        if (!slot) {
            n = 0;
            return nullptr;
        }
        n = slot->size();
        return slot->data();
    };
}

template <class M>
JsonTypeInfo MakeType() {
    JsonTypeInfo t;
    if constexpr (std::is_same_v<M, bool>) {
        t.kind = JsonFieldKind::Bool;
    } else if constexpr (std::is_same_v<M, std::int32_t>) {
        t.kind = JsonFieldKind::Int32;
    } else if constexpr (std::is_same_v<M, std::uint32_t>) {
        t.kind = JsonFieldKind::Uint32;
    } else if constexpr (std::is_same_v<M, std::int64_t>) {
        t.kind = JsonFieldKind::Int64;
    } else if constexpr (std::is_same_v<M, float>) {
        t.kind = JsonFieldKind::Float;
    } else if constexpr (std::is_same_v<M, double>) {
        t.kind = JsonFieldKind::Double;
    } else if constexpr (std::is_same_v<M, std::string>) {
        t.kind = JsonFieldKind::String;
    } else if constexpr (std::is_same_v<M, std::optional<std::string>>) {
        t.kind = JsonFieldKind::OptString;
    } else if constexpr (std::is_enum_v<M>) {
        static_assert(sizeof(M) == sizeof(std::int32_t), "JSON enumerations are 32-bit");
        t.kind = JsonFieldKind::Enum;
        t.enumTable = EnumTableOf<M>();
    } else if constexpr (IsSharedVector<M>::value) {
        // A list shared by reference (its holders keep it when the owner drops it); null or a
        // missing key = absent, like an optional list.
        using V = typename IsSharedVector<M>::Vector;
        using Elem = typename IsSharedVector<M>::Element;
        static_assert(!std::is_same_v<Elem, bool>, "lists of bool are not supported");
        t.kind = JsonFieldKind::OptVector;
        FillVectorOps<V, Elem>(t);
        t.vecStart = [](void* s, std::size_t n) -> void* {
            auto& slot = *static_cast<M*>(s);
            slot = std::make_shared<V>();
            slot->reserve(n);
            return slot.get();
        };
        FillAbsentVectorOps<M>(t);
    } else if constexpr (IsShared<M>::value) {
        using R = typename IsShared<M>::Element;
        t.kind = JsonFieldKind::Shared;
        t.record = &TableOf<R>;
        t.sharedCreate = [](void* s) -> void* {
            auto& slot = *static_cast<std::shared_ptr<R>*>(s);
            slot = std::make_shared<R>();
            return slot.get();
        };
        t.sharedGet = [](const void* s) -> const void* {
            return static_cast<const std::shared_ptr<R>*>(s)->get();
        };
        t.sharedReset = [](void* s) { static_cast<std::shared_ptr<R>*>(s)->reset(); };
    } else if constexpr (IsOptionalVector<M>::value) {
        using Elem = typename IsOptionalVector<M>::Element;
        static_assert(!std::is_same_v<Elem, bool>, "lists of bool are not supported");
        t.kind = JsonFieldKind::OptVector;
        FillVectorOps<M, Elem>(t);
        t.vecStart = [](void* s, std::size_t n) -> void* {
            auto& slot = *static_cast<M*>(s);
            slot.emplace();
            slot->reserve(n);
            return &*slot;
        };
        FillAbsentVectorOps<M>(t);
    } else if constexpr (IsVector<M>::value) {
        using Elem = typename IsVector<M>::Element;
        static_assert(!std::is_same_v<Elem, bool>, "lists of bool are not supported");
        t.kind = JsonFieldKind::Vector;
        FillVectorOps<M, Elem>(t);
        t.vecStart = [](void* s, std::size_t n) -> void* {
            auto& v = *static_cast<M*>(s);
            v.clear();
            v.reserve(n);
            return &v;
        };
        t.vecReset = [](void* s) { static_cast<M*>(s)->clear(); };
        t.vecData = [](const void* s, std::size_t& n) -> const void* {
            const auto& v = *static_cast<const M*>(s);
            n = v.size();
            return v.data();
        };
    } else {
        t.kind = JsonFieldKind::Record;
        t.record = &TableOf<M>;
        t.recordReset = [](void* m) { *static_cast<M*>(m) = M{}; };
    }
    return t;
}

template <class M>
const JsonTypeInfo* TypeOf() {
    static const JsonTypeInfo info = MakeType<M>();
    return &info;
}

}  // namespace jsonrecord_detail

// Collects the fields of record T while its description runs.
template <class T>
class JsonFields {
public:
    // in_name must outlive the table (a literal). C may be T or a base of T.
    template <class C, class M>
    void Field(std::string_view in_name, M C::*in_member) {
        static_assert(std::is_base_of_v<C, T>, "a field of the record or of one of its bases");
        const M T::*member = in_member;
        const auto* base = reinterpret_cast<const char*>(&m_probe);
        const auto* at = reinterpret_cast<const char*>(&(m_probe.*member));
        m_fields.push_back({in_name, at - base, jsonrecord_detail::TypeOf<M>()});
    }

    std::vector<JsonRecordTable::Field> Take() { return std::move(m_fields); }

private:
    T m_probe{};  // a record instance, to measure the members' places once
    std::vector<JsonRecordTable::Field> m_fields;
};

namespace jsonrecord_detail {
template <class R>
const JsonRecordTable& TableOf() {
    static const JsonRecordTable table = [] {
        JsonFields<R> fields;
        JsonRecordOf<R>::template Describe<R>(fields);
        return JsonRecordTable(JsonRecordOf<R>::Name, fields.Take());
    }();
    return table;
}
}  // namespace jsonrecord_detail

// The table of a described record (built on first use, then shared).
template <class R>
const JsonRecordTable& JsonRecordTableOf() {
    return jsonrecord_detail::TableOf<R>();
}

}  // namespace vela
