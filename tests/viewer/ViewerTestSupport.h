#pragma once
// A loader on a fresh scene, temporary folders for recipe files, and small helpers to build
// recipes from JSON text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/Application.h"
#include "platform/core/Log.h"
#include "platform/core/Node.h"
#include "platform/core/Resources.h"
#include "platform/core/Scene.h"
#include "platform/core/Time.h"
#include "platform/render/Light.h"
#include "platform/render/ReflectionProbe.h"
#include "platform/render/Volume.h"
#include "platform/render/VolumeProfile.h"
#include "recipe/Recipe.h"
#include "recipe/RecipeJson.h"
#include "support/TempFolder.h"
#include "viewer/RecipeLoaderComponent.h"
#include "viewer/RecipeParser.h"
#include "viewer/RecipeSceneController.h"

namespace viewertest {

namespace fs = std::filesystem;
using kilnworks::viewer::RecipeLoaderComponent;
using kilnworks::viewer::RecipeParser;
using kilnworks::viewer::RecipeSceneController;

struct TempFolder : glimpsetest::TempFolder {
    TempFolder() : glimpsetest::TempFolder("glimpse-viewer-test") {}
};

class ViewerTest : public ::testing::Test {
protected:
    void SetUp() override {
        vela::Application::Instance().ResetForTests();
        vela::Time::SetFixedStep(1.0f / 60.0f);
        loaderNode = vela::Node::Create("Loader");
        loader = loaderNode->AddComponent<RecipeLoaderComponent>();
        loader->AllowAutoLoad = false;
        loader->RecipeMaterialTable = vela::CreateAsset<kilnworks::viewer::scenecomponents::RecipeMaterialTable>();
    }
    void TearDown() override {
        vela::Application::Instance().ResetForTests();
        vela::Application::Instance().SetCommandLineArgs({});
        vela::Time::SetFixedStep(std::nullopt);
    }

    // Light and probe templates with values that differ from the engine's defaults, so that
    // a test can tell a template value from a default.
    void UseTemplates() {
        lightTemplate = vela::Node::CreateTemplate("Light Template");
        lightTemplate->SetLayer(9);
        auto light = lightTemplate->AddComponent<vela::Light>();
        light->SetType(vela::LightType::Area);
        light->SetShape(vela::LightShape::Box);
        light->SetInnerSpotAngle(12.5f);
        light->SetCullingMask(0x0F);
        light->SetShadowStrength(0.25f);
        light->SetShadows(vela::LightShadows::Soft);
        light->SetRange(99);
        loader->DefaultLightTemplate = light;

        probeTemplate = vela::Node::CreateTemplate("Probe Template");
        auto probe = probeTemplate->AddComponent<vela::ReflectionProbe>();
        probe->SetIntensity(0.5f);
        probe->SetBoxProjection(true);
        probe->SetCenter({1, 2, 3});
        loader->DefaultReflectionProbeTemplate = probe;
    }

    // A volume with an authored default profile, remembered the way the loader does at start.
    void UseVolume() {
        volumeNode = vela::Node::Create("Volume");
        volume = volumeNode->AddComponent<vela::Volume>();
        defaultProfile = vela::CreateAsset<vela::VolumeProfile>("Authored");
        volume->SetSharedProfile(defaultProfile);
        loader->PostProcessingVolume = volume;
        loader->SetDefaultVolumeProfile(defaultProfile);
    }

    // Builds a recipe read from text; none when the build failed.
    vela::Ref<vela::Node> Build(std::string_view in_json, std::string in_name = "test.json") {
        recipe = kilnworks::recipe::RecipeJson::FromJson(in_json);
        recipe->SetName(std::move(in_name));
        return RecipeParser::GenerateSceneFromRecipe(recipe, *loader);
    }

    kilnworks::viewer::RecipeSceneBindingTable& Bindings(const vela::Ref<vela::Node>& in_root) {
        return *in_root->GetComponent<RecipeSceneController>()->Scene();
    }

    vela::LogCapture log{true};
    vela::Ref<vela::Node> loaderNode;
    vela::Ref<RecipeLoaderComponent> loader;
    std::shared_ptr<vela::Node> lightTemplate;
    std::shared_ptr<vela::Node> probeTemplate;
    vela::Ref<vela::Node> volumeNode;
    vela::Ref<vela::Volume> volume;
    std::shared_ptr<vela::VolumeProfile> defaultProfile;
    std::shared_ptr<kilnworks::recipe::Recipe> recipe;
};

// A GUID text in the canonical form for small numbers, "00000000-0000-0000-0000-0000000000NN".
inline std::string GuidText(int in_n) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "00000000-0000-0000-0000-%012d", in_n);
    return buffer;
}

}  // namespace viewertest
