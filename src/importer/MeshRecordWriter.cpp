#include "importer/MeshRecordWriter.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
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

char* Float(char* p, float in_value) {
    if (!std::isfinite(in_value)) {
        if (std::isnan(in_value)) return Lit(p, "\"NaN\"");
        return in_value > 0 ? Lit(p, "\"Infinity\"") : Lit(p, "\"-Infinity\"");
    }
    return std::to_chars(p, p + kFloatBytes, in_value).ptr;
}

char* Int(char* p, std::int64_t in_value) { return std::to_chars(p, p + 24, in_value).ptr; }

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

// Formats the pieces on in_threads threads. A piece's offset is known once every piece before it
// has been formatted (not written), so the threads wait only for each other's formatting when
// writing at offsets; writing in order, each waits for the piece before it to be written.
bool Run(std::vector<Piece>& io_pieces, unsigned in_threads, const std::function<bool(std::string_view)>& in_write,
         const PositionalWrite* in_writeAt) {
    const std::size_t n = io_pieces.size();
    // ends[i]: the end offset of piece i once known (-1 before); written[i]: piece i handed on.
    std::vector<std::atomic<std::int64_t>> ends(n);
    std::vector<std::atomic<bool>> written(n);
    for (std::size_t i = 0; i < n; ++i) {
        ends[i].store(-1);
        written[i].store(false);
    }
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
        std::string buffer;
        for (;;) {
            const std::size_t i = next.fetch_add(1);
            if (i >= n) return;
            std::size_t size = 0;
            try {
                if (!failed.load()) {
                    buffer.resize(io_pieces[i].maxBytes);
                    size = static_cast<std::size_t>(io_pieces[i].fill(buffer.data()) - buffer.data());
                }
            } catch (...) {
                // An exception may not leave a thread: the piece fails the write.
                failed.store(true);
            }
            std::int64_t start = 0;
            if (i > 0) {
                ends[i - 1].wait(-1);
                start = ends[i - 1].load();
            }
            ends[i].store(start + static_cast<std::int64_t>(size));
            ends[i].notify_all();
            if (failed.load()) {
                // Later pieces must not wait for this one.
                written[i].store(true);
                written[i].notify_all();
                continue;
            }
            const std::string_view text(buffer.data(), size);
            bool ok = false;
            if (!in_writeAt && i > 0) written[i - 1].wait(false);
            try {
                if (in_writeAt) ok = (*in_writeAt)(static_cast<std::uint64_t>(start), text);
                else ok = !failed.load() && in_write(text);
            } catch (...) {
                ok = false;
            }
            if (!ok) failed.store(true);
            written[i].store(true);
            written[i].notify_all();
        }
    };
    const unsigned threads = std::max(1u, std::min<unsigned>(in_threads, static_cast<unsigned>(std::min<std::size_t>(n, 1024))));
    std::vector<std::thread> pool;
    try {
        for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    } catch (...) {
        // Fewer threads than asked for still finish the work.
    }
    work();
    for (std::thread& t : pool) t.join();
    return !failed.load();
}

}  // namespace

bool WriteMeshRecord(const MeshRecordData& in_mesh, bool in_compress, const std::function<bool(std::string_view)>& in_write,
                     const PositionalWrite* in_writeAt) {
    Pieces pieces;
    Describe(pieces, in_mesh);
    if (!in_compress) return Run(pieces.All(), AvailableCpus(), in_write, in_writeAt);
    std::string inner;
    if (!Run(pieces.All(), AvailableCpus(), [&](std::string_view in_text) {
            inner.append(in_text);
            return true;
        }, nullptr))
        return false;
    std::string compressed = kilnworks::recipe::datatypes::Compressor::CompressString(inner);
    inner = std::string();
    std::string outer = "{\n  \"compressedData\": ";
    vela::JsonWriter::AppendQuoted(outer, compressed);
    outer += "\n}\n";
    return in_write(outer);
}

}  // namespace glimpse::importer
