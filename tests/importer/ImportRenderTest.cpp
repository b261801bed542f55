// Every real model, imported with the default fit and shown by `glimpse render`: the viewer's
// default camera sees it, it fills a good part of the frame, and its animation moves it.
//
// The frames are small and short: 192x72 keeps the progress ring (a fixed 128-pixel widget
// anchored 140 pixels above the bottom) off the picture, and a glimpse without video waits,
// paused, until `glimpse render` starts it after 5 s. At 4 frames a second, frames 0-19 show the
// paused first pose and frames 20-25 the first 1.5 s of playback. The viewer's controls that
// move by themselves (the spinner that turns while the viewer waits) are left out of every
// comparison: where the empty viewer's frames change from one to the next.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "ImporterTestSupport.h"
#include "platform/io/GltfReader.h"
#include "platform/io/ImageDecoder.h"
#include "support/GlimpseRun.h"

namespace importertest {
namespace {

constexpr int kWidth = 192, kHeight = 72;
constexpr const char* kRenderOptions = " --size 192x72 --fps 4 --seconds 6.5";
constexpr int kPausedFrame = 10;
constexpr int kFirstPlayingFrame = 20, kLastFrame = 25;
// A pixel differs when one of its channels moves by more than this (of 255): well above the
// renderer's dithering and filtering noise, well below a model's contrast with the sky.
constexpr int kPixelThreshold = 24;

struct Picture {
    std::vector<std::uint8_t> rgba;
    bool Valid() const { return rgba.size() == static_cast<std::size_t>(kWidth) * kHeight * 4; }
};

Picture Load(const fs::path& in_png) {
    const std::string bytes = ReadBytes(in_png);
    Picture p;
    const auto result = vela::ImageDecoder::Decode(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), [&](int in_w, int in_h) {
            p.rgba.resize(static_cast<std::size_t>(in_w) * static_cast<std::size_t>(in_h) * 4);
            return p.rgba.data();
        });
    EXPECT_TRUE(result.Succeeded()) << in_png << ": " << result.message;
    EXPECT_EQ(result.width, kWidth);
    EXPECT_EQ(result.height, kHeight);
    return p;
}

// Pixels where two pictures differ, and the rows they span.
struct Difference {
    int pixels = 0;
    int top = kHeight, bottom = -1;
    int Rows() const { return bottom < top ? 0 : bottom - top + 1; }
};

bool Differs(const Picture& in_a, const Picture& in_b, std::size_t in_pixel, int in_threshold) {
    const std::size_t i = in_pixel * 4;
    int most = 0;
    for (int c = 0; c < 3; ++c) most = std::max(most, std::abs(int(in_a.rgba[i + c]) - int(in_b.rgba[i + c])));
    return most > in_threshold;
}

// Pixels left out of comparisons (true), one per pixel.
using Mask = std::vector<bool>;

Difference Compare(const Picture& in_a, const Picture& in_b, const Mask& in_skip) {
    Difference d;
    if (!in_a.Valid() || !in_b.Valid()) return d;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const std::size_t pixel = static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x);
            if (in_skip[pixel] || !Differs(in_a, in_b, pixel, kPixelThreshold)) continue;
            ++d.pixels;
            d.top = std::min(d.top, y);
            d.bottom = std::max(d.bottom, y);
        }
    return d;
}

fs::path FrameFile(const fs::path& in_folder, int in_frame) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%05d.png", in_frame);
    return in_folder / name;
}

// Where the controls move by themselves: any change between consecutive frames of the empty
// viewer, widened by two pixels (the antialiased edges of a turning arc).
Mask MovingControls(const fs::path& in_emptyFrames) {
    Mask changed(static_cast<std::size_t>(kWidth) * kHeight, false);
    Picture previous = Load(FrameFile(in_emptyFrames, 0));
    for (int f = 1; f <= kLastFrame; ++f) {
        Picture current = Load(FrameFile(in_emptyFrames, f));
        if (!previous.Valid() || !current.Valid()) break;
        for (std::size_t p = 0; p < changed.size(); ++p) changed[p] = changed[p] || Differs(previous, current, p, 2);
        previous = std::move(current);
    }
    Mask wide(changed.size(), false);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            if (!changed[static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)]) continue;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    const int yy = y + dy, xx = x + dx;
                    if (yy >= 0 && yy < kHeight && xx >= 0 && xx < kWidth) wide[static_cast<std::size_t>(yy) * kWidth + static_cast<std::size_t>(xx)] = true;
                }
        }
    return wide;
}

class ImportRenderTest : public ::testing::TestWithParam<const char*> {
protected:
    // Imports in_model and renders it; the folder of its frames.
    fs::path ImportAndRender(const fs::path& in_model, const std::string& in_label) {
        const fs::path glimpse = folder.Path() / (in_label + "-glimpse");
        const fs::path frames = folder.Path() / (in_label + "-frames");
        const auto imported = glimpsetest::RunGlimpse(
            "import " + glimpsetest::Quote(in_model) + " --out " + glimpsetest::Quote(glimpse), folder.Path());
        EXPECT_EQ(imported.exitCode, 0) << imported.err << imported.out;
        glimpsetest::RunOptions options;
        options.timeoutSeconds = 120;
        const auto rendered = glimpsetest::RunGlimpse("render " + glimpsetest::Quote(glimpse) + " --out " +
                                                          glimpsetest::Quote(frames) + kRenderOptions + " --data-dir " +
                                                          glimpsetest::Quote(folder.Path() / "data"),
                                                      folder.Path(), options);
        EXPECT_EQ(rendered.exitCode, 0) << rendered.err << rendered.out;
        EXPECT_NE(rendered.out.find("velaSceneLoaded"), std::string::npos) << rendered.out;
        return frames;
    }
    TempFolder folder;
};

TEST_P(ImportRenderTest, TheDefaultCameraFramesTheModelAndItsAnimationMovesIt) {
    const fs::path model = ModelsDir() / GetParam();
    const vela::gltf::ReadResult read = vela::gltf::GltfReader::ReadFile(model);
    ASSERT_EQ(read.status, vela::gltf::ReadResult::Status::Ok) << read.message;
    const bool animated = !read.document.animations.empty();

    // The same viewer with nothing in it: the sky and the controls only.
    const fs::path emptyModel = folder.Write("empty.gltf",
                                             R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"name":"Empty"}]})");
    const fs::path emptyFrames = ImportAndRender(emptyModel, "empty");
    const Picture empty = Load(FrameFile(emptyFrames, kPausedFrame));
    const Mask skip = MovingControls(emptyFrames);
    const fs::path frames = ImportAndRender(model, "model");
    const Picture paused = Load(FrameFile(frames, kPausedFrame));
    ASSERT_TRUE(empty.Valid() && paused.Valid());
    const auto skipped = static_cast<std::size_t>(std::count(skip.begin(), skip.end(), true));
    EXPECT_LT(skipped, skip.size() / 2) << "the moving controls cover most of the frame";

    // In view, and framed: at least 1/80 of the picture (a thin figure in a wide frame), over at
    // least 45% of its height (the fit makes the box's front fill 80% of it; the model's own
    // silhouette is smaller than its box), and inside the frame.
    const Difference seen = Compare(empty, paused, skip);
    EXPECT_GE(seen.pixels, kWidth * kHeight / 80) << GetParam() << ": too little of the model is seen";
    EXPECT_GE(seen.Rows(), kHeight * 45 / 100) << GetParam() << ": the model fills too little of the frame's height";
    EXPECT_GT(seen.top, 0) << GetParam() << ": the model reaches past the top of the frame";
    EXPECT_LT(seen.bottom, kHeight - 1) << GetParam() << ": the model reaches past the bottom of the frame";

    // Moving: some frame of the playback differs from the paused pose in at least 3% of the
    // model's pixels. A model without animations stands still.
    int moved = 0;
    for (int f = kFirstPlayingFrame; f <= kLastFrame; ++f) moved = std::max(moved, Compare(paused, Load(FrameFile(frames, f)), skip).pixels);
    std::printf("%s: model %d pixels over rows %d-%d; most moved %d pixels (%zu pixels of moving controls left out)\n",
                GetParam(), seen.pixels, seen.top, seen.bottom, moved, skipped);
    if (animated) EXPECT_GE(moved, std::max(20, seen.pixels * 3 / 100)) << GetParam() << ": the animation does not move it";
    else EXPECT_EQ(moved, 0) << GetParam() << ": a model without animations moved";
    // Before playback the pose holds.
    EXPECT_EQ(Compare(paused, Load(FrameFile(frames, kFirstPlayingFrame - 2)), skip).pixels, 0) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(RealModels, ImportRenderTest,
                         ::testing::Values("CesiumMan.glb", "Fox.glb", "SimpleSkin.gltf", "greenman.glb", "BoxTextured.glb"),
                         [](const auto& in_info) {
                             std::string name = in_info.param;
                             return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace importertest
