#pragma once
// The phases of one load, for the tools' phase line: how long the load took to get the recipe,
// the assets, the decodes and the build, and how long its longest frame was.
//
// The line (LoadPhases::ToJson), one per load when it ends (loaded or failed):
//   {"frame": n, "load": {"recipeMs", "downloadMs", "decodeMs", "decodeCpuMs", "buildMs",
//    "uploadMs", "firstFrameMs", "worstFrameMs", "bytes", "assets", "cacheHits"}}
// Times are milliseconds from the ShowGlimpse (the start of the load task) that started the
// load:
//   "recipeMs"      until the recipe document is parsed;
//   "downloadMs"    until every asset is in the cache;
//   "decodeMs"      the wall time the decodes ahead of the build span, first start to last end
//                   (0 when nothing was decoded ahead);
//   "decodeCpuMs"   the decoding threads' CPU time, summed;
//   "buildMs"       the synchronous scene build (the loader's PerformLoad);
//   "uploadMs"      GPU upload time summed over the loading frames; null without a renderer;
//   "firstFrameMs"  until the end of the first frame drawn after velaSceneLoaded; null
//                   without a renderer;
//   "worstFrameMs"  the longest main-thread frame from the ShowGlimpse to the load's end (with
//                   a renderer: to the first drawn frame);
//   "bytes"         bytes of the assets, downloaded and read from the cache;
//   "assets"        file assets of the glimpse (those the download has in the cache);
//   "cacheHits"     of them, those already cached.
// A phase the load never reached (a failed download has no build) is null.
#include <cstdint>
#include <optional>
#include <string>

struct LoadPhases {
    bool loaded = false;  // velaSceneLoaded rather than velaSceneLoadingFailed
    std::optional<double> recipeMs;
    std::optional<double> downloadMs;
    double decodeMs = 0;
    double decodeCpuMs = 0;
    std::optional<double> buildMs;
    std::optional<double> uploadMs;
    std::optional<double> firstFrameMs;
    double worstFrameMs = 0;
    std::int64_t bytes = 0;
    int assets = 0;
    int cacheHits = 0;
    int decodeThreads = 0;  // the pool's size (not in the line; the tools may print it)

    // Start of the load, vela::Time::MonotonicSeconds.
    double startSeconds = 0;

    std::string ToJson(int in_frame) const;
};
