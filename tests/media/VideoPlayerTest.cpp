// The video player on real clips nobody here made, and on damaged copies of them: length, the
// first picture's pixels against the ffmpeg program's decode, seeking, playing to the end, the
// refusals, and the failure rules.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/core/Application.h"
#include "platform/core/Log.h"
#include "platform/core/Node.h"
#include "platform/core/Time.h"
#include "platform/media/VideoPlayer.h"
#include "platform/render/Material.h"
#include "platform/render/MeshRenderer.h"
#include "platform/render/Texture.h"
#include "support/LoopbackServer.h"

namespace fs = std::filesystem;

namespace {

// Drives VideoPlayer through Application::RunFrame and reads back its time, texture, events and
// log. The usual path is MakePlayer, Prepare, RunUntilPrepared and then Play or SetTime, with
// further frames to move the clock. Frames normally last a fixed 0.1 s, so playback times can be
// computed in advance, while opening a source takes real time and is waited for with short sleeps.
// Reference pictures and some of the refused sources are made by running the ffmpeg program, which
// must be installed. The application and the time step are process-wide, so the fixture sets them
// up and restores them around each test.
const fs::path ClipFolder = fs::path(GLIMPSE_THIRD_PARTY_DIR) / "forensics-samples-files";

// What a clip is expected to report. Length is in seconds, and fps gives the spacing of pictures
// that the timing checks use as their tolerance.
struct Clip {
    const char* file;
    int width, height;
    double length;
    double fps;
};
const Clip HighProfile{"movie-hello.mp4", 1280, 720, 8.3, 30};
const Clip Baseline{"smptebars_baseline_320x240_2s.mp4", 320, 240, 2.0, 25};

// RGBA rows top-down from the ffmpeg program: the picture with that index (frames counted as
// decoded), or an empty vector when ffmpeg fails.
std::vector<std::uint8_t> FfmpegPicture(const fs::path& in_file, int in_index, int in_width, int in_height) {
    // The process id keeps test processes that run side by side from overwriting each other's
    // picture.
    const fs::path out = fs::temp_directory_path() / ("glimpse-ffref-" + std::to_string(::getpid()) + ".rgba");
    std::string command = "ffmpeg -v error -nostdin -y -i '" + in_file.string() + "'";
    // Index 120 gives select=eq(n\,120), which passes just that decoded frame. The comma is
    // escaped because a bare one separates filters, and -vsync 0 stops ffmpeg from repeating
    // frames to fill the gap before it. Index 0 needs no filter, as the command takes the first
    // frame anyway.
    if (in_index > 0) command += " -vf 'select=eq(n\\," + std::to_string(in_index) + ")' -vsync 0";
    command += " -frames:v 1 -pix_fmt rgba -f rawvideo '" + out.string() + "'";
    if (std::system(command.c_str()) != 0) return {};
    std::ifstream in(out, std::ios::binary);
    // The extra parentheses keep this from being read as a function declaration.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(out);
    // A 320x240 picture must be 320 * 240 * 4 = 307200 bytes. Another size counts as failure,
    // because MaxDifference computes its positions from width and height.
    if (bytes.size() != static_cast<std::size_t>(in_width) * in_height * 4) return {};
    return bytes;
}

// The largest difference of any channel between the texture (rows bottom-up) and ffmpeg's
// picture (rows top-down).
int MaxDifference(const vela::Texture2D& in_texture, const std::vector<std::uint8_t>& in_reference) {
    // The reference must have been made for this same size: the indexes below come from the
    // texture alone.
    const int w = in_texture.Width(), h = in_texture.Height();
    const auto pixels = in_texture.Pixels();
    int worst = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const vela::Color32 p = pixels[static_cast<std::size_t>(y) * w + x];
            // Flips the rows: with a height of 240, texture row 0 at the bottom is compared with
            // reference row 239. The factor 4 steps over whole RGBA pixels.
            const std::uint8_t* r = &in_reference[(static_cast<std::size_t>(h - 1 - y) * w + x) * 4];
            worst = std::max({worst, std::abs(p.r - r[0]), std::abs(p.g - r[1]), std::abs(p.b - r[2]),
                              std::abs(p.a - r[3])});
        }
    return worst;
}

class VideoPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        vela::Application::Instance().ResetForTests();
        // A frame now counts as 0.1 s however long it really takes, so five frames of playback are
        // 0.5 s.
        vela::Time::SetFixedStep(0.1f);
        // Process id and test name together give a folder of its own to each test, also when
        // several processes run at once.
        m_folder = fs::temp_directory_path() / ("glimpse-video-" + std::to_string(::getpid()) + "-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_folder);
    }
    void TearDown() override {
        vela::Application::Instance().ResetForTests();
        // Takes the fixed step off again, so that later tests do not inherit it.
        vela::Time::SetFixedStep(std::nullopt);
        fs::remove_all(m_folder);
    }

    // A player on a node with a renderer and one material, allowed the clip folder and the
    // test's scratch folder.
    vela::Ref<vela::VideoPlayer> MakePlayer(const std::string& in_url) {
        vela::Ref<vela::Node> node = vela::Node::Create("Screen");
        vela::Ref<vela::MeshRenderer> renderer = node->AddComponent<vela::MeshRenderer>();
        // The player puts its texture on the renderer's material; the preparation test looks for
        // it there.
        renderer->SetSharedMaterials({vela::CreateAsset<vela::Material>("Video")});
        vela::Ref<vela::VideoPlayer> player = node->AddComponent<vela::VideoPlayer>();
        // Local sources outside these two folders are refused, so a test's files must lie in one
        // of them.
        player->SetAllowedFolders({ClipFolder, m_folder});
        player->SetUrl(in_url);
        // The handlers count into the fixture. Only the failure count is cleared here; a test that
        // makes several players and checks m_prepared sets it to 0 itself.
        player->OnPrepareCompleted.Add(this, [this](vela::VideoPlayer&) { ++m_prepared; });
        player->OnErrorReceived.Add(this, [this](vela::VideoPlayer&, const std::string&) { ++m_failed; });
        m_failed = 0;
        return player;
    }
    // Runs frames until the player prepared (or the limit); true if it did.
    bool RunUntilPrepared(const vela::Ref<vela::VideoPlayer>& in_player, int in_frames = 100) {
        // Ends at the first of three events: the player prepared, an error arrived or the frames
        // ran out. The last two both give false, so tests that care look at the log.
        for (int i = 0; i < in_frames && !in_player->IsPrepared() && m_failed == 0; ++i) {
            vela::Application::Instance().RunFrame();
            // Opening goes on beside the frames and needs real time, which a fixed step does not
            // provide. A hundred frames allow it about a second.
            if (!in_player->IsPrepared()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return in_player->IsPrepared();
    }
    fs::path Copy(const Clip& in_clip, const std::string& in_name) {
        const fs::path to = m_folder / in_name;
        fs::copy_file(ClipFolder / in_clip.file, to);
        // Copying a file carries its permissions over, so a read-only clip would give a read-only
        // copy. This replaces them with read and write for the owner.
        fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write);
        return to;
    }
    static int Count(const vela::LogCapture& in_log, vela::LogType in_type) {
        int n = 0;
        // The comparison adds 1 for an entry of the wanted type and 0 otherwise.
        for (const auto& e : in_log.Entries()) n += e.type == in_type;
        return n;
    }

    fs::path m_folder;
    int m_prepared = 0;
    int m_failed = 0;
};

TEST_F(VideoPlayerTest, RealClipsPrepareWithTheirLengthAndFirstPicture) {
    for (const Clip& clip : {HighProfile, Baseline}) {
        SCOPED_TRACE(clip.file);
        vela::LogCapture log;
        m_prepared = 0;
        const fs::path file = ClipFolder / clip.file;
        auto player = MakePlayer(file.string());
        player->Prepare();
        // Fatal, because the checks below need a texture and a picture time.
        ASSERT_TRUE(RunUntilPrepared(player));
        EXPECT_EQ(m_prepared, 1);
        EXPECT_EQ(player->Width(), clip.width);
        EXPECT_EQ(player->Height(), clip.height);
        EXPECT_NEAR(player->Length(), clip.length, 1e-3);
        EXPECT_FALSE(player->IsPlaying());
        ASSERT_TRUE(player->Texture());
        // The material must hold the very texture the player reports, not another one with equal
        // pixels.
        EXPECT_EQ(player->node().GetComponent<vela::Renderer>()->SharedMaterial()->GetTexture("_VideoTex"),
                  player->Texture());
        ASSERT_TRUE(player->PictureTime());
        EXPECT_NEAR(*player->PictureTime(), 0.0, 1e-6);
        const auto reference = FfmpegPicture(file, 0, clip.width, clip.height);
        ASSERT_FALSE(reference.empty()) << "the ffmpeg program is needed for the reference picture";
        // Two steps out of 255 leave room for rounding when the video's colours are converted to
        // RGB.
        EXPECT_LE(MaxDifference(*player->Texture(), reference), 2);
        EXPECT_EQ(Count(log, vela::LogType::Error), 0);
        // Removes this clip's node so that it takes no part in the frames run for the next clip.
        vela::DestroyImmediate(player->GetNode());
    }
}

TEST_F(VideoPlayerTest, SeekLandsOnTheLastPictureAtOrBeforeTheTime) {
    const fs::path file = ClipFolder / HighProfile.file;
    auto player = MakePlayer(file.string());
    player->Prepare();
    ASSERT_TRUE(RunUntilPrepared(player));
    // Kept to show below that the seek really put new pixels into the texture.
    const std::uint64_t revision = player->Texture()->Revision();
    player->SetTime(4.0);
    vela::Application::Instance().RunFrame();  // paused: the frame shows the picture at the new time
    EXPECT_DOUBLE_EQ(player->Time(), 4.0);
    ASSERT_TRUE(player->PictureTime());
    const double shown = *player->PictureTime();
    EXPECT_LE(shown, 4.0 + 1e-6);
    // At 30 pictures a second they lie 1/30 s apart, so the shown one must fall after 3.967 s and
    // no later than 4.0 s. An earlier one would mean that a nearer picture was missed.
    EXPECT_GT(shown, 4.0 - 1.0 / HighProfile.fps);
    EXPECT_GT(player->Texture()->Revision(), revision);
    // Turns the time back into a frame number, 4.0 * 30 = 120. Rounding matters: a time stored a
    // hair below 4.0 would be cut to 119 and compared with the wrong picture.
    const int index = static_cast<int>(std::lround(shown * HighProfile.fps));
    const auto reference = FfmpegPicture(file, index, HighProfile.width, HighProfile.height);
    ASSERT_FALSE(reference.empty());
    EXPECT_LE(MaxDifference(*player->Texture(), reference), 2);
}

TEST_F(VideoPlayerTest, PlaysToTheEndOnTheFrameClock) {
    for (const Clip& clip : {HighProfile, Baseline}) {
        SCOPED_TRACE(clip.file);
        vela::LogCapture log;
        auto player = MakePlayer((ClipFolder / clip.file).string());
        player->Prepare();
        ASSERT_TRUE(RunUntilPrepared(player));
        player->Play();
        EXPECT_TRUE(player->IsPlaying());
        int frames = 0;
        double lastPicture = -1;
        // The limit of 200 frames is 20 s of playback, well past both clips, so a player that
        // never ends fails the check after the loop instead of hanging the test.
        while (player->IsPlaying() && frames < 200) {
            vela::Application::Instance().RunFrame();
            ++frames;
            ASSERT_TRUE(player->PictureTime());
            // The shown picture is the one due at the frame's time, never a later one.
            EXPECT_LE(*player->PictureTime(), player->Time() + 1e-6);
            // With 25 pictures a second and the clock at 1.0 s, the picture must be later than
            // 0.96 s, so it may not lag by a whole picture.
            EXPECT_GT(*player->PictureTime(), player->Time() - 1.0 / clip.fps - 1e-6) << "at " << player->Time();
            // The same picture may be shown twice, but playback never steps back.
            EXPECT_GE(*player->PictureTime(), lastPicture);
            lastPicture = *player->PictureTime();
        }
        EXPECT_FALSE(player->IsPlaying());
        // The time stops exactly at the length, although the last step of 0.1 s might carry it
        // past.
        EXPECT_DOUBLE_EQ(player->Time(), player->Length());
        // 8.3 s take 83 frames and 2.0 s take 20. One frame either way is allowed because 0.1 is
        // not exact in binary.
        EXPECT_NEAR(frames, std::ceil(clip.length / 0.1), 1.0);
        // The last picture starts about one picture length before the end; a second one is slack.
        // For the 2.0 s clip at 25 a second the bound is 1.92 s.
        EXPECT_GT(lastPicture, clip.length - 2.0 / clip.fps - 1e-6);
        EXPECT_EQ(Count(log, vela::LogType::Error), 0);
        EXPECT_EQ(Count(log, vela::LogType::Warning), 0);
        // A play after the end starts over.
        player->Play();
        vela::Application::Instance().RunFrame();
        EXPECT_TRUE(player->IsPlaying());
        // One frame after a restart the time is near 0.1 s; continuing from the end would leave it
        // at 2 s or more.
        EXPECT_LT(player->Time(), 0.5);
        vela::DestroyImmediate(player->GetNode());
    }
}

TEST_F(VideoPlayerTest, PauseHoldsTheTimeAndStopRewinds) {
    auto player = MakePlayer((ClipFolder / Baseline.file).string());
    player->Prepare();
    ASSERT_TRUE(RunUntilPrepared(player));
    player->Play();
    vela::Application::Instance().Run(5);
    EXPECT_NEAR(player->Time(), 0.5, 1e-5);
    player->Pause();
    EXPECT_FALSE(player->IsPlaying());
    // Frames go on while paused, and the time must not follow them.
    vela::Application::Instance().Run(3);
    EXPECT_NEAR(player->Time(), 0.5, 1e-5);
    player->Stop();
    // Stop sets the time back at once, but the picture is checked after a frame has run, since
    // that is when the texture follows.
    EXPECT_EQ(player->Time(), 0.0);
    vela::Application::Instance().RunFrame();
    ASSERT_TRUE(player->PictureTime());
    EXPECT_NEAR(*player->PictureTime(), 0.0, 1e-6);
}

// In a real-time run the frame never waits for the decoder: a late frame shows the picture due
// now and counts the ones it passed over.
TEST_F(VideoPlayerTest, RealTimeRunsSkipLatePicturesAndCountThem) {
    auto player = MakePlayer((ClipFolder / Baseline.file).string());
    player->Prepare();
    ASSERT_TRUE(RunUntilPrepared(player));
    // From here the frames follow the real clock. Preparing was done under the fixed step.
    vela::Time::SetFixedStep(std::nullopt);
    // Gives the clock a fresh starting point, so that the first step after Play measures the sleep
    // below and not the time spent preparing.
    vela::Application::Instance().RunFrame();
    player->Play();
    std::this_thread::sleep_for(std::chrono::milliseconds(250));  // the decoder has filled its ring by now
    vela::Application::Instance().RunFrame();
    EXPECT_GT(player->Time(), 0.2);
    ASSERT_TRUE(player->PictureTime());
    EXPECT_LE(*player->PictureTime(), player->Time());
    // Pictures are 0.04 s apart, so a frame that comes 0.25 s late has about six behind it and
    // shows one. The others must be counted.
    EXPECT_GE(player->SkippedPictures(), 1);
}

// Sources that must never prepare: one error naming the URL and the reason.
TEST_F(VideoPlayerTest, RefusedAndUnplayableSourcesNeverPrepare) {
    // A picture wider than 4096 (made with the ffmpeg program) and a file that is no video.
    const fs::path wide = m_folder / "wide.mp4";
    // 4112 is 16 above the limit of 4096. The height stays tiny, so width is the reason for the
    // refusal.
    ASSERT_EQ(std::system(("ffmpeg -v error -nostdin -y -f lavfi -i color=c=red:s=4112x16:d=0.2 -c:v libx264 "
                           "-pix_fmt yuv420p '" + wide.string() + "'")
                              .c_str()),
              0);
    const fs::path text = m_folder / "notes.mp4";
    std::ofstream(text) << "this is not a video at all\n";
    // A sound file opens as media but has no picture stream, so its refusal differs from that of
    // the text file, which cannot be opened at all.
    const fs::path audioOnly = m_folder / "audio.mp4";
    ASSERT_EQ(std::system(("ffmpeg -v error -nostdin -y -f lavfi -i sine=d=0.5 -c:a aac '" + audioOnly.string() + "'")
                              .c_str()),
              0);
    // Sits beside the scratch folder, in its parent. That lets one case reach the same file by
    // going through ".." from an allowed folder, which shows that the path is judged by where it
    // leads and not by how it begins.
    const fs::path outside = fs::temp_directory_path() / ("glimpse-outside-" + std::to_string(::getpid()) + ".mp4");
    fs::copy_file(ClipFolder / Baseline.file, outside, fs::copy_options::overwrite_existing);

    struct Case {
        std::string url;
        std::string reason;
    };
    // The https case is refused because remote sources are off unless SetAllowRemote turns them
    // on.
    const std::vector<Case> cases{
        {(m_folder / "missing.mp4").string(), "cannot open"},
        {text.string(), "cannot open"},
        {audioOnly.string(), "not a video"},
        {wide.string(), "larger than 4096"},
        {outside.string(), "outside the glimpse's folders"},
        {(m_folder / ".." / outside.filename()).string(), "outside the glimpse's folders"},
        {"concat:" + (ClipFolder / Baseline.file).string(), "protocol of this URL is not allowed"},
        {"https://127.0.0.1:1/video.mp4", "remote sources are not allowed"},
        {"", "no URL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        vela::LogCapture log;
        m_prepared = 0;
        auto player = MakePlayer(c.url);
        player->Prepare();
        EXPECT_FALSE(RunUntilPrepared(player, 40));
        EXPECT_EQ(m_prepared, 0);
        // Exactly one error: a refusal must not be silent, nor be repeated on each frame that
        // follows.
        ASSERT_EQ(Count(log, vela::LogType::Error), 1);
        std::string error;
        for (const auto& e : log.Entries())
            if (e.type == vela::LogType::Error) error = e.message;
        EXPECT_NE(error.find(c.url), std::string::npos) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        vela::DestroyImmediate(player->GetNode());
    }
    // Not inside m_folder, so TearDown would leave it behind.
    fs::remove(outside);
}

TEST_F(VideoPlayerTest, FileUrlsInsideTheFolderPlay) {
    // The space in the name is the point: the URL below writes it as %20, which must be decoded
    // before the file is opened.
    const fs::path file = Copy(Baseline, "clip one.mp4");
    auto player = MakePlayer("file://" + m_folder.string() + "/clip%20one.mp4");
    player->Prepare();
    EXPECT_TRUE(RunUntilPrepared(player));
}

// Damaged copies made here: no crash and no hang; either preparation never completes with one
// error, or the video prepares and its playback ends at the damage with a warning.
TEST_F(VideoPlayerTest, DamagedCopiesFailOrEndAtTheDamage) {
    std::vector<std::uint8_t> original;
    {
        std::ifstream in(ClipFolder / HighProfile.file, std::ios::binary);
        original.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // An MP4 box starts with a 4-byte size followed by its 4-letter type. The search finds the
    // first place where the letters occur and steps back 4 bytes to the start of the box, so it
    // begins at 4. Without a match it returns npos.
    auto findBox = [&](const char* in_type) -> std::size_t {
        for (std::size_t i = 4; i + 4 <= original.size(); ++i)
            if (std::memcmp(&original[i], in_type, 4) == 0) return i - 4;
        return std::string::npos;
    };
    struct Damage {
        std::string name;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Damage> damages;
    damages.push_back({"cut-in-half", {original.begin(), original.begin() + original.size() / 2}});
    {
        std::vector<std::uint8_t> zeroed = original;
        const std::size_t moov = findBox("moov");
        ASSERT_NE(moov, std::string::npos);
        // Box sizes are stored with the highest byte first: 00 00 02 10 is 528. The first byte is
        // widened to unsigned before the shift by 24, which could otherwise reach the sign bit of
        // an int.
        const std::uint32_t size = (std::uint32_t{zeroed[moov]} << 24) | (zeroed[moov + 1] << 16) |
                                   (zeroed[moov + 2] << 8) | zeroed[moov + 3];
        // Wipes the whole box, header included, so the file loses the index that tells where its
        // pictures lie. The end is capped at the file's size.
        std::fill(zeroed.begin() + static_cast<std::ptrdiff_t>(moov),
                  zeroed.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(moov + size, zeroed.size())), 0);
        damages.push_back({"index-zeroed", std::move(zeroed)});
    }
    {
        std::vector<std::uint8_t> noisy = original;
        // A fixed seed gives the same damage on each run, so a failure can be repeated.
        std::mt19937 random(7);
        const std::size_t mdat = findBox("mdat");
        ASSERT_NE(mdat, std::string::npos);
        // Random bytes over a stretch of the media data in the middle.
        const std::size_t from = mdat + (noisy.size() - mdat) / 2;
        // Damages at most 20000 bytes, starting halfway between the media box and the end of the
        // file, so the start of the video stays intact.
        for (std::size_t i = from; i < from + 20000 && i < noisy.size(); ++i)
            noisy[i] = static_cast<std::uint8_t>(random());
        damages.push_back({"random-bytes-in-media", std::move(noisy)});
    }
    {
        std::vector<std::uint8_t> junk(100000);
        std::mt19937 random(11);
        for (auto& b : junk) b = static_cast<std::uint8_t>(random());
        damages.push_back({"random-bytes", std::move(junk)});
    }

    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        const fs::path file = m_folder / (damage.name + ".mp4");
        // The temporary stream is closed when the statement ends, so the file is complete before
        // the player opens it.
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(damage.bytes.data()), static_cast<std::streamsize>(damage.bytes.size()));
        vela::LogCapture log;
        auto player = MakePlayer(file.string());
        player->Prepare();
        // The first allowed outcome: preparation fails with a single error, and there is nothing
        // to play.
        if (!RunUntilPrepared(player, 60)) {
            std::printf("  %s: never prepared\n", damage.name.c_str());
            EXPECT_EQ(Count(log, vela::LogType::Error), 1);
            vela::DestroyImmediate(player->GetNode());
            continue;
        }
        player->Play();
        int frames = 0;
        while (player->IsPlaying() && frames < 200) {
            vela::Application::Instance().RunFrame();
            ++frames;
        }
        // Doubles as the check against hanging: if the loop stopped at its 200 frames, the player
        // is still playing and this fails.
        EXPECT_FALSE(player->IsPlaying());
        std::printf("  %s: prepared, %.2f of %.2f s played, %d warnings\n", damage.name.c_str(), player->Time(),
                    player->Length(), Count(log, vela::LogType::Warning));
        EXPECT_EQ(Count(log, vela::LogType::Error), 0);
        // A decoder may cover up noisy media data and play through, so that copy needs no warning
        // if it reached its full length. Any other copy that prepared, or a noisy one that ended
        // early, must have warned.
        if (damage.name != "random-bytes-in-media" || player->Time() < player->Length()) {
            EXPECT_GE(Count(log, vela::LogType::Warning), 1);
        }
        vela::DestroyImmediate(player->GetNode());
    }
}

TEST_F(VideoPlayerTest, DestroyingThePlayerStopsItsThreadAtOnce) {
    auto player = MakePlayer((ClipFolder / HighProfile.file).string());
    player->Prepare();
    ASSERT_TRUE(RunUntilPrepared(player));
    player->Play();
    vela::Application::Instance().Run(3);
    // The clock is read around the destruction alone. With most of the clip still unplayed, the
    // decoding thread has to be stopped and not left to finish.
    const auto start = std::chrono::steady_clock::now();
    vela::DestroyImmediate(player->GetNode());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    // And while it is still opening.
    auto second = MakePlayer((ClipFolder / HighProfile.file).string());
    second->Prepare();
    // No frame has run since Prepare, so the source may still be opening when its player goes
    // away.
    vela::DestroyImmediate(second->GetNode());
    // One more frame, to show that nothing still calls into the destroyed player.
    vela::Application::Instance().RunFrame();
}

// Remote glimpses stream their video over http through FFmpeg's own protocol, within the
// download settings' time limits.
TEST_F(VideoPlayerTest, HttpSourcesPlayAndAStalledServerFailsWithinTheLimit) {
    std::string body;
    {
        std::ifstream in(ClipFolder / Baseline.file, std::ios::binary);
        body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    glimpse::test::LoopbackServer server;
    server.Put("/g/assets/clip.mp4", body);
    server.Put("/g/assets/stalled.mp4", body);
    // The same bytes under a second path, so the stall is the one difference between the two
    // sources.
    server.SetFault("/g/assets/stalled.mp4", {glimpse::test::LoopbackServer::FaultKind::Stall});
    server.Start();

    auto player = MakePlayer(server.BaseUrl() + "/g/assets/clip.mp4");
    // Needed before Prepare; by default an http source is refused.
    player->SetAllowRemote(true);
    player->Prepare();
    ASSERT_TRUE(RunUntilPrepared(player, 200));
    EXPECT_NEAR(player->Length(), Baseline.length, 1e-3);
    player->Play();
    // Thirty frames are 3.0 s, enough for the 2.0 s clip with room to spare.
    for (int i = 0; i < 30 && player->IsPlaying(); ++i) vela::Application::Instance().RunFrame();
    EXPECT_FALSE(player->IsPlaying());
    EXPECT_GT(*player->PictureTime(), Baseline.length - 2.0 / Baseline.fps);

    vela::LogCapture log;
    auto stalled = MakePlayer(server.BaseUrl() + "/g/assets/stalled.mp4");
    stalled->SetAllowRemote(true);
    // Short limits keep the test quick. They are set before Prepare so that they already apply
    // while the source is being opened.
    stalled->SetNetworkLimits({0.5, 0.5});
    stalled->Prepare();
    const auto start = std::chrono::steady_clock::now();
    // With 10 ms of sleep a frame, 700 frames allow at least 7 s for the error to arrive; the loop
    // leaves as soon as it does.
    EXPECT_FALSE(RunUntilPrepared(stalled, 700));
    // Each read that stalls ends at the limit; the demuxer's few retries of its header stay bounded.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    EXPECT_EQ(Count(log, vela::LogType::Error), 1);
    // The stalled player goes before the server stops, so it is not left with a connection to a
    // server that has gone.
    vela::DestroyImmediate(stalled->GetNode());
    server.Stop();
}

TEST_F(VideoPlayerTest, StandInRunsWithTheFrames) {
    vela::Ref<vela::VideoPlayer> player = vela::Node::Create("Video")->AddComponent<vela::VideoPlayer>();
    int prepared = 0;
    player->OnPrepareCompleted.Add(this, [&](vela::VideoPlayer&) { ++prepared; });
    player->PrepareStandIn(0.3);
    // The event has already come although no frame has run, so listeners must be added before
    // PrepareStandIn.
    EXPECT_EQ(prepared, 1);
    EXPECT_TRUE(player->IsPrepared());
    player->Play();
    vela::Application::Instance().Run(2);
    EXPECT_NEAR(player->Time(), 0.2, 1e-5);
    EXPECT_TRUE(player->IsPlaying());
    // The third frame reaches 0.3 s, the given length. Playback ends there, with the time set to
    // exactly that value.
    vela::Application::Instance().Run(1);
    EXPECT_FALSE(player->IsPlaying());
    EXPECT_DOUBLE_EQ(player->Time(), 0.3);
}

}  // namespace
