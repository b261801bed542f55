/*
 * Holds texture pixels in CPU memory and counts their changes. Texture2D keeps one flat buffer of
 * m_width times m_height pixels, so code that changes the dimensions must replace the buffer with
 * them. A refused call leaves pixels and revision alone. LoadImage chains DecodeImage, which
 * touches no texture, with LoadDecoded, which adopts the result. Cubemap keeps its faces in
 * separate vectors of equal length.
 */
#include "platform/render/Texture.h"

#include <algorithm>
#include <cstring>

#include "platform/core/BackgroundRelease.h"
#include "platform/core/Log.h"
#include "platform/io/ImageDecoder.h"

namespace vela {

namespace {
// The trailing () zeroes the buffer; Color32 has no initialisers, so without it the pixels would
// be indeterminate.
std::unique_ptr<Color32[]> ClearedPixels(std::size_t in_count) { return std::unique_ptr<Color32[]>(new Color32[in_count]()); }
}  // namespace

// The height limit depends on the width already clamped, so m_width must stay declared before
// m_height, and both before m_pixels, whose length they give.
Texture2D::Texture2D(int in_width, int in_height, std::string in_name)
    : Texture("Texture2D", std::move(in_name)),
      m_width(std::clamp(in_width, 1, ImageDecoder::MaxSide)),
      m_height(std::clamp(in_height, 1, static_cast<int>(std::min<std::int64_t>(
                                            ImageDecoder::MaxSide, ImageDecoder::MaxPixels / m_width)))),
      m_pixels(ClearedPixels(PixelCount())) {}

// The array pointer carries no length, so the byte count comes from the dimensions, which must
// still describe this buffer.
Texture2D::~Texture2D() { ReleaseInBackground(std::move(m_pixels), PixelCount() * sizeof(Color32)); }

// The copy gets its own buffer but starts with the source's version counters, copied by the base
// class. Its buffer is left uncleared because the body overwrites every pixel.
Texture2D::Texture2D(const Texture2D& in_other)
    : Texture(in_other), m_width(in_other.m_width), m_height(in_other.m_height), m_pixels(new Color32[PixelCount()]) {
    std::copy_n(in_other.m_pixels.get(), PixelCount(), m_pixels.get());
}

std::vector<Color32> Texture2D::GetPixels32() const {
    auto view = Pixels();
    return {view.begin(), view.end()};
}

bool Texture2D::SetPixels32(std::span<const Color32> in_pixels) {
    // The copy below trusts this count; a longer span would run past the end of m_pixels.
    if (in_pixels.size() != PixelCount()) {
        Debug::LogErrorFormat("Texture2D.SetPixels32: {0} pixels given for a {1}x{2} texture", in_pixels.size(), m_width,
                              m_height);
        return false;
    }
    std::copy(in_pixels.begin(), in_pixels.end(), m_pixels.get());
    BumpRevision();
    return true;
}

std::shared_ptr<Texture2D> Texture2D::Create(int in_width, int in_height, TextureFormat, std::string in_name) {
    return CreateAsset<Texture2D>(in_width, in_height, std::move(in_name));
}

void Texture2D::SetPixel(int in_x, int in_y, Color32 in_color) {
    if (in_x < 0 || in_y < 0 || in_x >= m_width || in_y >= m_height) return;
    // Row-major index: in a texture 4 wide, pixel (1, 2) is element 2 * 4 + 1 = 9.
    m_pixels[static_cast<std::size_t>(in_y) * static_cast<std::size_t>(m_width) + static_cast<std::size_t>(in_x)] =
        in_color;
    // Raised once per pixel written, whereas SetPixels32 raises it once for the whole picture.
    BumpRevision();
}

bool Texture2D::CopyPixelsFrom(const Texture2D& in_source) {
    if (in_source.m_width != m_width || in_source.m_height != m_height) {
        Debug::LogErrorFormat("Texture2D.CopyPixelsFrom: a {0}x{1} texture cannot be copied into a {2}x{3} one",
                              in_source.m_width, in_source.m_height, m_width, m_height);
        return false;
    }
    std::copy_n(in_source.m_pixels.get(), PixelCount(), m_pixels.get());
    BumpRevision();
    return true;
}

// The pointer has no length to check, so the caller must supply PixelCount() elements. A view
// taken from Pixels() earlier keeps pointing at the buffer handed back.
void Texture2D::SwapPixels(std::unique_ptr<Color32[]>& inout_pixels) {
    m_pixels.swap(inout_pixels);
    BumpRevision();
}

std::vector<Color32> Texture2D::GetPixels(int in_x, int in_y, int in_blockWidth, int in_blockHeight) const {
    // Compared in 64 bits so that huge arguments cannot wrap around into range.
    const std::int64_t x = in_x, y = in_y, w = in_blockWidth, h = in_blockHeight;
    // A block may touch the edge: in a texture 8 wide, x = 6 with w = 2 passes, while x = 7 gives
    // 9 and fails. A zero-sized block within range returns an empty vector without an error.
    if (x < 0 || y < 0 || w < 0 || h < 0 || x + w > m_width || y + h > m_height) {
        Debug::LogErrorFormat("Texture2D.GetPixels: the block at ({0}, {1}) of {2}x{3} lies outside the {4}x{5} texture",
                              in_x, in_y, in_blockWidth, in_blockHeight, m_width, m_height);
        return {};
    }
    std::vector<Color32> block;
    block.reserve(static_cast<std::size_t>(w * h));
    for (std::int64_t row = y; row < y + h; ++row) {
        // For a block at (2, 1) in a texture 8 wide, the rows start at elements 10 and 18.
        const Color32* src = m_pixels.get() + row * m_width + x;
        block.insert(block.end(), src, src + w);
    }
    return block;
}

// Coordinates outside read the nearest edge pixel, where SetPixel ignores them: in a 4x4 texture,
// (-3, 9) reads (0, 3).
Color32 Texture2D::GetPixel(int in_x, int in_y) const {
    const int x = std::clamp(in_x, 0, m_width - 1);
    const int y = std::clamp(in_y, 0, m_height - 1);
    return m_pixels[static_cast<std::size_t>(y) * m_width + x];
}

// Refuses a bad size where the constructor would clamp it, and does so before anything changes.
bool Texture2D::Reinitialize(int in_width, int in_height) {
    if (in_width < 1 || in_height < 1 || in_width > ImageDecoder::MaxSide || in_height > ImageDecoder::MaxSide ||
        std::int64_t{in_width} * in_height > ImageDecoder::MaxPixels) {
        Debug::LogErrorFormat("Texture2D.Reinitialize: {0}x{1} is not a valid texture size", in_width, in_height);
        return false;
    }
    m_width = in_width;
    m_height = in_height;
    m_pixels = ClearedPixels(PixelCount());
    BumpRevision();
    return true;
}

bool Texture2D::LoadImage(std::span<const std::uint8_t> in_data) { return LoadDecoded(DecodeImage(in_data)); }

DecodedImage Texture2D::DecodeImage(std::span<const std::uint8_t> in_data) {
    // Decoded straight into a fresh buffer, bottom row first, so the texture keeps its old
    // pixels when the data turns out to be bad.
    DecodedImage image;
    // Gives the decoder raw bytes to fill. The cast relies on Color32 being four one-byte channels
    // in r, g, b, a order.
    auto allocate = [&](int in_w, int in_h) {
        image.pixels.reset(new Color32[static_cast<std::size_t>(in_w) * static_cast<std::size_t>(in_h)]);
        return reinterpret_cast<std::uint8_t*>(image.pixels.get());
    };
    image.result = ImageDecoder::Decode(in_data, allocate, ImageRowOrder::BottomUp);
    // A failed decode may have allocated or partly filled the buffer; dropping it makes Bytes()
    // return 0 and LoadDecoded refuse the image.
    if (!image.result.Succeeded()) image.pixels.reset();
    return image;
}

bool Texture2D::LoadDecoded(DecodedImage&& in_image) {
    const ImageDecodeResult& result = in_image.result;
    if (!result.Succeeded() || !in_image.pixels) {
        Debug::LogErrorFormat("Image could not be decoded: {0}", result.message);
        return false;
    }
    if (result.status == ImageDecodeStatus::Warning)
        Debug::LogWarningFormat("Image decoded with a warning: {0}", result.message);
    // Dimensions and buffer change together, so PixelCount() keeps matching m_pixels. The move
    // empties in_image.pixels, so adopting the same image twice fails the second time.
    m_width = result.width;
    m_height = result.height;
    m_pixels = std::move(in_image.pixels);
    BumpRevision();
    return true;
}

Cubemap::~Cubemap() {
    for (auto& face : m_faces) ReleaseInBackground(std::move(face), face.size() * sizeof(Color32));
}

Cubemap::Cubemap(int in_faceSize, std::string in_name)
    : Texture("Cubemap", std::move(in_name)), m_faceSize(std::clamp(in_faceSize, 1, ImageDecoder::MaxSide)) {
    // Each face has its full length from here on: a size of 4 gives 16 pixels per face.
    for (auto& face : m_faces) face.assign(static_cast<std::size_t>(m_faceSize) * m_faceSize, Color32{0, 0, 0, 0});
}

bool Cubemap::SetPixels(CubemapFace in_face, std::span<const Color32> in_pixels) {
    const int index = static_cast<int>(in_face);
    // An enum variable can hold a cast integer outside the named faces, so the index is checked
    // before it reaches the array.
    if (index < 0 || index >= CubemapFaceCount) {
        Debug::LogErrorFormat("Cubemap.SetPixels: {0} is not a cubemap face", index);
        return false;
    }
    const std::size_t expected = static_cast<std::size_t>(m_faceSize) * m_faceSize;
    if (in_pixels.size() != expected) {
        Debug::LogErrorFormat("Cubemap.SetPixels: {0} pixels given for a face of {1}x{1}", in_pixels.size(), m_faceSize);
        return false;
    }
    m_faces[index].assign(in_pixels.begin(), in_pixels.end());
    return true;
}

// A face value out of range reads the nearest one: -1 gives PositiveX, 9 gives NegativeZ. The
// reference is to the stored face, so a later SetPixels shows through it.
const std::vector<Color32>& Cubemap::GetPixels(CubemapFace in_face) const {
    const int index = std::clamp(static_cast<int>(in_face), 0, CubemapFaceCount - 1);
    return m_faces[index];
}

}  // namespace vela
