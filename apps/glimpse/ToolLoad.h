#pragma once
// What the recipe commands (scene, inspect, pose, cues) share: the command-line options they
// have in common and loading a recipe file the way the viewer's loader does.
#include <CLI/CLI.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "animation/RenderAnimation.h"
#include "platform/core/Log.h"
#include "platform/core/Ref.h"
#include "platform/io/JsonWriter.h"
#include "viewer/RecipeLoaderComponent.h"

namespace glimpse {

// "WxH" in whole pixels; a usage error otherwise. Zero sizes pass only with in_allowZero.
void ParseResolution(const std::string& in_text, std::int32_t& out_width, std::int32_t& out_height,
                     bool in_allowZero = true);

// --renderer-data[=SUFFIX]: present with a suffix (maybe empty) when given.
struct RendererDataOption {
    CLI::Option* option = nullptr;
    void AddTo(CLI::App& inout_command);
    std::optional<std::string> Suffix() const;
};

// --resolution, --embedded-video, --popout-video, --exclude-outside-complete.
struct MarkerOptions {
    std::optional<std::string> resolution;
    bool embeddedVideo = false;
    bool popoutVideo = false;
    bool excludeOutsideComplete = false;

    void AddTo(CLI::App& inout_command);
    bool Any() const { return resolution || embeddedVideo || popoutVideo || excludeOutsideComplete; }
    RenderAnimation::MarkerParameters ToParameters() const;
};

// A loader set up from the viewer's authored content, with its auto-load off, the
// application's data folder at the content folder and one frame run (so that the loader has
// remembered the volume's authored profile); then PerformLoad of exactly that file. A file
// that is not there, or a read error that reaches the caller, is a usage error (exit 2).
struct ToolLoad {
    std::filesystem::path recipePath;
    vela::Ref<kilnworks::viewer::RecipeLoaderComponent> loader;
    bool loaded = false;
};
ToolLoad LoadRecipeForTool(const std::string& in_recipe, const std::optional<std::string>& in_rendererData);

// {"loaded", "recipe", "root", "postProcessProfile", "log"}: what `glimpse scene` prints.
void WriteSceneDocument(vela::JsonWriter& inout_writer, const ToolLoad& in_load,
                        const std::vector<vela::LogEntry>& in_log);

}  // namespace glimpse
