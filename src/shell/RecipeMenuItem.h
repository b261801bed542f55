#pragma once
// An entry of the debug console's recipe menu: a glimpse root location; a click raises the
// static OnClicked, which the viewer controller turns into a load.
#include <string>

#include "platform/core/Event.h"

class RecipeMenuItem {
public:
    std::string Value;

    static vela::Event<const RecipeMenuItem&>& OnClicked() {
        static vela::Event<const RecipeMenuItem&> s_onClicked;
        return s_onClicked;
    }
    void Click() const { OnClicked().Invoke(*this); }
};
