#pragma once
// vela::Volume: a post-processing volume. It uses a shared profile (the authored one, or one
// chosen per recipe); Profile() gives the volume its own copy of it on first use.
#include <memory>

#include "platform/core/Component.h"
#include "platform/render/VolumeProfile.h"

namespace vela {

class Volume final : public ComponentT<Volume> {
public:
    // The profile the volume uses (shared with whoever else holds it).
    const std::shared_ptr<VolumeProfile>& SharedProfile() const { return m_sharedProfile; }
    void SetSharedProfile(std::shared_ptr<VolumeProfile> in_profile);
    // The volume's own profile: a copy of the shared profile made on first call (and used
    // from then on); nullptr without a shared profile.
    std::shared_ptr<VolumeProfile> Profile();
    bool HasInstantiatedProfile() const { return m_instanced; }

    bool IsGlobal() const { return m_isGlobal; }
    void SetIsGlobal(bool in_global) { m_isGlobal = in_global; }
    float Weight() const { return m_weight; }
    void SetWeight(float in_weight) { m_weight = in_weight; }
    float Priority() const { return m_priority; }
    void SetPriority(float in_priority) { m_priority = in_priority; }

private:
    std::shared_ptr<VolumeProfile> m_sharedProfile;
    bool m_instanced = false;
    bool m_isGlobal = true;
    float m_weight = 1;
    float m_priority = 0;
};

}  // namespace vela
