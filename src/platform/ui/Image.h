#pragma once
// vela::Image: a UI image on a panel node, with the fill amount that progress bars and rings
// use (0 = nothing drawn, 1 = whole image).
#include <string>

#include "platform/core/Component.h"

namespace vela {

class Image : public ComponentT<Image> {
public:
    float FillAmount() const { return m_fillAmount; }
    // Clamped into [0, 1]; NaN counts as 0.
    void SetFillAmount(float in_amount);

    // The sprite's name (drawing comes later).
    const std::string& Sprite() const { return m_sprite; }
    void SetSprite(std::string in_sprite) { m_sprite = std::move(in_sprite); }

private:
    float m_fillAmount = 1.0f;
    std::string m_sprite;
};

}  // namespace vela
