/*
 * Checks the text forms of light types and light shapes in both directions, along with what gets
 * logged. The parsers treat unknown text differently: for types an error is logged and Directional
 * returned, for shapes the call returns false, stores Cone and logs nothing. Converting an
 * unhandled value to text gives a bracketed placeholder and logs an error. Each test opens its
 * LogCapture before the first conversion, so the entries cover the calls that follow.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/LightShapeExtensions.h"
#include "common/LightTypeExtensions.h"
#include "platform/core/Log.h"

namespace {

using kilnworks::common::extensions::LightShapeExtensions;
using kilnworks::common::extensions::LightTypeExtensions;
using vela::LightShape;
using vela::LightType;
using vela::LogType;

TEST(LightTypeExtensions, ConvertsTheFourNamedTypesBothWays) {
    vela::LogCapture log;
    // The round trip alone would accept any consistent naming, so two of the names are also
    // checked literally below.
    for (LightType type : {LightType::Spot, LightType::Directional, LightType::Point, LightType::Area})
        EXPECT_EQ(LightTypeExtensions::LightTypeFromString(LightTypeExtensions::LightTypeToString(type)), type);
    EXPECT_EQ(LightTypeExtensions::LightTypeToString(LightType::Spot), "spot");
    EXPECT_EQ(LightTypeExtensions::LightTypeToString(LightType::Area), "area");
    EXPECT_TRUE(log.Entries().empty());
}

TEST(LightTypeExtensions, UnhandledTypesLogAndFallBack) {
    vela::LogCapture log;
    EXPECT_EQ(LightTypeExtensions::LightTypeToString(LightType::Disc), "<unsupported>");
    EXPECT_TRUE(log.Contains(LogType::Error, "Unhandled light type: Disc"));
    // A value outside the named types is reported by its number, where Disc above is reported by
    // name.
    EXPECT_EQ(LightTypeExtensions::LightTypeToString(static_cast<LightType>(9)), "<unsupported>");
    EXPECT_TRUE(log.Contains(LogType::Error, "Unhandled light type: 9"));

    // Drops the two entries from above, so that the count of six covers just the five texts and
    // the absent one.
    log.Clear();
    // Matching is exact: capitals and a leading space are refused. "disc" is refused as well,
    // although the enum has a Disc.
    for (const char* text : {"Spot", "SPOT", " spot", "disc", ""})
        EXPECT_EQ(LightTypeExtensions::LightTypeFromString(text), LightType::Directional) << text;
    EXPECT_EQ(LightTypeExtensions::LightTypeFromString(std::optional<std::string>()), LightType::Directional);
    EXPECT_EQ(log.Count(LogType::Error), 6);
    EXPECT_TRUE(log.Contains(LogType::Error, "Unhandled light type string: Spot"));
}

TEST(LightShapeExtensions, ConvertsOnlyConePyramidAndBox) {
    vela::LogCapture log;
    LightShape shape = LightShape::Box;
    EXPECT_TRUE(LightShapeExtensions::LightShapeFromString("pyramid", shape));
    EXPECT_EQ(shape, LightShape::Pyramid);
    EXPECT_TRUE(LightShapeExtensions::LightShapeFromString(std::string("box"), shape));
    EXPECT_EQ(shape, LightShape::Box);
    // "Cone" is refused for its capital, yet the stored value is the same as for a hit. Only the
    // return value tells the two apart.
    for (const char* text : {"disc", "rectangle", "tube", "Cone", ""}) {
        // Set again in each round, because the failure before it left Cone behind.
        shape = LightShape::Box;
        EXPECT_FALSE(LightShapeExtensions::LightShapeFromString(text, shape)) << text;
        EXPECT_EQ(shape, LightShape::Cone) << text;  // cone is stored even on failure
    }
    shape = LightShape::Pyramid;
    EXPECT_FALSE(LightShapeExtensions::LightShapeFromString(std::optional<std::string>(), shape));
    EXPECT_EQ(shape, LightShape::Cone);
    // Has to come before the conversion of the value 5 below, which does log.
    EXPECT_TRUE(log.Entries().empty());  // the parse does not log

    EXPECT_EQ(LightShapeExtensions::LightShapeToString(LightShape::Cone), "cone");
    EXPECT_EQ(LightShapeExtensions::LightShapeToString(LightShape::Box), "box");
    EXPECT_EQ(LightShapeExtensions::LightShapeToString(static_cast<LightShape>(5)), "<undefined>");
    EXPECT_TRUE(log.Contains(LogType::Error, "Unhandled LightShape 5"));
}

}  // namespace
