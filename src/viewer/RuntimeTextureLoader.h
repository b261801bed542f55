#pragma once
// Turns image files and image bytes into textures while a recipe is built: a PNG or JPEG
// becomes a 2D texture, and an image whose asset type is exactly "image|cubemap" becomes a
// cubemap cut out of a horizontal cross (four faces wide, three high).
//
// A texture that does not decode is no texture: the calls return nullptr and the decoder's
// error names why (the material table logs its own error on top). Data that decodes with a
// warning (a JPEG that ends early) keeps the image and logs the warning.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/render/Texture.h"

namespace kilnworks::viewer {
class AssetDecodeAhead;
}

namespace kilnworks::viewer::scenecomponents {

class RuntimeTextureLoader {
public:
    static constexpr const char* CubemapAssetType = "image|cubemap";
    // Larger files are not images this viewer can show (the decoder's pixel limit is far below).
    static constexpr std::uintmax_t MaxImageFileBytes = std::uintmax_t{512} << 20;

    // From a file; despite the name any image the decoder reads (PNG or JPEG). A none, empty
    // or blank path, or a missing file, is a logged warning and gives nullptr.
    static std::shared_ptr<vela::Texture> LoadPNG(const std::optional<std::string>& filePath,
                                                  const std::optional<std::string>& assetType);
    // The same, taking the file's pixels from in_decoded when it decoded them ahead (the same
    // checks and log lines, in the same order, as reading the file here).
    static std::shared_ptr<vela::Texture> LoadPNG(const std::optional<std::string>& filePath,
                                                  const std::optional<std::string>& assetType,
                                                  AssetDecodeAhead* in_decoded);
    static std::shared_ptr<vela::Texture> LoadTexture(const std::optional<std::string>& textureAssetPath,
                                                      const std::optional<std::string>& assetType);
    // From bytes: a cubemap for "image|cubemap", a 2D texture for every other asset type.
    static std::shared_ptr<vela::Texture> LoadTexture(std::span<const std::uint8_t> fileData,
                                                      const std::optional<std::string>& assetType);

    // From pixels decoded ahead: the log line and texture LoadTexture(bytes) gives for them.
    static std::shared_ptr<vela::Texture> LoadTexture(vela::DecodedImage&& in_image,
                                                      const std::optional<std::string>& assetType);

    static std::shared_ptr<vela::Texture2D> LoadTexture2D(std::span<const std::uint8_t> fileData);
    static std::shared_ptr<vela::Texture2D> LoadTexture2D(vela::DecodedImage&& in_image);
    static std::shared_ptr<vela::Cubemap> LoadCubemap(std::span<const std::uint8_t> fileData);

    // The six faces of a horizontal cross: face size = width / 4; rows of each face top first.
    // A missing texture, a cross narrower than 4 pixels or one too short to hold three rows of
    // faces is a logged error and gives nullptr.
    static std::shared_ptr<vela::Cubemap> CubemapFromTexture2D(const std::shared_ptr<vela::Texture2D>& texture);

    // Row i of the result is row height - 1 - i of the input (rows of width entries).
    static std::vector<vela::Color32> YFlipped(std::span<const vela::Color32> in_colors, int width, int height);
};

}  // namespace kilnworks::viewer::scenecomponents
