#pragma once
// The image fuzzers' common body: bytes into textures through the texture load (bottom-up),
// the plain decode (top-down) and the cubemap cut. Beyond "no crash, no leak" it checks that
// both row orders give the same image and that every accepted size lies within the
// decoder's limits.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "platform/core/Asset.h"
#include "platform/core/Log.h"
#include "platform/io/ImageDecoder.h"
#include "platform/render/Texture.h"
#include "viewer/RuntimeTextureLoader.h"

namespace imagefuzz {

// Runs one input of the given format (others return at once: each format has its own target).
inline int FuzzOne(const std::uint8_t* data, std::size_t size, vela::ImageFormat in_format) {
    static const bool s_quiet = [] {
        vela::Logger::Default().SetStderrEnabled(false);
        return true;
    }();
    (void)s_quiet;
    const std::span<const std::uint8_t> bytes(data, size);
    if (vela::ImageDecoder::DetectFormat(bytes) != in_format) return 0;

    std::vector<std::uint8_t> topDown;
    const vela::ImageDecodeResult result = vela::ImageDecoder::Decode(bytes, [&](int w, int h) {
        topDown.resize(std::size_t(w) * std::size_t(h) * 4);
        return topDown.data();
    });

    vela::Texture2D texture;
    const bool loaded = texture.LoadImage(bytes);
    if (loaded != result.Succeeded()) std::abort();
    if (loaded) {
        if (texture.Width() < 1 || texture.Height() < 1 || texture.Width() > vela::ImageDecoder::MaxSide ||
            texture.Height() > vela::ImageDecoder::MaxSide ||
            std::int64_t{texture.Width()} * texture.Height() > vela::ImageDecoder::MaxPixels)
            std::abort();
        const std::size_t rowBytes = std::size_t(texture.Width()) * 4;
        const auto* pixels = reinterpret_cast<const std::uint8_t*>(texture.Pixels().data());
        for (int y = 0; y < texture.Height(); ++y)
            if (std::memcmp(pixels + std::size_t(y) * rowBytes,
                            topDown.data() + std::size_t(texture.Height() - 1 - y) * rowBytes, rowBytes) != 0)
                std::abort();
    }

    using kilnworks::viewer::scenecomponents::RuntimeTextureLoader;
    { auto cube = RuntimeTextureLoader::LoadTexture(bytes, "image|cubemap"); }
    vela::UnloadUnusedAssets();
    return 0;
}

}  // namespace imagefuzz
