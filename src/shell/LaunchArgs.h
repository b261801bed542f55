#pragma once
// The host's launch options for the viewer, and their JSON form:
//   {"enableParallelDownload": bool, "enableCdnTextureResize": bool}
// A missing key leaves its option false; keys that are not options are ignored.
#include <string>
#include <string_view>

class LaunchArgs {
public:
    // A load starts all of its asset downloads at once rather than one after another.
    bool enableParallelDownload = false;
    // A load fetches PNG and JPEG assets through the image-resizing CDN.
    bool enableCdnTextureResize = false;

    // Throws vela::JsonReadError for text that is not such an object.
    static LaunchArgs FromJson(std::string_view in_json);
    // Compact JSON, both keys in the order above.
    std::string ToJson() const;
};
