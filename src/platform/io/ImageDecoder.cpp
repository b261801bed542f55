#include "platform/io/ImageDecoder.h"

#include <fmt/format.h>
#include <spng.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace vela {

namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Deflate cannot expand data by more than about 1032:1, so image data larger than this many
// times the whole file (plus slack for tiny images) cannot be in it: refuse before allocating.
constexpr std::uint64_t kMaxDeflateRatio = 1032;
constexpr std::uint64_t kDeflateSlack = 1 << 20;

// Ancillary chunks (text, ICC profiles) are read into memory: keep one under 16 MiB and all of
// them under 64 MiB.
constexpr std::size_t kPngChunkLimit = std::size_t{16} << 20;
constexpr std::size_t kPngChunkCacheLimit = std::size_t{64} << 20;

ImageDecodeResult Fail(ImageFormat in_format, std::string in_message, int in_width = 0, int in_height = 0) {
    ImageDecodeResult r;
    r.status = ImageDecodeStatus::Failed;
    r.format = in_format;
    r.width = in_width;
    r.height = in_height;
    r.message = std::move(in_message);
    return r;
}

// Size limits shared by both formats; empty when the size is acceptable.
std::string CheckSize(ImageFormat in_format, std::uint64_t in_width, std::uint64_t in_height) {
    if (in_width == 0 || in_height == 0)
        return fmt::format("{0} image has no pixels ({1}x{2})", ImageFormatName(in_format), in_width, in_height);
    if (in_width > static_cast<std::uint64_t>(ImageDecoder::MaxSide) ||
        in_height > static_cast<std::uint64_t>(ImageDecoder::MaxSide))
        return fmt::format("{0} image is {1}x{2}, larger than the limit of {3} pixels per side",
                           ImageFormatName(in_format), in_width, in_height, ImageDecoder::MaxSide);
    if (in_width * in_height > static_cast<std::uint64_t>(ImageDecoder::MaxPixels))
        return fmt::format("{0} image is {1}x{2}, more than the limit of {3} pixels", ImageFormatName(in_format),
                           in_width, in_height, ImageDecoder::MaxPixels);
    return {};
}

// Calls the caller's allocator; an allocation failure becomes a failed decode, not an abort.
std::uint8_t* Allocate(const ImageDecoder::Allocator& in_allocate, int in_width, int in_height, std::string& out_error) {
    try {
        std::uint8_t* p = in_allocate(in_width, in_height);
        if (!p) out_error = fmt::format("no buffer for a {0}x{1} image", in_width, in_height);
        return p;
    } catch (const std::bad_alloc&) {
        out_error = fmt::format("out of memory for a {0}x{1} image", in_width, in_height);
        return nullptr;
    }
}

std::size_t RowIndex(std::uint32_t in_row, std::uint32_t in_height, ImageRowOrder in_order) {
    return in_order == ImageRowOrder::TopDown ? in_row : in_height - 1 - in_row;
}

// ---------------------------------------------------------------------------------- PNG

struct SpngCtxDeleter {
    void operator()(spng_ctx* in_ctx) const { spng_ctx_free(in_ctx); }
};
using SpngCtx = std::unique_ptr<spng_ctx, SpngCtxDeleter>;

std::string SpngError(int in_code) { return spng_strerror(in_code); }

// Opens the data and reads the header with the size limits applied.
ImageDecodeResult OpenPng(std::span<const std::uint8_t> in_data, SpngCtx& out_ctx, spng_ihdr& out_ihdr) {
    out_ctx.reset(spng_ctx_new(0));
    if (!out_ctx) return Fail(ImageFormat::Png, "PNG decoder could not be created");
    spng_ctx* ctx = out_ctx.get();
    spng_set_image_limits(ctx, ImageDecoder::MaxSide, ImageDecoder::MaxSide);
    spng_set_chunk_limits(ctx, kPngChunkLimit, kPngChunkCacheLimit);
    int rc = spng_set_png_buffer(ctx, in_data.data(), in_data.size());
    if (rc == 0) rc = spng_get_ihdr(ctx, &out_ihdr);
    if (rc != 0) {
        if (rc == SPNG_EUSER_WIDTH || rc == SPNG_EUSER_HEIGHT || rc == SPNG_EWIDTH || rc == SPNG_EHEIGHT) {
            // Report the size the header claims when it can be read directly.
            std::uint32_t w = 0, h = 0;
            if (in_data.size() >= 24) {
                w = (std::uint32_t{in_data[16]} << 24) | (std::uint32_t{in_data[17]} << 16) |
                    (std::uint32_t{in_data[18]} << 8) | in_data[19];
                h = (std::uint32_t{in_data[20]} << 24) | (std::uint32_t{in_data[21]} << 16) |
                    (std::uint32_t{in_data[22]} << 8) | in_data[23];
            }
            std::string sizeError = CheckSize(ImageFormat::Png, w, h);
            if (!sizeError.empty()) return Fail(ImageFormat::Png, sizeError);
        }
        return Fail(ImageFormat::Png, "PNG header is invalid: " + SpngError(rc));
    }
    std::string sizeError = CheckSize(ImageFormat::Png, out_ihdr.width, out_ihdr.height);
    if (!sizeError.empty()) return Fail(ImageFormat::Png, sizeError, 0, 0);
    ImageDecodeResult ok;
    ok.status = ImageDecodeStatus::Ok;
    ok.format = ImageFormat::Png;
    ok.width = static_cast<int>(out_ihdr.width);
    ok.height = static_cast<int>(out_ihdr.height);
    return ok;
}

bool IsEndOfData(int in_code) { return in_code == SPNG_IO_EOF || in_code == SPNG_EOF; }

// The end chunk is always the same 12 bytes (empty, so its checksum is fixed).
bool HasPngEnd(std::span<const std::uint8_t> in_data) {
    static constexpr std::uint8_t kEnd[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    // Searched from the back: it is nearly always the last 12 bytes.
    return std::search(in_data.rbegin(), in_data.rend(), std::rbegin(kEnd), std::rend(kEnd)) != in_data.rend();
}

int PngChannels(std::uint8_t in_colorType) {
    switch (in_colorType) {
        case SPNG_COLOR_TYPE_GRAYSCALE: return 1;
        case SPNG_COLOR_TYPE_TRUECOLOR: return 3;
        case SPNG_COLOR_TYPE_INDEXED: return 1;
        case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: return 2;
        default: return 4;
    }
}

// Pixels whose palette index lies beyond the palette come out opaque black. That is the
// usual lenient reading, but the file is damaged and says so with a warning. Only a palette
// shorter than the bit depth allows can be overrun, and only then are the indices decoded
// (a second time, as they are) to look.
std::string CheckPaletteIndices(std::span<const std::uint8_t> in_data, spng_ctx* in_decoded, const spng_ihdr& in_ihdr) {
    spng_plte plte{};
    if (spng_get_plte(in_decoded, &plte) != 0) return {};
    const std::uint32_t depth = in_ihdr.bit_depth;
    if (plte.n_entries >= (1u << depth)) return {};
    SpngCtx ctx(spng_ctx_new(0));
    if (!ctx) return {};
    spng_set_image_limits(ctx.get(), ImageDecoder::MaxSide, ImageDecoder::MaxSide);
    spng_set_chunk_limits(ctx.get(), kPngChunkLimit, kPngChunkCacheLimit);
    std::size_t size = 0;
    if (spng_set_png_buffer(ctx.get(), in_data.data(), in_data.size()) != 0 ||
        spng_decoded_image_size(ctx.get(), SPNG_FMT_PNG, &size) != 0)
        return {};
    std::vector<std::uint8_t> packed(size);
    if (spng_decode_image(ctx.get(), packed.data(), packed.size(), SPNG_FMT_PNG, 0) != 0) return {};
    const std::size_t rowBytes = (std::size_t{in_ihdr.width} * depth + 7) / 8;
    const std::uint32_t mask = (1u << depth) - 1;
    for (std::uint32_t y = 0; y < in_ihdr.height; ++y) {
        const std::uint8_t* row = packed.data() + std::size_t{y} * rowBytes;
        for (std::uint32_t x = 0; x < in_ihdr.width; ++x) {
            const std::size_t bit = std::size_t{x} * depth;
            const std::uint32_t index = (row[bit / 8] >> (8 - depth - bit % 8)) & mask;
            if (index >= plte.n_entries)
                return fmt::format("PNG pixel ({0}, {1}) uses palette index {2} of a {3}-entry palette; such pixels are black",
                                   x, y, index, plte.n_entries);
        }
    }
    return {};
}

ImageDecodeResult DecodePng(std::span<const std::uint8_t> in_data, const ImageDecoder::Allocator& in_allocate,
                            ImageRowOrder in_order) {
    SpngCtx ctx;
    spng_ihdr ihdr{};
    ImageDecodeResult result = OpenPng(in_data, ctx, ihdr);
    if (!result.Succeeded()) return result;
    const std::uint32_t width = ihdr.width;
    const std::uint32_t height = ihdr.height;

    const std::uint64_t rowBits = std::uint64_t{width} * PngChannels(ihdr.color_type) * ihdr.bit_depth;
    const std::uint64_t rawBytes = std::uint64_t{height} * (1 + (rowBits + 7) / 8);
    if (rawBytes > in_data.size() * kMaxDeflateRatio + kDeflateSlack)
        return Fail(ImageFormat::Png,
                    fmt::format("PNG data ({0} bytes) is far too short for a {1}x{2} image", in_data.size(), width,
                                height),
                    static_cast<int>(width), static_cast<int>(height));

    int rc = spng_decode_image(ctx.get(), nullptr, 0, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE);
    if (rc != 0) return Fail(ImageFormat::Png, "PNG data is invalid: " + SpngError(rc), result.width, result.height);

    std::string allocError;
    std::uint8_t* out = Allocate(in_allocate, result.width, result.height, allocError);
    if (!out) return Fail(ImageFormat::Png, allocError, result.width, result.height);

    const std::size_t rowBytes = std::size_t{width} * 4;
    const bool interlaced = ihdr.interlace_method != 0;
    if (interlaced) {
        // Later passes fill in the pixels between those of earlier ones, in place.
        std::memset(out, 0, rowBytes * height);
    }
    std::uint32_t rowsDone = 0;
    for (;;) {
        spng_row_info info{};
        rc = spng_get_row_info(ctx.get(), &info);
        if (rc != 0) break;
        rc = spng_decode_row(ctx.get(), out + RowIndex(info.row_num, height, in_order) * rowBytes, rowBytes);
        if (rc != 0 && rc != SPNG_EOI) break;
        ++rowsDone;
        if (rc == SPNG_EOI) break;
    }
    if (rc == SPNG_EOI) {
        // The rest of the file: the last image data chunk's checksum and everything up to
        // IEND. A file that just stops after a complete image keeps it with a warning; a
        // checksum or structure error there means the image data itself cannot be trusted.
        rc = spng_decode_chunks(ctx.get());
        if (rc == 0 && !HasPngEnd(in_data)) rc = SPNG_IO_EOF;  // the library stops at IEND's type
        if (rc == 0) {
            result.status = ImageDecodeStatus::Ok;
            if (ihdr.color_type == SPNG_COLOR_TYPE_INDEXED) {
                std::string paletteProblem = CheckPaletteIndices(in_data, ctx.get(), ihdr);
                if (!paletteProblem.empty()) {
                    result.status = ImageDecodeStatus::Warning;
                    result.message = std::move(paletteProblem);
                }
            }
            return result;
        }
        if (IsEndOfData(rc)) {
            result.status = ImageDecodeStatus::Warning;
            result.message = "PNG data ends after the image, before its end chunk";
            return result;
        }
        return Fail(ImageFormat::Png, "PNG data after the image is invalid: " + SpngError(rc), result.width,
                    result.height);
    }
    // Image data that simply ends early keeps the rows decoded so far (a progressive viewer
    // would show them too); the rest becomes transparent black.
    if (IsEndOfData(rc) && !interlaced && rowsDone > 0) {
        for (std::uint32_t y = rowsDone; y < height; ++y)
            std::memset(out + RowIndex(y, height, in_order) * rowBytes, 0, rowBytes);
        result.status = ImageDecodeStatus::Warning;
        result.message = fmt::format("PNG image data ends after {0} of {1} rows; the rest is left transparent",
                                     rowsDone, height);
        return result;
    }
    return Fail(ImageFormat::Png, fmt::format("PNG data is invalid: {0}", SpngError(rc)), result.width, result.height);
}

// --------------------------------------------------------------------------------- JPEG

// A fresh decompressor for every image. Reusing one is not safe: the library keeps Huffman and
// quantisation tables from earlier images (for abbreviated streams), so a file that lacks its
// own tables would decode with whatever an earlier image left behind, and after an error its
// state is not reliably reset either (the next header read fails with "two SOI markers").
class TjDecompressor {
public:
    TjDecompressor() : m_handle(tjInitDecompress()) {}
    ~TjDecompressor() {
        if (m_handle) tjDestroy(m_handle);
    }
    TjDecompressor(const TjDecompressor&) = delete;
    TjDecompressor& operator=(const TjDecompressor&) = delete;
    tjhandle Get() const { return m_handle; }
    void Reset() {
        if (m_handle) tjDestroy(m_handle);
        m_handle = tjInitDecompress();
    }

private:
    tjhandle m_handle;
};

// Size and component count from the frame header (SOFn), for the few layouts the library's
// header call refuses to classify (4:1:0 subsampling) although it decodes them.
bool ScanFrameHeader(std::span<const std::uint8_t> in_data, int& out_width, int& out_height, int& out_components) {
    std::size_t i = 2;
    while (i + 4 <= in_data.size()) {
        if (in_data[i] != 0xFF) return false;
        const std::uint8_t marker = in_data[i + 1];
        if (marker == 0xFF) {
            ++i;
            continue;
        }
        const std::size_t length = (std::size_t{in_data[i + 2]} << 8) | in_data[i + 3];
        const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof) {
            if (length < 8 || i + 2 + length > in_data.size()) return false;
            out_height = (in_data[i + 5] << 8) | in_data[i + 6];
            out_width = (in_data[i + 7] << 8) | in_data[i + 8];
            out_components = in_data[i + 9];
            return true;
        }
        if (marker == 0xDA || marker == 0xD9) return false;
        i += 2 + length;
    }
    return false;
}

std::string TjError(tjhandle in_handle) {
    const char* text = tjGetErrorStr2(in_handle);
    return text ? text : "unknown error";
}

const std::uint8_t* JpegBuffer(std::span<const std::uint8_t> in_data) { return in_data.data(); }
unsigned long JpegSize(std::span<const std::uint8_t> in_data) { return static_cast<unsigned long>(in_data.size()); }

// The library reports "warning" for a run that had any warning, even when a fatal error
// ended it later; its last message tells which. Warnings are the messages about damaged
// entropy-coded data and an early end, after which decoding goes on to the last row.
bool IsJpegWarning(const std::string& in_message) {
    for (const char* prefix : {"Premature end of JPEG file", "Corrupt JPEG data", "Warning: ",
                               "Inconsistent progression sequence", "Invalid SOS parameters for sequential JPEG"})
        if (in_message.rfind(prefix, 0) == 0) return true;
    return false;
}

ImageDecodeResult ReadJpegHeader(TjDecompressor& inout_decompressor, std::span<const std::uint8_t> in_data,
                                 int& out_colorspace) {
    tjhandle handle = inout_decompressor.Get();
    int width = 0, height = 0, subsamp = 0;
    out_colorspace = 0;
    if (tjDecompressHeader3(handle, JpegBuffer(in_data), JpegSize(in_data), &width, &height, &subsamp,
                            &out_colorspace) != 0) {
        std::string error = TjError(handle);
        int components = 0;
        const bool unclassified = error.find("subsampling") != std::string::npos &&
                                  ScanFrameHeader(in_data, width, height, components) &&
                                  (components == 1 || components == 3 || components == 4);
        if (!unclassified) return Fail(ImageFormat::Jpeg, "JPEG header is invalid: " + error);
        inout_decompressor.Reset();
        out_colorspace = components == 4 ? TJCS_CMYK : components == 1 ? TJCS_GRAY : TJCS_YCbCr;
    }
    std::string sizeError = CheckSize(ImageFormat::Jpeg, static_cast<std::uint64_t>(std::max(width, 0)),
                                      static_cast<std::uint64_t>(std::max(height, 0)));
    if (!sizeError.empty()) return Fail(ImageFormat::Jpeg, sizeError);
    ImageDecodeResult ok;
    ok.status = ImageDecodeStatus::Ok;
    ok.format = ImageFormat::Jpeg;
    ok.width = width;
    ok.height = height;
    return ok;
}

ImageDecodeResult DecodeJpeg(std::span<const std::uint8_t> in_data, const ImageDecoder::Allocator& in_allocate,
                             ImageRowOrder in_order) {
    TjDecompressor decompressor;
    if (!decompressor.Get()) return Fail(ImageFormat::Jpeg, "JPEG decoder could not be created");
    int colorspace = 0;
    ImageDecodeResult result = ReadJpegHeader(decompressor, in_data, colorspace);
    if (!result.Succeeded()) return result;
    tjhandle handle = decompressor.Get();

    std::string allocError;
    std::uint8_t* out = Allocate(in_allocate, result.width, result.height, allocError);
    if (!out) return Fail(ImageFormat::Jpeg, allocError, result.width, result.height);

    // A progressive JPEG with thousands of tiny scans is a known way to make decoding take
    // minutes: more than the library's scan limit fails instead.
    int flags = TJFLAG_LIMITSCANS;
    if (in_order == ImageRowOrder::BottomUp) flags |= TJFLAG_BOTTOMUP;
    const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
    int rc = 0;
    if (!cmyk) {
        rc = tjDecompress2(handle, JpegBuffer(in_data), JpegSize(in_data), out, result.width, 0, result.height,
                           TJPF_RGBA, flags);
    } else {
        // The library gives CMYK only as CMYK; convert here. Such files store their inks
        // inverted (255 = no ink), so each channel is simply scaled by K.
        std::vector<std::uint8_t> inks;
        try {
            inks.resize(std::size_t(result.width) * std::size_t(result.height) * 4);
        } catch (const std::bad_alloc&) {
            return Fail(ImageFormat::Jpeg, fmt::format("out of memory for a {0}x{1} image", result.width, result.height),
                        result.width, result.height);
        }
        rc = tjDecompress2(handle, JpegBuffer(in_data), JpegSize(in_data), inks.data(), result.width, 0,
                           result.height, TJPF_CMYK, flags);
        if (rc == 0 || tjGetErrorCode(handle) == TJERR_WARNING) {
            const std::size_t n = inks.size() / 4;
            for (std::size_t i = 0; i < n; ++i) {
                const unsigned c = inks[i * 4], m = inks[i * 4 + 1], y = inks[i * 4 + 2], k = inks[i * 4 + 3];
                out[i * 4 + 0] = static_cast<std::uint8_t>((c * k + 127) / 255);
                out[i * 4 + 1] = static_cast<std::uint8_t>((m * k + 127) / 255);
                out[i * 4 + 2] = static_cast<std::uint8_t>((y * k + 127) / 255);
                out[i * 4 + 3] = 255;
            }
        }
    }
    if (rc == 0) return result;
    const std::string error = TjError(handle);
    const bool warning = tjGetErrorCode(handle) == TJERR_WARNING && IsJpegWarning(error);
    if (warning && !cmyk) {
        // Damaged data: the library may have stopped writing rows anywhere, so decode again
        // into a cleared buffer, so that no row is left uninitialised. Rare, so the clearing
        // costs nothing on intact images.
        std::memset(out, 0, std::size_t(result.width) * std::size_t(result.height) * 4);
        decompressor.Reset();
        tjDecompress2(decompressor.Get(), JpegBuffer(in_data), JpegSize(in_data), out, result.width, 0,
                      result.height, TJPF_RGBA, flags);
    }
    if (warning) {
        result.status = ImageDecodeStatus::Warning;
        result.message = "JPEG data is damaged but decoded: " + error;
        return result;
    }
    return Fail(ImageFormat::Jpeg, "JPEG data is invalid: " + error, result.width, result.height);
}

}  // namespace

const char* ImageFormatName(ImageFormat in_format) {
    switch (in_format) {
        case ImageFormat::Png: return "PNG";
        case ImageFormat::Jpeg: return "JPEG";
        default: return "unknown";
    }
}

ImageFormat ImageDecoder::DetectFormat(std::span<const std::uint8_t> in_data) {
    if (in_data.size() >= sizeof kPngSignature && std::memcmp(in_data.data(), kPngSignature, sizeof kPngSignature) == 0)
        return ImageFormat::Png;
    if (in_data.size() >= 3 && in_data[0] == 0xFF && in_data[1] == 0xD8 && in_data[2] == 0xFF) return ImageFormat::Jpeg;
    return ImageFormat::Unknown;
}

namespace {
ImageDecodeResult UnknownFormat(std::span<const std::uint8_t> in_data) {
    if (in_data.empty()) return Fail(ImageFormat::Unknown, "no image data");
    return Fail(ImageFormat::Unknown,
                fmt::format("data ({0} bytes) is neither a PNG nor a JPEG image", in_data.size()));
}
}  // namespace

ImageDecodeResult ImageDecoder::ReadInfo(std::span<const std::uint8_t> in_data) {
    switch (DetectFormat(in_data)) {
        case ImageFormat::Png: {
            SpngCtx ctx;
            spng_ihdr ihdr{};
            return OpenPng(in_data, ctx, ihdr);
        }
        case ImageFormat::Jpeg: {
            TjDecompressor decompressor;
            if (!decompressor.Get()) return Fail(ImageFormat::Jpeg, "JPEG decoder could not be created");
            int colorspace = 0;
            return ReadJpegHeader(decompressor, in_data, colorspace);
        }
        default: return UnknownFormat(in_data);
    }
}

ImageDecodeResult ImageDecoder::Decode(std::span<const std::uint8_t> in_data, const Allocator& in_allocate,
                                       ImageRowOrder in_order) {
    switch (DetectFormat(in_data)) {
        case ImageFormat::Png: return DecodePng(in_data, in_allocate, in_order);
        case ImageFormat::Jpeg: return DecodeJpeg(in_data, in_allocate, in_order);
        default: return UnknownFormat(in_data);
    }
}

}  // namespace vela
