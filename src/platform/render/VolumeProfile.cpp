/*
 * Looks up and erases named settings; an absent key gives nullopt or leaves the map unchanged.
 */
#include "platform/render/VolumeProfile.h"

namespace vela {

VolumeProfile::VolumeProfile(std::string in_name) : Asset("VolumeProfile", std::move(in_name)) {}

std::optional<float> VolumeProfile::GetSetting(std::string_view in_key) const {
    auto it = m_settings.find(in_key);
    if (it == m_settings.end()) return std::nullopt;
    return it->second;
}

void VolumeProfile::RemoveSetting(std::string_view in_key) {
    auto it = m_settings.find(in_key);
    // Erased through the iterator, as erasing by a string_view key needs C++23.
    if (it != m_settings.end()) m_settings.erase(it);
}

}  // namespace vela
