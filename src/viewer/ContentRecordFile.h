#pragma once
// Reading the viewer's authored content files (content/resources/<name>.json) into their
// described records. A file that is missing or does not read logs one error naming the file
// and yields none: authored content that is broken must not stop the viewer.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/core/Log.h"
#include "platform/io/JsonReadError.h"
#include "platform/io/JsonReader.h"
#include "platform/io/TextFile.h"

namespace kilnworks::viewer::content {

template <class T>
std::optional<T> ReadContentRecord(const std::filesystem::path& in_path) {
    std::string error;
    const std::optional<std::string> text = vela::ReadTextFile(in_path, vela::TextFileLimits::ContentRecord, &error);
    if (!text) {
        vela::Debug::LogErrorFormat("Could not read content file: {0}: {1}", in_path.string(), error);
        return std::nullopt;
    }
    try {
        return vela::JsonReader::Read<T>(*text);
    } catch (const vela::JsonReadError& e) {
        vela::Debug::LogErrorFormat("Could not read content file {0}: {1}", in_path.string(), e.what());
        return std::nullopt;
    }
}

}  // namespace kilnworks::viewer::content
