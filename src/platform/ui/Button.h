#pragma once
// vela::Button: a UI button; a click raises OnClick. The pointer dispatcher clicks it when a
// press over it is released.
#include "platform/core/Component.h"
#include "platform/core/Event.h"

namespace vela {

class Button : public ComponentT<Button> {
public:
    Event<> OnClick;
    void Click() {
        if (m_interactable) OnClick.Invoke();
    }
    bool Interactable() const { return m_interactable; }
    void SetInteractable(bool in_interactable) { m_interactable = in_interactable; }

private:
    bool m_interactable = true;
};

}  // namespace vela
