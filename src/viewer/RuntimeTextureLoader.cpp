/*
 * Turns an image file, its bytes or its decoded pixels into a 2D texture or a cubemap. LoadPNG
 * checks the path and size, then takes pixels decoded ahead or reads the file, and passes either
 * to the matching LoadTexture overload. That one compares the asset type and ends in
 * LoadTexture2D, whose result CubemapFromTexture2D cuts into six faces when a cubemap was asked
 * for. Nothing is kept between calls, and a failure at any stage comes back as nullptr.
 */
#include "viewer/RuntimeTextureLoader.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/core/Asset.h"
#include "platform/core/Log.h"
#include "viewer/AssetDecodeAhead.h"

namespace kilnworks::viewer::scenecomponents {

namespace {

// True for none, for an empty string (all_of holds on an empty range) and for whitespace alone.
// The unsigned char parameter matters: isspace is undefined for the negative values a plain char
// can have.
bool IsBlank(const std::optional<std::string>& in_text) {
    return !in_text || std::all_of(in_text->begin(), in_text->end(),
                                   [](unsigned char c) { return std::isspace(c) != 0; });
}

// Where each face's block sits in the cross, in units of the face size, lower-left corners
// counted from the image's bottom row.
struct CrossBlock {
    vela::CubemapFace face;
    int column;
    int row;
};
// With 256-pixel faces the first entry reads the block whose lower-left corner is at x 256, y 512,
// and the last reads the one at x 256, y 0. The four side faces share the middle row, from left to
// right negative X, positive Z, positive X, negative Z.
constexpr CrossBlock kCrossBlocks[] = {
    {vela::CubemapFace::NegativeY, 1, 2},
    {vela::CubemapFace::PositiveX, 2, 1},
    {vela::CubemapFace::PositiveZ, 1, 1},
    {vela::CubemapFace::NegativeX, 0, 1},
    {vela::CubemapFace::NegativeZ, 3, 1},
    {vela::CubemapFace::PositiveY, 1, 0},
};

}  // namespace

std::shared_ptr<vela::Texture> RuntimeTextureLoader::LoadPNG(const std::optional<std::string>& filePath,
                                                             const std::optional<std::string>& assetType) {
    return LoadPNG(filePath, assetType, nullptr);
}

std::shared_ptr<vela::Texture> RuntimeTextureLoader::LoadPNG(const std::optional<std::string>& filePath,
                                                             const std::optional<std::string>& assetType,
                                                             AssetDecodeAhead* in_decoded) {
    if (IsBlank(filePath)) {
        vela::Debug::LogWarningFormat("Texture filePath not set: \"{0}\"", filePath.value_or(""));
        return nullptr;
    }
    const std::filesystem::path path(*filePath);
    std::error_code ec;
    // The error_code overload does not throw, so a directory or a path that cannot be examined
    // ends up here as well as a missing file.
    if (!std::filesystem::is_regular_file(path, ec)) {
        vela::Debug::LogWarningFormat("Texture asset file not found: {0}", *filePath);
        return nullptr;
    }
    // The size is checked before the buffer is allocated, so an oversized file costs no memory. A
    // file of exactly MaxImageFileBytes still passes.
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size > MaxImageFileBytes) {
        vela::Debug::LogErrorFormat("Texture asset file cannot be read: {0}", *filePath);
        return nullptr;
    }
    // Asked after the path and size checks, so those log the same with or without decoding ahead.
    // When it has no image for this path, the file is read below.
    if (in_decoded)
        if (std::optional<vela::DecodedImage> image = in_decoded->TakeImage(path))
            return LoadTexture(std::move(*image), assetType);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    std::ifstream in(path, std::ios::binary);
    // Fails when the file did not open and also when it holds fewer bytes than the size measured
    // above. An empty file passes and is left to the decoder to refuse.
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
        vela::Debug::LogErrorFormat("Texture asset file cannot be read: {0}", *filePath);
        return nullptr;
    }
    return LoadTexture(std::span<const std::uint8_t>(bytes), assetType);
}

std::shared_ptr<vela::Texture> RuntimeTextureLoader::LoadTexture(const std::optional<std::string>& textureAssetPath,
                                                                 const std::optional<std::string>& assetType) {
    return LoadPNG(textureAssetPath, assetType);
}

std::shared_ptr<vela::Texture> RuntimeTextureLoader::LoadTexture(std::span<const std::uint8_t> fileData,
                                                                 const std::optional<std::string>& assetType) {
    // The comparison is exact and case-sensitive; no type or any other text gives a 2D texture.
    if (assetType && *assetType == CubemapAssetType) {
        vela::Debug::Log("Loading Cubemap...");
        return LoadCubemap(fileData);
    }
    vela::Debug::Log("Loading Texture...");
    return LoadTexture2D(fileData);
}

std::shared_ptr<vela::Texture> RuntimeTextureLoader::LoadTexture(vela::DecodedImage&& in_image,
                                                                 const std::optional<std::string>& assetType) {
    if (assetType && *assetType == CubemapAssetType) {
        vela::Debug::Log("Loading Cubemap...");
        auto texture = LoadTexture2D(std::move(in_image));
        if (!texture) return nullptr;
        return CubemapFromTexture2D(texture);
    }
    vela::Debug::Log("Loading Texture...");
    return LoadTexture2D(std::move(in_image));
}

std::shared_ptr<vela::Texture2D> RuntimeTextureLoader::LoadTexture2D(std::span<const std::uint8_t> fileData) {
    return LoadTexture2D(vela::Texture2D::DecodeImage(fileData));
}

std::shared_ptr<vela::Texture2D> RuntimeTextureLoader::LoadTexture2D(vela::DecodedImage&& in_image) {
    auto texture = vela::CreateAsset<vela::Texture2D>(2, 2);
    if (!texture->LoadDecoded(std::move(in_image))) return nullptr;  // logged why
    return texture;
}

std::shared_ptr<vela::Cubemap> RuntimeTextureLoader::LoadCubemap(std::span<const std::uint8_t> fileData) {
    auto texture = LoadTexture2D(fileData);
    if (!texture) return nullptr;  // the decoder's error says why; a second one would not
    return CubemapFromTexture2D(texture);
}

std::shared_ptr<vela::Cubemap> RuntimeTextureLoader::CubemapFromTexture2D(
    const std::shared_ptr<vela::Texture2D>& texture) {
    if (!texture || !texture->IsAlive()) {
        vela::Debug::LogError("Cubemap cannot be cut: there is no texture");
        return nullptr;
    }
    const int width = texture->Width();
    const int height = texture->Height();
    // Integer division drops the remainder: a 1026-pixel-wide image gives 256-pixel faces and its
    // last two columns go unused. A width below 4 gives 0, which the next check refuses.
    const int s = width / 4;
    if (s < 1) {
        vela::Debug::LogErrorFormat("Cubemap cannot be cut from a {0}x{1} texture: a cross must be at least 4 pixels wide",
                                    width, height);
        return nullptr;
    }
    // A 1024-pixel-wide cross needs 768 pixels of height. In a taller image the rows above the
    // third block are never read, because blocks are counted from the bottom.
    if (height < 3 * s) {
        vela::Debug::LogErrorFormat(
            "Cubemap cannot be cut from a {0}x{1} texture: three rows of {2}-pixel faces need {3} pixels of height",
            width, height, s, 3 * s);
        return nullptr;
    }
    auto cubemap = vela::CreateAsset<vela::Cubemap>(s);
    for (const CrossBlock& block : kCrossBlocks) {
        const auto pixels = texture->GetPixels(block.column * s, block.row * s, s, s);
        // GetPixels counts rows from the bottom, while the cubemap takes each face top row first,
        // so every block is flipped on the way.
        cubemap->SetPixels(block.face, YFlipped(pixels, s, s));
    }
    cubemap->Apply();
    return cubemap;
}

std::vector<vela::Color32> RuntimeTextureLoader::YFlipped(std::span<const vela::Color32> in_colors, int width,
                                                          int height) {
    std::vector<vela::Color32> out(in_colors.begin(), in_colors.end());
    // Ends here before the division by width below, and before a negative size could turn into a
    // huge unsigned one.
    if (width <= 0 || height <= 0) return out;
    const std::size_t w = static_cast<std::size_t>(width);
    // Counts whole rows only. With width 4, height 3 and 10 colors there are 2 rows: they swap
    // places, and the last 2 colors stay where the initial copy put them.
    const std::size_t rows = std::min(static_cast<std::size_t>(height), in_colors.size() / w);
    // Rows beyond the data (a short array) are left as they were rather than read past the end.
    for (std::size_t i = 0; i < rows; ++i) {
        const std::size_t src = (rows - 1 - i) * w;
        std::copy_n(in_colors.begin() + static_cast<std::ptrdiff_t>(src), w,
                    out.begin() + static_cast<std::ptrdiff_t>(i * w));
    }
    return out;
}

}  // namespace kilnworks::viewer::scenecomponents
