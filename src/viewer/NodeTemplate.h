#pragma once
// An authored node template (a node outside the scene, with its components) loaded by name
// from the viewer's content: the light and reflection-probe templates the builder
// instantiates for recipe lights and probes.
//
// resources/<name>.json: {"name", "layer", "light": {...} or absent, "reflectionProbe": {...}
// or absent}; the light's and probe's members are named after their engine properties.
#include <filesystem>
#include <memory>

#include "platform/core/Asset.h"
#include "platform/core/Node.h"

namespace kilnworks::viewer::scenecomponents {

class NodeTemplate : public vela::Asset {
public:
    explicit NodeTemplate(std::shared_ptr<vela::Node> in_node);

    // The template node (owned by this asset, never part of the scene).
    const std::shared_ptr<vela::Node>& TemplateNode() const { return m_node; }

    static std::shared_ptr<NodeTemplate> LoadResource(const std::filesystem::path& in_path);

private:
    std::shared_ptr<vela::Node> m_node;
};

}  // namespace kilnworks::viewer::scenecomponents
