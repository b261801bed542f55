/*
 * Builds JSON text in m_out as the caller names brackets, keys and values one after another. Each
 * value method first calls BeforeValue, which uses the top of m_stack and m_afterKey to place
 * commas and line breaks, then appends its own text. Open and Close keep one Level for each
 * unclosed bracket. With a sink, strings and brackets hand the text over once it reaches
 * kFlushBytes, and the caller needs a last Flush to send the rest.
 */
#include "platform/io/JsonWriter.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace vela {

namespace {
constexpr char kHex[] = "0123456789abcdef";
}

// Copies unescaped bytes as whole runs: a byte that needs an escape first flushes the run before
// it, and the next run starts behind it. The text a"b gives the run a, the escape \" and the final
// run b.
void JsonWriter::AppendQuoted(std::string& out_text, std::string_view in_text) {
    out_text.push_back('"');
    std::size_t run = 0;  // start of the pending run of bytes that need no escape
    for (std::size_t i = 0; i < in_text.size(); ++i) {
        // Unsigned, so that UTF-8 bytes from 0x80 up compare above 0x20 instead of as negative
        // numbers below it.
        const unsigned char c = static_cast<unsigned char>(in_text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out_text.append(in_text.data() + run, i - run);
        run = i + 1;
        out_text.push_back('\\');
        switch (c) {
            case '"': out_text.push_back('"'); break;
            case '\\': out_text.push_back('\\'); break;
            case '\b': out_text.push_back('b'); break;
            case '\f': out_text.push_back('f'); break;
            case '\n': out_text.push_back('n'); break;
            case '\r': out_text.push_back('r'); break;
            case '\t': out_text.push_back('t'); break;
            default:
                out_text.append("u00");
                out_text.push_back(kHex[c >> 4]);
                out_text.push_back(kHex[c & 15]);
        }
    }
    out_text.append(in_text.data() + run, in_text.size() - run);
    out_text.push_back('"');
}

void JsonWriter::NewLine() {
    m_out.push_back('\n');
    // At indent 2, depth 40 counts as 32 levels and gives 64 spaces.
    const std::size_t levels = std::min(m_stack.size(), static_cast<std::size_t>(MaxIndentLevels));
    m_out.append(levels * static_cast<std::size_t>(m_indent), ' ');
}

// A value right after its key takes no comma or line break, as Key has already called this method
// for the whole member.
void JsonWriter::BeforeValue() {
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    if (m_stack.empty()) return;
    Level& level = m_stack.back();
    if (!level.empty) m_out.push_back(',');
    level.empty = false;
    if (m_indent > 0) NewLine();
}

JsonWriter& JsonWriter::Open(char in_bracket, bool in_isObject) {
    BeforeValue();
    m_out.push_back(in_bracket);
    m_stack.push_back({in_isObject, true});
    MaybeFlush();
    return *this;
}

JsonWriter& JsonWriter::Close(char in_bracket) {
    // Read before the pop, since the level is gone afterwards. NewLine runs after the pop, so that
    // the bracket lines up with the parent's members; an empty container stays {} or [].
    const bool empty = m_stack.empty() || m_stack.back().empty;
    if (!m_stack.empty()) m_stack.pop_back();
    if (m_indent > 0 && !empty) NewLine();
    m_out.push_back(in_bracket);
    MaybeFlush();
    return *this;
}

JsonWriter& JsonWriter::BeginObject() { return Open('{', true); }
JsonWriter& JsonWriter::EndObject() { return Close('}'); }
JsonWriter& JsonWriter::BeginArray() { return Open('[', false); }
JsonWriter& JsonWriter::EndArray() { return Close(']'); }

JsonWriter& JsonWriter::Key(std::string_view in_key) {
    BeforeValue();
    AppendQuoted(m_out, in_key);
    m_out.push_back(':');
    if (m_indent > 0) m_out.push_back(' ');
    m_afterKey = true;
    return *this;
}

JsonWriter& JsonWriter::String(std::string_view in_value) {
    BeforeValue();
    AppendQuoted(m_out, in_value);
    MaybeFlush();
    return *this;
}

JsonWriter& JsonWriter::Bool(bool in_value) {
    BeforeValue();
    m_out.append(in_value ? "true" : "false");
    return *this;
}

JsonWriter& JsonWriter::Null() {
    BeforeValue();
    m_out.append("null");
    return *this;
}

JsonWriter& JsonWriter::Int(std::int64_t in_value) {
    BeforeValue();
    // The longest int64 takes 20 characters, sign included, so to_chars cannot run out of room.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, in_value);
    m_out.append(buf, r.ptr);
    return *this;
}

JsonWriter& JsonWriter::Uint(std::uint64_t in_value) {
    BeforeValue();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, in_value);
    m_out.append(buf, r.ptr);
    return *this;
}

namespace {
template <class F>
bool WriteNonFinite(std::string& out, F v) {
    // "-0" would read back as the integer 0 and lose its sign.
    if (v == 0 && std::signbit(v)) {
        out.append("-0.0");
        return true;
    }
    if (std::isnan(v)) {
        out.append("\"NaN\"");
        return true;
    }
    if (std::isinf(v)) {
        out.append(v > 0 ? "\"Infinity\"" : "\"-Infinity\"");
        return true;
    }
    return false;
}
}  // namespace

JsonWriter& JsonWriter::Float(float in_value) {
    BeforeValue();
    if (WriteNonFinite(m_out, in_value)) return *this;
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, in_value);
    m_out.append(buf, r.ptr);
    return *this;
}

JsonWriter& JsonWriter::Double(double in_value) {
    BeforeValue();
    if (WriteNonFinite(m_out, in_value)) return *this;
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, in_value);
    m_out.append(buf, r.ptr);
    return *this;
}

JsonWriter& JsonWriter::Raw(std::string_view in_json) {
    BeforeValue();
    m_out.append(in_json);
    return *this;
}

void JsonWriter::Flush() {
    if (!m_sink || m_out.empty()) return;
    // The sink sees a view of m_out, which is emptied right after, so it must copy what it wants
    // to keep.
    m_sink(m_out);
    m_out.clear();
}

void JsonWriter::Clear() {
    m_out.clear();
    m_stack.clear();
    m_afterKey = false;
}

}  // namespace vela
