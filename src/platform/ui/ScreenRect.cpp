/*
 * Resolves an element's pixel rectangle from its nearest ancestor with a ScreenRect, recursively,
 * or from the whole screen.
 */
#include "platform/ui/ScreenRect.h"

#include "platform/core/Node.h"
#include "platform/core/Screen.h"

namespace vela {

Rect ScreenRect::ScreenRectangle() const {
    Rect parent{0, 0, static_cast<float>(Screen::Width()), static_cast<float>(Screen::Height())};
    for (Ref<Node> up = node().Parent(); up; up = up->Parent())
        if (Ref<ScreenRect> outer = up->GetComponent<ScreenRect>()) {
            parent = outer->ScreenRectangle();
            break;
        }
    if (m_stretch) return parent;
    // In an 800 wide parent at 0, anchor 0.5 and position 10 put the pivot at 410; size 100 with
    // pivot 0.5 starts at 360.
    const float px = parent.x + parent.width * m_anchor.x + m_position.x;
    const float py = parent.y + parent.height * m_anchor.y + m_position.y;
    return Rect{px - m_size.x * m_pivot.x, py - m_size.y * m_pivot.y, m_size.x, m_size.y};
}

}  // namespace vela
