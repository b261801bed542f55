#pragma once
// Recipes of a size made on the spot (nothing large is committed), for the tests and the
// scale benchmark: many flat nodes, one deep parent chain, many markers, and JSON nested far
// past the readers' depth limit.
#include <fmt/format.h>

#include <cstddef>
#include <string>

namespace glimpse::test {

inline std::string ScaleRecipeText(const std::string& in_basicNodes, const std::string& in_animations) {
    return "{\"version\": 4, \"sceneObjects\": {\"basicNodes\": [" + in_basicNodes + "]}, \"materials\": [], " +
           "\"animations\": [" + in_animations + "], \"assets\": []}";
}

// n top-level nodes (ids 1..n).
inline std::string FlatRecipe(std::size_t in_count) {
    std::string nodes;
    nodes.reserve(in_count * 48);
    for (std::size_t i = 0; i < in_count; ++i) {
        if (i) nodes += ',';
        nodes += "{\"name\":\"n" + std::to_string(i) + "\",\"id\":" + std::to_string(i + 1) + ",\"parentId\":-1}";
    }
    return ScaleRecipeText(nodes, "");
}

// n nodes, each the child of the one before (ids 1..n): a chain n deep.
inline std::string ChainRecipe(std::size_t in_count) {
    std::string nodes;
    nodes.reserve(in_count * 48);
    for (std::size_t i = 0; i < in_count; ++i) {
        if (i) nodes += ',';
        nodes += "{\"name\":\"n" + std::to_string(i) + "\",\"id\":" + std::to_string(i + 1) +
                 ",\"parentId\":" + (i ? std::to_string(i) : std::string("-1")) + "}";
    }
    return ScaleRecipeText(nodes, "");
}

// One animation with n markers (n / 2 poses, each a begin and an end marker) on in_nodes flat
// nodes.
inline std::string MarkersRecipe(std::size_t in_count, std::size_t in_nodes = 1) {
    std::string markers;
    markers.reserve(in_count * 40);
    for (std::size_t i = 0; i < in_count / 2; ++i) {
        if (i) markers += ',';
        const std::string name = fmt::format("P{}", i);
        markers += "{\"TimeMs\":" + std::to_string(i * 10) + ",\"Value\":\"PoseBegin_" + name + "\"},";
        markers += "{\"TimeMs\":" + std::to_string(i * 10 + 5) + ",\"Value\":\"PoseEnd_" + name + "\"}";
    }
    const std::string animation = "{\"name\":\"A\",\"lengthMillis\":" + std::to_string(in_count * 10) +
                                  ",\"wrapMode\":\"Once\",\"targetObjects\":[],\"markers\":[" + markers + "]}";
    std::string nodes;
    for (std::size_t i = 0; i < in_nodes; ++i) {
        if (i) nodes += ',';
        nodes += "{\"name\":\"n" + std::to_string(i) + "\",\"id\":" + std::to_string(i + 1) + ",\"parentId\":-1}";
    }
    return ScaleRecipeText(nodes, animation);
}

// A JSON value nested in_depth levels deep: arrays, or objects whose one member is "a".
inline std::string DeepValue(std::size_t in_depth, bool in_objects) {
    std::string text;
    text.reserve(in_depth * 6 + 2);
    for (std::size_t i = 0; i < in_depth; ++i) text += in_objects ? "{\"a\":" : "[";
    text += "0";
    for (std::size_t i = 0; i < in_depth; ++i) text += in_objects ? '}' : ']';
    return text;
}

}  // namespace glimpse::test
