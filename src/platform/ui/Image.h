#pragma once
// vela::Image: a UI image on a panel node: a sprite, a tint, and the fill that progress bars
// and rings use (0 = nothing drawn, 1 = whole image) with its method and origin.
#include <memory>
#include <string>

#include "platform/core/Component.h"
#include "platform/core/Math.h"
#include "platform/render/Sprite.h"

namespace vela {

enum class ImageFillMethod { Horizontal = 0, Vertical = 1, Radial90 = 2, Radial180 = 3, Radial360 = 4 };

class Image : public ComponentT<Image> {
public:
    float FillAmount() const { return m_fillAmount; }
    // Clamped into [0, 1]; NaN counts as 0.
    void SetFillAmount(float in_amount);

    const std::shared_ptr<vela::Sprite>& GetSprite() const { return m_sprite; }
    void SetSprite(std::shared_ptr<vela::Sprite> in_sprite) { m_sprite = std::move(in_sprite); }
    ImageFillMethod FillMethod() const { return m_fillMethod; }
    void SetFillMethod(ImageFillMethod in_method) { m_fillMethod = in_method; }
    // Where the fill starts: 0 = bottom / left / top, as the engine's fill origins count.
    int FillOrigin() const { return m_fillOrigin; }
    void SetFillOrigin(int in_origin) { m_fillOrigin = in_origin; }
    bool FillClockwise() const { return m_fillClockwise; }
    void SetFillClockwise(bool in_clockwise) { m_fillClockwise = in_clockwise; }
    Color GetColor() const { return m_color; }
    void SetColor(Color in_color) { m_color = in_color; }

    // The sprite's name as authored (tools).
    const std::string& SpriteName() const { return m_spriteName; }
    void SetSpriteName(std::string in_name) { m_spriteName = std::move(in_name); }

private:
    float m_fillAmount = 1.0f;
    std::shared_ptr<vela::Sprite> m_sprite;
    ImageFillMethod m_fillMethod = ImageFillMethod::Radial360;
    int m_fillOrigin = 0;
    bool m_fillClockwise = true;
    Color m_color{1, 1, 1, 1};
    std::string m_spriteName;
};

}  // namespace vela
