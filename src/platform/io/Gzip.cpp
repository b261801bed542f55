/*
 * Compresses a buffer into one gzip member with libdeflate and inflates such members with ISA-L,
 * from one span to another or piece by piece from a source. Both inflating loops point the next
 * and avail fields of the isal state at their input and output, call Step, and measure progress by
 * how far the avail counters fell. Step remembers whether the header is done, so a loop simply
 * calls it again with more input. Negative isal codes, truncated input and stalls leave as
 * GzipError.
 */
#include "platform/io/Gzip.h"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>

#include <fmt/format.h>

#include <limits>
#include <string>

namespace vela {

namespace {

std::string IsalErrorText(int in_code) {
    switch (in_code) {
        case ISAL_INVALID_BLOCK: return "invalid deflate block";
        case ISAL_INVALID_SYMBOL: return "invalid deflate symbol";
        case ISAL_INVALID_LOOKBACK: return "invalid deflate back-reference distance";
        case ISAL_INVALID_WRAPPER: return "invalid gzip header";
        case ISAL_UNSUPPORTED_METHOD: return "unsupported gzip compression method";
        case ISAL_INCORRECT_CHECKSUM: return "gzip checksum mismatch";
        default: return fmt::format("inflate error {}", in_code);
    }
}

// The state is large (tens of KB): always on the heap. Init resets crc_flag, so the wrapper
// is chosen after it. The gzip header is read first with a header record that persists
// across calls (letting isal_inflate read it itself goes wrong when the header arrives in
// pieces), then the deflate data with the trailer's checksum verified.
struct Inflate {
    inflate_state state;
    isal_gzip_header header;
    bool headerDone = false;
};

std::unique_ptr<Inflate> NewInflate() {
    auto in = std::make_unique<Inflate>();
    isal_inflate_init(&in->state);
    isal_gzip_header_init(&in->header);
    in->state.crc_flag = ISAL_GZIP_NO_HDR_VER;
    return in;
}

// One step: the header while it is incomplete, inflation after it. Returns isal's code.
int Step(Inflate& inout_inflate) {
    if (!inout_inflate.headerDone) {
        // Callers treat only negative codes as failures. A header cut short therefore comes back
        // as success with no output, and other positive codes become ISAL_INVALID_WRAPPER so that
        // they are not taken for progress.
        const int rc = isal_read_gzip_header(&inout_inflate.state, &inout_inflate.header);
        if (rc == ISAL_DECOMP_OK) inout_inflate.headerDone = true;
        else if (rc == ISAL_END_INPUT) return ISAL_DECOMP_OK;  // more input needed
        else return rc < 0 ? rc : ISAL_INVALID_WRAPPER;
    }
    return isal_inflate(&inout_inflate.state);
}

// isal's avail fields are 32-bit.
constexpr std::size_t kMaxPiece = std::numeric_limits<std::uint32_t>::max();

}  // namespace

std::vector<std::uint8_t> GzipCompress(std::span<const std::uint8_t> in_data, int in_level) {
    struct CompressorDeleter {
        void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
    };
    // Null means a level libdeflate does not accept or a failed allocation.
    std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(libdeflate_alloc_compressor(in_level));
    if (!compressor) throw GzipError(fmt::format("gzip: cannot create a compressor at level {}", in_level));
    // Sized for the worst case, so the output always fits; the surplus is cut off by the resize
    // below.
    std::vector<std::uint8_t> out(libdeflate_gzip_compress_bound(compressor.get(), in_data.size()));
    const std::size_t n =
        libdeflate_gzip_compress(compressor.get(), in_data.data(), in_data.size(), out.data(), out.size());
    if (n == 0) throw GzipError("gzip: compression failed");
    out.resize(n);
    return out;
}

std::size_t GzipInflate(std::span<const std::uint8_t> in_gzip, std::span<std::uint8_t> out_data) {
    std::size_t produced = 0;
    std::size_t consumed = 0;
    // Returns before the input is looked at, so even empty or corrupt data raises no error here.
    if (out_data.empty()) return 0;
    auto inflate = NewInflate();
    inflate_state* state = &inflate->state;
    for (;;) {
        // Both windows are rebuilt from the running offsets each round. A 5,000,000,000-byte input
        // is offered as 4,294,967,295 bytes first and, once those are used, as the remaining
        // 705,032,705.
        const std::size_t inPiece = std::min(in_gzip.size() - consumed, kMaxPiece);
        const std::size_t outPiece = std::min(out_data.size() - produced, kMaxPiece);
        state->next_in = const_cast<std::uint8_t*>(in_gzip.data() + consumed);
        state->avail_in = static_cast<std::uint32_t>(inPiece);
        state->next_out = out_data.data() + produced;
        state->avail_out = static_cast<std::uint32_t>(outPiece);
        const int rc = Step(*inflate);
        if (rc < 0) throw GzipError("gzip: " + IsalErrorText(rc));
        const std::size_t usedIn = inPiece - state->avail_in;
        const std::size_t madeOut = outPiece - state->avail_out;
        consumed += usedIn;
        produced += madeOut;
        // A full output ends the call even if the trailer has not been reached, in which case its
        // checksum is not verified.
        if (state->block_state == ISAL_BLOCK_FINISH || produced == out_data.size()) return produced;
        // Truncation shows up one round late: the step that takes the last bytes counts as
        // progress, and the next one, with an empty window, moves nothing.
        if (usedIn == 0 && madeOut == 0) {
            if (consumed == in_gzip.size())
                throw GzipError(in_gzip.empty() ? "gzip: no data" : "gzip: data ends inside the member");
            throw GzipError("gzip: inflation makes no progress");
        }
    }
}

// Kept between Read calls: isal's next_in points into piece, and its avail_in says how much of
// that is still unread.
struct GzipInflater::State {
    std::unique_ptr<Inflate> isal = NewInflate();
    std::span<const std::uint8_t> piece;
    bool anyInput = false;
};

GzipInflater::GzipInflater(Source in_source) : m_state(std::make_unique<State>()), m_source(std::move(in_source)) {}
// Defaulted here because destroying m_state needs the complete State.
GzipInflater::~GzipInflater() = default;

// Returns after the first step that yields output, so a short count does not mean the end; callers
// read on until 0.
std::size_t GzipInflater::Read(std::span<std::uint8_t> out_data) {
    if (m_finished || out_data.empty()) return 0;
    inflate_state& s = m_state->isal->state;
    const std::size_t outPiece = std::min(out_data.size(), kMaxPiece);
    for (;;) {
        // The source is asked again only once the previous piece is used up, as its bytes may not
        // outlive that call. An empty span is final.
        if (s.avail_in == 0 && !m_sourceEnded) {
            m_state->piece = m_source();
            if (m_state->piece.empty()) {
                m_sourceEnded = true;
            } else {
                m_state->anyInput = true;
                // Pieces larger than isal's 32-bit counters are not expected from our sources.
                if (m_state->piece.size() > kMaxPiece) throw GzipError("gzip: input piece too large");
                s.next_in = const_cast<std::uint8_t*>(m_state->piece.data());
                s.avail_in = static_cast<std::uint32_t>(m_state->piece.size());
            }
        }
        const std::uint32_t inBefore = s.avail_in;
        // Starting at the front again overwrites nothing, since the loop repeats only when the
        // last step wrote no bytes.
        s.next_out = out_data.data();
        s.avail_out = static_cast<std::uint32_t>(outPiece);
        const int rc = Step(*m_state->isal);
        if (rc < 0) throw GzipError("gzip: " + IsalErrorText(rc));
        const std::size_t madeOut = outPiece - s.avail_out;
        m_totalOut += madeOut;
        if (s.block_state == ISAL_BLOCK_FINISH) m_finished = true;
        if (madeOut > 0 || m_finished) return madeOut;
        // Using up a piece without output is normal: a 10-byte header arriving as 4 and 6 bytes
        // takes two rounds before any data.
        if (s.avail_in == inBefore && s.avail_in != 0) throw GzipError("gzip: inflation makes no progress");
        // Tested after the step, so output isal still holds is delivered before the end of input
        // counts as truncation.
        if (s.avail_in == 0 && m_sourceEnded)
            throw GzipError(m_state->anyInput ? "gzip: data ends inside the member" : "gzip: no data");
    }
}

}  // namespace vela
