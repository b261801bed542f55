#pragma once
// vela::RawImage: a UI element that shows a whole texture (any kind, a render texture too),
// tinted by its colour, in its node's ScreenRect.
#include <memory>

#include "platform/core/Component.h"
#include "platform/core/Math.h"
#include "platform/render/Texture.h"

namespace vela {

class RawImage : public ComponentT<RawImage> {
public:
    std::shared_ptr<Texture> GetTexture() const { return m_texture; }
    void SetTexture(std::shared_ptr<Texture> in_texture) { m_texture = std::move(in_texture); }
    Color GetColor() const { return m_color; }
    void SetColor(Color in_color) { m_color = in_color; }

private:
    std::shared_ptr<Texture> m_texture;
    Color m_color{1, 1, 1, 1};
};

}  // namespace vela
