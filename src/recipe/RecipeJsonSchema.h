/*
 * Tells the generic JSON code which members of each recipe type belong to a document and under
 * which key. A record specialises vela::JsonRecordOf with a type name and a Describe template,
 * which hands pairs of key and member pointer to f. A derived record first calls its base's
 * Describe with the same f, so inherited members are described alongside its own. Because such a
 * call names the base's specialisation directly, the base must stand earlier than the derived
 * record. Enums get a table of names instead.
 */
#pragma once
// The JSON schema of the recipe document: each record's members, described once for the
// generic reader and writer. Keys are the member names.
#include "platform/io/JsonMathRecords.h"
#include "platform/io/JsonRecord.h"
#include "recipe/Recipe.h"

namespace kilnworks::recipe::schema {
namespace dt = kilnworks::recipe::datatypes;
namespace pm = kilnworks::recipe::datatypes::parameters;
}  // namespace kilnworks::recipe::schema

// Pairs each storage type with its name. The array size is given by hand: with fewer entries than
// the count, the rest would be pairs of an empty name and the value 0, so a new enumerator needs
// both an entry and a higher count.
template <>
struct vela::JsonEnumOf<kilnworks::recipe::datatypes::RecipeAssetStorageType> {
    using E = kilnworks::recipe::datatypes::RecipeAssetStorageType;
    static constexpr bool WriteAsName = false;
    static constexpr std::array<std::pair<std::string_view, E>, 4> Values = {
        {{"File", E::File}, {"URL", E::URL}, {"Inline", E::Inline}, {"BuiltIn", E::BuiltIn}}};
};

template <>
struct vela::JsonEnumOf<kilnworks::recipe::datatypes::RecipeReflectionProbeGeneric::Type> {
    using E = kilnworks::recipe::datatypes::RecipeReflectionProbeGeneric::Type;
    static constexpr bool WriteAsName = false;
    static constexpr std::array<std::pair<std::string_view, E>, 2> Values = {
        {{"Planar", E::Planar}, {"Cube", E::Cube}}};
};

template <>
struct vela::JsonEnumOf<kilnworks::recipe::datatypes::RecipeAnimationWrapMode> {
    using E = kilnworks::recipe::datatypes::RecipeAnimationWrapMode;
    // Differs from the two tables above: wrap modes are marked to go by name, for example "Loop".
    static constexpr bool WriteAsName = true;
    static constexpr std::array<std::pair<std::string_view, E>, 4> Values = {
        {{"Once", E::Once}, {"Loop", E::Loop}, {"PingPong", E::PingPong}, {"ClampToEnd", E::ClampToEnd}}};
};

// Declares one record's specialisation and then starts the definition of Describe, so the braces
// after a use are the function's body and f is its parameter. T stays open because a derived
// record passes in its own f. A use must stand at global scope, since a vela template cannot be
// specialised from inside an unrelated namespace. A type with a bare comma, such as a template
// with two arguments, would be split into two macro arguments.
#define KW_RECORD(Type, FullName)                                  \
    template <>                                                    \
    struct vela::JsonRecordOf<Type> {                              \
        static constexpr std::string_view Name = FullName;         \
        template <class T>                                         \
        static void Describe(vela::JsonFields<T>& f);              \
    };                                                             \
    template <class T>                                             \
    void vela::JsonRecordOf<Type>::Describe(vela::JsonFields<T>& f)

// Fields common to scene objects. The hierarchy is not nested in the document: an object names its
// parent by parentId, and no list of children is described.
KW_RECORD(kilnworks::recipe::datatypes::RecipeObject, "kilnworks.recipe.datatypes.RecipeObject") {
    using R = kilnworks::recipe::datatypes::RecipeObject;
    f.Field("name", &R::name);
    f.Field("id", &R::id);
    f.Field("parentId", &R::parentId);
    f.Field("position", &R::position);
    f.Field("scale", &R::scale);
    f.Field("rotation", &R::rotation);
    f.Field("layer", &R::layer);
    f.Field("isEnabled", &R::isEnabled);
}

// Shared part of the plain and the skinned mesh; both get the object fields through it, so a field
// added here reaches both.
KW_RECORD(kilnworks::recipe::datatypes::RecipeMeshBase, "kilnworks.recipe.datatypes.RecipeMeshBase") {
    using R = kilnworks::recipe::datatypes::RecipeMeshBase;
    vela::JsonRecordOf<kilnworks::recipe::datatypes::RecipeObject>::Describe(f);
    f.Field("meshAsset", &R::meshAsset);
    f.Field("mesh", &R::mesh);
    f.Field("materials", &R::materials);
    f.Field("renderingLayerMask", &R::renderingLayerMask);
    f.Field("castShadows", &R::castShadows);
}

// Adds no field, yet needs its own record: a template specialisation for the base is not picked up
// for a derived class.
KW_RECORD(kilnworks::recipe::datatypes::RecipeMesh, "kilnworks.recipe.datatypes.RecipeMesh") {
    vela::JsonRecordOf<kilnworks::recipe::datatypes::RecipeMeshBase>::Describe(f);
}

KW_RECORD(kilnworks::recipe::datatypes::RecipeSkinnedMesh,
          "kilnworks.recipe.datatypes.RecipeSkinnedMesh") {
    using R = kilnworks::recipe::datatypes::RecipeSkinnedMesh;
    vela::JsonRecordOf<kilnworks::recipe::datatypes::RecipeMeshBase>::Describe(f);
    f.Field("rootBone", &R::rootBone);
    f.Field("bones", &R::bones);
}

// Does not call the object record, so a light shape carries no name, id or position.
KW_RECORD(kilnworks::recipe::datatypes::RecipeLightShape,
          "kilnworks.recipe.datatypes.RecipeLightShape") {
    using R = kilnworks::recipe::datatypes::RecipeLightShape;
    f.Field("shape", &R::shape);
    f.Field("sizeX", &R::sizeX);
    f.Field("sizeY", &R::sizeY);
}

KW_RECORD(kilnworks::recipe::datatypes::RecipeLight, "kilnworks.recipe.datatypes.RecipeLight") {
    using R = kilnworks::recipe::datatypes::RecipeLight;
    vela::JsonRecordOf<kilnworks::recipe::datatypes::RecipeObject>::Describe(f);
    f.Field("type", &R::type);
    // Keys follow the members' spelling letter by letter: colour beside colorTemperature, and
    // lightlayersMask where the probes have lightLayerMask. Evening them out would change the
    // document format.
    f.Field("colour", &R::colour);
    f.Field("range", &R::range);
    f.Field("spotAngle", &R::spotAngle);
    f.Field("lightlayersMask", &R::lightlayersMask);
    f.Field("colorTemperature", &R::colorTemperature);
    f.Field("useColorTemperature", &R::useColorTemperature);
    f.Field("indirectMultiplier", &R::indirectMultiplier);
    f.Field("intensity", &R::intensity);
    f.Field("useShadowMap", &R::useShadowMap);
    f.Field("shadowMapResolution", &R::shadowMapResolution);
    f.Field("shadowMapNearPlane", &R::shadowMapNearPlane);
    f.Field("shape", &R::shape);
}

KW_RECORD(kilnworks::recipe::datatypes::RecipeCamera, "kilnworks.recipe.datatypes.RecipeCamera") {
    using R = kilnworks::recipe::datatypes::RecipeCamera;
    vela::JsonRecordOf<kilnworks::recipe::datatypes::RecipeObject>::Describe(f);
    f.Field("tag", &R::tag);
    f.Field("orthographic", &R::orthographic);
    f.Field("fieldOfView", &R::fieldOfView);
    f.Field("farClipPlane", &R::farClipPlane);
    f.Field("nearClipPlane", &R::nearClipPlane);
    f.Field("orthoSize", &R::orthoSize);
}

// The two probe records share their fields but stay distinct kinds.
namespace kilnworks::recipe::schema {
// R cannot be deduced from f, so callers name it, while T is deduced. Both probe types must have
// members of exactly these names, or the call does not compile.
template <class R, class T>
void DescribeProbe(vela::JsonFields<T>& f) {
    vela::JsonRecordOf<datatypes::RecipeObject>::Describe(f);
    f.Field("size", &R::size);
    f.Field("blendDistance", &R::blendDistance);
    f.Field("nearClip", &R::nearClip);
    f.Field("farClip", &R::farClip);
    f.Field("captureCullingMask", &R::captureCullingMask);
    f.Field("probeAffectsMask", &R::probeAffectsMask);
    f.Field("lightLayerMask", &R::lightLayerMask);
    f.Field("weight", &R::weight);
}
}  // namespace kilnworks::recipe::schema

KW_RECORD(kilnworks::recipe::datatypes::RecipeReflectionProbe,
          "kilnworks.recipe.datatypes.RecipeReflectionProbe") {
    kilnworks::recipe::schema::DescribeProbe<kilnworks::recipe::datatypes::RecipeReflectionProbe>(f);
}

KW_RECORD(kilnworks::recipe::datatypes::RecipePlanarReflectionProbe,
          "kilnworks.recipe.datatypes.RecipePlanarReflectionProbe") {
    kilnworks::recipe::schema::DescribeProbe<
        kilnworks::recipe::datatypes::RecipePlanarReflectionProbe>(f);
}

// Unlike the two records above, this one has a type field to tell planar from cube and does not
// use DescribeProbe, so it describes no size, clip or mask fields.
KW_RECORD(kilnworks::recipe::datatypes::RecipeReflectionProbeGeneric,
          "kilnworks.recipe.datatypes.RecipeReflectionProbeGeneric") {
    using R = kilnworks::recipe::datatypes::RecipeReflectionProbeGeneric;
    vela::JsonRecordOf<kilnworks::recipe::datatypes::RecipeObject>::Describe(f);
    f.Field("type", &R::type);
    f.Field("captureObjects", &R::captureObjects);
    f.Field("affectObjects", &R::affectObjects);
}

KW_RECORD(kilnworks::recipe::datatypes::RecipeGlassPanel,
          "kilnworks.recipe.datatypes.RecipeGlassPanel") {
    using R = kilnworks::recipe::datatypes::RecipeGlassPanel;
    f.Field("faceId", &R::faceId);
    f.Field("faceTexture", &R::faceTexture);
}

KW_RECORD(kilnworks::recipe::datatypes::RecipeGlassMultiPanel,
          "kilnworks.recipe.datatypes.RecipeGlassMultiPanel") {
    using R = kilnworks::recipe::datatypes::RecipeGlassMultiPanel;
    vela::JsonRecordOf<kilnworks::recipe::datatypes::RecipeObject>::Describe(f);
    f.Field("panels", &R::panels);
    f.Field("rendererMaterial", &R::rendererMaterial);
    f.Field("applyToId", &R::applyToId);
}

// One list per kind of object. The list tells the kind, as the object record describes no field
// for it; a new kind needs a list here as well as a record of its own.
KW_RECORD(kilnworks::recipe::datatypes::SceneObjects, "kilnworks.recipe.datatypes.SceneObjects") {
    using R = kilnworks::recipe::datatypes::SceneObjects;
    f.Field("basicNodes", &R::basicNodes);
    f.Field("meshes", &R::meshes);
    f.Field("skinnedMeshes", &R::skinnedMeshes);
    f.Field("lights", &R::lights);
    f.Field("reflectionProbes", &R::reflectionProbes);
    f.Field("planarReflectionProbes", &R::planarReflectionProbes);
    f.Field("cameras", &R::cameras);
    f.Field("genericReflectionProbes", &R::genericReflectionProbes);
}

// The string, float and vector parameters use the same two keys and differ in the type of value,
// so they stay separate records.
KW_RECORD(kilnworks::recipe::datatypes::parameters::RecipeParamString,
          "kilnworks.recipe.datatypes.parameters.RecipeParamString") {
    using R = kilnworks::recipe::datatypes::parameters::RecipeParamString;
    f.Field("name", &R::name);
    f.Field("value", &R::value);
}

KW_RECORD(kilnworks::recipe::datatypes::parameters::RecipeParamFloat,
          "kilnworks.recipe.datatypes.parameters.RecipeParamFloat") {
    using R = kilnworks::recipe::datatypes::parameters::RecipeParamFloat;
    f.Field("name", &R::name);
    f.Field("value", &R::value);
}

KW_RECORD(kilnworks::recipe::datatypes::parameters::RecipeParamVector4,
          "kilnworks.recipe.datatypes.parameters.RecipeParamVector4") {
    using R = kilnworks::recipe::datatypes::parameters::RecipeParamVector4;
    f.Field("name", &R::name);
    f.Field("value", &R::value);
}

KW_RECORD(kilnworks::recipe::datatypes::RecipeMaterialParameters,
          "kilnworks.recipe.datatypes.RecipeMaterialParameters") {
    using R = kilnworks::recipe::datatypes::RecipeMaterialParameters;
    f.Field("textures", &R::textures);
    f.Field("floats", &R::floats);
    f.Field("vectors", &R::vectors);
}

KW_RECORD(kilnworks::recipe::datatypes::RecipeMaterial, "kilnworks.recipe.datatypes.RecipeMaterial") {
    using R = kilnworks::recipe::datatypes::RecipeMaterial;
    f.Field("guid", &R::guid);
    f.Field("name", &R::name);
    f.Field("parameters", &R::parameters);
}

KW_RECORD(kilnworks::recipe::datatypes::RecipePostProcess,
          "kilnworks.recipe.datatypes.RecipePostProcess") {
    using R = kilnworks::recipe::datatypes::RecipePostProcess;
    f.Field("features", &R::features);
    f.Field("name", &R::name);
}

// The guid is described as plain text. Recipe::GetAsset compares that text, so an entry spelled in
// upper case is not found by that lookup.
KW_RECORD(kilnworks::recipe::datatypes::RecipeAsset, "kilnworks.recipe.datatypes.RecipeAsset") {
    using R = kilnworks::recipe::datatypes::RecipeAsset;
    f.Field("guid", &R::guid);
    f.Field("sourceId", &R::sourceId);
    f.Field("path", &R::path);
    f.Field("rawData", &R::rawData);
    f.Field("assetType", &R::assetType);
    f.Field("storageType", &R::storageType);
}

// These two keys start with a capital because the members do, unlike the keys of the other
// records.
KW_RECORD(kilnworks::recipe::datatypes::AnimMarker, "kilnworks.recipe.datatypes.AnimMarker") {
    using R = kilnworks::recipe::datatypes::AnimMarker;
    f.Field("TimeMs", &R::TimeMs);
    f.Field("Value", &R::Value);
}

// The plus sign in the name marks a type nested in RecipeAnimation, here and in the next two
// records; in C++ the same nesting is written with "::".
KW_RECORD(kilnworks::recipe::datatypes::RecipeAnimation::Keyframe,
          "kilnworks.recipe.datatypes.RecipeAnimation+Keyframe") {
    using R = kilnworks::recipe::datatypes::RecipeAnimation::Keyframe;
    f.Field("timeMillis", &R::timeMillis);
    f.Field("value", &R::value);
    f.Field("inTangent", &R::inTangent);
    f.Field("outTangent", &R::outTangent);
}

// The track name is described as it stands. The engine path mapping is applied by AddProperty
// alone, so nothing here turns "m_LocalScale.x" in a document into "scale.x".
KW_RECORD(kilnworks::recipe::datatypes::RecipeAnimation::PropertyTrack,
          "kilnworks.recipe.datatypes.RecipeAnimation+PropertyTrack") {
    using R = kilnworks::recipe::datatypes::RecipeAnimation::PropertyTrack;
    f.Field("name", &R::name);
    f.Field("keyframes", &R::keyframes);
}

KW_RECORD(kilnworks::recipe::datatypes::RecipeAnimation::TargetObject,
          "kilnworks.recipe.datatypes.RecipeAnimation+TargetObject") {
    using R = kilnworks::recipe::datatypes::RecipeAnimation::TargetObject;
    f.Field("id", &R::id);
    f.Field("properties", &R::properties);
}

// The keys sit three lists down: targetObjects, then properties, then keyframes. lengthMillis is a
// field of its own and is not worked out from the last key.
KW_RECORD(kilnworks::recipe::datatypes::RecipeAnimation,
          "kilnworks.recipe.datatypes.RecipeAnimation") {
    using R = kilnworks::recipe::datatypes::RecipeAnimation;
    f.Field("name", &R::name);
    f.Field("targetObjects", &R::targetObjects);
    f.Field("markers", &R::markers);
    f.Field("lengthMillis", &R::lengthMillis);
    f.Field("wrapMode", &R::wrapMode);
}

// The root of the document. The recipe's name, asset table and scene description are not among the
// fields, so for a recipe read from text they keep what the constructor gave them until they are
// set through SetName or AssetTable().
KW_RECORD(kilnworks::recipe::Recipe, "kilnworks.recipe.Recipe") {
    using R = kilnworks::recipe::Recipe;
    f.Field("version", &R::version);
    f.Field("sceneObjects", &R::sceneObjects);
    f.Field("materials", &R::materials);
    f.Field("animations", &R::animations);
    f.Field("glassMultiPanels", &R::glassMultiPanels);
    f.Field("assets", &R::assets);
    f.Field("postProcess", &R::postProcess);
}

#undef KW_RECORD
