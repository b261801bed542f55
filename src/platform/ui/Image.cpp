/*
 * Keeps an image's fill in range; the negated test catches NaN, which fails every comparison.
 */
#include "platform/ui/Image.h"

namespace vela {

void Image::SetFillAmount(float in_amount) {
    if (!(in_amount > 0.0f))
        m_fillAmount = 0.0f;
    else if (in_amount > 1.0f)
        m_fillAmount = 1.0f;
    else
        m_fillAmount = in_amount;
}

}  // namespace vela
