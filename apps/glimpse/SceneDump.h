#pragma once
// JSON dumps of scene nodes and their components, shared by the commands that print what a
// recipe builds or poses.
//
// NODE = {"name", "id" (bound recipe object id or null), "active" (active self), "layer",
//         "position", "rotation", "scale" (local), "components": [COMPONENT], "children": [NODE]}
// COMPONENT = {"type": <class name>, ...its settings}
#include <vector>

#include "platform/core/Log.h"
#include "platform/core/Node.h"
#include "platform/io/JsonWriter.h"

namespace kilnworks::viewer {
class RecipeSceneBindingTable;
}

namespace glimpse {

// in_bindings gives the recipe object ids; nodes without a binding (the root, parts of a
// template) get null.
void WriteNode(vela::JsonWriter& inout_writer, const vela::Node& in_node,
               const kilnworks::viewer::RecipeSceneBindingTable* in_bindings);
void WriteComponent(vela::JsonWriter& inout_writer, const vela::Component& in_component);
// [{"level", "message"}] in the order logged.
void WriteLog(vela::JsonWriter& inout_writer, const std::vector<vela::LogEntry>& in_entries);
// A command's document object ends with its "log" (as WriteLog).
void EndObjectWithLog(vela::JsonWriter& inout_writer, const std::vector<vela::LogEntry>& in_entries);

// The class name without its namespaces ("RecipeSceneController").
std::string ComponentTypeName(const vela::Component& in_component);

}  // namespace glimpse
