// Streaming mesh record reader: a SAX-style reader writing numbers straight into the
// target buffers, fed from text in memory or from an inflater fed from a base64 decoder.
#include "platform/io/MeshStreamReader.h"

#include <rapidjson/reader.h>

#include <fmt/format.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/io/Base64.h"
#include "platform/io/Gzip.h"
#include "platform/io/MeshRecordFields.h"

namespace vela {

namespace {

using namespace meshrecord;

// ---------------------------------------------------------------------------------------------
// Element runs: a stream's elements in their plainest form (a record of known number fields,
// or a plain int32 for triangles), read straight from contiguous text into the target list.
// That is nearly all of a large record. A run stops, without an error, before the first
// element it does not take whole: a null, a string, an unknown or nested key, a number it
// would refuse, an element cut by the end of the text piece. The full reader then reads that
// element with its own rules and messages, so a run changes nothing but the speed.

struct ElementRun {
    const char* end;  // just after the last element taken
    std::size_t count;
};

inline const char* SkipSpace(const char* p, const char* end) {
    while (p != end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
    return p;
}

inline bool IsDigitChar(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// The end of the JSON number at p; nullptr when p holds none, or one that reaches in_end (it
// may go on in the next piece) or one beyond double's range.
const char* ScanNumber(const char* p, const char* end) {
    const char* const start = p;
    if (p != end && *p == '-') ++p;
    if (p == end) return nullptr;
    if (*p == '0') {
        ++p;
    } else if (IsDigitChar(*p)) {
        do ++p;
        while (p != end && IsDigitChar(*p));
    } else {
        return nullptr;
    }
    if (p != end && *p == '.') {
        ++p;
        if (p == end || !IsDigitChar(*p)) return nullptr;
        do ++p;
        while (p != end && IsDigitChar(*p));
    }
    bool exponent = false;
    if (p != end && (*p == 'e' || *p == 'E')) {
        exponent = true;
        ++p;
        if (p != end && (*p == '+' || *p == '-')) ++p;
        if (p == end || !IsDigitChar(*p)) return nullptr;
        do ++p;
        while (p != end && IsDigitChar(*p));
    }
    if (p == end) return nullptr;
    const auto length = static_cast<std::size_t>(p - start);
    if ((exponent || length > 300) && !FitsDouble(start, length)) return nullptr;
    return p;
}

// The record element at p ('{') into in_base; the position after its '}', or nullptr.
const char* ReadPlainRecord(const char* p, const char* end, const RecordDesc& in_desc, char* in_base) {
    p = SkipSpace(p + 1, end);
    if (p == end) return nullptr;
    if (*p == '}') return p + 1;
    int hint = 0;
    for (;;) {
        if (*p != '"') return nullptr;
        const char* const key = ++p;
        while (p != end && *p != '"') {
            if (*p == '\\' || static_cast<unsigned char>(*p) < 0x20) return nullptr;
            ++p;
        }
        if (p == end) return nullptr;
        const int i = FindField(in_desc, std::string_view(key, static_cast<std::size_t>(p - key)), hint);
        if (i < 0) return nullptr;
        const FieldDesc& field = in_desc.fields[static_cast<std::size_t>(i)];
        if (field.kind == FieldKind::Record) return nullptr;
        hint = i + 1;
        p = SkipSpace(p + 1, end);
        if (p == end || *p != ':') return nullptr;
        p = SkipSpace(p + 1, end);
        const char* const number = p;
        p = ScanNumber(p, end);
        if (!p) return nullptr;
        const auto length = static_cast<std::size_t>(p - number);
        if (field.kind == FieldKind::Float) {
            float v;
            if (!ParseFloat(number, length, v)) return nullptr;
            StoreFloat(in_base, field, v);
        } else {
            std::int32_t v;
            if (!ParseInt32(number, length, v)) return nullptr;
            StoreInt32(in_base, field, v);
        }
        p = SkipSpace(p, end);
        if (p == end) return nullptr;
        if (*p == '}') return p + 1;
        if (*p != ',') return nullptr;
        p = SkipSpace(p + 1, end);
        if (p == end) return nullptr;
    }
}

// The run at p (an element's first character, before in_end) appended to out_list.
template <class T>
ElementRun ReadRun(const char* p, const char* end, const RecordDesc* in_desc, std::vector<T>& out_list) {
    ElementRun run{p, 0};
    for (;;) {
        const char* q;
        if constexpr (std::is_same_v<T, std::int32_t>) {
            q = ScanNumber(p, end);
            std::int32_t v;
            if (!q || !ParseInt32(p, static_cast<std::size_t>(q - p), v)) break;
            out_list.push_back(v);
        } else {
            if (*p != '{') break;
            T element{};
            q = ReadPlainRecord(p, end, *in_desc, reinterpret_cast<char*>(&element));
            if (!q) break;
            out_list.push_back(element);
        }
        run.end = q;
        ++run.count;
        q = SkipSpace(q, end);
        if (q == end || *q != ',') break;
        q = SkipSpace(q + 1, end);
        if (q == end) break;
        p = q;
    }
    return run;
}

// A run of the stream in_member of the targets (a started list), from [in_begin, in_end).
ElementRun ReadElementRun(const MeshRecordTargets& in_targets, Member in_member, const char* in_begin,
                          const char* in_end) {
    const RecordDesc* desc = ElementDesc(in_member);
    return VisitStream(in_targets, in_member, [&](auto* in_list) -> ElementRun {
        auto& list = **in_list;
        using T = typename std::decay_t<decltype(list)>::value_type;
        if constexpr (std::is_same_v<T, MeshRecordSubMesh>) {
            return {in_begin, 0};  // nested boxes: read by the full reader
        } else {
            return ReadRun(in_begin, in_end, desc, list);
        }
    });
}

// ---------------------------------------------------------------------------------------------
// Runs read ahead by helper threads. A window of inflated text is cut into ranges at places
// that look like element starts of the stream being read ("}," or "," before the next
// element); each helper reads the run at the start of its range into a list of its own. The
// reader adopts a helper's run only when it arrives at exactly that place as the value of that
// same stream: then the place was a true element start and the helper read what the reader
// would have read. Anywhere else the helper's work is dropped. Helpers never report errors:
// whatever a run does not take, the reader reads itself.

// Lists of every stream type, for runs read away from the targets.
struct RunLists {
    std::optional<std::vector<Vector3>> vector3;
    std::optional<std::vector<Vector4>> vector4;
    std::optional<std::vector<Vector2>> vector2;
    std::optional<std::vector<Color>> colors;
    std::optional<std::vector<std::int32_t>> indices;
    std::optional<std::vector<Matrix4x4>> matrices;
    std::optional<std::vector<BoneWeight>> weights;
    std::optional<std::vector<MeshRecordSubMesh>> subMeshes;
    MeshRecordTargets Targets() {
        MeshRecordTargets t;
        t.vertices = t.normals = &vector3;
        t.tangents = &vector4;
        t.uv = t.uv2 = &vector2;
        t.colors = &colors;
        t.triangles = &indices;
        t.bindposes = &matrices;
        t.boneWeights = &weights;
        t.subMeshes = &subMeshes;
        return t;
    }
};

// Moves the elements of the run list of in_member to the end of the target's list.
void AppendRun(const MeshRecordTargets& in_to, RunLists& inout_from, Member in_member) {
    MeshRecordTargets from = inout_from.Targets();
    VisitStream(in_to, in_member, [&](auto* in_list) {
        auto& to = **in_list;
        VisitStream(from, in_member, [&](auto* in_source) {
            if constexpr (std::is_same_v<decltype(in_list), decltype(in_source)>) {
                auto& source = **in_source;
                to.insert(to.end(), source.begin(), source.end());
                source.clear();
            }
        });
    });
}

// Where the next element of in_member's stream may start at or after p: after "}" or a digit,
// "," and white space, then "{" (records) or a digit or '-' (indices). in_end when none.
const char* FindElementStart(const char* p, const char* in_begin, const char* in_end, Member in_member) {
    const bool records = in_member != Member::Triangles;
    for (; p < in_end; ++p) {
        if (*p != ',' || p == in_begin) continue;
        const char before = p[-1];
        if (records ? before != '}' : !IsDigitChar(before)) continue;
        const char* q = SkipSpace(p + 1, in_end);
        if (q == in_end) return in_end;
        if (records ? *q == '{' : (IsDigitChar(*q) || *q == '-')) return q;
    }
    return in_end;
}

class RunHelpers {
public:
    explicit RunHelpers(int in_threads) {
        for (int i = 0; i < in_threads; ++i)
            m_threads.emplace_back([this] {
                ::pthread_setname_np(::pthread_self(), "mesh-runs");
                Work();
            });
    }
    ~RunHelpers() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        for (std::thread& t : m_threads) t.join();
    }
    RunHelpers(const RunHelpers&) = delete;
    RunHelpers& operator=(const RunHelpers&) = delete;

    int Threads() const { return static_cast<int>(m_threads.size()); }

    // Cuts [in_begin, in_end) into Threads() + 1 parts and has the helpers read the runs at
    // the starts of all but the first.
    void Dispatch(const char* in_begin, const char* in_end, Member in_member) {
        Wait();
        m_ranges.clear();
        m_next = 0;
        const auto parts = static_cast<std::size_t>(Threads()) + 1;
        const auto length = static_cast<std::size_t>(in_end - in_begin);
        if (length < parts * 4096) return;
        const char* previous = in_begin;
        for (std::size_t k = 1; k < parts; ++k) {
            const char* at = FindElementStart(std::max(previous, in_begin + length * k / parts), in_begin, in_end, in_member);
            if (at == in_end) break;
            m_ranges.push_back(std::make_unique<Range>());
            m_ranges.back()->begin = at;
            m_ranges.back()->member = in_member;
            previous = at + 1;
        }
        for (std::size_t k = 0; k < m_ranges.size(); ++k)
            m_ranges[k]->end = k + 1 < m_ranges.size() ? m_ranges[k + 1]->begin : in_end;
        {
            std::lock_guard lock(m_mutex);
            m_pending = m_ranges.size();
            for (auto& r : m_ranges) m_queue.push_back(r.get());
        }
        m_wake.notify_all();
    }

    // Where the reader's own run must stop: the next range's start (ranges already passed
    // are dropped), or in_end.
    const char* Bound(const char* in_at, const char* in_end) {
        while (m_next < m_ranges.size() && m_ranges[m_next]->begin < in_at) ++m_next;
        return m_next < m_ranges.size() ? m_ranges[m_next]->begin : in_end;
    }

    // At the start of the next range, reading in_member's stream: moves the helper's run into
    // the targets; the run, or a run of none.
    ElementRun Adopt(const char* in_at, Member in_member, const MeshRecordTargets& in_targets) {
        Bound(in_at, in_at);
        if (m_next == m_ranges.size() || m_ranges[m_next]->begin != in_at) return {in_at, 0};
        Range& r = *m_ranges[m_next++];
        {
            std::unique_lock lock(m_mutex);
            m_doneChanged.wait(lock, [&] { return r.done; });
        }
        if (r.member != in_member || !r.run.count) return {in_at, 0};
        AppendRun(in_targets, r.lists, in_member);
        return r.run;
    }

    // Drops every range once its run is done (the window they read is about to be refilled).
    void Clear() {
        Wait();
        m_ranges.clear();
        m_next = 0;
    }

    void Wait() {
        std::unique_lock lock(m_mutex);
        m_doneChanged.wait(lock, [&] { return m_pending == 0; });
    }

private:
    struct Range {
        const char* begin = nullptr;
        const char* end = nullptr;
        Member member = Member::Unknown;
        RunLists lists;
        ElementRun run{nullptr, 0};
        bool done = false;
    };

    void Work() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return m_stop || !m_queue.empty(); });
            if (m_stop) return;
            Range* r = m_queue.front();
            m_queue.pop_front();
            lock.unlock();
            try {
                const MeshRecordTargets targets = r->lists.Targets();
                BeginStream(targets, r->member, 0);
                r->run = ReadElementRun(targets, r->member, r->begin, r->end);
            } catch (...) {
                r->run = {r->begin, 0};  // out of memory: the reader reads it itself
            }
            lock.lock();
            r->done = true;
            --m_pending;
            m_doneChanged.notify_all();
        }
    }

    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    std::condition_variable m_wake, m_doneChanged;
    std::deque<Range*> m_queue;
    std::size_t m_pending = 0;
    bool m_stop = false;
    std::vector<std::unique_ptr<Range>> m_ranges;
    std::size_t m_next = 0;
};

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

    // The stream a run of elements may be read into now (Member::Unknown: none): at a value
    // of a kept stream.
    Member RunMember() const {
        if (m_skip || m_skipNext || m_depth < 2) return Member::Unknown;
        const Frame& f = m_frames[m_depth - 1];
        return f.type == FrameType::Stream ? f.member : Member::Unknown;
    }
    const MeshRecordTargets& Targets() const { return m_t; }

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
                    if (const Member member = m_h.RunMember(); member != Member::Unknown) {
                        const ElementRun run = m_is.ReadRun(member, m_h.Targets());
                        if (run.count) {
                            m_is.SkipTo(run.end);
                            m_open.back().count += run.count - 1;
                            next = Next::AfterValue;
                            continue;
                        }
                    }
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
        if (!FitsDouble(m_text.data(), m_text.size())) return Fail("number too big to be stored in a double");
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

    // A run of in_member's elements from here (none during a detour); SkipTo moves past it.
    ElementRun ReadRun(Member in_member, const MeshRecordTargets& in_targets) const {
        if (m_resume || m_cur == m_end) return {m_cur, 0};
        return ReadElementRun(in_targets, in_member, m_cur, m_end);
    }
    void SkipTo(const char* in_at) { m_cur = in_at; }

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
        // Most texts have no white space: then the piece is decoded where it lies.
        std::string_view direct = m_text.substr(m_pos, kPieceChars);
        if (direct.size() == kPieceChars && std::none_of(direct.begin(), direct.end(), IsSpace) &&
            m_pos + kPieceChars < m_text.size() && !IsSpace(m_text[m_pos + kPieceChars])) {
            m_pos += kPieceChars;
            if (direct.find('=') != std::string_view::npos)
                throw MeshStreamError("compressed data: malformed base64 (padding before the end)");
            std::string error;
            auto bytes = Base64Decode(direct, &error);
            if (!bytes) throw MeshStreamError("compressed data: malformed base64 (" + error + ")");
            m_bytes = std::move(*bytes);
            return m_bytes;
        }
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

// Inflates the text ahead on a thread of its own, a window at a time, into a small ring of
// buffers: the reader parses one window while the next ones are inflated. An error of the
// inflater (or of the base64 under it) is handed over with the window it stopped, so the
// reader meets it where it would have met it reading on its own.
class WindowProducer {
public:
    WindowProducer(GzipInflater& inout_inflater, std::uint64_t in_length, std::size_t in_window)
        : m_inflater(inout_inflater), m_remaining(in_length), m_window(in_window) {
        for (std::size_t i = 0; i < kSlots; ++i) {
            m_slots[i].bytes.resize(in_window + 1);
            m_free.push_back(i);
        }
        m_thread = std::thread([this] {
            ::pthread_setname_np(::pthread_self(), "mesh-inflate");
            Run();
        });
    }
    ~WindowProducer() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    WindowProducer(const WindowProducer&) = delete;
    WindowProducer& operator=(const WindowProducer&) = delete;

    // The next window (NUL after its bytes), giving the previous one back; empty at the end.
    std::span<char> Next() {
        std::unique_lock lock(m_mutex);
        if (m_held != kNone) {
            m_free.push_back(m_held);
            m_held = kNone;
            m_changed.notify_all();
        }
        if (m_ended) return {};
        m_changed.wait(lock, [&] { return !m_filled.empty(); });
        m_held = m_filled.front();
        m_filled.pop_front();
        Slot& slot = m_slots[m_held];
        if (slot.end) m_ended = true;
        if (slot.error) std::rethrow_exception(slot.error);
        return {slot.bytes.data(), slot.size};
    }

private:
    static constexpr std::size_t kSlots = 2;  // one parsed, one inflated
    static constexpr std::size_t kNone = ~std::size_t{0};
    struct Slot {
        std::vector<char> bytes;
        std::size_t size = 0;
        std::exception_ptr error;
        bool end = false;
    };

    void Run() {
        for (;;) {
            std::size_t index;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] { return m_stop || !m_free.empty(); });
                if (m_stop) return;
                index = m_free.front();
                m_free.pop_front();
            }
            Slot& slot = m_slots[index];
            slot.size = 0;
            try {
                if (m_remaining > 0 && !m_inflater.Finished()) {
                    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(m_window, m_remaining));
                    slot.size = m_inflater.Read(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(slot.bytes.data()), want));
                    m_remaining -= slot.size;
                }
                slot.end = slot.size == 0;
            } catch (...) {
                slot.error = std::current_exception();
                slot.end = true;
            }
            slot.bytes[slot.size] = '\0';
            {
                std::lock_guard lock(m_mutex);
                m_filled.push_back(index);
            }
            m_changed.notify_all();
            if (slot.end) return;
        }
    }

    GzipInflater& m_inflater;
    std::uint64_t m_remaining;
    std::size_t m_window;
    Slot m_slots[kSlots];
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::size_t> m_free, m_filled;
    std::size_t m_held = kNone;
    bool m_ended = false;
    bool m_stop = false;
    std::thread m_thread;  // last: started once everything it uses exists
};

// The inflated text as a RapidJSON input stream: a window refilled from the inflater, with a
// NUL after the valid bytes (RapidJSON's end mark). The text ends at the announced length or
// where the member ends.
class InflatedTextStream {
public:
    using Ch = char;

    // in_helpers: threads of this stream. The first inflates ahead, the others read runs
    // ahead (0: everything on the calling thread).
    InflatedTextStream(GzipInflater& inout_inflater, std::uint64_t in_length, int in_helpers = 0)
        : m_inflater(inout_inflater), m_remaining(in_length), m_buffer(in_helpers > 0 ? 1 : kWindow + 1) {
        if (in_helpers > 0) m_producer = std::make_unique<WindowProducer>(inout_inflater, in_length, kParallelWindow);
        if (in_helpers > 1) m_helpers = std::make_unique<RunHelpers>(in_helpers - 1);
        m_data = m_cur = m_end = m_buffer.data();
        *m_end = '\0';
        Refill();
    }

    Ch Peek() const { return *m_cur; }
    Ch Take() {
        const Ch c = *m_cur;
        if (m_cur != m_end && ++m_cur == m_end) Refill();
        return c;
    }
    std::size_t Tell() const { return static_cast<std::size_t>(m_before + static_cast<std::uint64_t>(m_cur - m_data)); }

    // White space is skipped a window at a time with the SIMD scanner.
    void SkipWhitespace() {
        for (;;) {
            m_cur = const_cast<char*>(rapidjson::SkipWhitespace_SIMD(m_cur, m_end));
            if (m_cur != m_end || !Refill()) return;
        }
    }

    // A run of in_member's elements from here, within the window; SkipTo moves past it (to
    // the window's end: the next window). With helpers, the first run in a window has them
    // read ahead in in_member's stream; a run of theirs that starts here is taken, and a run
    // read here stops where theirs start.
    ElementRun ReadRun(Member in_member, const MeshRecordTargets& in_targets) {
        if (m_cur == m_end) return {m_cur, 0};
        if (!m_helpers) return ReadElementRun(in_targets, in_member, m_cur, m_end);
        if (!m_dispatched) {
            m_dispatched = true;
            m_helpers->Dispatch(m_cur, m_end, in_member);
        }
        const ElementRun adopted = m_helpers->Adopt(m_cur, in_member, in_targets);
        if (adopted.count) return adopted;
        const char* bound = m_helpers->Bound(m_cur, m_end);
        if (bound == m_cur) return {m_cur, 0};
        return ReadElementRun(in_targets, in_member, m_cur, bound);
    }
    void SkipTo(const char* in_at) {
        m_cur = const_cast<char*>(in_at);
        if (m_cur == m_end) Refill();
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
    // With helpers: large enough that each range is worth a thread's time.
    static constexpr std::size_t kParallelWindow = 256 * 1024;

    // Replaces the consumed window; false at the end of the text.
    bool Refill() {
        if (m_helpers) {
            m_helpers->Clear();
            m_dispatched = false;
        }
        m_before += static_cast<std::uint64_t>(m_end - m_data);
        m_data = m_cur = m_end = m_buffer.data();
        *m_end = '\0';
        if (m_producer) {
            const std::span<char> window = m_producer->Next();
            if (window.empty()) return false;
            m_data = m_cur = window.data();
            m_end = m_cur + window.size();
            return true;
        }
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
    char* m_data;  // the window's first byte
    char* m_cur;
    char* m_end;
    // Joined in this order (the run helpers read the producer's window) before the rest goes.
    std::unique_ptr<WindowProducer> m_producer;
    std::unique_ptr<RunHelpers> m_helpers;
    bool m_dispatched = false;
};

// Helper threads in use by all decodes of the process.
std::atomic<int> s_helpersInUse{0};

// Helpers taken for one decode: as many as are free, up to the count; given back at the end.
class HelperLease {
public:
    explicit HelperLease(int in_wanted) {
        int used = s_helpersInUse.load();
        for (;;) {
            const int take = std::min(in_wanted, MeshReadHelperCount() - used);
            if (take <= 0) return;
            if (s_helpersInUse.compare_exchange_weak(used, used + take)) {
                m_count = take;
                return;
            }
        }
    }
    ~HelperLease() { s_helpersInUse.fetch_sub(m_count); }
    HelperLease(const HelperLease&) = delete;
    HelperLease& operator=(const HelperLease&) = delete;
    int Count() const { return m_count; }

private:
    int m_count = 0;
};

// Inflated text below this is read on the calling thread alone: starting threads costs more
// than it gains, and many small meshes decoded at once keep the cores busy anyway.
constexpr std::int64_t kParallelTextBytes = 8 * 1024 * 1024;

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
    HelperLease helpers(length >= kParallelTextBytes ? MeshReadHelperCount() : 0);
    try {
        InflatedTextStream stream(inflater, static_cast<std::uint64_t>(length), helpers.Count());
        Parse(stream, in_targets, nullptr);
        if (!stream.OnlyNulsRemain()) ThrowTrailingText(stream.Tell());
    } catch (const GzipError& e) {
        throw MeshStreamError(fmt::format("compressed data: {}", e.what()));
    }
}

}  // namespace vela

namespace vela {

namespace {
std::atomic<int> s_helperLimit{-1};

int DefaultHelperCount() {
    static const int count = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        int cpus = 1;
        if (::sched_getaffinity(0, sizeof set, &set) == 0) cpus = std::max(1, CPU_COUNT(&set));
        return std::clamp(cpus - 1, 0, 3);
    }();
    return count;
}
}  // namespace

void SetMeshReadHelperLimit(int in_limit) { s_helperLimit.store(in_limit); }

int MeshReadHelperCount() {
    const int limit = s_helperLimit.load();
    return limit < 0 ? DefaultHelperCount() : std::min(limit, DefaultHelperCount());
}

}  // namespace vela
