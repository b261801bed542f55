#pragma once
// Reading the viewer's authored content files (content/resources/<name>.json) into their
// described records. A file that is missing or does not read logs one error naming the file
// and yields none: authored content that is broken must not stop the viewer.
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/core/Log.h"
#include "platform/io/JsonReadError.h"
#include "platform/io/JsonReader.h"

namespace kilnworks::viewer::content {

template <class T>
std::optional<T> ReadContentRecord(const std::filesystem::path& in_path) {
    std::ifstream in(in_path, std::ios::binary);
    if (!in) {
        vela::Debug::LogErrorFormat("Could not read content file: {0}", in_path.string());
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    try {
        return vela::JsonReader::Read<T>(text.str());
    } catch (const vela::JsonReadError& e) {
        vela::Debug::LogErrorFormat("Could not read content file {0}: {1}", in_path.string(), e.what());
        return std::nullopt;
    }
}

}  // namespace kilnworks::viewer::content
