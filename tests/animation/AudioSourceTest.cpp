// Audio sources over the recording devices: what is played is recorded with its source and
// frame, one-shots overlap, bad calls are refused with a message; the SDL device mixes real
// samples (through SDL's file-writing driver, so no sound card is needed).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/core/Application.h"
#include "platform/core/Log.h"
#include "platform/core/Node.h"
#include "platform/core/Time.h"
#include "platform/media/AudioClip.h"
#include "platform/media/AudioDevice.h"
#include "platform/media/AudioSource.h"

namespace {

using vela::AudioClip;
using vela::AudioDevice;
using vela::AudioSource;

class AudioSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        vela::Application::Instance().ResetForTests();
        vela::Time::SetFixedStep(0.1f);
        device = &AudioDevice::UseSilentDevice();
        node = vela::Node::Create("Speaker");
        source = node->AddComponent<AudioSource>();
    }
    void TearDown() override {
        vela::Application::Instance().ResetForTests();
        vela::Time::SetFixedStep(std::nullopt);
        AudioDevice::Shutdown();
    }

    vela::LogCapture log;
    AudioDevice* device = nullptr;
    vela::Ref<vela::Node> node;
    vela::Ref<AudioSource> source;
};

TEST_F(AudioSourceTest, OneShotsAreRecordedAndOverlap) {
    auto chime = AudioClip::CreateTone("Chime", 0.35f);
    auto click = AudioClip::CreateTone("Click", 0.05f, 2000.0f);
    EXPECT_TRUE(device->IsSilent());
    vela::Application::Instance().RunFrame();
    source->PlayOneShot(chime);
    source->PlayOneShot(click, 0.5f);
    source->SetVolume(0.5f);
    source->PlayOneShot(chime);
    ASSERT_EQ(device->Played().size(), 3u);
    const auto& first = device->Played()[0];
    EXPECT_EQ(first.clipName, "Chime");
    EXPECT_EQ(first.clip, chime);
    EXPECT_EQ(first.sourceInstanceId, source->GetInstanceID());
    EXPECT_EQ(first.frame, 1);
    EXPECT_FLOAT_EQ(first.volume, 1.0f);
    EXPECT_FLOAT_EQ(device->Played()[1].volume, 0.5f);
    EXPECT_FLOAT_EQ(device->Played()[2].volume, 0.5f);
    // Nothing replaces what already sounds: all three are heard together.
    EXPECT_EQ(device->ActiveVoices(), 3);
    // 0.1 s later the click (0.05 s) has ended; 0.4 s later the chimes (0.35 s) too.
    vela::Application::Instance().RunFrame();
    EXPECT_EQ(device->ActiveVoices(), 2);
    vela::Application::Instance().Run(3);
    EXPECT_EQ(device->ActiveVoices(), 0);
    EXPECT_EQ(device->Played().size(), 3u);
    EXPECT_EQ(log.Count(vela::LogType::Error) + log.Count(vela::LogType::Warning), 0);
}

TEST_F(AudioSourceTest, RefusedPlaysAreLoggedAndNotRecorded) {
    auto clip = AudioClip::CreateTone("Tone", 0.1f);
    source->PlayOneShot(nullptr);
    EXPECT_TRUE(log.Contains(vela::LogType::Error, "PlayOneShot was called with a null AudioClip."));
    source->Play();  // no clip set
    EXPECT_TRUE(log.Contains(vela::LogType::Warning, "AudioSource has no clip to play"));

    source->SetEnabled(false);
    source->PlayOneShot(clip);
    source->SetEnabled(true);
    node->SetActive(false);
    source->PlayOneShot(clip);
    EXPECT_EQ(log.Count(vela::LogType::Warning), 3);
    node->SetActive(true);

    auto destroyed = AudioClip::CreateTone("Gone", 0.1f);
    vela::DestroyImmediate(destroyed);
    source->PlayOneShot(destroyed);
    EXPECT_TRUE(device->Played().empty());

    // Muted and out-of-range volumes still play, at a volume the mixer can take.
    source->SetClip(clip);
    source->SetMute(true);
    source->Play();
    source->SetMute(false);
    source->SetVolume(7.0f);
    source->PlayOneShot(clip, -3.0f);
    ASSERT_EQ(device->Played().size(), 2u);
    EXPECT_EQ(device->Played()[0].volume, 0.0f);
    EXPECT_EQ(device->Played()[1].volume, 0.0f);
    EXPECT_EQ(source->Volume(), 1.0f);
}

TEST_F(AudioSourceTest, TheRecordStaysBounded) {
    auto clip = AudioClip::CreateTone("Tick", 0.01f);
    for (std::size_t i = 0; i < AudioDevice::MaxRecorded + 10; ++i) source->PlayOneShot(clip);
    EXPECT_LE(device->Played().size(), AudioDevice::MaxRecorded);
    EXPECT_GT(device->Played().size(), AudioDevice::MaxRecorded / 2 - 1);
    device->ClearPlayed();
    EXPECT_TRUE(device->Played().empty());
}

// A mono 16-bit PCM WAV holding one level for that long.
std::vector<std::uint8_t> LevelWav(std::int16_t in_level, float in_seconds, int in_rate) {
    const auto frames = static_cast<std::uint32_t>(in_seconds * static_cast<float>(in_rate));
    std::vector<std::uint8_t> out;
    auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i))); };
    auto u16 = [&](std::uint16_t v) { out.push_back(static_cast<std::uint8_t>(v)); out.push_back(static_cast<std::uint8_t>(v >> 8)); };
    auto tag = [&](const char* t) { out.insert(out.end(), t, t + 4); };
    tag("RIFF"); u32(36 + frames * 2); tag("WAVE");
    tag("fmt "); u32(16); u16(1); u16(1); u32(static_cast<std::uint32_t>(in_rate)); u32(static_cast<std::uint32_t>(in_rate) * 2); u16(2); u16(16);
    tag("data"); u32(frames * 2);
    for (std::uint32_t i = 0; i < frames; ++i) u16(static_cast<std::uint16_t>(in_level));
    return out;
}

// SDL's "disk" driver writes the mixed output to a file at the device's pace.
TEST_F(AudioSourceTest, TheSdlDeviceMixesClipsIntoItsOutput) {
    const std::filesystem::path out =
        std::filesystem::temp_directory_path() / ("glimpse-audio-" + std::to_string(::getpid()) + ".raw");
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
    const bool opened = AudioDevice::UseSdlDevice();
    ::unsetenv("SDL_AUDIODRIVER");
    ::unsetenv("SDL_DISKAUDIOFILE");
    if (!opened) GTEST_SKIP() << "this SDL build has no disk audio driver";
    device = &AudioDevice::Current();
    EXPECT_STREQ(device->Kind(), "SDL");

    // A level signal rather than a sine: the device may start the second copy a few samples
    // after the first, and two offset sines can cancel, while two offset levels still add up.
    auto tone = AudioClip::FromWav("Level", LevelWav(12000, 0.2f, 22050));
    ASSERT_TRUE(tone);
    source->PlayOneShot(tone);
    source->PlayOneShot(tone);
    EXPECT_EQ(device->Played().size(), 2u);
    EXPECT_EQ(device->ActiveVoices(), 2);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (device->ActiveVoices() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(device->ActiveVoices(), 0) << "the device consumed the clips";
    AudioDevice::Shutdown();

    std::ifstream in(out, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(out);
    ASSERT_GE(bytes.size(), 4u);
    int peak = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto sample = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[i]) |
                                                      (static_cast<std::uint8_t>(bytes[i + 1]) << 8));
        peak = std::max(peak, std::abs(static_cast<int>(sample)));
    }
    // Two copies of a 12000 level summed: louder than one, never wrapped around.
    EXPECT_GT(peak, 20000);
    EXPECT_LE(peak, 32767);
}

}  // namespace
