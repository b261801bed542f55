// Fuzzes PNG bytes into textures (see ImageFuzz.h for what is checked).
#include "ImageFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return imagefuzz::FuzzOne(data, size, vela::ImageFormat::Png);
}
