#pragma once
// gzip (RFC 1952) members: compression with the optimal-ratio compressor, inflation with a
// fast streaming inflater. Inflation reads one member and stops where the mesh format needs it
// to: when the output is full or the member ends; data after the member is not looked at.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

namespace vela {

// Corrupt, truncated or missing gzip data; the message says which.
class GzipError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Highest (slowest, smallest) compression level.
constexpr int GzipOptimalLevel = 12;

// One gzip member holding in_data.
std::vector<std::uint8_t> GzipCompress(std::span<const std::uint8_t> in_data, int in_level = GzipOptimalLevel);

// Inflates the member at the start of in_gzip into out_data until out_data is full or the
// member ends; returns the number of bytes written (the rest of out_data is untouched).
// Throws GzipError for a bad header, corrupt deflate data, a wrong checksum, or data that
// ends inside the member before out_data is full.
std::size_t GzipInflate(std::span<const std::uint8_t> in_gzip, std::span<std::uint8_t> out_data);

// Streaming form: compressed bytes are pulled from a source in pieces and inflated into the
// caller's buffers in pieces, so neither side is held whole.
class GzipInflater {
public:
    // Returns the next piece of compressed input, or an empty span when there is no more.
    // A piece must stay valid until the next call of the source.
    using Source = std::function<std::span<const std::uint8_t>()>;

    explicit GzipInflater(Source in_source);
    ~GzipInflater();
    GzipInflater(const GzipInflater&) = delete;
    GzipInflater& operator=(const GzipInflater&) = delete;

    // Writes up to out_data.size() bytes and returns how many; 0 (for a non-empty buffer)
    // only once the member has ended. Throws GzipError like GzipInflate, including for input
    // that ends inside the member.
    std::size_t Read(std::span<std::uint8_t> out_data);
    bool Finished() const { return m_finished; }
    std::uint64_t TotalOut() const { return m_totalOut; }

private:
    struct State;
    std::unique_ptr<State> m_state;
    Source m_source;
    bool m_finished = false;
    bool m_sourceEnded = false;
    std::uint64_t m_totalOut = 0;
};

}  // namespace vela
