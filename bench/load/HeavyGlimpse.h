#pragma once
// The heavy glimpse the load benchmark measures: few nodes, heavy assets. 20 meshes of 100,000
// vertices as compressed mesh records (displaced grids with normals, tangents and uvs, written
// by the viewer's own record writer) and 40 textures of 2048x2048, half PNG and half JPEG
// (smooth multi-octave noise with a little grain, so that both compress as photographs do).
// Each mesh node has a material with one PNG and one JPEG texture.
//
// Made once into a folder and reused while the folder holds a stamp of the same generator
// version; the same version always writes the same bytes.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace glimpse::bench {

struct HeavyAsset {
    std::string path;       // below assets/
    std::string assetType;  // "mesh" or "image"
    std::uintmax_t fileBytes = 0;
};

struct HeavyGlimpse {
    std::filesystem::path folder;  // holds recipe_default.json and assets/
    std::vector<HeavyAsset> assets;
    std::uintmax_t recipeBytes = 0;
    double secondsToMake = 0;  // 0 when it was already there
};

constexpr int kHeavyMeshes = 20;
constexpr int kHeavyMeshVertices = 100000;
constexpr int kHeavyTextures = 40;
constexpr int kHeavyTextureSide = 2048;

// Makes the glimpse in in_folder (a folder named "heavy" is a good choice: it is the name the
// glimpse is served and cached under) unless it is there already, with in_threads threads.
// Throws std::runtime_error when a file cannot be written.
HeavyGlimpse MakeHeavyGlimpse(const std::filesystem::path& in_folder, int in_threads);

}  // namespace glimpse::bench
