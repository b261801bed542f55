#pragma once
// vela::RenderTexture: a texture a camera draws into (colour plus depth), read by materials like
// any other texture. Its pixels live on the GPU only; the renderer makes them at the first
// draw and again when the size changes.
#include <string>

#include "platform/render/Texture.h"

namespace vela {

class RenderTexture final : public Texture {
public:
    // Sizes are clamped into 1..8192.
    RenderTexture(int in_width, int in_height, std::string in_name = "RenderTexture");

    int Width() const override { return m_width; }
    int Height() const override { return m_height; }
    void SetSize(int in_width, int in_height);

private:
    int m_width;
    int m_height;
};

}  // namespace vela
