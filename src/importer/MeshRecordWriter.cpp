#include "importer/MeshRecordWriter.h"

#include <algorithm>
#include <charconv>
#include <thread>
#include <cmath>

#include "platform/io/JsonWriter.h"
#include "recipe/Compressor.h"

namespace glimpse::importer {

namespace {

constexpr std::size_t kFlushBytes = std::size_t{1} << 20;

class Out {
public:
    explicit Out(const std::function<bool(std::string_view)>* in_write) : m_write(in_write) {}

    void Raw(std::string_view in_text) {
        m_text.append(in_text);
        if (m_write && m_text.size() >= kFlushBytes) Flush();
    }
    void Float(float in_value) {
        if (!std::isfinite(in_value)) {
            m_text.append(std::isnan(in_value) ? "\"NaN\"" : in_value > 0 ? "\"Infinity\"" : "\"-Infinity\"");
            return;
        }
        char buffer[32];
        const auto r = std::to_chars(buffer, buffer + sizeof(buffer), in_value);
        m_text.append(buffer, static_cast<std::size_t>(r.ptr - buffer));
    }
    void Int(std::int64_t in_value) {
        char buffer[24];
        const auto r = std::to_chars(buffer, buffer + sizeof(buffer), in_value);
        m_text.append(buffer, static_cast<std::size_t>(r.ptr - buffer));
    }
    // A finished piece: handed on as it is, after what is pending.
    void Piece(std::string_view in_text) {
        if (!m_write) {
            m_text.append(in_text);
            return;
        }
        if (!Flush() || in_text.empty()) return;
        m_ok = (*m_write)(in_text);
    }
    void Key(std::string_view in_key) {
        JsonWriterQuote(in_key);
        m_text.push_back(':');
    }
    void JsonWriterQuote(std::string_view in_text) { vela::JsonWriter::AppendQuoted(m_text, in_text); }
    bool Flush() {
        if (!m_ok) return false;
        if (m_write && !m_text.empty()) {
            m_ok = (*m_write)(m_text);
            m_text.clear();
        }
        return m_ok;
    }
    bool Ok() const { return m_ok; }
    void Fail() { m_ok = false; }
    std::string& Text() { return m_text; }

private:
    const std::function<bool(std::string_view)>* m_write;
    std::string m_text;
    bool m_ok = true;
};

void Vec3(Out& o, const vela::Vector3& v) {
    o.Raw("{\"x\":");
    o.Float(v.x);
    o.Raw(",\"y\":");
    o.Float(v.y);
    o.Raw(",\"z\":");
    o.Float(v.z);
    o.Raw("}");
}

void Box(Out& o, const vela::Bounds& b) {
    o.Raw("{\"m_Center\":");
    Vec3(o, b.center);
    o.Raw(",\"m_Extent\":");
    Vec3(o, b.extents);
    o.Raw("}");
}

// Elements formatted per chunk; the chunks of a list are formatted on several threads at once
// and written in order (number formatting is most of an import's time).
constexpr std::size_t kChunkElements = 8192;

unsigned Workers() {
    static const unsigned s_workers = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    return s_workers;
}

template <class T, class F>
void List(Out& o, std::string_view in_key, const std::vector<T>& in_items, F in_each) {
    o.Raw(",\n");
    o.Key(in_key);
    o.Raw("[");
    auto format = [&](Out& out, std::size_t in_begin, std::size_t in_end) {
        for (std::size_t i = in_begin; i < in_end; ++i) {
            if (i) out.Raw(",");
            if (i % 8 == 0) out.Raw("\n");
            in_each(out, in_items[i]);
        }
    };
    const std::size_t n = in_items.size();
    const unsigned workers = Workers();
    if (n <= kChunkElements || workers == 1) {
        format(o, 0, n);
    } else {
        // Two sets of pieces: the next batch is formatted while the last one is written.
        std::vector<Out> pieces[2] = {std::vector<Out>(workers, Out(nullptr)), std::vector<Out>(workers, Out(nullptr))};
        std::vector<std::thread> threads[2];
        unsigned used[2] = {0, 0};
        auto launch = [&](int in_set, std::size_t in_start) {
            used[in_set] = 0;
            for (unsigned w = 0; w < workers; ++w) {
                const std::size_t a = in_start + w * kChunkElements;
                if (a >= n) break;
                const std::size_t b = std::min(n, a + kChunkElements);
                Out& piece = pieces[in_set][w];
                piece.Text().clear();
                threads[in_set].emplace_back([&format, &piece, a, b] {
                    // An exception may not leave a thread: a piece that fails fails the write.
                    try {
                        format(piece, a, b);
                    } catch (...) {
                        piece.Fail();
                    }
                });
                ++used[in_set];
            }
        };
        const std::size_t batch = kChunkElements * workers;
        int set = 0;
        launch(set, 0);
        for (std::size_t start = 0; start < n; start += batch, set ^= 1) {
            for (std::thread& t : threads[set]) t.join();
            threads[set].clear();
            if (start + batch < n) launch(set ^ 1, start + batch);
            for (unsigned w = 0; w < used[set] && o.Ok(); ++w) {
                if (!pieces[set][w].Ok()) o.Fail();
                else o.Piece(pieces[set][w].Text());
            }
        }
        for (std::thread& t : threads[set]) t.join();
        for (std::thread& t : threads[set ^ 1]) t.join();
    }
    o.Raw("]");
}

void Record(Out& o, const MeshRecordData& m) {
    o.Raw("{");
    o.Key("name");
    o.JsonWriterQuote(m.name);
    List(o, "vertices", m.vertices, [](Out& o, const vela::Vector3& v) { Vec3(o, v); });
    List(o, "normals", m.normals, [](Out& o, const vela::Vector3& v) { Vec3(o, v); });
    List(o, "tangents", m.tangents, [](Out& o, const vela::Vector4& v) {
        o.Raw("{\"x\":");
        o.Float(v.x);
        o.Raw(",\"y\":");
        o.Float(v.y);
        o.Raw(",\"z\":");
        o.Float(v.z);
        o.Raw(",\"w\":");
        o.Float(v.w);
        o.Raw("}");
    });
    auto vec2 = [](Out& o, const vela::Vector2& v) {
        o.Raw("{\"x\":");
        o.Float(v.x);
        o.Raw(",\"y\":");
        o.Float(v.y);
        o.Raw("}");
    };
    List(o, "uv", m.uv, vec2);
    List(o, "uv2", m.uv2, vec2);
    List(o, "colors", m.colors, [](Out& o, const vela::Color& c) {
        o.Raw("{\"r\":");
        o.Float(c.r);
        o.Raw(",\"g\":");
        o.Float(c.g);
        o.Raw(",\"b\":");
        o.Float(c.b);
        o.Raw(",\"a\":");
        o.Float(c.a);
        o.Raw("}");
    });
    List(o, "triangles", m.triangles, [](Out& o, std::int32_t i) { o.Int(i); });
    List(o, "bindposes", m.bindposes, [](Out& o, const vela::Matrix4x4& mat) {
        o.Raw("{");
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) {
                if (r || c) o.Raw(",");
                const char key[] = {'"', 'e', static_cast<char>('0' + r), static_cast<char>('0' + c), '"', ':', 0};
                o.Raw(key);
                o.Float(mat.m[r][c]);
            }
        o.Raw("}");
    });
    o.Raw(",\n");
    o.Key("bounds");
    Box(o, m.bounds);
    List(o, "boneWeights", m.boneWeights, [](Out& o, const vela::BoneWeight& w) {
        o.Raw("{\"m_Weight0\":");
        o.Float(w.weight0);
        o.Raw(",\"m_Weight1\":");
        o.Float(w.weight1);
        o.Raw(",\"m_Weight2\":");
        o.Float(w.weight2);
        o.Raw(",\"m_Weight3\":");
        o.Float(w.weight3);
        o.Raw(",\"m_BoneIndex0\":");
        o.Int(w.boneIndex0);
        o.Raw(",\"m_BoneIndex1\":");
        o.Int(w.boneIndex1);
        o.Raw(",\"m_BoneIndex2\":");
        o.Int(w.boneIndex2);
        o.Raw(",\"m_BoneIndex3\":");
        o.Int(w.boneIndex3);
        o.Raw("}");
    });
    List(o, "subMeshes", m.subMeshes, [](Out& o, const MeshRecordData::SubMesh& s) {
        o.Raw("{\"bounds\":");
        Box(o, s.bounds);
        o.Raw(",\"topology\":0,\"indexStart\":");
        o.Int(s.indexStart);
        o.Raw(",\"indexCount\":");
        o.Int(s.indexCount);
        o.Raw(",\"baseVertex\":0,\"firstVertex\":");
        o.Int(s.firstVertex);
        o.Raw(",\"vertexCount\":");
        o.Int(s.vertexCount);
        o.Raw("}");
    });
    o.Raw("\n}\n");
}

}  // namespace

bool WriteMeshRecord(const MeshRecordData& in_mesh, bool in_compress,
                     const std::function<bool(std::string_view)>& in_write) {
    if (!in_compress) {
        Out o(&in_write);
        Record(o, in_mesh);
        return o.Flush();
    }
    Out inner(nullptr);
    Record(inner, in_mesh);
    std::string compressed = kilnworks::recipe::datatypes::Compressor::CompressString(inner.Text());
    inner.Text().clear();
    inner.Text().shrink_to_fit();
    Out o(&in_write);
    o.Raw("{\n  \"compressedData\": ");
    o.JsonWriterQuote(compressed);
    o.Raw("\n}\n");
    return o.Flush();
}

}  // namespace glimpse::importer
