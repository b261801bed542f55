#pragma once
// Reading glTF accessors as glTF defines them: strided buffer views, every component type,
// normalised integers mapped to [0, 1] or [-1, 1], sparse substitution, accessors without a
// buffer view (zeros), and EXT_meshopt_compression views decoded on first use. Every range is
// checked before it is read; a fault throws ImportError naming the element.
#include <cstddef>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/io/GltfReader.h"

namespace vela {
class WorkerPool;
}

namespace glimpse::importer {

// An import that cannot go on; the message names the element ("meshes[2].primitives[0].indices: ...").
class ImportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class GltfAccessors {
public:
    explicit GltfAccessors(const vela::gltf::Document& in_document) : m_doc(in_document) {}
    // Large accessors are read with helpers from in_pool (none: threads of their own).
    void SetPool(vela::WorkerPool* in_pool) { m_pool = in_pool; }

    // The accessor's elements as floats, count * components values. in_where names the use
    // (e.g. "meshes[0].primitives[1].attributes.POSITION") for the error text.
    // in_components: the components the use needs (0: any); in_components is checked.
    std::vector<float> ReadFloats(int in_accessor, const std::string& in_where, int in_components = 0);
    // Integer data (indices, joints) as unsigned values; float data is refused.
    std::vector<std::uint32_t> ReadUints(int in_accessor, const std::string& in_where, int in_components = 0);

    const vela::gltf::Accessor& Get(int in_accessor, const std::string& in_where) const;
    // The bytes of a buffer view (decoded when it is meshopt-compressed).
    std::span<const std::uint8_t> ViewBytes(int in_view, const std::string& in_where);
    // The element stride of a view for elements of in_elementSize bytes.
    std::size_t ViewStride(int in_view, std::size_t in_elementSize) const;

private:
    template <class Out, class Convert>
    std::vector<Out> Read(int in_accessor, const std::string& in_where, int in_components, Convert in_convert);

    const vela::gltf::Document& m_doc;
    std::map<int, std::vector<std::uint8_t>> m_decoded;  // meshopt views by index
    vela::WorkerPool* m_pool = nullptr;
};

}  // namespace glimpse::importer
