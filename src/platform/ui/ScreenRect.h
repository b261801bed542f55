#pragma once
// vela::ScreenRect: where a UI element sits on the screen. Anchor: a point of the screen in
// [0,1]^2 (0,0 = bottom left). Position: pixels from the anchor to the element's pivot. Size:
// pixels. Pivot: normalised point of the element. A child is placed inside its parent's
// rectangle as if that were the screen.
#include "platform/core/Component.h"
#include "platform/core/Math.h"

namespace vela {

class ScreenRect : public ComponentT<ScreenRect> {
public:
    Vector2 Anchor() const { return m_anchor; }
    void SetAnchor(Vector2 in_anchor) { m_anchor = in_anchor; }
    Vector2 Position() const { return m_position; }
    void SetPosition(Vector2 in_position) { m_position = in_position; }
    Vector2 Size() const { return m_size; }
    void SetSize(Vector2 in_size) { m_size = in_size; }
    Vector2 Pivot() const { return m_pivot; }
    void SetPivot(Vector2 in_pivot) { m_pivot = in_pivot; }

    // A stretched element fills its parent's rectangle (or the screen); anchor, position, size
    // and pivot are then not used.
    bool Stretch() const { return m_stretch; }
    void SetStretch(bool in_stretch) { m_stretch = in_stretch; }

    // The element's rectangle in screen pixels, origin bottom left, for the current screen.
    Rect ScreenRectangle() const;
    bool Contains(Vector2 in_screenPoint) const { return ScreenRectangle().Contains(in_screenPoint); }

private:
    Vector2 m_anchor{0.5f, 0.5f};
    Vector2 m_position{};
    Vector2 m_size{100, 100};
    Vector2 m_pivot{0.5f, 0.5f};
    bool m_stretch = false;
};

}  // namespace vela
