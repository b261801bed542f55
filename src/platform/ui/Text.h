#pragma once
// vela::Text: a UI text in its node's ScreenRect, centred, in the overlay's font at a size in
// screen pixels. Lines break at '\n'.
#include <string>

#include "platform/core/Component.h"
#include "platform/core/Math.h"

namespace vela {

class Text : public ComponentT<Text> {
public:
    const std::string& GetText() const { return m_text; }
    void SetText(std::string in_text) { m_text = std::move(in_text); }
    float FontSize() const { return m_fontSize; }
    void SetFontSize(float in_size) { m_fontSize = in_size; }
    Color GetColor() const { return m_color; }
    void SetColor(Color in_color) { m_color = in_color; }

private:
    std::string m_text;
    float m_fontSize = 24;
    Color m_color{1, 1, 1, 1};
};

}  // namespace vela
