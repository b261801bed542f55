#pragma once
// Text helpers used everywhere: GUID parsing, short texts, list texts, quotes, UTF-8 and
// base64 conversions, file-name sanitising.
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/Guid.h"

namespace kilnworks::common::extensions {

class StringExtensions {
public:
    // The GUID written in the text, or the all-zero GUID when it is absent or not a GUID.
    static vela::Guid ToGuid(std::string_view in_guidStr) {
        return vela::Guid::TryParse(in_guidStr).value_or(vela::Guid::Empty());
    }
    static vela::Guid ToGuid(const std::optional<std::string>& in_guidStr) {
        return in_guidStr ? ToGuid(std::string_view(*in_guidStr)) : vela::Guid::Empty();
    }
};

}  // namespace kilnworks::common::extensions
