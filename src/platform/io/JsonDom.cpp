#include "platform/io/JsonDom.h"

#include <fmt/format.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

namespace vela::jsondom {

void ThrowSyntaxError(std::string_view in_text, simdjson::error_code in_error) {
    // simdjson's stage-one design does not report where it stopped; a second, validating-only
    // pass finds the offset. It runs only on failure, so the fast path pays nothing.
    rapidjson::MemoryStream stream(in_text.data(), in_text.size());
    rapidjson::Reader reader;
    rapidjson::BaseReaderHandler<> ignore;
    constexpr unsigned kFlags = rapidjson::kParseIterativeFlag |
                                rapidjson::kParseValidateEncodingFlag |
                                rapidjson::kParseFullPrecisionFlag;
    const rapidjson::ParseResult result = reader.Parse<kFlags>(stream, ignore);
    if (in_error == simdjson::DEPTH_ERROR) {
        throw JsonReadError("JSON text nested too deeply (more than 1024 levels)");
    }
    if (result.IsError()) {
        throw JsonReadError(fmt::format("JSON syntax error at offset {0}: {1}", result.Offset(),
                                        rapidjson::GetParseError_En(result.Code())),
                            result.Offset());
    }
    throw JsonReadError(fmt::format("JSON syntax error: {0}", simdjson::error_message(in_error)));
}

simdjson::dom::element Parse(simdjson::dom::parser& inout_parser, std::string_view in_text) {
    simdjson::dom::element root;
    const auto error = inout_parser.parse(in_text.data(), in_text.size(), true).get(root);
    if (error) ThrowSyntaxError(in_text, error);
    return root;
}

simdjson::dom::element Parse(simdjson::dom::parser& inout_parser,
                             const simdjson::padded_string& in_text) {
    simdjson::dom::element root;
    const auto error = inout_parser.parse(in_text).get(root);
    if (error) ThrowSyntaxError(std::string_view(in_text.data(), in_text.size()), error);
    return root;
}

}  // namespace vela::jsondom
