#pragma once
// A small streaming JSON writer for the document writer, tools and tests. The caller keeps
// the structure balanced; the writer places commas, colons and (when pretty) line breaks.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vela {

class JsonWriter {
public:
    // in_indent: 0 writes compact text; N > 0 writes one member or element per line, nested
    // levels indented by N spaces more.
    explicit JsonWriter(int in_indent = 0) : m_indent(in_indent) {}
    // Streaming: the text goes to in_sink a piece at a time as it is written (Flush sends the
    // rest), so memory stays bounded whatever the document's size; Str() then holds only the
    // part not yet sent.
    using Sink = std::function<void(std::string_view)>;
    JsonWriter(int in_indent, Sink in_sink) : m_indent(in_indent), m_sink(std::move(in_sink)) {}

    // Pretty text stops indenting deeper past this many levels: readers do not care, and a
    // deep hierarchy would otherwise grow its text with the square of its depth.
    static constexpr int MaxIndentLevels = 32;

    JsonWriter& BeginObject();
    JsonWriter& EndObject();
    JsonWriter& BeginArray();
    JsonWriter& EndArray();
    JsonWriter& Key(std::string_view in_key);

    JsonWriter& String(std::string_view in_value);
    JsonWriter& Bool(bool in_value);
    JsonWriter& Null();
    JsonWriter& Int(std::int64_t in_value);
    JsonWriter& Uint(std::uint64_t in_value);
    // Shortest text that reads back to the same value; NaN and the infinities, which JSON
    // cannot write as numbers, become the strings "NaN", "Infinity" and "-Infinity".
    JsonWriter& Float(float in_value);
    JsonWriter& Double(double in_value);
    // Already-formed JSON text written as one value (the caller vouches for it).
    JsonWriter& Raw(std::string_view in_json);

    const std::string& Str() const { return m_out; }
    std::string TakeStr() { return std::move(m_out); }
    void Clear();
    // Sends the pending text to the sink (nothing without one).
    void Flush();
    // Depth of open objects and arrays (0 when the text is complete).
    int Depth() const { return static_cast<int>(m_stack.size()); }

    // Appends in_text as a quoted JSON string: quotes, backslashes and control characters
    // escaped, other bytes (UTF-8) passed through.
    static void AppendQuoted(std::string& out_text, std::string_view in_text);

private:
    struct Level {
        bool isObject;
        bool empty;
    };
    void BeforeValue();
    void NewLine();
    // An object's or an array's brackets.
    JsonWriter& Open(char in_bracket, bool in_isObject);
    JsonWriter& Close(char in_bracket);
    void MaybeFlush() {
        if (m_sink && m_out.size() >= kFlushBytes) Flush();
    }
    static constexpr std::size_t kFlushBytes = 64 * 1024;

    std::string m_out;
    std::vector<Level> m_stack;
    int m_indent;
    bool m_afterKey = false;
    Sink m_sink;
};

}  // namespace vela
