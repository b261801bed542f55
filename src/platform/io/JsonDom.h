#pragma once
// simdjson DOM parsing shared by the engine's JSON readers (platform-internal: it includes the
// library header). Syntax errors become JsonReadError with the byte offset of the fault.
#include <simdjson.h>

#include <string_view>

#include "platform/io/JsonReadError.h"

namespace vela::jsondom {

// Parses in_text with in_parser (which keeps the DOM alive). Throws JsonReadError.
simdjson::dom::element Parse(simdjson::dom::parser& inout_parser, std::string_view in_text);

// Same, for text already held in simdjson's padded buffer (no copy).
simdjson::dom::element Parse(simdjson::dom::parser& inout_parser,
                             const simdjson::padded_string& in_text);

// Builds the error for a text that simdjson refused: locates the fault's offset.
[[noreturn]] void ThrowSyntaxError(std::string_view in_text, simdjson::error_code in_error);

}  // namespace vela::jsondom
