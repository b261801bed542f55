#pragma once
// vela::Sprite: a rectangle of a texture with a pivot, as UI images show it.
#include <memory>

#include "platform/core/Math.h"
#include "platform/render/Texture.h"

namespace vela {

class Sprite {
public:
    // in_rectPixels: pixels within the texture, origin bottom left; in_pivot normalised
    // ((0.5, 0.5) = centre).
    static std::shared_ptr<Sprite> Create(std::shared_ptr<Texture2D> in_texture, Rect in_rectPixels, Vector2 in_pivot);

    const std::shared_ptr<Texture2D>& GetTexture() const { return m_texture; }
    Rect TextureRect() const { return m_rect; }
    Vector2 Pivot() const { return m_pivot; }

private:
    std::shared_ptr<Texture2D> m_texture;
    Rect m_rect;
    Vector2 m_pivot;
};

}  // namespace vela
