#pragma once
// The generic JSON reader: fills a described record (JsonRecord.h) from JSON text.
//
// Rules: the root is an object; a key matches the member of that exact name, else a member
// whose name differs only in ASCII letter case (an exact key wins over such a key wherever
// the two appear; of two keys of the same kind the later wins); unknown keys are ignored;
// null makes a text, list or shared record absent and leaves a number, bool, enumeration or
// value record as it was; enumerations take their number or their name (letter case
// ignored; an unknown name is an error); int32/uint32/int64 members take integers, also
// written with a fraction or exponent when the value is whole (3.0, 1e2); float members take
// any number (beyond float32's range: ±infinity) and the strings "NaN", "Infinity" and
// "-Infinity". Null entries of a list of shared records are dropped. Any other kind of value,
// or an integer out of its member's range, throws JsonReadError whose message names the path
// by member names, e.g. "sceneObjects.meshes[3].id: expected an int32, found a string".
#include <memory>
#include <string_view>

#include "platform/io/JsonReadError.h"
#include "platform/io/JsonRecord.h"

namespace vela {

class JsonReader {
public:
    template <class T>
    static void ReadInto(std::string_view in_text, T& inout_record) {
        ReadRecord(in_text, &inout_record, JsonRecordTableOf<T>());
    }

    template <class T>
    static T Read(std::string_view in_text) {
        T record{};
        ReadInto(in_text, record);
        return record;
    }

    template <class T>
    static std::shared_ptr<T> ReadShared(std::string_view in_text) {
        auto record = std::make_shared<T>();
        ReadInto(in_text, *record);
        return record;
    }

    // Type-erased form: in_record points at a record of the table's kind.
    static void ReadRecord(std::string_view in_text, void* inout_record,
                           const JsonRecordTable& in_table);
};

}  // namespace vela
