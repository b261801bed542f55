/*
 * Turns an accessor index from a parsed glTF document into a flat vector of floats or unsigned
 * integers. ReadFloats and ReadUints each hand a converter to the shared Read, which validates the
 * accessor, resolves its bytes through ViewBytes and ViewStride, fills the output in parallel
 * ranges, and lays sparse values over the result last. Simple component layouts go through a block
 * copy or a typed loop; normalised and padded matrix data goes component by component through
 * Component and ComponentOffset. The decoded-view cache is filled by ViewBytes without a lock, so
 * Read resolves its views outside the parallel loops.
 */
#include "importer/GltfAccessors.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "importer/Parallel.h"

namespace glimpse::importer {

namespace gltf = vela::gltf;

namespace {

std::string AccessorName(int in_index) { return "accessors[" + std::to_string(in_index) + "]"; }
std::string ViewName(int in_index) { return "bufferViews[" + std::to_string(in_index) + "]"; }

// Copies the bytes instead of casting the pointer, because offsets and strides come from the file
// and need not be aligned for T. The value is taken in the host's byte order, and the caller must
// have checked that sizeof(T) bytes are there.
template <class T>
T Load(const std::uint8_t* in_p) {
    T v;
    std::memcpy(&v, in_p, sizeof(T));
    return v;
}

// One component as a double, normalised as glTF says when asked.
double Component(const std::uint8_t* in_p, int in_type, bool in_normalized) {
    // A double holds each 8-, 16- and 32-bit integer exactly, so the later cast back to an
    // unsigned integer loses nothing; a float would start rounding above 2^24.
    switch (in_type) {
    case gltf::Byte: {
        const double c = Load<std::int8_t>(in_p);
        // The signed range has one more negative value than positive ones: -128 / 127 is about
        // -1.008, so it is clamped to -1, as is -127. The Short case does the same with -32768.
        return in_normalized ? std::max(c / 127.0, -1.0) : c;
    }
    case gltf::UnsignedByte: {
        const double c = Load<std::uint8_t>(in_p);
        return in_normalized ? c / 255.0 : c;
    }
    case gltf::Short: {
        const double c = Load<std::int16_t>(in_p);
        return in_normalized ? std::max(c / 32767.0, -1.0) : c;
    }
    case gltf::UnsignedShort: {
        const double c = Load<std::uint16_t>(in_p);
        return in_normalized ? c / 65535.0 : c;
    }
    case gltf::UnsignedInt: {
        const double c = Load<std::uint32_t>(in_p);
        return in_normalized ? c / 4294967295.0 : c;
    }
    case gltf::Float: return Load<float>(in_p);
    default: return 0;
    }
}

// Matrices of 1- and 2-byte components pad each column to 4 bytes.
std::size_t ElementSize(const gltf::Accessor& in_acc, std::size_t in_componentSize) {
    if (in_acc.matrix && in_componentSize < 4) {
        // Matrices are square, so rows is also the number of columns. A 3x3 matrix of bytes has
        // columns of (3 + 3) / 4 * 4 = 4 bytes and takes 12 bytes, not 9; with 2-byte components a
        // column is 8 bytes and the element 24.
        const std::size_t rows = in_acc.components == 4 ? 2 : in_acc.components == 9 ? 3 : 4;
        const std::size_t column = (rows * in_componentSize + 3) / 4 * 4;
        return column * rows;
    }
    return in_componentSize * static_cast<std::size_t>(in_acc.components);
}

// Byte offset of component in_k within one element, counted column by column. It must use the same
// padding as ElementSize, or reads would leave the range that was checked with that size. In a 3x3
// matrix of bytes, component 4 is column 1, row 1, at 1 * 4 + 1 = 5.
std::size_t ComponentOffset(const gltf::Accessor& in_acc, std::size_t in_componentSize, int in_k) {
    if (in_acc.matrix && in_componentSize < 4) {
        const std::size_t rows = in_acc.components == 4 ? 2 : in_acc.components == 9 ? 3 : 4;
        const std::size_t column = (rows * in_componentSize + 3) / 4 * 4;
        return (static_cast<std::size_t>(in_k) / rows) * column + (static_cast<std::size_t>(in_k) % rows) * in_componentSize;
    }
    return static_cast<std::size_t>(in_k) * in_componentSize;
}

// Plain (not normalised, not matrix) components of type C, each converted straight to Out: the
// same values as through Component, without its per-component dispatch.
template <class C, class Out>
void ReadTyped(const std::uint8_t* in_first, std::size_t in_stride, std::size_t in_components, std::size_t in_begin,
               std::size_t in_end, Out* out_values) {
    // in_begin and in_end are element indices, while both pointers stand at element 0. Calls for
    // separate ranges therefore write separate parts of the output and need no lock.
    for (std::size_t i = in_begin; i < in_end; ++i) {
        const std::uint8_t* e = in_first + i * in_stride;
        Out* o = out_values + i * in_components;
        for (std::size_t k = 0; k < in_components; ++k) o[k] = static_cast<Out>(Load<C>(e + k * sizeof(C)));
    }
}

// Picks the typed loop for a component type. A false result means nothing was written and the
// caller has to convert the range itself.
template <class Out>
bool ReadPlain(int in_type, const std::uint8_t* in_first, std::size_t in_stride, std::size_t in_components, std::size_t in_begin,
               std::size_t in_end, Out* out_values) {
    switch (in_type) {
    case gltf::UnsignedByte: ReadTyped<std::uint8_t>(in_first, in_stride, in_components, in_begin, in_end, out_values); return true;
    case gltf::UnsignedShort: ReadTyped<std::uint16_t>(in_first, in_stride, in_components, in_begin, in_end, out_values); return true;
    case gltf::UnsignedInt: ReadTyped<std::uint32_t>(in_first, in_stride, in_components, in_begin, in_end, out_values); return true;
    default: break;
    }
    // Signed types are taken for float output only: cast straight to an unsigned integer, -1 would
    // wrap to a huge value.
    if constexpr (std::is_same_v<Out, float>) {
        switch (in_type) {
        case gltf::Byte: ReadTyped<std::int8_t>(in_first, in_stride, in_components, in_begin, in_end, out_values); return true;
        case gltf::Short: ReadTyped<std::int16_t>(in_first, in_stride, in_components, in_begin, in_end, out_values); return true;
        default: break;
        }
    }
    return false;
}

}  // namespace

const gltf::Accessor& GltfAccessors::Get(int in_accessor, const std::string& in_where) const {
    // The sign is tested before the cast, since a negative index would become a huge unsigned one.
    if (in_accessor < 0 || static_cast<std::size_t>(in_accessor) >= m_doc.accessors.size())
        throw ImportError(in_where + ": accessor " + std::to_string(in_accessor) + " does not exist");
    return m_doc.accessors[static_cast<std::size_t>(in_accessor)];
}

// The span points into the document's buffer or into m_decoded, so it is valid only as long as
// that storage. Adding further decoded views does not move earlier ones, because a std::map keeps
// its nodes in place; Read relies on this when it holds two sparse views at once.
std::span<const std::uint8_t> GltfAccessors::ViewBytes(int in_view, const std::string& in_where) {
    if (in_view < 0 || static_cast<std::size_t>(in_view) >= m_doc.bufferViews.size())
        throw ImportError(in_where + ": buffer view " + std::to_string(in_view) + " does not exist");
    const gltf::BufferView& view = m_doc.bufferViews[static_cast<std::size_t>(in_view)];
    // For a compressed view the source buffer, offset and length come from the extension; of the
    // view's own fields only byteLength is used here.
    if (view.meshopt) {
        auto found = m_decoded.find(in_view);
        if (found != m_decoded.end()) return found->second;
        const gltf::MeshoptCompression& m = *view.meshopt;
        if (m.buffer < 0 || static_cast<std::size_t>(m.buffer) >= m_doc.buffers.size())
            throw ImportError(in_where + ": " + ViewName(in_view) + ".extensions.EXT_meshopt_compression.buffer does not exist");
        const std::vector<std::uint8_t>& data = m_doc.buffers[static_cast<std::size_t>(m.buffer)].data;
        // Comparing with the space left avoids a sum that could wrap. With 100 bytes, offset 90
        // and length 20, 20 > 10 fails; the first test keeps the subtraction from going below
        // zero.
        if (m.byteOffset > data.size() || m.byteLength > data.size() - m.byteOffset)
            throw ImportError(in_where + ": " + ViewName(in_view) + ".extensions.EXT_meshopt_compression lies past the end of its buffer");
        std::vector<std::uint8_t> decoded;
        std::string why;
        if (!vela::gltf::DecodeMeshopt(std::span(data).subspan(m.byteOffset, m.byteLength), m, decoded, &why))
            throw ImportError(in_where + ": " + ViewName(in_view) + ".extensions.EXT_meshopt_compression: " + why);
        // A shorter decoded result is filled with zeros up to the view's declared length; a longer
        // one is kept whole. A failed decode has thrown by now, so it leaves nothing in the cache.
        if (decoded.size() < view.byteLength) decoded.resize(view.byteLength, 0);
        return m_decoded.emplace(in_view, std::move(decoded)).first->second;
    }
    if (view.buffer < 0 || static_cast<std::size_t>(view.buffer) >= m_doc.buffers.size())
        throw ImportError(in_where + ": " + ViewName(in_view) + ".buffer does not exist");
    const std::vector<std::uint8_t>& data = m_doc.buffers[static_cast<std::size_t>(view.buffer)].data;
    if (view.byteOffset > data.size() || view.byteLength > data.size() - view.byteOffset)
        throw ImportError(in_where + ": " + ViewName(in_view) + " lies past the end of buffers[" +
                          std::to_string(view.buffer) + "]");
    return std::span(data).subspan(view.byteOffset, view.byteLength);
}

std::size_t GltfAccessors::ViewStride(int in_view, std::size_t in_elementSize) const {
    // The index is not checked here, so it must already have passed ViewBytes. A byteStride of 0
    // means tightly packed elements.
    const gltf::BufferView& view = m_doc.bufferViews[static_cast<std::size_t>(in_view)];
    return view.byteStride != 0 ? view.byteStride : in_elementSize;
}

// in_convert receives a component's address, its componentType and the normalised flag, and
// returns one Out. An in_components of 0 accepts any element size. The result holds count *
// components values in element order, with matrix padding removed.
template <class Out, class Convert>
std::vector<Out> GltfAccessors::Read(int in_accessor, const std::string& in_where, int in_components, Convert in_convert) {
    const gltf::Accessor& acc = Get(in_accessor, in_where);
    const std::string who = in_where + " (" + AccessorName(in_accessor) + ")";
    const std::size_t componentSize = static_cast<std::size_t>(gltf::ComponentSize(acc.componentType));
    if (componentSize == 0) throw ImportError(who + ": unknown componentType " + std::to_string(acc.componentType));
    if (acc.components <= 0) throw ImportError(who + ": unknown type");
    if (in_components != 0 && acc.components != in_components)
        throw ImportError(who + ": has " + std::to_string(acc.components) + " components, " +
                          std::to_string(in_components) + " expected");
    const std::size_t n = static_cast<std::size_t>(acc.components);
    // The count is bounded by the data it reads, so a huge count cannot allocate before the check.
    const std::size_t elementSize = ElementSize(acc, componentSize);
    std::span<const std::uint8_t> bytes;
    std::size_t stride = elementSize;
    if (acc.bufferView >= 0) {
        bytes = ViewBytes(acc.bufferView, who);
        stride = ViewStride(acc.bufferView, elementSize);
        if (stride < elementSize) throw ImportError(who + ": the byteStride is smaller than one element");
        // An empty accessor skips the range check, where count - 1 would wrap.
        if (acc.count > 0) {
            // The division bounds count first, so the multiplication after it cannot overflow. The
            // last element needs only its own bytes, not a full stride: three 12-byte elements at
            // stride 16 need 2 * 16 + 12 = 44 bytes, not 48.
            if (acc.byteOffset > bytes.size() || (acc.count - 1) > (bytes.size() - acc.byteOffset) / stride ||
                acc.byteOffset + (acc.count - 1) * stride + elementSize > bytes.size())
                throw ImportError(who + ": lies past the end of " + ViewName(acc.bufferView));
        }
    } else {
        // All zeros (before sparse values): no larger than the file's buffers, plus a little, so
        // that a few bytes of JSON cannot ask for gigabytes.
        std::size_t bufferBytes = 0;
        for (const gltf::Buffer& b : m_doc.buffers) bufferBytes += b.data.size();
        // With empty buffers the limit is 16 MiB of elements: for three floats (12 bytes),
        // 16777216 / 12 gives at most 1398101.
        if (acc.count > ((std::size_t{16} << 20) + bufferBytes) / elementSize)
            throw ImportError(who + ": count too large for an accessor without a buffer view");
    }
    std::vector<Out> out;
    // For an accessor without a buffer view, later steps write only its sparse elements, so the
    // remaining values are whatever this call leaves in out.
    SizeFresh(m_pool, out, acc.count * n);
    // Large accessors are read on all CPUs (the ranges do not overlap).
    constexpr std::size_t kGrain = 1 << 15;
    if constexpr (std::is_same_v<Out, float>) {
        // Plain floats, the common case: copied element by element.
        if (acc.bufferView >= 0 && acc.componentType == gltf::Float) {
            ParallelFor(m_pool, acc.count, kGrain, [&](std::size_t in_begin, std::size_t in_end) {
                // With no gaps between elements the whole range is one block; otherwise each
                // element is copied alone to skip the bytes between them.
                if (stride == n * sizeof(float)) {
                    std::memcpy(out.data() + in_begin * n, bytes.data() + acc.byteOffset + in_begin * stride, (in_end - in_begin) * stride);
                    return;
                }
                for (std::size_t i = in_begin; i < in_end; ++i)
                    std::memcpy(out.data() + i * n, bytes.data() + acc.byteOffset + i * stride, n * sizeof(float));
            });
        }
    }
    // Must match the condition of the float copy above, so that data already copied is not
    // converted a second time.
    const bool copied = std::is_same_v<Out, float> && acc.componentType == gltf::Float;
    if (acc.bufferView >= 0 && !copied) {
        // Integers read as they are (the conversion Component makes is exact for them).
        const bool plain = !acc.normalized && !acc.matrix;
        ParallelFor(m_pool, acc.count, kGrain, [&](std::size_t in_begin, std::size_t in_end) {
            // The component type is the same for the whole accessor, so either all ranges take
            // this path or all fall through to the loop below.
            if (plain && ReadPlain<Out>(acc.componentType, bytes.data() + acc.byteOffset, stride, n, in_begin, in_end, out.data())) return;
            for (std::size_t i = in_begin; i < in_end; ++i) {
                const std::uint8_t* e = bytes.data() + acc.byteOffset + i * stride;
                for (std::size_t k = 0; k < n; ++k)
                    out[i * n + k] = in_convert(e + ComponentOffset(acc, componentSize, static_cast<int>(k)), acc.componentType, acc.normalized);
            }
        });
    }
    // Runs after the base values are in place, because it overwrites some of them.
    if (acc.sparse.present && acc.sparse.count > 0) {
        const gltf::AccessorSparse& s = acc.sparse;
        if (s.count > acc.count) throw ImportError(who + ".sparse: count is larger than the accessor's");
        const std::size_t indexSize = static_cast<std::size_t>(gltf::ComponentSize(s.indicesComponentType));
        // Leaves the unsigned types, so an index cannot be negative and the size alone selects how
        // it is loaded below.
        if (indexSize == 0 || s.indicesComponentType == gltf::Float || s.indicesComponentType == gltf::Byte ||
            s.indicesComponentType == gltf::Short)
            throw ImportError(who + ".sparse.indices: bad componentType");
        const std::span<const std::uint8_t> indexBytes = ViewBytes(s.indicesBufferView, who + ".sparse.indices");
        const std::span<const std::uint8_t> valueBytes = ViewBytes(s.valuesBufferView, who + ".sparse.values");
        if (s.indicesByteOffset > indexBytes.size() || s.count > (indexBytes.size() - s.indicesByteOffset) / indexSize)
            throw ImportError(who + ".sparse.indices: lies past the end of " + ViewName(s.indicesBufferView));
        // Sparse indices and values are read as tightly packed, without the view's byteStride.
        // Each value takes a full elementSize, matrix padding included.
        if (s.valuesByteOffset > valueBytes.size() || s.count > (valueBytes.size() - s.valuesByteOffset) / elementSize)
            throw ImportError(who + ".sparse.values: lies past the end of " + ViewName(s.valuesBufferView));
        for (std::size_t j = 0; j < s.count; ++j) {
            const std::uint8_t* ip = indexBytes.data() + s.indicesByteOffset + j * indexSize;
            const std::uint64_t index = indexSize == 1 ? Load<std::uint8_t>(ip)
                                        : indexSize == 2 ? Load<std::uint16_t>(ip)
                                                         : Load<std::uint32_t>(ip);
            // This check keeps the write below inside out. Index order is not enforced; if an
            // index repeats, the later value wins.
            if (index >= acc.count) throw ImportError(who + ".sparse.indices: index " + std::to_string(index) + " past the count");
            const std::uint8_t* e = valueBytes.data() + s.valuesByteOffset + j * elementSize;
            for (std::size_t k = 0; k < n; ++k)
                out[index * n + k] = in_convert(e + ComponentOffset(acc, componentSize, static_cast<int>(k)), acc.componentType, acc.normalized);
        }
    }
    return out;
}

std::vector<float> GltfAccessors::ReadFloats(int in_accessor, const std::string& in_where, int in_components) {
    // Unsigned 32-bit values above 2^24 are rounded to the nearest float, so 16777217 becomes
    // 16777216.
    return Read<float>(in_accessor, in_where, in_components, [](const std::uint8_t* p, int t, bool norm) {
        return static_cast<float>(Component(p, t, norm));
    });
}

std::vector<std::uint32_t> GltfAccessors::ReadUints(int in_accessor, const std::string& in_where, int in_components) {
    const gltf::Accessor& acc = Get(in_accessor, in_where);
    // Checked before Read, because the converter's cast from double to an unsigned integer is
    // undefined for negative values and would drop fractions.
    if (acc.componentType != gltf::UnsignedByte && acc.componentType != gltf::UnsignedShort &&
        acc.componentType != gltf::UnsignedInt)
        throw ImportError(in_where + " (" + AccessorName(in_accessor) + "): an unsigned integer componentType is required");
    // The normalised flag is ignored on purpose: a normalised byte of 255 is returned as 255, not
    // 1.
    return Read<std::uint32_t>(in_accessor, in_where, in_components, [](const std::uint8_t* p, int t, bool) {
        return static_cast<std::uint32_t>(Component(p, t, false));
    });
}

}  // namespace glimpse::importer
