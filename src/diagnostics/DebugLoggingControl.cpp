/*
 * Keeps the table of logger switches and loads it from a JSON file. A query looks the logger's key
 * up and appends it with the logger's default when it is missing, so later queries for that key
 * read the table and no longer the default. Loading reports failure with a log entry and a null
 * result.
 */
#include "diagnostics/DebugLoggingControl.h"


#include "diagnostics/SelectiveDebugLogger.h"
#include "platform/core/Log.h"
#include "platform/io/JsonReadError.h"
#include "platform/io/JsonReader.h"
#include "platform/io/TextFile.h"

namespace kilnworks::common::logging {

DebugLoggingControl::DebugLoggingControl()
    : vela::Asset(std::string(ResourceName), std::string(ResourceName)) {}

bool DebugLoggingControl::IsLoggerEnabled(const SelectiveDebugLogger& in_selectiveDebugLogger) {
    if (!loggers) loggers.emplace();
    DebugLogTableEntry entry;
    if (TryGetValue(in_selectiveDebugLogger.NameKey(), entry)) return entry.isEnabled;
    AddNewEntry(in_selectiveDebugLogger.NameKey(),
                DebugLogTableEntry{in_selectiveDebugLogger.NameKey(),
                                   in_selectiveDebugLogger.DefaultEnabled()});
    return in_selectiveDebugLogger.DefaultEnabled();
}

bool DebugLoggingControl::TryGetValue(std::string_view in_entryName,
                                      DebugLogTableEntry& out_entry) const {
    if (loggers) {
        for (const DebugLogTableEntry& entry : *loggers) {
            if (entry.name == in_entryName) {
                out_entry = entry;
                return true;
            }
        }
    }
    // Clears whatever the caller's entry held before, so a miss leaves no stale name or switch in
    // it.
    out_entry = DebugLogTableEntry{};
    return false;
}

void DebugLoggingControl::AddNewEntry(std::string_view /*in_entryName*/, DebugLogTableEntry in_entry) {
    // Builds the longer table aside and then swaps it in. References or iterators to entries of
    // the old table are invalid afterwards, so don't hold them across a query that may add a key.
    std::vector<DebugLogTableEntry> grown;
    grown.reserve((loggers ? loggers->size() : 0) + 1);
    if (loggers) grown = *loggers;
    grown.push_back(std::move(in_entry));
    loggers = std::move(grown);
}

std::shared_ptr<DebugLoggingControl> DebugLoggingControl::LoadResource(
    const std::filesystem::path& in_path) {
    std::string error;
    const std::optional<std::string> text =
        vela::ReadTextFile(in_path, vela::TextFileLimits::ContentRecord, &error);
    if (!text) {
        vela::Debug::LogErrorFormat("Cannot open the logging control table {0}: {1}", in_path.string(), error);
        return nullptr;
    }
    // The reader fills an existing object, so the asset is created first. If parsing throws, the
    // possibly half-filled asset is not returned.
    auto control = vela::CreateAsset<DebugLoggingControl>();
    try {
        vela::JsonReader::ReadInto(*text, *control);
    } catch (const vela::JsonReadError& e) {
        vela::Debug::LogErrorFormat("Invalid logging control table {0}: {1}", in_path.string(), e.what());
        return nullptr;
    }
    return control;
}

}  // namespace kilnworks::common::logging
