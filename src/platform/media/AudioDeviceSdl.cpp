// The system audio output through SDL: clips are converted to the device's format when they
// start and mixed, saturating, in SDL's audio callback.
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Log.h"
#include "platform/media/AudioClip.h"
#include "platform/media/AudioDevice.h"

namespace vela {
namespace {

// Samples are interleaved left and right, so every count and position in the mixer is in single
// samples, two to a frame.
constexpr int kDeviceChannels = 2;

// Two threads meet here: the caller's thread adds, counts and clears voices, while SDL's audio
// thread runs Callback. SDL holds the device lock during the callback, so the other methods take
// the same lock before touching m_voices. SDL keeps a raw pointer to the object, which therefore
// must not move while the device is open.
class SdlAudioDevice final : public AudioDevice {
public:
    SdlAudioDevice() { std::memset(&m_spec, 0, sizeof m_spec); }
    ~SdlAudioDevice() override {
        // Closing comes first because it ends the callbacks, which still use m_voices and m_mix;
        // those members are destroyed only after this body. Each step is guarded, so a
        // half-finished Open is cleaned up as well.
        if (m_device != 0) SDL_CloseAudioDevice(m_device);
        if (m_subsystem) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    // Opens the default output (paused while this object is set up, then started).
    bool Open(std::string& out_reason) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            out_reason = SDL_GetError();
            return false;
        }
        m_subsystem = true;
        SDL_AudioSpec desired;
        std::memset(&desired, 0, sizeof desired);
        desired.freq = 48000;
        desired.format = AUDIO_S16SYS;
        desired.channels = kDeviceChannels;
        // The buffer is 1024 frames, about 21 ms at 48000 Hz, or 4096 bytes for each callback.
        desired.samples = 1024;
        desired.callback = &SdlAudioDevice::Callback;
        desired.userdata = this;
        // Only the rate may differ from the request, so the callback can rely on 16-bit stereo.
        // The rate obtained lands in m_spec, where Convert reads it.
        m_device = SDL_OpenAudioDevice(nullptr, 0, &desired, &m_spec, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
        if (m_device == 0) {
            out_reason = SDL_GetError();
            return false;
        }
        SDL_PauseAudioDevice(m_device, 0);
        return true;
    }

    const char* Kind() const override { return "SDL"; }

    int ActiveVoices() const override {
        SDL_LockAudioDevice(m_device);
        // Finished voices are erased by the callback, so the size is the number still sounding.
        const int count = static_cast<int>(m_voices.size());
        SDL_UnlockAudioDevice(m_device);
        return count;
    }

    void StopAll() override {
        SDL_LockAudioDevice(m_device);
        m_voices.clear();
        SDL_UnlockAudioDevice(m_device);
    }

    // The SDL callback: mixes every voice into the buffer.
    static void Callback(void* in_self, Uint8* out_stream, int in_length) {
        auto* self = static_cast<SdlAudioDevice*>(in_self);
        const std::size_t count = static_cast<std::size_t>(in_length) / sizeof(std::int16_t);
        // Sums are kept in 32 bits: 32 voices at full scale reach about 1.05 million, far from
        // overflow. The zero fill also gives silence where no voice has samples left.
        self->m_mix.assign(count, 0);
        for (auto& voice : self->m_voices) {
            // The subtraction cannot wrap: Start refuses empty clips and finished voices are
            // erased below, so position is less than the size here.
            const std::size_t n = std::min(count, voice.samples->size() - voice.position);
            const std::int16_t* in = voice.samples->data() + voice.position;
            for (std::size_t i = 0; i < n; ++i)
                self->m_mix[i] += static_cast<std::int32_t>(std::lround(in[i] * voice.volume));
            voice.position += n;
        }
        std::erase_if(self->m_voices, [](const Voice& v) { return v.position >= v.samples->size(); });
        auto* out = reinterpret_cast<std::int16_t*>(out_stream);
        // Clamping comes after all voices are added, so loud peaks flatten instead of wrapping:
        // 30000 + 10000 is written as 32767.
        for (std::size_t i = 0; i < count; ++i)
            out[i] = static_cast<std::int16_t>(std::clamp<std::int32_t>(self->m_mix[i], -32768, 32767));
    }

protected:
    void Start(const std::shared_ptr<const AudioClip>& in_clip, float in_volume) override {
        // Conversion runs before the lock is taken, so a long clip does not hold up the audio
        // thread.
        auto converted = Convert(*in_clip);
        if (!converted || converted->empty()) return;
        SDL_LockAudioDevice(m_device);
        if (m_voices.size() >= MaxVoices) m_voices.erase(m_voices.begin());
        m_voices.push_back({std::move(converted), 0, std::clamp(in_volume, 0.0f, 1.0f)});
        SDL_UnlockAudioDevice(m_device);
    }

private:
    struct Voice {
        std::shared_ptr<const std::vector<std::int16_t>> samples;  // device format
        std::size_t position;
        float volume;
    };

    std::shared_ptr<const std::vector<std::int16_t>> Convert(const AudioClip& in_clip) const {
        const auto& samples = in_clip.Samples();
        const std::size_t bytes = samples.size() * sizeof(std::int16_t);
        // SDL takes lengths as int; this limit of about 128 MiB keeps the cast of bytes below in
        // range.
        if (bytes > static_cast<std::size_t>(std::numeric_limits<int>::max() / 16)) {
            Debug::LogErrorFormat("Audio clip {0} is too long to play", in_clip.Name());
            return nullptr;
        }
        SDL_AudioStream* stream = SDL_NewAudioStream(AUDIO_S16SYS, static_cast<Uint8>(in_clip.Channels()),
                                                     in_clip.Frequency(), AUDIO_S16SYS, kDeviceChannels, m_spec.freq);
        if (!stream) {
            Debug::LogErrorFormat("Cannot convert audio clip {0}: {1}", in_clip.Name(), SDL_GetError());
            return nullptr;
        }
        auto out = std::make_shared<std::vector<std::int16_t>>();
        // The flush makes the stream give out the tail it holds back for resampling; without it
        // the end of the clip could be missing.
        if (SDL_AudioStreamPut(stream, samples.data(), static_cast<int>(bytes)) == 0 && SDL_AudioStreamFlush(stream) == 0) {
            const int available = SDL_AudioStreamAvailable(stream);
            out->resize(static_cast<std::size_t>(available) / sizeof(std::int16_t));
            const int got = SDL_AudioStreamGet(stream, out->data(), available);
            // Trims to what was really delivered. An error leaves the vector empty, and Start then
            // drops the clip.
            out->resize(got > 0 ? static_cast<std::size_t>(got) / sizeof(std::int16_t) : 0);
        } else {
            Debug::LogErrorFormat("Cannot convert audio clip {0}: {1}", in_clip.Name(), SDL_GetError());
            out->clear();
        }
        SDL_FreeAudioStream(stream);
        return out;
    }

    SDL_AudioDeviceID m_device = 0;
    bool m_subsystem = false;
    SDL_AudioSpec m_spec;
    std::vector<Voice> m_voices;     // guarded by the device lock
    std::vector<std::int32_t> m_mix;  // callback only
};

}  // namespace

namespace detail {

std::unique_ptr<AudioDevice> OpenSdlAudioDevice(std::string& out_reason) {
    auto device = std::make_unique<SdlAudioDevice>();
    // On failure the unique_ptr destroys the device, which undoes whatever Open had already done.
    if (!device->Open(out_reason)) return nullptr;
    return device;
}

}  // namespace detail
}  // namespace vela
