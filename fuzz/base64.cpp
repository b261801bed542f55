// Fuzzes the strict base64 decoder: no input may crash it, an accepted text must re-encode to
// itself once white space is removed (one accepted text per byte string), and every refusal
// must say why.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/io/Base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto decoded = vela::Base64Decode(text, &error);
    if (!decoded) {
        if (error.empty()) std::abort();
        return 0;
    }
    std::string compact;
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v')
            compact.push_back(c);
    if (vela::Base64Encode(*decoded) != compact) std::abort();
    if (decoded->size() > vela::Base64MaxDecodedSize(compact.size())) std::abort();
    return 0;
}
