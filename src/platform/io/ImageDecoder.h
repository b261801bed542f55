#pragma once
// PNG and JPEG decoding into RGBA8, 4 bytes per pixel, rows packed without padding.
//
// The format is chosen by the data's magic bytes, never by a file name. Images come from the
// network, so sizes are bounded before anything is allocated: at most MaxSide pixels per side
// and MaxPixels pixels in all (a 256 MiB RGBA buffer); larger images fail with a clear message.
//
// PNG: every colour type and bit depth, interlaced or not, palettes and tRNS transparency;
// 16-bit samples keep their high byte; no gamma is applied (texture data is used as stored).
// JPEG: baseline, progressive and arithmetic-coded, greyscale, YCbCr, RGB and CMYK/YCCK
// (CMYK as stored by the common inverted convention). 12- and 16-bit JPEGs are not supported.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace vela {

enum class ImageFormat { Unknown = 0, Png = 1, Jpeg = 2 };

// "PNG", "JPEG", "unknown".
const char* ImageFormatName(ImageFormat in_format);

enum class ImageRowOrder {
    TopDown,   // row 0 is the image's top row, as stored in the file
    BottomUp,  // row 0 is the image's bottom row, as textures address them
};

enum class ImageDecodeStatus {
    Ok,
    // The data was damaged but decoded (a JPEG that ends early, a PNG whose image data ends
    // early): the pixels are kept, undecodable parts are filled in, and the message says why.
    Warning,
    // Nothing usable; the message says why. The output buffer (if one was requested) is not
    // a valid image.
    Failed,
};

struct ImageDecodeResult {
    ImageDecodeStatus status = ImageDecodeStatus::Failed;
    ImageFormat format = ImageFormat::Unknown;
    int width = 0;
    int height = 0;
    std::string message;  // empty when Ok

    bool Succeeded() const { return status != ImageDecodeStatus::Failed; }
};

class ImageDecoder {
public:
    static constexpr int MaxSide = 16384;
    static constexpr std::int64_t MaxPixels = std::int64_t{64} * 1024 * 1024;

    // Asked once the image's size is known and accepted; returns a buffer of
    // width * height * 4 bytes that the decoder fills completely on success or warning.
    using Allocator = std::function<std::uint8_t*(int in_width, int in_height)>;

    static ImageFormat DetectFormat(std::span<const std::uint8_t> in_data);

    // Reads the format and size without decoding pixels (the size limits apply).
    static ImageDecodeResult ReadInfo(std::span<const std::uint8_t> in_data);

    static ImageDecodeResult Decode(std::span<const std::uint8_t> in_data, const Allocator& in_allocate,
                                    ImageRowOrder in_order = ImageRowOrder::TopDown);
};

}  // namespace vela
