#pragma once
// vela::VolumeProfile: a post-processing profile, a shared asset with a name and a map of
// named settings (effect parameters as numbers). Effects are applied by the renderer later.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/Asset.h"

namespace vela {

class VolumeProfile : public Asset {
public:
    explicit VolumeProfile(std::string in_name = "VolumeProfile");
    VolumeProfile(const VolumeProfile& in_other) = default;

    const std::map<std::string, float, std::less<>>& Settings() const { return m_settings; }
    void SetSetting(std::string in_key, float in_value) { m_settings[std::move(in_key)] = in_value; }
    std::optional<float> GetSetting(std::string_view in_key) const;
    bool HasSetting(std::string_view in_key) const { return m_settings.find(in_key) != m_settings.end(); }
    void RemoveSetting(std::string_view in_key);

private:
    std::map<std::string, float, std::less<>> m_settings;
};

}  // namespace vela
