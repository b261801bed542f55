/*
 * Publishes one texture under every name in SKYBOX_NAMES as a shader global, again after each
 * successful recipe load and whenever the assigned texture changes.
 */
#include "shell/SkyboxOverride.h"

#include "platform/render/Shader.h"
#include "platform/render/Texture.h"
#include "viewer/RecipeLoaderComponent.h"

using kilnworks::viewer::RecipeLoaderComponent;

void SkyboxOverride::Start() {
    if (recipeLoader)
        recipeLoader->OnRecipeLoaded.Add(this, [this](RecipeLoaderComponent& in_loader, bool in_success) {
            RecipeLoader_OnRecipeLoaded(in_loader, in_success);
        });
}

void SkyboxOverride::OnDestroy() {
    // The handler captured this, so it must not stay subscribed past destruction.
    if (recipeLoader) recipeLoader->OnRecipeLoaded.RemoveAll(this);
}

void SkyboxOverride::RecipeLoader_OnRecipeLoaded(RecipeLoaderComponent& /*in_loader*/, bool in_success) {
    if (in_success && skybox) SetCubemap();
}

void SkyboxOverride::SetCubemap() {
    for (std::string_view name : SKYBOX_NAMES) vela::Shader::SetGlobalTexture(name, skybox);
}

void SkyboxOverride::Update() {
    // Clearing a published skybox also counts as a change, so null is passed on here, unlike after
    // a load.
    if (skybox != lastSkybox) {
        SetCubemap();
        lastSkybox = skybox;
    }
}
