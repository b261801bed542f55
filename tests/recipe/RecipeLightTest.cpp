// Light records against the engine light: type and shape conversions.
#include <gtest/gtest.h>

#include "platform/core/Log.h"
#include "platform/render/Light.h"
#include "recipe/RecipeJson.h"

using namespace kilnworks::recipe;
using namespace kilnworks::recipe::datatypes;

namespace {

// Checks how light records read from JSON become engine light types and shapes, and how unknown
// text is treated: a type falls back to Directional with an error, while a shape leaves the engine
// light alone.
std::shared_ptr<Recipe> Read(std::string_view in_json) { return RecipeJson::FromJson(in_json); }

TEST(RecipeLight, LightTypeAndShapeConversions) {
    const auto r = Read(R"({"sceneObjects":{"lights":[{"type":"point","shape":{"shape":"pyramid"}},
        {"type":"Point","shape":{"shape":"sphere"}}]}})");
    const auto& lights = *r->sceneObjects->lights;
    EXPECT_EQ(lights[0]->lightType(), vela::LightType::Point);
    vela::LogCapture log;
    // "Point" differs from "point" in case and so counts as unknown.
    EXPECT_EQ(lights[1]->lightType(), vela::LightType::Directional);
    EXPECT_EQ(log.Count(vela::LogType::Error), 1);

    vela::Light light;
    // Starting from Box lets the test tell "unchanged" from a conversion to some other shape.
    light.SetShape(vela::LightShape::Box);
    lights[1]->shape->Get(light);  // unknown shape: unchanged, no log
    EXPECT_EQ(light.Shape(), vela::LightShape::Box);
    EXPECT_EQ(log.Count(vela::LogType::Error), 1);
    lights[0]->shape->Get(light);
    EXPECT_EQ(light.Shape(), vela::LightShape::Pyramid);
}

}  // namespace
