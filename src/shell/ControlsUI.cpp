#include "shell/ControlsUI.h"

#include "shell/DebugRecipeSelection.h"

void ControlsUI::TogglePlay() {
    if (recipeSelection) recipeSelection->TogglePaused();
}

void ControlsUI::SeekBack() {
    if (recipeSelection) recipeSelection->PrevSplit();
}

void ControlsUI::SeekForward() {
    if (recipeSelection) recipeSelection->NextSplit();
}
