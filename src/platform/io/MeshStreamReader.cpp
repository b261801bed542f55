// Streaming mesh record reader: a SAX-style reader writing numbers straight into the
// target buffers, fed from text in memory or from an inflater fed from a base64 decoder.
#include "platform/io/MeshStreamReader.h"

#include <rapidjson/reader.h>

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/io/Base64.h"
#include "platform/io/Gzip.h"
#include "platform/io/MeshRecordFields.h"
#include "platform/io/TextFile.h"

namespace vela {

namespace {

using namespace meshrecord;

// ---------------------------------------------------------------------------------------------
// The handler: a small frame stack (root, stream array, record, nested record) plus a skip
// counter for unknown members, whatever they hold.

class MeshRecordHandler {
public:
    using Ch = char;

    // in_detour, when given, may take the compressedData member's raw text out of the parse
    // (it returns the raw characters, or nullopt when the text has to be parsed normally).
    using Detour = std::function<std::optional<std::string_view>()>;
    MeshRecordHandler(const MeshRecordTargets& in_targets, std::optional<std::string_view>* out_compressedView,
                      Detour in_detour = {})
        : m_t(in_targets), m_compressedView(out_compressedView), m_detour(std::move(in_detour)) {}

    const std::string& Error() const { return m_error; }

    bool Null() {
        if (Skipping()) return true;
        if (m_depth == 0) return Fail("the mesh record must be a JSON object");
        Frame& f = Top();
        switch (f.type) {
            case FrameType::Root:
                if (m_member == Member::CompressedData && m_compressedView) m_compressedView->reset();
                else SetAbsent(m_t, m_member);
                return true;
            case FrameType::Stream: return Fail("expected an element, got null");
            case FrameType::Record: return true;  // a null number keeps its value
        }
        return true;
    }
    bool Bool(bool) {
        if (Skipping()) return true;
        return Fail(m_depth == 1 ? RootExpectation("a boolean") : std::string("expected a number, got a boolean"));
    }
    bool Int(int) { return Unexpected(); }
    bool Uint(unsigned) { return Unexpected(); }
    bool Int64(std::int64_t) { return Unexpected(); }
    bool Uint64(std::uint64_t) { return Unexpected(); }
    bool Double(double) { return Unexpected(); }

    bool RawNumber(const char* in_s, rapidjson::SizeType in_n, bool) {
        if (Skipping()) return true;
        if (m_depth == 0) return Fail("the mesh record must be a JSON object");
        Frame& f = Top();
        if (f.type == FrameType::Record) {
            if (m_field->kind == FieldKind::Float) {
                float v;
                if (!ParseFloat(in_s, in_n, v)) return Fail("number out of range");
                StoreFloat(f.base, *m_field, v);
                return true;
            }
            if (m_field->kind == FieldKind::Int32) {
                std::int32_t v;
                if (!ParseInt32(in_s, in_n, v)) return Fail("expected an int32 number");
                StoreInt32(f.base, *m_field, v);
                return true;
            }
            return Fail("expected an object, got a number");
        }
        if (f.type == FrameType::Stream && f.member == Member::Triangles) {
            std::int32_t v;
            if (!ParseInt32(in_s, in_n, v)) return Fail("expected an int32 number");
            AppendIndex(m_t, v);
            return true;
        }
        return Fail(f.type == FrameType::Stream ? std::string("expected an object, got a number") : RootExpectation("a number"));
    }

    bool String(const char* in_s, rapidjson::SizeType in_n, bool) {
        if (Skipping()) return true;
        if (m_depth == 0) return Fail("the mesh record must be a JSON object");
        Frame& f = Top();
        if (f.type == FrameType::Root) {
            if (m_member == Member::Name) {
                *m_t.name = std::string(in_s, in_n);
                return true;
            }
            if (m_member == Member::CompressedData) {
                if (m_detoured) {
                    *m_compressedView = *m_detoured;
                    m_detoured.reset();
                } else if (m_compressedView) {
                    // Escaped in the text: no raw view of it; the unescaped copy goes to the
                    // targets and the view shows that.
                    if (!m_t.compressedData) return Fail("internal: no place for compressedData");
                    *m_t.compressedData = std::string(in_s, in_n);
                    *m_compressedView = **m_t.compressedData;
                } else {
                    *m_t.compressedData = std::string(in_s, in_n);
                }
                return true;
            }
            return Fail(RootExpectation("a string"));
        }
        if (f.type == FrameType::Record && m_field->kind == FieldKind::Float) {
            float v;
            if (!NonFiniteFloat(std::string_view(in_s, in_n), v)) return Fail("expected a number, got a string");
            StoreFloat(f.base, *m_field, v);
            return true;
        }
        return Fail(f.type == FrameType::Stream ? "expected an object, got a string" : "expected a number or object, got a string");
    }

    bool StartObject() {
        if (m_skip) return EnterSkipped();
        if (m_skipNext) {
            m_skipNext = false;
            m_skip = 1;
            return true;
        }
        if (m_depth == 0) return Push({FrameType::Root, Member::Unknown, nullptr, nullptr, 0, {}});
        Frame& f = Top();
        switch (f.type) {
            case FrameType::Root:
                if (m_member != Member::Bounds) return Fail(RootExpectation("an object"));
                return Push({FrameType::Record, Member::Bounds, &BoundsDesc, reinterpret_cast<char*>(m_t.bounds), 0, {}});
            case FrameType::Stream: {
                const RecordDesc* d = ElementDesc(f.member);
                if (!d) return Fail("expected a number, got an object");
                return Push({FrameType::Record, f.member, d, AppendElement(m_t, f.member), 0, {}});
            }
            case FrameType::Record:
                if (m_field->kind != FieldKind::Record) return Fail("expected a number, got an object");
                return Push({FrameType::Record, f.member, m_field->record, f.base + m_field->offset, 0, m_field->key});
        }
        return false;
    }

    bool Key(const char* in_s, rapidjson::SizeType in_n, bool) {
        if (m_skip) return true;
        const std::string_view key(in_s, in_n);
        Frame& f = Top();
        if (f.type == FrameType::Root) {
            m_member = FindMember(key);
            if (m_member == Member::CompressedData && m_compressedView) {
                // The reader wants a view: take the (long) base64 text past the parser.
                if (m_detour) m_detoured = m_detour();
                return true;
            }
            m_skipNext = !Wanted(m_t, m_member);
            if (m_skipNext) m_skipKey.assign(key);
            return true;
        }
        const int i = FindField(*f.desc, key, f.hint);
        if (i < 0) {
            m_skipNext = true;
            m_skipKey.assign(key);
            return true;
        }
        f.hint = i + 1;
        m_field = &f.desc->fields[static_cast<std::size_t>(i)];
        return true;
    }

    bool EndObject(rapidjson::SizeType) {
        if (m_skip) return --m_skip, true;
        Pop();
        if (m_depth > 0 && Top().type == FrameType::Record) m_field = nullptr;
        return true;
    }

    bool StartArray() {
        if (m_skip) return EnterSkipped();
        if (m_skipNext) {
            m_skipNext = false;
            m_skip = 1;
            return true;
        }
        if (m_depth == 0) return Fail("the mesh record must be a JSON object");
        Frame& f = Top();
        if (f.type != FrameType::Root) return Fail("expected a number or object, got an array");
        if (!IsStream(m_member)) return Fail(RootExpectation("an array"));
        // Every per-vertex stream has the vertex count: the first one tells the others.
        BeginStream(m_t, m_member, IsVertexStream(m_member) ? m_vertexCountHint : 0);
        return Push({FrameType::Stream, m_member, nullptr, nullptr, 0, {}});
    }

    bool EndArray(rapidjson::SizeType) {
        if (m_skip) return --m_skip, true;
        const Member m = Top().member;
        Pop();
        if (IsVertexStream(m)) m_vertexCountHint = std::max(m_vertexCountHint, StreamSize(m_t, m));
        return true;
    }

private:
    enum class FrameType : std::uint8_t { Root, Stream, Record };
    struct Frame {
        FrameType type;
        Member member;
        const RecordDesc* desc;
        char* base;
        int hint;
        std::string_view key;  // the field that led into a nested record
    };
    static constexpr int kMaxDepth = 8;  // root, stream, sub-mesh, box, vector: 5 at most

    // Handles a value that belongs to a skipped member; true when the value is to be ignored.
    bool Skipping() {
        if (m_skip) return true;
        if (m_skipNext) {
            m_skipNext = false;
            return true;
        }
        return false;
    }
    bool Unexpected() { return Fail("internal: numbers are read as text"); }
    // One more container inside a skipped member: counted against the one depth limit, so
    // that no member, kept or not, nests without bound.
    bool EnterSkipped() {
        if (m_depth + m_skip >= JsonMaxDepth) {
            std::string path = FramePath();
            if (!path.empty() && Top().type != FrameType::Root) path.push_back('.');
            path += m_skipKey;
            m_error = fmt::format("{}: nested more than {} levels deep", path, JsonMaxDepth);
            return false;
        }
        ++m_skip;
        return true;
    }
    // "expected <what the root member holds>, got <in_got>".
    std::string RootExpectation(std::string_view in_got) const {
        const char* want = "a value";
        if (m_member == Member::Name || m_member == Member::CompressedData) want = "a string";
        else if (m_member == Member::Bounds) want = "an object";
        else if (IsStream(m_member)) want = "an array";
        return fmt::format("expected {}, got {}", want, in_got);
    }
    Frame& Top() { return m_frames[m_depth - 1]; }
    bool Push(const Frame& in_frame) {
        if (m_depth == kMaxDepth) return Fail("nested too deeply");
        m_frames[m_depth++] = in_frame;
        return true;
    }
    void Pop() { --m_depth; }

    // Path of the open frames: root member, element index, record keys.
    std::string FramePath() const {
        std::string path;
        for (int i = 1; i < m_depth; ++i) {
            const Frame& f = m_frames[i];
            const Frame& parent = m_frames[i - 1];
            if (parent.type == FrameType::Root) path += MemberName(f.member);
            else if (parent.type == FrameType::Stream) path += fmt::format("[{}]", StreamSize(m_t, parent.member) - 1);
            else path += fmt::format(".{}", f.key);
        }
        return path;
    }

    bool Fail(const std::string& in_reason) {
        std::string path = FramePath();
        if (m_depth >= 1) {
            const Frame& f = Top();
            if (f.type == FrameType::Root && m_member != Member::Unknown) path += MemberName(m_member);
            else if (f.type == FrameType::Stream) path += fmt::format("[{}]", StreamSize(m_t, f.member));
            else if (f.type == FrameType::Record && m_field) path += fmt::format(".{}", m_field->key);
        }
        m_error = path.empty() ? in_reason : fmt::format("{}: {}", path, in_reason);
        return false;
    }

    const MeshRecordTargets& m_t;
    std::optional<std::string_view>* m_compressedView;
    Detour m_detour;
    std::optional<std::string_view> m_detoured;
    Frame m_frames[kMaxDepth] = {};
    int m_depth = 0;
    Member m_member = Member::Unknown;
    const FieldDesc* m_field = nullptr;
    int m_skip = 0;
    bool m_skipNext = false;
    std::string m_skipKey;  // the member being skipped, for the depth error
    std::size_t m_vertexCountHint = 0;
    std::string m_error;
};

[[noreturn]] void ThrowTrailingText(std::size_t in_offset) {
    throw JsonReadError(fmt::format("mesh record: text after the end of the record (at byte {})", in_offset), in_offset);
}

// ---------------------------------------------------------------------------------------------
// The JSON reader: the events of a SAX reader (numbers as their raw text) for the handler,
// read with an explicit stack of open containers, so that nesting never deepens the call
// stack and no container opens past the one depth limit. (RapidJSON's own reader recurses,
// and its iterative mode does arithmetic on a null stack pointer on its first push.)

template <class Stream, class Handler>
class RecordJsonReader {
public:
    RecordJsonReader(Stream& inout_stream, Handler& inout_handler) : m_is(inout_stream), m_h(inout_handler) {}

    // False on an error: then Reason and Offset tell it (Terminated: the handler refused).
    bool Read() {
        m_is.SkipWhitespace();
        if (m_is.Peek() == '\0') return Fail("the text is empty");
        enum class Next { Value, Key, AfterValue };
        Next next = Next::Value;
        for (;;) {
            switch (next) {
                case Next::Value: {
                    m_is.SkipWhitespace();
                    const char c = m_is.Peek();
                    if (c == '{' || c == '[') {
                        const bool object = c == '{';
                        m_is.Take();
                        // The handler first: it names the member that nests too deeply.
                        if (!(object ? m_h.StartObject() : m_h.StartArray())) return Terminated();
                        if (m_open.size() >= static_cast<std::size_t>(JsonMaxDepth))
                            return Fail(fmt::format("nested more than {} levels deep", JsonMaxDepth));
                        m_open.push_back({object, 0});
                        m_is.SkipWhitespace();
                        if (m_is.Peek() == (object ? '}' : ']')) {
                            m_is.Take();
                            m_open.pop_back();
                            if (!(object ? m_h.EndObject(0) : m_h.EndArray(0))) return Terminated();
                            next = Next::AfterValue;
                        } else {
                            next = object ? Next::Key : Next::Value;
                        }
                        continue;
                    }
                    if (c == '"') {
                        if (!ReadString()) return false;
                        if (!m_h.String(m_text.data(), static_cast<rapidjson::SizeType>(m_text.size()), true)) return Terminated();
                    } else if (c == '-' || (c >= '0' && c <= '9')) {
                        if (!ReadNumber()) return false;
                        if (!m_h.RawNumber(m_text.data(), static_cast<rapidjson::SizeType>(m_text.size()), true))
                            return Terminated();
                    } else if (c == 'n') {
                        if (!Literal("null")) return false;
                        if (!m_h.Null()) return Terminated();
                    } else if (c == 't' || c == 'f') {
                        if (!Literal(c == 't' ? "true" : "false")) return false;
                        if (!m_h.Bool(c == 't')) return Terminated();
                    } else {
                        return Fail("invalid value");
                    }
                    next = Next::AfterValue;
                    continue;
                }
                case Next::Key: {
                    m_is.SkipWhitespace();
                    if (m_is.Peek() != '"') return Fail("expected a member name");
                    if (!ReadString()) return false;
                    if (!m_h.Key(m_text.data(), static_cast<rapidjson::SizeType>(m_text.size()), true)) return Terminated();
                    // The handler may have taken the value's raw text out of the stream: what
                    // follows is read from the stream only now.
                    m_is.SkipWhitespace();
                    if (m_is.Peek() != ':') return Fail("expected ':' after a member name");
                    m_is.Take();
                    next = Next::Value;
                    continue;
                }
                case Next::AfterValue: {
                    if (m_open.empty()) {
                        m_is.SkipWhitespace();
                        if (m_is.Peek() != '\0') return Fail("text after the root value");
                        return true;
                    }
                    Open& top = m_open.back();
                    ++top.count;
                    m_is.SkipWhitespace();
                    const char c = m_is.Peek();
                    if (c == ',') {
                        m_is.Take();
                        next = top.object ? Next::Key : Next::Value;
                    } else if (c == (top.object ? '}' : ']')) {
                        m_is.Take();
                        const bool object = top.object;
                        const auto count = static_cast<rapidjson::SizeType>(top.count);
                        m_open.pop_back();
                        if (!(object ? m_h.EndObject(count) : m_h.EndArray(count))) return Terminated();
                    } else {
                        return Fail(top.object ? "expected ',' or '}' after an object member"
                                               : "expected ',' or ']' after an array element");
                    }
                    continue;
                }
            }
        }
    }

    bool WasTerminated() const { return m_terminated; }
    const std::string& Reason() const { return m_reason; }
    std::size_t Offset() const { return m_offset; }

private:
    struct Open {
        bool object;
        std::size_t count;
    };

    bool Fail(std::string in_reason) {
        m_reason = std::move(in_reason);
        m_offset = m_is.Tell();
        return false;
    }
    bool Terminated() {
        m_terminated = true;
        m_offset = m_is.Tell();
        return false;
    }

    bool Literal(std::string_view in_word) {
        for (const char c : in_word) {
            if (m_is.Peek() != c) return Fail("invalid literal");
            m_is.Take();
        }
        return true;
    }

    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

    // A number as JSON writes it, kept as its text.
    bool ReadNumber() {
        m_text.clear();
        auto digits = [&] {
            const std::size_t before = m_text.size();
            while (IsDigit(m_is.Peek())) m_text.push_back(m_is.Take());
            return m_text.size() > before;
        };
        if (m_is.Peek() == '-') m_text.push_back(m_is.Take());
        if (m_is.Peek() == '0') {
            m_text.push_back(m_is.Take());
        } else if (!digits()) {
            return Fail("invalid number: no digits");
        }
        if (m_is.Peek() == '.') {
            m_text.push_back(m_is.Take());
            if (!digits()) return Fail("invalid number: no digits after the decimal point");
        }
        if (m_is.Peek() == 'e' || m_is.Peek() == 'E') {
            m_text.push_back(m_is.Take());
            if (m_is.Peek() == '+' || m_is.Peek() == '-') m_text.push_back(m_is.Take());
            if (!digits()) return Fail("invalid number: no digits in the exponent");
        }
        // Only a long text or an exponent can pass double's range; such a number is refused,
        // as it cannot be meant.
        if (m_text.size() > 300 || m_text.find_first_of("eE") != std::string::npos) {
            if (std::isinf(std::strtod(m_text.c_str(), nullptr))) return Fail("number too big to be stored in a double");
        }
        return true;
    }

    bool Hex4(unsigned& out_value) {
        out_value = 0;
        for (int k = 0; k < 4; ++k) {
            const char h = m_is.Peek();
            unsigned d;
            if (h >= '0' && h <= '9') d = static_cast<unsigned>(h - '0');
            else if (h >= 'a' && h <= 'f') d = static_cast<unsigned>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') d = static_cast<unsigned>(h - 'A' + 10);
            else return false;
            m_is.Take();
            out_value = out_value * 16 + d;
        }
        return true;
    }

    void AppendUtf8(unsigned in_cp) {
        if (in_cp < 0x80) {
            m_text.push_back(static_cast<char>(in_cp));
        } else if (in_cp < 0x800) {
            m_text.push_back(static_cast<char>(0xC0 | (in_cp >> 6)));
            m_text.push_back(static_cast<char>(0x80 | (in_cp & 0x3F)));
        } else if (in_cp < 0x10000) {
            m_text.push_back(static_cast<char>(0xE0 | (in_cp >> 12)));
            m_text.push_back(static_cast<char>(0x80 | ((in_cp >> 6) & 0x3F)));
            m_text.push_back(static_cast<char>(0x80 | (in_cp & 0x3F)));
        } else {
            m_text.push_back(static_cast<char>(0xF0 | (in_cp >> 18)));
            m_text.push_back(static_cast<char>(0x80 | ((in_cp >> 12) & 0x3F)));
            m_text.push_back(static_cast<char>(0x80 | ((in_cp >> 6) & 0x3F)));
            m_text.push_back(static_cast<char>(0x80 | (in_cp & 0x3F)));
        }
    }

    // A string with its escapes resolved (bytes above 0x7F pass as they are).
    bool ReadString() {
        m_text.clear();
        m_is.Take();  // the opening quote
        for (;;) {
            const char c = m_is.Peek();
            if (c == '"') {
                m_is.Take();
                return true;
            }
            if (c == '\0') return Fail("missing the closing quotation mark of a string");
            if (static_cast<unsigned char>(c) < 0x20) return Fail("control character in a string (escape it)");
            m_is.Take();
            if (c != '\\') {
                m_text.push_back(c);
                continue;
            }
            const char e = m_is.Peek();
            m_is.Take();
            switch (e) {
                case '"': m_text.push_back('"'); break;
                case '\\': m_text.push_back('\\'); break;
                case '/': m_text.push_back('/'); break;
                case 'b': m_text.push_back('\b'); break;
                case 'f': m_text.push_back('\f'); break;
                case 'n': m_text.push_back('\n'); break;
                case 'r': m_text.push_back('\r'); break;
                case 't': m_text.push_back('\t'); break;
                case 'u': {
                    unsigned cp;
                    if (!Hex4(cp)) return Fail("invalid \\u escape in a string");
                    if (cp >= 0xDC00 && cp <= 0xDFFF) return Fail("lone low surrogate in a \\u escape");
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        unsigned low;
                        if (m_is.Peek() != '\\') return Fail("high surrogate without its low surrogate");
                        m_is.Take();
                        if (m_is.Peek() != 'u') return Fail("high surrogate without its low surrogate");
                        m_is.Take();
                        if (!Hex4(low) || low < 0xDC00 || low > 0xDFFF)
                            return Fail("high surrogate without its low surrogate");
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    AppendUtf8(cp);
                    break;
                }
                default: return Fail("invalid escape in a string");
            }
        }
    }

    Stream& m_is;
    Handler& m_h;
    std::vector<Open> m_open;
    std::string m_text;
    std::string m_reason;
    std::size_t m_offset = 0;
    bool m_terminated = false;
};

template <class Stream>
void Parse(Stream& inout_stream, const MeshRecordTargets& in_targets,
           std::optional<std::string_view>* out_compressedView, MeshRecordHandler::Detour in_detour = {}) {
    MeshRecordHandler handler(in_targets, out_compressedView, std::move(in_detour));
    RecordJsonReader<Stream, MeshRecordHandler> reader(inout_stream, handler);
    if (reader.Read()) return;
    const std::string& reason = reader.WasTerminated() ? handler.Error() : reader.Reason();
    throw JsonReadError(fmt::format("mesh record: {} (at byte {})", reason, reader.Offset()), reader.Offset());
}

// ---------------------------------------------------------------------------------------------
// Text in memory as a RapidJSON input stream (const: nothing is copied or written). It can
// make a detour: the raw characters of one string value are handed to the handler as a view
// and the parser reads `:""` in their place, so a long compressedData member is neither
// scanned by the parser nor copied.

class TextStream {
public:
    using Ch = char;

    explicit TextStream(std::string_view in_text)
        : m_text(in_text.data()), m_textEnd(in_text.data() + in_text.size()), m_cur(m_text), m_end(m_textEnd) {}

    Ch Peek() const { return m_cur != m_end ? *m_cur : '\0'; }
    Ch Take() {
        if (m_cur == m_end) return '\0';
        const Ch c = *m_cur++;
        if (m_cur == m_end && m_resume) Resume();
        return c;
    }
    std::size_t Tell() const { return static_cast<std::size_t>((m_resume ? m_detourAt : m_cur) - m_text); }

    void SkipWhitespace() {
        for (;;) {
            m_cur = rapidjson::SkipWhitespace_SIMD(m_cur, m_end);
            if (m_cur != m_end || !m_resume) return;
            Resume();
        }
    }

    // Positioned after a member's key: when the value is a string without escapes or control
    // characters, returns its raw characters and continues after it as if it were "".
    std::optional<std::string_view> DetourString() {
        if (m_resume) return std::nullopt;
        const char* p = m_cur;
        auto skipSpace = [&] {
            while (p != m_end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
        };
        skipSpace();
        if (p == m_end || *p != ':') return std::nullopt;
        ++p;
        skipSpace();
        if (p == m_end || *p != '"') return std::nullopt;
        const char* begin = ++p;
        const char* quote = static_cast<const char*>(std::memchr(begin, '"', static_cast<std::size_t>(m_end - begin)));
        if (!quote) return std::nullopt;
        unsigned char bad = 0;
        for (const char* q = begin; q != quote; ++q) {
            const auto c = static_cast<unsigned char>(*q);
            bad |= static_cast<unsigned char>((c < 0x20) | (c == '\\'));
        }
        if (bad) return std::nullopt;
        static constexpr char kEmptyValue[] = ":\"\"";
        m_detourAt = m_cur;
        m_resume = quote + 1;
        m_cur = kEmptyValue;
        m_end = kEmptyValue + 3;
        return std::string_view(begin, static_cast<std::size_t>(quote - begin));
    }

    // Only NULs left (the zero-filled tail of a text): parsing stops at a NUL.
    bool OnlyNulsRemain() const {
        return std::all_of(m_cur, m_end, [](char c) { return c == '\0'; });
    }

    Ch* PutBegin() { return nullptr; }
    void Put(Ch) {}
    void Flush() {}
    std::size_t PutEnd(Ch*) { return 0; }

private:
    void Resume() {
        m_cur = m_resume;
        m_end = m_textEnd;
        m_resume = nullptr;
    }

    const char* m_text;
    const char* m_textEnd;
    const char* m_cur;
    const char* m_end;
    const char* m_resume = nullptr;
    const char* m_detourAt = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Compressed text as a byte source: base64 decoded a piece at a time (white space skipped,
// pieces of a multiple of 4 characters, padding only at the very end).

class Base64Pieces {
public:
    explicit Base64Pieces(std::string_view in_text) : m_text(in_text) { m_chars.reserve(kPieceChars); }

    // Characters read so far (all of them for the last time).
    std::size_t Consumed() const { return m_pos; }

    // Next decoded piece; empty at the end.
    std::span<const std::uint8_t> Next() {
        m_chars.clear();
        while (m_pos < m_text.size() && m_chars.size() < kPieceChars) {
            const char c = m_text[m_pos++];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') continue;
            m_chars.push_back(c);
        }
        if (m_chars.empty()) return {};
        while (m_pos < m_text.size() && IsSpace(m_text[m_pos])) ++m_pos;
        const bool last = m_pos == m_text.size();
        if (!last && m_chars.find('=') != std::string::npos)
            throw MeshStreamError("compressed data: malformed base64 (padding before the end)");
        std::string error;
        auto bytes = Base64Decode(m_chars, &error);
        if (!bytes) throw MeshStreamError("compressed data: malformed base64 (" + error + ")");
        m_bytes = std::move(*bytes);
        return m_bytes;
    }

private:
    static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
    static constexpr std::size_t kPieceChars = 64 * 1024;  // a multiple of 4

    std::string_view m_text;
    std::size_t m_pos = 0;
    std::string m_chars;
    std::vector<std::uint8_t> m_bytes;
};

// The inflated text as a RapidJSON input stream: a window refilled from the inflater, with a
// NUL after the valid bytes (RapidJSON's end mark). The text ends at the announced length or
// where the member ends.
class InflatedTextStream {
public:
    using Ch = char;

    InflatedTextStream(GzipInflater& inout_inflater, std::uint64_t in_length)
        : m_inflater(inout_inflater), m_remaining(in_length), m_buffer(kWindow + 1) {
        m_cur = m_end = m_buffer.data();
        *m_end = '\0';
        Refill();
    }

    Ch Peek() const { return *m_cur; }
    Ch Take() {
        const Ch c = *m_cur;
        if (m_cur != m_end && ++m_cur == m_end) Refill();
        return c;
    }
    std::size_t Tell() const { return static_cast<std::size_t>(m_before + static_cast<std::uint64_t>(m_cur - m_buffer.data())); }

    // White space is skipped a window at a time with the SIMD scanner.
    void SkipWhitespace() {
        for (;;) {
            m_cur = const_cast<char*>(rapidjson::SkipWhitespace_SIMD(m_cur, m_end));
            if (m_cur != m_end || !Refill()) return;
        }
    }

    // After the record: true when nothing but NULs (a zero-filled tail) is left.
    bool OnlyNulsRemain() {
        for (;;) {
            for (; m_cur != m_end; ++m_cur)
                if (*m_cur != '\0') return false;
            if (!Refill()) return true;
        }
    }

    Ch* PutBegin() { return nullptr; }
    void Put(Ch) {}
    void Flush() {}
    std::size_t PutEnd(Ch*) { return 0; }

private:
    static constexpr std::size_t kWindow = 128 * 1024;

    // Replaces the consumed window; false at the end of the text.
    bool Refill() {
        m_before += static_cast<std::uint64_t>(m_end - m_buffer.data());
        m_cur = m_end = m_buffer.data();
        *m_end = '\0';
        if (m_remaining == 0 || m_inflater.Finished()) return false;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, m_remaining));
        const std::size_t got =
            m_inflater.Read(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(m_buffer.data()), want));
        m_remaining -= got;
        m_end = m_buffer.data() + got;
        *m_end = '\0';
        return got > 0;
    }

    GzipInflater& m_inflater;
    std::uint64_t m_remaining;
    std::uint64_t m_before = 0;
    std::vector<char> m_buffer;
    char* m_cur;
    char* m_end;
};

}  // namespace

void ReadMeshRecord(std::string_view in_text, const MeshRecordTargets& in_targets,
                    std::optional<std::string_view>* out_compressedData) {
    if (out_compressedData) out_compressedData->reset();
    TextStream stream(in_text);
    MeshRecordHandler::Detour detour;
    if (out_compressedData) detour = [&stream] { return stream.DetourString(); };
    Parse(stream, in_targets, out_compressedData, std::move(detour));
    // Parsing stops at a NUL: past it only NULs may follow.
    if (!stream.OnlyNulsRemain()) ThrowTrailingText(stream.Tell());
}

void ReadCompressedMeshRecord(std::string_view in_compressedText, const MeshRecordTargets& in_targets,
                              std::int64_t in_maxLength, const std::function<void(std::size_t)>& in_consumed) {
    Base64Pieces pieces(in_compressedText);
    // The length prefix may in theory straddle pieces; collect its four bytes first.
    std::uint8_t prefix[LengthPrefixSize];
    std::size_t have = 0;
    std::span<const std::uint8_t> piece;
    while (have < LengthPrefixSize) {
        piece = pieces.Next();
        if (piece.empty()) throw MeshStreamError("compressed data: too short for the length prefix");
        const std::size_t n = std::min(LengthPrefixSize - have, piece.size());
        std::memcpy(prefix + have, piece.data(), n);
        have += n;
        piece = piece.subspan(n);
    }
    const std::int32_t length = ReadLengthPrefix(prefix);
    CheckLength(length, in_maxLength);

    bool first = true;
    GzipInflater inflater([&]() -> std::span<const std::uint8_t> {
        if (first) {
            first = false;
            if (!piece.empty()) return piece;
        }
        if (in_consumed) in_consumed(pieces.Consumed());
        return pieces.Next();
    });
    try {
        InflatedTextStream stream(inflater, static_cast<std::uint64_t>(length));
        Parse(stream, in_targets, nullptr);
        if (!stream.OnlyNulsRemain()) ThrowTrailingText(stream.Tell());
    } catch (const GzipError& e) {
        throw MeshStreamError(fmt::format("compressed data: {}", e.what()));
    }
}

}  // namespace vela

namespace vela {

std::unique_ptr<MeshTextFile> MeshTextFile::Open(const std::filesystem::path& in_path, std::string* out_error) {
    std::unique_ptr<MeshTextFile> file(new MeshTextFile());
    const int fd = ::open(in_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (out_error) *out_error = std::strerror(errno);
        return nullptr;
    }
    struct stat st{};
    const bool statOk = ::fstat(fd, &st) == 0;
    if (statOk && S_ISDIR(st.st_mode)) {
        ::close(fd);
        if (out_error) *out_error = "is a directory";
        return nullptr;
    }
    if (statOk && S_ISREG(st.st_mode) && st.st_size > 0) {
        // Read-only: the readers never write, so given-back pages simply read the file again.
        const auto size = static_cast<std::size_t>(st.st_size);
        void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (p != MAP_FAILED) {
            ::close(fd);
            file->m_data = static_cast<const char*>(p);
            file->m_size = size;
            file->m_mapped = size;
            return file;
        }
    }
    ::close(fd);
    // Not mappable (empty, not a regular file): read it, under the renderer data's limit.
    std::optional<std::string> read = ReadTextFile(in_path, TextFileLimits::Recipe, out_error);
    if (!read) return nullptr;
    std::string& text = file->m_copy;
    text = std::move(*read);
    file->m_data = text.data();
    file->m_size = text.size();
    return file;
}

MeshTextFile::~MeshTextFile() {
    if (m_mapped) ::munmap(const_cast<char*>(m_data), m_mapped);
}

void MeshTextFile::Release(const char* in_begin, const char* in_end) {
    if (!m_mapped || in_end <= in_begin) return;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto b = (reinterpret_cast<std::uintptr_t>(in_begin) + page - 1) / page * page;
    const auto e = reinterpret_cast<std::uintptr_t>(in_end) / page * page;
    if (e > b) ::madvise(reinterpret_cast<void*>(b), e - b, MADV_DONTNEED);
}

}  // namespace vela
