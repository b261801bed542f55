/*
 * Writes GUID texts into assets and builds file paths from a base folder. Generated ids pass
 * through SetUID, so both routes give the same text form; asset paths go through Join twice, first
 * for the assets folder, then for the asset itself.
 */
#include "recipe/RecipeAsset.h"

#include <random>

namespace kilnworks::recipe::datatypes {

void RecipeAsset::SetUID(const vela::Guid& in_uid) { guid = in_uid.ToString(); }

void RecipeAsset::GenerateUID() {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    vela::Guid g;
    const std::uint64_t a = random(), b = random();
    for (int i = 0; i < 8; ++i) {
        g.bytes[i] = static_cast<std::uint8_t>(a >> (8 * i));
        g.bytes[8 + i] = static_cast<std::uint8_t>(b >> (8 * i));
    }
    // The masks overwrite only the fixed bits: 0xAB in byte 6 becomes 0x4B, and 0xFF in byte 8
    // becomes 0xBF.
    g.bytes[6] = static_cast<std::uint8_t>((g.bytes[6] & 0x0F) | 0x40);  // version 4
    g.bytes[8] = static_cast<std::uint8_t>((g.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    SetUID(g);
}

std::string RecipeAssetTable::Join(std::string_view in_first, std::string_view in_second) {
    if (!in_second.empty() && in_second.front() == '/') return std::string(in_second);
    if (in_first.empty()) return std::string(in_second);
    std::string joined(in_first);
    if (joined.back() != '/') joined.push_back('/');
    joined += in_second;
    return joined;
}

std::string RecipeAssetTable::GetAssetsPath() const { return Join(m_basePath, "assets"); }

std::optional<std::string> RecipeAssetTable::GetAssetFullPath(
    const std::optional<std::string>& in_path) const {
    if (!in_path || in_path->empty()) return std::nullopt;
    // Base "/data" and path "clips/a.mp4" give "/data/assets/clips/a.mp4"; an absolute "/a.mp4"
    // stays as it is.
    return Join(GetAssetsPath(), *in_path);
}

}  // namespace kilnworks::recipe::datatypes
