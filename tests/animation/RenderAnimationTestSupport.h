/*
 * Builds animations from short marker lists and flattens the resulting sequences into plain values
 * that can be compared and printed. A test passes the result of Anim to Make, which runs Init on
 * it, and then reads the poses and stills through Names and Clips. The helpers keep no state, so
 * tests share only an animation they pass to Make more than once.
 */
#pragma once
// Animations made from (time, text) marker lists, and a compact view of a sequence's clips.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "animation/RenderAnimation.h"

namespace animtest {

using kilnworks::recipe::datatypes::AnimMarker;
using kilnworks::recipe::datatypes::RecipeAnimation;
using kilnworks::recipe::datatypes::RSequence;
using kilnworks::recipe::datatypes::RTimeSpan;
using Params = RenderAnimation::MarkerParameters;

struct M {
    std::int32_t time;
    const char* text;  // nullptr: a marker without text
};

inline std::shared_ptr<RecipeAnimation> Anim(std::initializer_list<M> in_markers, const char* in_name = "Take",
                                             std::int32_t in_lengthMillis = 10000) {
    auto anim = std::make_shared<RecipeAnimation>(std::string(in_name));
    anim->lengthMillis = in_lengthMillis;
    anim->markers.emplace();
    // Markers keep the order of the list and are not sorted by time, which tests of stored order
    // rely on.
    for (const M& m : in_markers) {
        auto marker = std::make_shared<AnimMarker>();
        marker->TimeMs = m.time;
        // Without text, Value stays unset, which differs from an empty string.
        if (m.text) marker->Value = m.text;
        anim->markers->push_back(marker);
    }
    return anim;
}

// {TimeSpan.Start, TimeSpan.Length, SubSpan.Start, SubSpan.Length}
struct ClipView {
    std::int32_t timeStart, timeLength, subStart, subLength;
    friend bool operator==(const ClipView&, const ClipView&) = default;
    // Lets gtest print a clip readably when a comparison fails.
    friend std::ostream& operator<<(std::ostream& out, const ClipView& c) {
        return out << "{T " << c.timeStart << "+" << c.timeLength << ", S " << c.subStart << "+" << c.subLength
                   << "}";
    }
};

inline std::vector<ClipView> Clips(const std::shared_ptr<RSequence>& in_sequence) {
    std::vector<ClipView> out;
    // A missing sequence gives an empty list, so a failed lookup shows as a mismatch instead of a
    // crash.
    if (!in_sequence) return out;
    for (const auto& c : in_sequence->Clips)
        out.push_back({c->TimeSpan.Start, c->TimeSpan.Length, c->SubSpan.Start, c->SubSpan.Length});
    return out;
}

inline std::vector<std::string> Names(const std::vector<std::shared_ptr<RSequence>>& in_sequences) {
    std::vector<std::string> out;
    for (const auto& s : in_sequences) out.push_back(s->Name.value_or("<none>"));
    return out;
}

inline RenderAnimation Make(std::shared_ptr<RecipeAnimation> in_anim,
                            const std::optional<Params>& in_params = std::nullopt) {
    // Without parameters, Init uses the stored texts as aliases.
    RenderAnimation render;
    render.Init(std::move(in_anim), in_params);
    return render;
}

}  // namespace animtest
