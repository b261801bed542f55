#pragma once
// A time-stamped marker text of an animation. Markers are identified by the object, not by
// their fields: hold them by shared_ptr and compare pointers.
#include <cstdint>
#include <optional>
#include <string>

namespace kilnworks::recipe::datatypes {

class AnimMarker {
public:
    std::int32_t TimeMs = 0;
    std::optional<std::string> Value;

    // "[{0}] {1}" with TimeMs and Value.
    std::string ToString() const;
};

}  // namespace kilnworks::recipe::datatypes
