#pragma once
// Engine textures: vela::Texture2D (readable RGBA8 pixels) and vela::Cubemap (six square RGBA8
// faces). Both are shared assets; nothing is drawn yet, so pixels live on the CPU side only and
// Apply() just marks a new content version for the renderer to upload later.
//
// Pixel rows are addressed bottom-up: row 0 is the image's bottom row, and every block read
// lists its rows bottom row first, each row left to right.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/core/Asset.h"
#include "platform/io/ImageDecoder.h"

namespace vela {

// One RGBA pixel of 8 bits per channel. Deliberately without member initialisers, so that a
// large pixel buffer can be allocated without first being cleared (a decoder overwrites it).
struct Color32 {
    std::uint8_t r, g, b, a;
    friend bool operator==(const Color32&, const Color32&) = default;
};

// An image decoded into plain CPU pixels (RGBA8, rows bottom-up) and the decoder's outcome,
// ready to become a texture's pixels without a copy. Made on any thread; no engine object.
struct DecodedImage {
    ImageDecodeResult result;
    std::unique_ptr<Color32[]> pixels;  // null when the decode failed
    std::int64_t Bytes() const {
        return pixels ? std::int64_t{result.width} * result.height * static_cast<std::int64_t>(sizeof(Color32)) : 0;
    }
};

// 8 bits per channel, 4 channels (red, green, blue, alpha). The only format textures have.
enum class TextureFormat { RGBA8 = 0 };

// Common base, so that a texture slot can hold either a 2D texture or a cubemap.
class Texture : public Asset {
public:
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    TextureFormat Format() const { return TextureFormat::RGBA8; }
    // Raised by Apply(); a renderer re-uploads when it differs from what it uploaded.
    std::uint64_t ContentVersion() const { return m_contentVersion; }
    // Raised by every change of the pixels (Apply, SetPixel(s), a load, a swapped-in picture),
    // so a GPU copy is refreshed only when it is stale.
    std::uint64_t Revision() const { return m_revision; }

protected:
    Texture(std::string in_kind, std::string in_name) : Asset(std::move(in_kind), std::move(in_name)) {}
    Texture(const Texture&) = default;
    void BumpContentVersion() {
        ++m_contentVersion;
        ++m_revision;
    }
    void BumpRevision() { ++m_revision; }

private:
    std::uint64_t m_contentVersion = 0;
    std::uint64_t m_revision = 0;
};

class Texture2D final : public Texture {
public:
    // A width x height texture, every pixel transparent black. Sizes below 1 become 1.
    explicit Texture2D(int in_width = 2, int in_height = 2, std::string in_name = "Texture2D");
    Texture2D(const Texture2D& in_other);
    // The pixels are freed on the releasing thread (see BackgroundRelease.h).
    ~Texture2D() override;
    // A registered texture asset of that size, transparent black. RGBA8 is the only format.
    static std::shared_ptr<Texture2D> Create(int in_width, int in_height, TextureFormat in_format = TextureFormat::RGBA8,
                                             std::string in_name = "Texture2D");

    int Width() const override { return m_width; }
    int Height() const override { return m_height; }

    // Every pixel, rows bottom-up. GetPixels32 copies; Pixels() is a view (valid until the
    // next resize or load).
    std::vector<Color32> GetPixels32() const;
    std::span<const Color32> Pixels() const { return {m_pixels.get(), PixelCount()}; }
    // Replaces every pixel; the count must be Width() * Height() (otherwise a logged error,
    // false, and the texture is left as it was).
    bool SetPixels32(std::span<const Color32> in_pixels);
    // The in_blockWidth x in_blockHeight block whose lower-left pixel is (in_x, in_y), rows
    // bottom-up. A block reaching outside the texture is a logged error and gives nothing.
    std::vector<Color32> GetPixels(int in_x, int in_y, int in_blockWidth, int in_blockHeight) const;
    Color32 GetPixel(int in_x, int in_y) const;
    // A pixel outside the texture is ignored.
    void SetPixel(int in_x, int in_y, Color32 in_color);
    // Copies every pixel of a texture of the same size; false (logged) otherwise.
    bool CopyPixelsFrom(const Texture2D& in_source);
    // Exchanges the pixel buffer with one of Width() * Height() pixels, rows bottom-up, without
    // copying (a video picture); the old buffer comes back in inout_pixels for reuse.
    void SwapPixels(std::unique_ptr<Color32[]>& inout_pixels);

    // Resizes to in_width x in_height, every pixel transparent black. Sizes must be 1..16384.
    bool Reinitialize(int in_width, int in_height);

    // Decodes PNG or JPEG bytes (chosen by their magic bytes) and resizes the texture to the
    // image. A decoder warning (data ending early that still decoded) keeps the image and logs
    // a warning; undecodable data logs an error, returns false and leaves the texture as it was.
    bool LoadImage(std::span<const std::uint8_t> in_data);
    // LoadImage in two halves: the decode, safe on any thread and logging nothing, and the
    // adoption of its pixels, which logs the decoder's error or warning as LoadImage does.
    static DecodedImage DecodeImage(std::span<const std::uint8_t> in_data);
    bool LoadDecoded(DecodedImage&& in_image);

    void Apply() { BumpContentVersion(); }

private:
    std::size_t PixelCount() const { return static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height); }

    int m_width = 0;
    int m_height = 0;
    std::unique_ptr<Color32[]> m_pixels;
};

// Face order as the cubemap stores them.
enum class CubemapFace { PositiveX = 0, NegativeX = 1, PositiveY = 2, NegativeY = 3, PositiveZ = 4, NegativeZ = 5 };
inline constexpr int CubemapFaceCount = 6;

class Cubemap final : public Texture {
public:
    // Six in_faceSize x in_faceSize faces of transparent black, one mip level. Sizes below 1
    // become 1.
    explicit Cubemap(int in_faceSize, std::string in_name = "Cubemap");
    ~Cubemap() override;  // the faces are freed on the releasing thread

    int Width() const override { return m_faceSize; }
    int Height() const override { return m_faceSize; }
    int FaceSize() const { return m_faceSize; }
    int MipmapCount() const { return 1; }

    // Replaces one face's pixels; the count must be FaceSize() squared (otherwise a logged
    // error, false, and the face is left as it was). The pixels are stored as given.
    bool SetPixels(CubemapFace in_face, std::span<const Color32> in_pixels);
    const std::vector<Color32>& GetPixels(CubemapFace in_face) const;

    void Apply() { BumpContentVersion(); }

private:
    int m_faceSize;
    std::vector<Color32> m_faces[CubemapFaceCount];
};

}  // namespace vela
