/*
 * Keeps the one audio device of the process, records each live clip played on it and supplies the
 * device that makes no sound. Play writes the record and then hands the clip to the concrete
 * device's Start, so the record does not depend on whether anything is heard. The device sits in a
 * single slot that Current fills on demand and the Use functions replace. Replacing or shutting
 * down destroys the old device together with its record, and references obtained earlier are then
 * dangling.
 */
#include "platform/media/AudioDevice.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "platform/core/Log.h"
#include "platform/core/Time.h"
#include "platform/media/AudioClip.h"

namespace vela {
namespace {

// Plays nothing; a clip counts as sounding until its length has passed in level time.
class SilentAudioDevice final : public AudioDevice {
public:
    const char* Kind() const override { return "Silent"; }
    int ActiveVoices() const override {
        const float now = Time::TimeSinceLevelLoad();
        // The start is tested too, because level time can jump back below it. A 2 s clip started
        // at 5 s counts from 5 up to, but not including, 7.
        return static_cast<int>(std::count_if(m_voices.begin(), m_voices.end(),
                                              [&](const Voice& v) { return now >= v.start && now < v.end; }));
    }
    void StopAll() override { m_voices.clear(); }

protected:
    void Start(const std::shared_ptr<const AudioClip>& in_clip, float) override {
        const float now = Time::TimeSinceLevelLoad();
        std::erase_if(m_voices, [&](const Voice& v) { return now >= v.end || now < v.start; });
        // Voices are appended in start order, so the first one is the oldest.
        if (m_voices.size() >= MaxVoices) m_voices.erase(m_voices.begin());
        m_voices.push_back({now, now + in_clip->Length()});
    }

private:
    struct Voice {
        float start;
        float end;
    };
    std::vector<Voice> m_voices;
};

std::unique_ptr<AudioDevice>& CurrentSlot() {
    static std::unique_ptr<AudioDevice> s_device;
    return s_device;
}

}  // namespace

AudioDevice::~AudioDevice() = default;

bool AudioDevice::IsSilent() const { return std::string_view(Kind()) == "Silent"; }

void AudioDevice::Play(const std::shared_ptr<const AudioClip>& in_clip, float in_volume, int in_sourceInstanceId) {
    if (!in_clip || !in_clip->IsAlive()) return;
    // Dropping 32768 entries at once keeps the costly shift at the front of the vector rare.
    if (m_played.size() >= MaxRecorded)
        m_played.erase(m_played.begin(), m_played.begin() + static_cast<std::ptrdiff_t>(MaxRecorded / 2));
    m_played.push_back({in_clip->Name(), in_clip, in_sourceInstanceId, Time::FrameCount(), Time::TimeSinceLevelLoad(),
                        in_volume});
    Start(in_clip, in_volume);
}

namespace detail {
std::unique_ptr<AudioDevice> MakeSilentAudioDevice() { return std::make_unique<SilentAudioDevice>(); }
}  // namespace detail

AudioDevice& AudioDevice::Current() {
    auto& slot = CurrentSlot();
    if (!slot) {
        const char* mode = std::getenv("GLIMPSE_AUDIO");
        std::string reason;
        if (!(mode && std::string_view(mode) == "silent")) slot = detail::OpenSdlAudioDevice(reason);
        // No audio output is normal on a server or in CI: the silent device serves quietly.
        if (!slot) slot = detail::MakeSilentAudioDevice();
    }
    return *slot;
}

AudioDevice& AudioDevice::UseSilentDevice() {
    auto& slot = CurrentSlot();
    // The old device is closed before the new one is made, so two are never open together.
    slot.reset();
    slot = detail::MakeSilentAudioDevice();
    return *slot;
}

bool AudioDevice::UseSdlDevice() {
    auto& slot = CurrentSlot();
    slot.reset();
    std::string reason;
    slot = detail::OpenSdlAudioDevice(reason);
    if (slot) return true;
    Debug::LogWarningFormat("No audio output ({0}); sounds are recorded but not heard", reason);
    slot = detail::MakeSilentAudioDevice();
    return false;
}

void AudioDevice::Shutdown() { CurrentSlot().reset(); }

}  // namespace vela
