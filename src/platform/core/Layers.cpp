/*
 * Keeps one process-wide table of layer names, indexed by layer number, which the lookups, renames
 * and mask building share. The table is built from the defaults at its first use, so it is ready
 * even when called from another static initializer.
 */
#include "platform/core/Layers.h"

#include <array>

#include "platform/core/Log.h"

namespace vela {

namespace {

std::array<std::string, LayerMask::LayerCount> Defaults() {
    std::array<std::string, LayerMask::LayerCount> names;
    names[0] = "Default";
    names[1] = "TransparentFX";
    names[2] = "Ignore Raycast";
    names[4] = "Water";
    names[5] = "UI";
    names[LayerMask::ReflectionLayer] = "Reflection";
    return names;
}

std::array<std::string, LayerMask::LayerCount>& Names() {
    static std::array<std::string, LayerMask::LayerCount> s_names = Defaults();
    return s_names;
}

}  // namespace

int LayerMask::NameToLayer(std::string_view in_name) {
    // Unnamed layers hold an empty string, so without this test "" would find the first of them,
    // layer 3 in the default table.
    if (in_name.empty()) return -1;
    const auto& names = Names();
    // When two layers share a name, the lower number wins.
    for (int i = 0; i < LayerCount; ++i)
        if (names[static_cast<std::size_t>(i)] == in_name) return i;
    return -1;
}

std::string LayerMask::LayerToName(int in_layer) {
    if (in_layer < 0 || in_layer >= LayerCount) return {};
    return Names()[static_cast<std::size_t>(in_layer)];
}

void LayerMask::SetLayerName(int in_layer, std::string in_name) {
    if (in_layer < 0 || in_layer >= LayerCount) {
        Debug::LogErrorFormat("Layer {0} is out of range [0...31]", in_layer);
        return;
    }
    Names()[static_cast<std::size_t>(in_layer)] = std::move(in_name);
}

std::int32_t LayerMask::GetMask(std::initializer_list<std::string_view> in_names) {
    std::uint32_t mask = 0;
    for (auto name : in_names) {
        int layer = NameToLayer(name);
        // The shift is unsigned so that layer 31 can use the top bit. With the default names,
        // "Water" and "UI" give 16 | 32 = 48.
        if (layer >= 0) mask |= 1u << layer;
    }
    return static_cast<std::int32_t>(mask);
}

void LayerMask::ResetToDefaults() { Names() = Defaults(); }

}  // namespace vela
