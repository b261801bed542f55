#pragma once
// Scene-object records of a recipe: the base RecipeObject and the kinds that add no
// behaviour of their own (meshes, skinned meshes, cameras, reflection probes).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Math.h"

namespace kilnworks::recipe::datatypes {

class RecipeObject {
public:
    std::optional<std::string> name;
    std::int32_t id = 0;
    std::int32_t parentId = 0;  // -1: directly under the scene root
    vela::Vector3 position;
    vela::Vector3 scale;
    vela::Quaternion rotation;
    std::int32_t layer = 0;
    bool isEnabled = true;

    RecipeObject() = default;
    RecipeObject(const RecipeObject&) = default;
    RecipeObject& operator=(const RecipeObject&) = default;
    virtual ~RecipeObject() = default;

    // "<full record name>{ <GetInternalsString()> }".
    virtual std::string ToString() const;
    virtual std::string GetInternalsString() const;
    // Namespace and class, e.g. "kilnworks.recipe.datatypes.RecipeMesh".
    virtual std::string_view GetTypeFullName() const;
};

class RecipeMeshBase : public RecipeObject {
public:
    std::optional<std::string> meshAsset;  // GUID of the mesh's asset entry
    std::optional<std::string> mesh;       // mesh name, for the descriptive text
    std::optional<std::vector<std::string>> materials;  // material GUID per sub-mesh slot
    std::uint32_t renderingLayerMask = 4294967295u;
    bool castShadows = false;

    std::string GetInternalsString() const override;
    std::string_view GetTypeFullName() const override;
};

class RecipeMesh : public RecipeMeshBase {
public:
    std::string_view GetTypeFullName() const override;
};

class RecipeSkinnedMesh : public RecipeMeshBase {
public:
    std::int32_t rootBone = 0;  // negative: none
    std::optional<std::vector<std::int32_t>> bones;  // bone-index order

    std::string GetInternalsString() const override;
    std::string_view GetTypeFullName() const override;
};

// The viewer builds only a node for a camera.
class RecipeCamera : public RecipeObject {
public:
    std::optional<std::string> tag;
    bool orthographic = false;
    float fieldOfView = 0;
    float farClipPlane = 0;
    float nearClipPlane = 0;
    vela::Vector2 orthoSize;

    std::string_view GetTypeFullName() const override;
};

class RecipeReflectionProbe : public RecipeObject {
public:
    vela::Vector3 size;
    float blendDistance = 0;
    float nearClip = 0;
    float farClip = 0;
    std::int32_t captureCullingMask = 0;
    std::int32_t probeAffectsMask = 0;  // carried, not applied
    std::int32_t lightLayerMask = 0;    // carried, not applied
    float weight = 0;                   // carried, not applied

    std::string_view GetTypeFullName() const override;
};

// Same fields as RecipeReflectionProbe but a distinct kind: the viewer builds nothing for it.
class RecipePlanarReflectionProbe : public RecipeObject {
public:
    vela::Vector3 size;
    float blendDistance = 0;
    float nearClip = 0;
    float farClip = 0;
    std::int32_t captureCullingMask = 0;
    std::int32_t probeAffectsMask = 0;
    std::int32_t lightLayerMask = 0;
    float weight = 0;

    std::string_view GetTypeFullName() const override;
};

class RecipeReflectionProbeGeneric : public RecipeObject {
public:
    enum class Type : std::int32_t { Planar = 0, Cube = 1 };

    Type type = Type::Planar;
    std::optional<std::vector<std::int32_t>> captureObjects;
    std::optional<std::vector<std::int32_t>> affectObjects;

    std::string_view GetTypeFullName() const override;
};

}  // namespace kilnworks::recipe::datatypes
