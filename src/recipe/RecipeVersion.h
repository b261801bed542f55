#pragma once
// Recipe format versions and the annotations that say from which version a member exists.
// Nothing reads them at run time for behaviour: the reader fills every member present.
#include <array>
#include <cstdint>
#include <string_view>

enum class RecipeVersion : std::int32_t {
    None = 0,
    Initial = 1,
    MultipleGlassUIs = 2,
    PostProcessOptions = 3,
    ReflectionProbeData = 4,
    Count = 5,  // number of values; the newest version is Count - 1
};

struct RecipeValidAttribute {
    RecipeVersion fromVersion;
    RecipeVersion toVersion;  // None: still current
    constexpr RecipeValidAttribute(RecipeVersion in_fromVersion, RecipeVersion in_toVersion)
        : fromVersion(in_fromVersion), toVersion(in_toVersion) {}
};

// Declared for the schema; applied to nothing yet.
struct RecipeObsoleteAttribute {
    RecipeVersion fromVersion;
    RecipeVersion toVersion;
    constexpr RecipeObsoleteAttribute(RecipeVersion in_fromVersion, RecipeVersion in_toVersion)
        : fromVersion(in_fromVersion), toVersion(in_toVersion) {}
};

// The annotations of the schema as data: "Record.member", or the record's name alone.
struct RecipeVersionAnnotation {
    std::string_view target;
    RecipeValidAttribute valid;
};

inline constexpr std::array<RecipeVersionAnnotation, 4> RecipeVersionAnnotations = {{
    {"Recipe.postProcess", {RecipeVersion::PostProcessOptions, RecipeVersion::None}},
    {"RecipeGlassMultiPanel.applyToId", {RecipeVersion::MultipleGlassUIs, RecipeVersion::None}},
    {"SceneObjects.genericReflectionProbes",
     {RecipeVersion::ReflectionProbeData, RecipeVersion::None}},
    {"RecipeReflectionProbeGeneric", {RecipeVersion::ReflectionProbeData, RecipeVersion::None}},
}};
