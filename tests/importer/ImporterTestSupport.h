/*
 * Gives the importer tests their shared helpers: the model folder, a temporary folder, whole-file
 * reads and edits of GLB files. A test can Split a GLB, change its JSON with ReplaceOnce and Join
 * the parts again; Join works out every length anew, so an edit may change the size.
 */
#pragma once
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/io/JsonValue.h"
#include "support/GlimpseRun.h"
#include "support/TempFolder.h"

namespace importertest {

namespace fs = std::filesystem;

inline fs::path ModelsDir() { return fs::path(GLIMPSE_THIRD_PARTY_DIR) / "gltf"; }

struct TempFolder : glimpsetest::TempFolder {
    TempFolder() : glimpsetest::TempFolder("glimpse-import-test") {}
};

inline std::string ReadBytes(const fs::path& in_path) { return glimpsetest::ReadWholeFile(in_path); }

// A GLB split into its JSON text and its binary chunk, and put back together.
struct Glb {
    std::string json;
    std::string bin;

    static Glb Split(const std::string& in_bytes) {
        Glb g;
        std::uint32_t jsonLength = 0;
        // The JSON chunk's length follows the 12-byte file header; its text starts at 20, after
        // the chunk's length and type.
        std::memcpy(&jsonLength, in_bytes.data() + 12, 4);
        g.json = in_bytes.substr(20, jsonLength);
        const std::size_t binStart = 20 + jsonLength;
        // Without a binary chunk, bin stays empty and Join writes none.
        if (binStart + 8 <= in_bytes.size()) {
            std::uint32_t binLength = 0;
            std::memcpy(&binLength, in_bytes.data() + binStart, 4);
            g.bin = in_bytes.substr(binStart + 8, binLength);
        }
        return g;
    }
    std::string Join() const {
        // Chunks must end on a multiple of four: 13 bytes of JSON become 16, padded with spaces,
        // which JSON ignores.
        std::string json = this->json;
        while (json.size() % 4) json.push_back(' ');
        std::string bin = this->bin;
        while (bin.size() % 4) bin.push_back('\0');
        std::string out = "glTF";
        auto u32 = [&](std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
        u32(2);
        // With 16 bytes of JSON and 8 of binary, the total is 12 + 8 + 16 + 8 + 8 = 52.
        u32(static_cast<std::uint32_t>(12 + 8 + json.size() + (bin.empty() ? 0 : 8 + bin.size())));
        u32(static_cast<std::uint32_t>(json.size()));
        u32(0x4E4F534A);
        out += json;
        if (!bin.empty()) {
            u32(static_cast<std::uint32_t>(bin.size()));
            u32(0x004E4942);
            out += bin;
        }
        return out;
    }
};

// Replaces the first occurrence (which must exist) of in_from.
inline std::string ReplaceOnce(std::string in_text, std::string_view in_from, std::string_view in_to) {
    const std::size_t at = in_text.find(in_from);
    if (at == std::string::npos) return {};
    return in_text.replace(at, in_from.size(), in_to);
}

}  // namespace importertest
