// The strict WAV reader behind audio clips: the accepted form read sample-exact, every way a
// header can be wrong refused with a reason, and the viewer's own clips and audio table.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "animation/RecipeAudioTable.h"
#include "platform/core/Log.h"
#include "platform/media/AudioClip.h"
#include "platform/media/AudioWavReader.h"

namespace {

using vela::AudioWavData;
using vela::AudioWavReader;
using Bytes = std::vector<std::uint8_t>;

// Builds WAV files byte by byte in memory and hands them to the reader, so each header field can
// be set right or wrong on its own. A Fmt describes the format and becomes a chunk, samples become
// the data chunk, and Riff joins the chunks under one size field. Accepted files must come back
// sample for sample; refused ones must give the expected reason and leave the output empty. The
// last tests go through the clip loader, with its logging, and through the real content folder.
void Put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void Put16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void PutId(Bytes& b, const char* id) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(id[i]));
}
void Append(Bytes& b, const Bytes& more) {
    for (std::uint8_t c : more) b.push_back(c);
}

// The defaults describe a consistent mono 16-bit PCM format, so a test changes only the fields it
// is about.
struct Fmt {
    std::uint16_t tag = 1;
    std::uint16_t channels = 1;
    std::uint32_t rate = 22050;
    // Signed 64-bit, so -1 stays apart from every value the unsigned header fields can hold, 0
    // included.
    std::int64_t byteRate = -1;    // -1: consistent
    std::int64_t blockAlign = -1;  // -1: consistent
    std::uint16_t bits = 16;
    // Both the size written into the header and the length the chunk is zero-filled to. Below 16
    // only the written size shrinks: the 16 bytes of fields still follow.
    std::uint32_t size = 16;
};

Bytes FmtChunk(const Fmt& f) {
    Bytes b;
    PutId(b, "fmt ");
    Put32(b, f.size);
    // Two 16-bit channels give 2 * 16 / 8 = 4 bytes per frame. The byte rate below is computed
    // from this value, so overriding the block align changes the byte rate with it.
    const std::uint16_t align = f.blockAlign >= 0 ? static_cast<std::uint16_t>(f.blockAlign)
                                                  : static_cast<std::uint16_t>(f.channels * f.bits / 8);
    Put16(b, f.tag);
    Put16(b, f.channels);
    Put32(b, f.rate);
    Put32(b, f.byteRate >= 0 ? static_cast<std::uint32_t>(f.byteRate) : f.rate * align);
    Put16(b, align);
    Put16(b, f.bits);
    while (b.size() < 8 + f.size) b.push_back(0);
    return b;
}

// The size field counts the body alone, never the pad byte: a 5-byte body is written as size 5 but
// takes 8 + 6 bytes in the file.
Bytes Chunk(const char* id, const Bytes& body, bool pad = true) {
    Bytes b;
    PutId(b, id);
    Put32(b, static_cast<std::uint32_t>(body.size()));
    Append(b, body);
    if (pad && body.size() % 2) b.push_back(0);
    return b;
}

// The cast keeps the two's complement bits, so -1 is stored as FF FF and -32768 as 00 80.
Bytes Samples(std::initializer_list<std::int16_t> in_samples) {
    Bytes b;
    for (std::int16_t s : in_samples) Put16(b, static_cast<std::uint16_t>(s));
    return b;
}

// The size defaults to everything after the first 8 bytes, "WAVE" included: 4 for no chunks, 28
// with a plain fmt chunk. A value of 0 or more replaces it, to make the header disagree with the
// content.
Bytes Riff(std::initializer_list<Bytes> in_chunks, std::int64_t in_riffSize = -1) {
    Bytes body;
    PutId(body, "WAVE");
    for (const Bytes& c : in_chunks) Append(body, c);
    Bytes b;
    PutId(b, "RIFF");
    Put32(b, in_riffSize >= 0 ? static_cast<std::uint32_t>(in_riffSize) : static_cast<std::uint32_t>(body.size()));
    Append(b, body);
    return b;
}

TEST(AudioWavReader, ReadsMonoAndStereoSampleExact) {
    AudioWavData data;
    std::string error;
    // The samples include both ends of the 16-bit range, so any scaling, clamping or sign mistake
    // would show.
    ASSERT_TRUE(AudioWavReader::Read(Riff({FmtChunk({}), Chunk("data", Samples({0, 1, -1, 32767, -32768}))}), data,
                                     error))
        << error;
    EXPECT_EQ(data.channels, 1);
    EXPECT_EQ(data.sampleRate, 22050);
    EXPECT_EQ(data.samples, (std::vector<std::int16_t>{0, 1, -1, 32767, -32768}));
    EXPECT_EQ(data.FrameCount(), 5u);

    Fmt stereo;
    stereo.channels = 2;
    stereo.rate = 48000;
    ASSERT_TRUE(AudioWavReader::Read(Riff({FmtChunk(stereo), Chunk("data", Samples({100, -100, 200, -200}))}), data,
                                     error))
        << error;
    EXPECT_EQ(data.channels, 2);
    EXPECT_EQ(data.sampleRate, 48000);
    // Frames count samples per channel: four interleaved samples in two channels are two frames.
    EXPECT_EQ(data.FrameCount(), 2u);
    EXPECT_EQ(data.samples, (std::vector<std::int16_t>{100, -100, 200, -200}));
}

TEST(AudioWavReader, SkipsOtherChunksPaddingAndTrailingBytes) {
    Fmt extended;
    extended.size = 18;  // a cbSize field after the 16 bytes, as some writers emit
    // The unknown chunks stand before, between and after the needed ones. The last has 3 bytes and
    // no pad byte, so a reader that insists on padding at the very end would refuse this file.
    Bytes file = Riff({Chunk("LIST", Bytes{'I', 'N', 'F', 'O', 'x'}),  // odd size: one pad byte
                       FmtChunk(extended), Chunk("fact", Bytes{1, 0, 0, 0}), Chunk("data", Samples({7, 8})),
                       Chunk("cue ", Bytes(3, 0), /*pad=*/false)});
    // Bytes after the RIFF chunk are not part of the file.
    Append(file, Bytes{'J', 'U', 'N', 'K'});
    AudioWavData data;
    std::string error;
    ASSERT_TRUE(AudioWavReader::Read(file, data, error)) << error;
    EXPECT_EQ(data.samples, (std::vector<std::int16_t>{7, 8}));
}

struct Refusal {
    const char* what;
    Bytes file;
    const char* reason;  // a part of the error text
};

TEST(AudioWavReader, RefusesEveryOtherFormAndBrokenHeaders) {
    const Bytes good = Samples({1, 2});
    // Applies one change to a default format, so each case below differs from an accepted header
    // only by what its lambda sets.
    auto fmtWith = [](auto change) {
        Fmt f;
        change(f);
        return FmtChunk(f);
    };
    Bytes truncated = Riff({FmtChunk({}), Chunk("data", good)});
    // The size field is left alone: it still promises 40 bytes after the first 8, but only 39
    // remain.
    truncated.resize(truncated.size() - 1);
    Bytes hugeChunk = Riff({FmtChunk({})});
    PutId(hugeChunk, "data");
    Put32(hugeChunk, 0xFFFFFFFFu);
    // Restores a matching RIFF size after the bare chunk header was added: 44 - 8 = 36, which fits
    // the low byte, the others being zero already. Only the chunk's own size is then wrong. Added
    // to an offset in 32 bits, 44 + 0xFFFFFFFF would wrap to 43 and seem to fit.
    hugeChunk[4] = static_cast<std::uint8_t>(hugeChunk.size() - 8);

    // The expected reason also fixes which check answers first: the float case has both a foreign
    // tag and 32 bits, yet must be refused for its tag.
    const std::vector<Refusal> cases = {
        {"empty", Bytes{}, "not a RIFF/WAVE"},
        {"other container", Bytes{'R', 'I', 'F', 'X', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}, "not a RIFF/WAVE"},
        {"not WAVE", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '}, "not a RIFF/WAVE"},
        {"truncated file", truncated, "does not fit"},
        {"RIFF size below WAVE", Riff({}, 2), "does not fit"},
        {"chunk past the end", hugeChunk, "runs past the end"},
        {"no fmt", Riff({Chunk("data", good)}), "before the fmt"},
        {"no data", Riff({FmtChunk({})}), "no data chunk"},
        {"nothing", Riff({}), "no fmt chunk"},
        {"two fmt", Riff({FmtChunk({}), FmtChunk({}), Chunk("data", good)}), "more than one fmt"},
        {"two data", Riff({FmtChunk({}), Chunk("data", good), Chunk("data", good)}), "more than one data"},
        {"short fmt", Riff({fmtWith([](Fmt& f) { f.size = 14; }), Chunk("data", good)}), "too short"},
        {"float samples", Riff({fmtWith([](Fmt& f) { f.tag = 3; f.bits = 32; }), Chunk("data", good)}), "not PCM"},
        {"extensible", Riff({fmtWith([](Fmt& f) { f.tag = 0xFFFE; }), Chunk("data", good)}), "not PCM"},
        {"8-bit", Riff({fmtWith([](Fmt& f) { f.bits = 8; }), Chunk("data", good)}), "bits per sample"},
        {"24-bit", Riff({fmtWith([](Fmt& f) { f.bits = 24; }), Chunk("data", good)}), "bits per sample"},
        {"no channels", Riff({fmtWith([](Fmt& f) { f.channels = 0; }), Chunk("data", good)}), "channels"},
        {"six channels", Riff({fmtWith([](Fmt& f) { f.channels = 6; }), Chunk("data", good)}), "channels"},
        {"rate 0", Riff({fmtWith([](Fmt& f) { f.rate = 0; }), Chunk("data", good)}), "sample rate"},
        {"rate too high", Riff({fmtWith([](Fmt& f) { f.rate = 10'000'000; }), Chunk("data", good)}), "sample rate"},
        {"block align", Riff({fmtWith([](Fmt& f) { f.blockAlign = 4; }), Chunk("data", good)}), "block align"},
        {"byte rate", Riff({fmtWith([](Fmt& f) { f.byteRate = 1; }), Chunk("data", good)}), "byte rate"},
        {"half a frame", Riff({fmtWith([](Fmt& f) { f.channels = 2; }), Chunk("data", Samples({1, 2, 3}))}),
         "whole number of frames"},
        {"odd data bytes", Riff({FmtChunk({}), Chunk("data", Bytes{1, 2, 3})}), "whole number of frames"},
        {"no samples", Riff({FmtChunk({}), Chunk("data", Bytes{})}), "no samples"},
        {"truncated chunk header", Riff({FmtChunk({}), Chunk("data", good), Bytes{'L', 'I'}}), "truncated chunk"},
    };
    for (const Refusal& c : cases) {
        AudioWavData data;
        // A leftover value, to prove that a failed read resets the output instead of leaving the
        // previous contents in it.
        data.channels = 9;
        std::string error;
        EXPECT_FALSE(AudioWavReader::Read(c.file, data, error)) << c.what;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
        EXPECT_EQ(data.channels, 0) << c.what;
        EXPECT_TRUE(data.samples.empty()) << c.what;
    }
}

TEST(AudioClip, AFileThatDoesNotReadGivesNoClipAndALoggedReason) {
    vela::LogCapture log;
    EXPECT_EQ(vela::AudioClip::LoadWav(std::filesystem::path(GLIMPSE_SOURCE_DIR) / "no-such-clip.wav"), nullptr);
    EXPECT_TRUE(log.Contains(vela::LogType::Error, "Could not read audio clip"));
    log.Clear();
    // Two one-byte samples with matching block align and byte rate, so the bit depth is the only
    // thing to refuse.
    const Bytes eightBit = [] {
        Fmt f;
        f.bits = 8;
        return Riff({FmtChunk(f), Chunk("data", Bytes{1, 2})});
    }();
    EXPECT_EQ(vela::AudioClip::FromWav("Eight", eightBit), nullptr);
    EXPECT_TRUE(log.Contains(vela::LogType::Error, "Could not read audio clip Eight: 8 bits per sample"));
}

// Checks the table against the folder in both directions: each .wav file must have a binding under
// its name without extension, and the entry count must equal the file count. Adding a clip to only
// one of the two fails here.
TEST(AudioClip, TheShippedTableLoadsEveryShippedClip) {
    using kilnworks::viewer::scenecomponents::RecipeAudioTable;
    vela::LogCapture log;
    const std::filesystem::path content = std::filesystem::path(GLIMPSE_SOURCE_DIR) / "content";
    auto table = RecipeAudioTable::LoadResource(content / "resources" / "RecipeAudioTable.json");
    ASSERT_TRUE(table);
    EXPECT_EQ(log.Count(vela::LogType::Error), 0);
    ASSERT_TRUE(table->recipeAudioClips);
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(content / "audio")) {
        if (entry.path().extension() != ".wav") continue;
        ++files;
        const auto binding = table->FindAudioBinding(entry.path().stem().string());
        ASSERT_TRUE(binding) << entry.path();
        ASSERT_TRUE(binding->clip) << entry.path();
        EXPECT_GT(binding->clip->Length(), 0.0f);
        EXPECT_LE(binding->clip->Length(), 2.0f) << "cues are short";
    }
    // Without a lower bound, an empty folder and an empty table would agree and pass, since the
    // loop would have checked nothing.
    EXPECT_GE(files, 3u);
    EXPECT_EQ(table->recipeAudioClips->size(), files);
}

}  // namespace
