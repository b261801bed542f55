#pragma once
// Layers 0..31 and their names. The built-in names are "Default" (0), "TransparentFX" (1),
// "Ignore Raycast" (2), "Water" (4) and "UI" (5); the viewer's authored layers are registered
// with SetLayerName ("Reflection" is one of them, see LayerMask::RegisterAuthoredLayers).
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace vela {

class LayerMask {
public:
    static constexpr int LayerCount = 32;

    // The layer with that name, or -1.
    static int NameToLayer(std::string_view in_name);
    // The name of the layer, or "" for an unnamed or out-of-range layer.
    static std::string LayerToName(int in_layer);
    // Names a layer (an empty name clears it); out-of-range layers are refused with a log.
    static void SetLayerName(int in_layer, std::string in_name);
    // Mask with the bits of the named layers (unknown names are skipped).
    static std::int32_t GetMask(std::initializer_list<std::string_view> in_names);
    // Restores the built-in names plus the viewer's authored layers.
    static void ResetToDefaults();

    // The viewer's authored layer for planar reflections.
    static constexpr int ReflectionLayer = 8;
};

}  // namespace vela
