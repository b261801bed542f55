#include "platform/render/Volume.h"

namespace vela {

void Volume::SetSharedProfile(std::shared_ptr<VolumeProfile> in_profile) {
    m_sharedProfile = std::move(in_profile);
    m_instanced = false;
}

std::shared_ptr<VolumeProfile> Volume::Profile() {
    if (!m_sharedProfile) return nullptr;
    if (!m_instanced) {
        // Changes through Profile() must not reach the authored profile others share.
        m_sharedProfile = CreateAsset<VolumeProfile>(*m_sharedProfile);
        m_instanced = true;
    }
    return m_sharedProfile;
}

}  // namespace vela
