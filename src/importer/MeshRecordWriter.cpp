#include "importer/MeshRecordWriter.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "importer/Parallel.h"
#include "platform/io/JsonWriter.h"
#include "recipe/Compressor.h"

namespace glimpse::importer {

namespace {

// Number formatting is most of an import's time, and a large mesh's text is hundreds of
// megabytes: each element is formatted straight into a buffer sized for its longest form.

// The longest shortest-round-trip float32 ("-1.17549435e-38") or quoted non-finite value.
constexpr std::size_t kFloatBytes = 16;
constexpr std::size_t kIntBytes = 12;

template <std::size_t N>
char* Lit(char* p, const char (&in_text)[N]) {
    std::memcpy(p, in_text, N - 1);
    return p + N - 1;
}

// Decimal digits of a non-negative value below 2^32, two at a time (the text to_chars writes).
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

int Digits(std::uint32_t v) {
    if (v < 10000) return v < 10 ? 1 : v < 100 ? 2 : v < 1000 ? 3 : 4;
    if (v < 100000000) return v < 100000 ? 5 : v < 1000000 ? 6 : v < 10000000 ? 7 : 8;
    return v < 1000000000 ? 9 : 10;
}

char* Unsigned(char* p, std::uint32_t in_value) {
    char* end = p + Digits(in_value);
    char* q = end;
    std::uint32_t v = in_value;
    while (v >= 100) {
        const std::uint32_t pair = (v % 100) * 2;
        v /= 100;
        *--q = kDigitPairs[pair + 1];
        *--q = kDigitPairs[pair];
    }
    if (v >= 10) {
        *--q = kDigitPairs[v * 2 + 1];
        *--q = kDigitPairs[v * 2];
    } else {
        *--q = static_cast<char>('0' + v);
    }
    return end;
}

// Indices and bone indices are non-negative and small: the common case written directly.
inline char* Int(char* p, std::int64_t in_value) {
    if (in_value >= 0 && in_value <= std::numeric_limits<std::uint32_t>::max()) return Unsigned(p, static_cast<std::uint32_t>(in_value));
    return std::to_chars(p, p + 24, in_value).ptr;
}

char* Float(char* p, float in_value) {
    if (!std::isfinite(in_value)) {
        if (std::isnan(in_value)) return Lit(p, "\"NaN\"");
        return in_value > 0 ? Lit(p, "\"Infinity\"") : Lit(p, "\"-Infinity\"");
    }
    // Zeros and small whole numbers (weights, flat normals, indices held as floats) are common and
    // their shortest form is the integer's: written without the general algorithm. Below 1e5
    // the fixed form is never longer than the scientific one, so the text is what to_chars writes.
    if (in_value == 0) return std::signbit(in_value) ? Lit(p, "-0") : Lit(p, "0");
    if (std::fabs(in_value) < 1e5f) {
        const auto whole = static_cast<std::int32_t>(in_value);
        if (static_cast<float>(whole) == in_value) return Int(p, whole);
    }
    return std::to_chars(p, p + kFloatBytes, in_value).ptr;
}

char* Vec3(char* p, const vela::Vector3& v) {
    p = Float(Lit(p, "{\"x\":"), v.x);
    p = Float(Lit(p, ",\"y\":"), v.y);
    p = Float(Lit(p, ",\"z\":"), v.z);
    return Lit(p, "}");
}

char* Box(char* p, const vela::Bounds& b) {
    p = Vec3(Lit(p, "{\"m_Center\":"), b.center);
    p = Vec3(Lit(p, ",\"m_Extent\":"), b.extents);
    return Lit(p, "}");
}

// One element of a list: its longest text and how it is written.
template <class T>
struct Element;

template <>
struct Element<vela::Vector3> {
    static constexpr std::size_t MaxBytes = 16 + 3 * kFloatBytes;
    static char* Put(char* p, const vela::Vector3& v) { return Vec3(p, v); }
};
template <>
struct Element<vela::Vector2> {
    static constexpr std::size_t MaxBytes = 12 + 2 * kFloatBytes;
    static char* Put(char* p, const vela::Vector2& v) {
        p = Float(Lit(p, "{\"x\":"), v.x);
        p = Float(Lit(p, ",\"y\":"), v.y);
        return Lit(p, "}");
    }
};
template <>
struct Element<vela::Vector4> {
    static constexpr std::size_t MaxBytes = 24 + 4 * kFloatBytes;
    static char* Put(char* p, const vela::Vector4& v) {
        p = Float(Lit(p, "{\"x\":"), v.x);
        p = Float(Lit(p, ",\"y\":"), v.y);
        p = Float(Lit(p, ",\"z\":"), v.z);
        p = Float(Lit(p, ",\"w\":"), v.w);
        return Lit(p, "}");
    }
};
template <>
struct Element<vela::Color> {
    static constexpr std::size_t MaxBytes = 24 + 4 * kFloatBytes;
    static char* Put(char* p, const vela::Color& c) {
        p = Float(Lit(p, "{\"r\":"), c.r);
        p = Float(Lit(p, ",\"g\":"), c.g);
        p = Float(Lit(p, ",\"b\":"), c.b);
        p = Float(Lit(p, ",\"a\":"), c.a);
        return Lit(p, "}");
    }
};
template <>
struct Element<std::int32_t> {
    static constexpr std::size_t MaxBytes = kIntBytes;
    static char* Put(char* p, std::int32_t i) { return Int(p, i); }
};
template <>
struct Element<vela::Matrix4x4> {
    static constexpr std::size_t MaxBytes = 2 + 16 * (7 + kFloatBytes);
    static char* Put(char* p, const vela::Matrix4x4& m) {
        p = Lit(p, "{");
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) {
                if (r || c) p = Lit(p, ",");
                const char key[] = {'"', 'e', static_cast<char>('0' + r), static_cast<char>('0' + c), '"', ':', 0};
                p = Float(Lit(p, key), m.m[r][c]);
            }
        return Lit(p, "}");
    }
};
template <>
struct Element<vela::BoneWeight> {
    static constexpr std::size_t MaxBytes = 128 + 4 * kFloatBytes + 4 * kIntBytes;
    static char* Put(char* p, const vela::BoneWeight& w) {
        p = Float(Lit(p, "{\"m_Weight0\":"), w.weight0);
        p = Float(Lit(p, ",\"m_Weight1\":"), w.weight1);
        p = Float(Lit(p, ",\"m_Weight2\":"), w.weight2);
        p = Float(Lit(p, ",\"m_Weight3\":"), w.weight3);
        p = Int(Lit(p, ",\"m_BoneIndex0\":"), w.boneIndex0);
        p = Int(Lit(p, ",\"m_BoneIndex1\":"), w.boneIndex1);
        p = Int(Lit(p, ",\"m_BoneIndex2\":"), w.boneIndex2);
        p = Int(Lit(p, ",\"m_BoneIndex3\":"), w.boneIndex3);
        return Lit(p, "}");
    }
};
template <>
struct Element<MeshRecordData::SubMesh> {
    static constexpr std::size_t MaxBytes = 192 + 2 * (32 + 6 * kFloatBytes) + 4 * kIntBytes;
    static char* Put(char* p, const MeshRecordData::SubMesh& s) {
        p = Box(Lit(p, "{\"bounds\":"), s.bounds);
        p = Int(Lit(p, ",\"topology\":0,\"indexStart\":"), s.indexStart);
        p = Int(Lit(p, ",\"indexCount\":"), s.indexCount);
        p = Int(Lit(p, ",\"baseVertex\":0,\"firstVertex\":"), s.firstVertex);
        p = Int(Lit(p, ",\"vertexCount\":"), s.vertexCount);
        return Lit(p, "}");
    }
};

// A piece of the record's text: at most maxBytes, written by fill from the buffer's start.
struct Piece {
    std::size_t maxBytes = 0;
    std::function<char*(char*)> fill;
};

// Elements per piece: about a megabyte of text for the widest elements.
constexpr std::size_t kPieceElements = 8192;

class Pieces {
public:
    void Text(std::string in_text) {
        auto text = std::make_shared<std::string>(std::move(in_text));
        m_pieces.push_back({text->size(), [text](char* p) {
                                std::memcpy(p, text->data(), text->size());
                                return p + text->size();
                            }});
    }
    template <class T>
    void List(std::string_view in_key, const std::vector<T>& in_items) {
        std::string head = ",\n";
        vela::JsonWriter::AppendQuoted(head, in_key);
        head += ":[";
        Text(std::move(head));
        for (std::size_t a = 0; a < in_items.size(); a += kPieceElements) {
            const std::size_t b = std::min(in_items.size(), a + kPieceElements);
            m_pieces.push_back({(b - a) * (Element<T>::MaxBytes + 1), [&in_items, a, b](char* p) {
                                    for (std::size_t i = a; i < b; ++i) {
                                        if (i) *p++ = ',';
                                        p = Element<T>::Put(p, in_items[i]);
                                    }
                                    return p;
                                }});
        }
        Text("]");
    }
    std::vector<Piece>& All() { return m_pieces; }

private:
    std::vector<Piece> m_pieces;
};

void Describe(Pieces& out, const MeshRecordData& m) {
    std::string head = "{\"name\":";
    vela::JsonWriter::AppendQuoted(head, m.name);
    out.Text(std::move(head));
    out.List("vertices", m.vertices);
    out.List("normals", m.normals);
    out.List("tangents", m.tangents);
    out.List("uv", m.uv);
    out.List("uv2", m.uv2);
    out.List("colors", m.colors);
    out.List("triangles", m.triangles);
    out.List("bindposes", m.bindposes);
    std::string bounds(64 + 6 * kFloatBytes, '\0');
    bounds.resize(static_cast<std::size_t>(Box(Lit(bounds.data(), ",\n\"bounds\":"), m.bounds) - bounds.data()));
    out.Text(std::move(bounds));
    out.List("boneWeights", m.boneWeights);
    out.List("subMeshes", m.subMeshes);
    out.Text("\n}\n");
}

// Formats the pieces on in_threads threads while the calling thread writes them in order: one
// writer, because writes to one file take its lock in turn (threads writing at once only spin).
// At most a window of pieces is formatted ahead of the writer, which bounds the memory.
bool Run(std::vector<Piece>& io_pieces, unsigned in_threads, const std::function<bool(std::string_view)>& in_write) {
    const std::size_t n = io_pieces.size();
    // Up to 20 formatters keep one writer busy; the window (pieces formatted and not yet
    // written, each up to a few megabytes) follows from it, whatever the number of CPUs. A small
    // mesh is not worth a thread: one more formatter per megabyte of text at most.
    std::size_t bytes = 0;
    for (const Piece& p : io_pieces) bytes += p.maxBytes;
    const unsigned threads = static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>({in_threads, 20, n, 1 + bytes / (1 << 20)})));
    const std::size_t window = threads + 4;
    // Text buffers go back and forth between the formatters and the writer and are reused:
    // fresh megabyte buffers would cost a page fault per page, every time.
    struct Buffer {
        std::unique_ptr<char[]> data;
        std::size_t capacity = 0;
        std::size_t length = 0;
    };
    std::vector<Buffer> done(n);
    std::vector<Buffer> spare;
    std::mutex spareLock;
    std::vector<std::atomic<bool>> ready(n);
    for (std::atomic<bool>& r : ready) r.store(false);
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> writtenCount{0};
    std::atomic<bool> failed{false};
    auto format = [&](std::size_t i) {
        try {
            if (!failed.load()) {
                Buffer b;
                {
                    const std::lock_guard<std::mutex> lock(spareLock);
                    if (!spare.empty()) {
                        b = std::move(spare.back());
                        spare.pop_back();
                    }
                }
                if (b.capacity < io_pieces[i].maxBytes) {
                    b.capacity = std::max(io_pieces[i].maxBytes, std::size_t{256} << 10);
                    b.data.reset(new char[b.capacity]);
                }
                b.length = static_cast<std::size_t>(io_pieces[i].fill(b.data.get()) - b.data.get());
                done[i] = std::move(b);
            }
        } catch (...) {
            // An exception may not leave a thread: the piece fails the write.
            failed.store(true);
        }
        ready[i].store(true);
        ready[i].notify_all();
    };
    auto release = [&](std::size_t i) {
        if (!done[i].data) return;
        try {
            const std::lock_guard<std::mutex> lock(spareLock);
            spare.push_back(std::move(done[i]));
        } catch (...) {
            // Not kept for reuse, then.
        }
        done[i] = Buffer{};
    };
    auto work = [&] {
        for (;;) {
            const std::size_t i = next.fetch_add(1);
            if (i >= n) return;
            // Not too far ahead of the writer.
            for (std::size_t w = writtenCount.load(); i >= w + window && !failed.load(); w = writtenCount.load()) writtenCount.wait(w);
            format(i);
        }
    };
    std::vector<std::thread> pool;
    try {
        for (unsigned t = 0; t + 1 < threads; ++t) pool.emplace_back(work);
    } catch (...) {
        // Fewer threads than asked for still finish the work.
    }
    if (pool.empty()) {
        // Alone: format and write each piece in turn.
        for (std::size_t i = 0; i < n && !failed.load(); ++i) {
            format(i);
            if (!failed.load() && !in_write(std::string_view(done[i].data.get(), done[i].length))) failed.store(true);
            release(i);
        }
        return !failed.load();
    }
    for (std::size_t i = 0; i < n; ++i) {
        ready[i].wait(false);
        if (!failed.load()) {
            bool ok = false;
            try {
                ok = in_write(std::string_view(done[i].data.get(), done[i].length));
            } catch (...) {
                ok = false;
            }
            if (!ok) failed.store(true);
        }
        release(i);
        writtenCount.store(i + 1);
        writtenCount.notify_all();
    }
    for (std::thread& t : pool) t.join();
    return !failed.load();
}

}  // namespace

bool WriteMeshRecord(const MeshRecordData& in_mesh, bool in_compress, const std::function<bool(std::string_view)>& in_write) {
    Pieces pieces;
    Describe(pieces, in_mesh);
    if (!in_compress) return Run(pieces.All(), AvailableCpus(), in_write);
    std::string inner;
    if (!Run(pieces.All(), AvailableCpus(), [&](std::string_view in_text) {
            inner.append(in_text);
            return true;
        }))
        return false;
    std::string compressed = kilnworks::recipe::datatypes::Compressor::CompressString(inner);
    inner = std::string();
    std::string outer = "{\n  \"compressedData\": ";
    vela::JsonWriter::AppendQuoted(outer, compressed);
    outer += "\n}\n";
    return in_write(outer);
}

}  // namespace glimpse::importer
