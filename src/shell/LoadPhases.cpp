/*
 * Writes one load's timings and counts as a single JSON line, rounding times on the way and giving
 * a phase without a value an explicit null, so the set of keys is the same for each load.
 */
#include "shell/LoadPhases.h"

#include <cmath>

#include "platform/io/JsonWriter.h"

namespace {

// To the microsecond: finer digits are noise.
double Rounded(double in_ms) { return std::round(in_ms * 1000.0) / 1000.0; }

// Writes just the value, so the caller must have written the key first.
void Milliseconds(vela::JsonWriter& inout_w, const std::optional<double>& in_ms) {
    if (in_ms)
        inout_w.Double(Rounded(*in_ms));
    else
        inout_w.Null();
}

}  // namespace

std::string LoadPhases::ToJson(int in_frame) const {
    vela::JsonWriter w;
    w.BeginObject().Key("frame").Int(in_frame).Key("load").BeginObject();
    w.Key("recipeMs");
    Milliseconds(w, recipeMs);
    w.Key("downloadMs");
    Milliseconds(w, downloadMs);
    // Rounding by example: 12.34567 becomes 12345.67, then 12346, then 12.346.
    w.Key("decodeMs").Double(Rounded(decodeMs));
    w.Key("decodeCpuMs").Double(Rounded(decodeCpuMs));
    w.Key("buildMs");
    Milliseconds(w, buildMs);
    w.Key("uploadMs");
    Milliseconds(w, uploadMs);
    w.Key("firstFrameMs");
    Milliseconds(w, firstFrameMs);
    w.Key("worstFrameMs").Double(Rounded(worstFrameMs));
    w.Key("bytes").Int(bytes);
    w.Key("assets").Int(assets);
    w.Key("cacheHits").Int(cacheHits);
    w.EndObject().EndObject();
    return w.TakeStr();
}
