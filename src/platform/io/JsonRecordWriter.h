#pragma once
// The generic JSON writer of described records (JsonRecord.h): every member in table order,
// so that reading the text back gives an equal record. Absent texts, lists and shared
// records are left out (the reader then leaves them absent); enumerations are written as
// numbers unless their description asks for names; NaN and infinite floats as the strings
// "NaN", "Infinity", "-Infinity"; null entries of lists of shared records as null.
#include <string>

#include "platform/io/JsonRecord.h"
#include "platform/io/JsonWriter.h"

namespace vela {

class JsonRecordWriter {
public:
    template <class T>
    static void Write(const T& in_record, JsonWriter& inout_writer) {
        WriteRecord(&in_record, JsonRecordTableOf<T>(), inout_writer);
    }

    // in_indent 0: compact; otherwise pretty printed with that many spaces per level.
    template <class T>
    static std::string ToJson(const T& in_record, int in_indent = 0) {
        JsonWriter writer(in_indent);
        Write(in_record, writer);
        return writer.TakeStr();
    }

    static void WriteRecord(const void* in_record, const JsonRecordTable& in_table,
                            JsonWriter& inout_writer);
};

}  // namespace vela
