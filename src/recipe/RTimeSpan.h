#pragma once
// A stretch of a timeline in whole milliseconds; Empty means "not found".
#include <cstdint>

namespace kilnworks::recipe::datatypes {

struct RTimeSpan {
    std::int32_t Start = 0;
    std::int32_t Length = 0;

    constexpr std::int32_t End() const { return Start + Length; }

    static const RTimeSpan Empty;

    friend constexpr bool operator==(const RTimeSpan&, const RTimeSpan&) = default;
};

inline constexpr RTimeSpan RTimeSpan::Empty{0, 0};

}  // namespace kilnworks::recipe::datatypes
