/*
 * Assembles a sprite that shares ownership of its texture and stores rectangle and pivot exactly
 * as given.
 */
#include "platform/render/Sprite.h"

namespace vela {

std::shared_ptr<Sprite> Sprite::Create(std::shared_ptr<Texture2D> in_texture, Rect in_rectPixels, Vector2 in_pivot) {
    auto sprite = std::make_shared<Sprite>();
    sprite->m_texture = std::move(in_texture);
    sprite->m_rect = in_rectPixels;
    sprite->m_pivot = in_pivot;
    return sprite;
}

}  // namespace vela
