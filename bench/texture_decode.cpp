// PNG and JPEG bytes to texture, against the decoding libraries' own calls in the same run.
//
// The image is 2048x2048 and made to look like texture content: smooth colour gradients with
// a little noise (pure noise would measure the inflater, flat colour nothing at all). It is
// encoded once with the same libraries. The reference decodes straight into a reused buffer,
// the best case those libraries offer; our path includes everything a texture load does
// (format sniffing, limits, a fresh pixel buffer, bottom-up rows).
#include <benchmark/benchmark.h>
#include <spng.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/core/Log.h"
#include "platform/render/Texture.h"

namespace {

// Square side in pixels. One image is 2048 * 2048 / 1e6 = 4.194304 decimal megapixels, and
// 16,777,216 bytes as RGBA.
constexpr int kSize = 2048;
constexpr double kMegapixels = double(kSize) * kSize / 1e6;

// Builds tightly packed RGBA rows. The fixed seed makes the pixels, and so the encoded inputs,
// repeat from run to run with the same libraries.
std::vector<std::uint8_t> MakeImage() {
    std::vector<std::uint8_t> rgba(std::size_t(kSize) * kSize * 4);
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> noise(-3, 3);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const double fx = x / double(kSize), fy = y / double(kSize);
            // The waves leave room for the noise: red spans 28 to 228, green 38 to 218 and blue 40
            // to 200, so adding up to 3 either way never reaches the clamp limits.
            const double r = 128 + 100 * std::sin(fx * 6.0 + fy * 2.0);
            const double g = 128 + 90 * std::cos(fy * 5.0 - fx * 1.5);
            const double b = 120 + 80 * std::sin((fx + fy) * 4.0);
            std::uint8_t* p = &rgba[(std::size_t(y) * kSize + x) * 4];
            p[0] = std::uint8_t(std::clamp(int(r) + noise(rng), 0, 255));
            p[1] = std::uint8_t(std::clamp(int(g) + noise(rng), 0, 255));
            p[2] = std::uint8_t(std::clamp(int(b) + noise(rng), 0, 255));
            p[3] = 255;
        }
    }
    return rgba;
}

// Returns an empty vector when encoding fails. The buffer option has to be set before the encode
// call, since it gives the context somewhere to write.
std::vector<std::uint8_t> EncodePng(const std::vector<std::uint8_t>& in_rgba) {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{};
    ihdr.width = kSize;
    ihdr.height = kSize;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    spng_set_ihdr(ctx, &ihdr);
    std::vector<std::uint8_t> out;
    // SPNG_FMT_PNG takes the pixels in the layout the header declares, so the 8-bit RGBA header
    // above must match in_rgba. Finalizing writes the closing chunk.
    if (spng_encode_image(ctx, in_rgba.data(), in_rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0) {
        std::size_t size = 0;
        int error = 0;
        auto* buffer = static_cast<std::uint8_t*>(spng_get_png_buffer(ctx, &size, &error));
        if (buffer) {
            out.assign(buffer, buffer + size);
            // spng_get_png_buffer hands the buffer over to the caller, so freeing the context
            // would not release it.
            std::free(buffer);
        }
    }
    spng_ctx_free(ctx);
    return out;
}

std::vector<std::uint8_t> EncodeJpeg(const std::vector<std::uint8_t>& in_rgba) {
    tjhandle handle = tjInitCompress();
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    std::vector<std::uint8_t> out;
    // The null buffer and zero size make the library allocate the output, hence tjFree below.
    // Pitch 0 means rows of width * 4 bytes without padding. JPEG drops the alpha channel.
    if (tjCompress2(handle, in_rgba.data(), kSize, 0, kSize, TJPF_RGBA, &buffer, &size, TJSAMP_420, 90, 0) == 0)
        out.assign(buffer, buffer + size);
    tjFree(buffer);
    tjDestroy(handle);
    return out;
}

// Image, Png and Jpeg each build their data on first call and keep it until exit, so both
// benchmarks of a format read identical bytes.
const std::vector<std::uint8_t>& Image() {
    static const std::vector<std::uint8_t> s_image = MakeImage();
    return s_image;
}
const std::vector<std::uint8_t>& Png() {
    static const std::vector<std::uint8_t> s_png = EncodePng(Image());
    return s_png;
}
const std::vector<std::uint8_t>& Jpeg() {
    static const std::vector<std::uint8_t> s_jpeg = EncodeJpeg(Image());
    return s_jpeg;
}

// Call after the timing loop, when iterations() holds the run's total. For example, 100 iterations
// in 2 s give 4.194304 * 100 / 2 = 209.7 MP/s.
void SetRate(benchmark::State& state) {
    state.counters["MP/s"] = benchmark::Counter(kMegapixels * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_PngLibrary(benchmark::State& state) {
    const auto& png = Png();
    std::vector<std::uint8_t> out(std::size_t(kSize) * kSize * 4);
    for (auto _ : state) {
        // A context decodes a single image, so its creation and release belong to the timed work.
        spng_ctx* ctx = spng_ctx_new(0);
        spng_set_png_buffer(ctx, png.data(), png.size());
        if (spng_decode_image(ctx, out.data(), out.size(), SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) != 0)
            state.SkipWithError("library PNG decode failed");
        spng_ctx_free(ctx);
        benchmark::DoNotOptimize(out.data());
    }
    SetRate(state);
}

void BM_PngToTexture(benchmark::State& state) {
    const auto& png = Png();
    vela::Texture2D texture;
    for (auto _ : state) {
        if (!texture.LoadImage(png)) state.SkipWithError("texture PNG load failed");
        benchmark::DoNotOptimize(texture.Pixels().data());
    }
    SetRate(state);
}

void BM_JpegLibrary(benchmark::State& state) {
    const auto& jpeg = Jpeg();
    std::vector<std::uint8_t> out(std::size_t(kSize) * kSize * 4);
    // Unlike the PNG context, one decompressor serves all iterations, so its setup stays outside
    // the timing.
    tjhandle handle = tjInitDecompress();
    for (auto _ : state) {
        if (tjDecompress2(handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()), out.data(), kSize, 0, kSize,
                          TJPF_RGBA, 0) != 0)
            state.SkipWithError("library JPEG decode failed");
        benchmark::DoNotOptimize(out.data());
    }
    tjDestroy(handle);
    SetRate(state);
}

void BM_JpegToTexture(benchmark::State& state) {
    const auto& jpeg = Jpeg();
    vela::Texture2D texture;
    for (auto _ : state) {
        if (!texture.LoadImage(jpeg)) state.SkipWithError("texture JPEG load failed");
        benchmark::DoNotOptimize(texture.Pixels().data());
    }
    SetRate(state);
}

// The function names double as keys: main passes them as strings to Goal, so a rename must be made
// in both places.
BENCHMARK(BM_PngLibrary)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PngToTexture)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_JpegLibrary)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_JpegToTexture)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Keeps the measured rate of every run for the goal lines.
class RateReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& in_runs) override {
        // With repetitions the median stands for the benchmark; otherwise its single run.
        for (const Run& run : in_runs) {
            auto it = run.counters.find("MP/s");
            // A failed run stores no rate, which Goal later reports as not measured.
            if (it == run.counters.end() || run.error_occurred) continue;
            // The bare function name is the key because the full run name also carries settings
            // such as the minimum time.
            const std::string& name = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median") {
                    rates[name] = it->second.value;
                    medians.insert(name);
                }
            } else if (!medians.count(name)) {
                // Plain repetitions overwrite one another until a median arrives; after that the
                // name is in medians and the rate stays.
                rates[name] = it->second.value;
            }
        }
        ConsoleReporter::ReportRuns(in_runs);
    }
    std::map<std::string, double> rates;
    std::set<std::string> medians;
};

void Goal(const RateReporter& in_reporter, const char* in_name, const std::string& in_ours, const std::string& in_lib) {
    const auto ours = in_reporter.rates.find(in_ours);
    const auto lib = in_reporter.rates.find(in_lib);
    // A rate can be absent because a command-line filter left the benchmark out or because it
    // failed. The last test also guards the division.
    if (ours == in_reporter.rates.end() || lib == in_reporter.rates.end() || lib->second <= 0) {
        std::printf("GOAL %s: not measured (goal >= 90%% of the library) MISS\n", in_name);
        return;
    }
    const double share = 100.0 * ours->second / lib->second;
    // The verdict uses the unrounded share: 179.92 against 200 MP/s is 89.96%, which prints as
    // 90.0% but is a MISS.
    std::printf("GOAL %s: %.1f%% of the library (%.1f vs %.1f MP/s) (goal >= 90%%) %s\n", in_name, share,
                ours->second, lib->second, share >= 90.0 ? "PASS" : "MISS");
}

}  // namespace

int main(int argc, char** argv) {
    vela::Logger::Default().SetStderrEnabled(false);
    benchmark::Initialize(&argc, argv);
    // Asking for the sizes also generates and encodes the image before any benchmark starts. A
    // failed encode shows here as 0 bytes.
    std::printf("image %dx%d: PNG %zu bytes, JPEG %zu bytes\n", kSize, kSize, Png().size(), Jpeg().size());
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    Goal(reporter, "png_texture_decode", "BM_PngToTexture", "BM_PngLibrary");
    Goal(reporter, "jpeg_texture_decode", "BM_JpegToTexture", "BM_JpegLibrary");
    benchmark::Shutdown();
    // The exit code is 0 even after a MISS; the outcome is in the GOAL lines alone.
    return 0;
}
