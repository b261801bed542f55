#pragma once
// The authored table of which named loggers are on. A logger key the table does not know is
// added on its first query with the logger's default, so the table lists every logger used.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Asset.h"
#include "platform/io/JsonRecord.h"

namespace kilnworks::common::logging {

class SelectiveDebugLogger;

struct DebugLogTableEntry {
    std::string name;  // a logger key, e.g. "Viewer.Loader"
    bool isEnabled = false;
};

class DebugLoggingControl final : public vela::Asset {
public:
    // Name of the resource and the asset kind.
    static constexpr std::string_view ResourceName = "DebugLoggingControl";

    DebugLoggingControl();

    // The entry of the logger's key (the first one); a key seen for the first time is
    // appended with the logger's default, which is returned.
    bool IsLoggerEnabled(const SelectiveDebugLogger& in_selectiveDebugLogger);

    // Table access for the logger and for tools.
    const std::optional<std::vector<DebugLogTableEntry>>& GetLoggersArray() const { return loggers; }
    // The first entry named exactly in_entryName, with true; else a default entry and false.
    bool TryGetValue(std::string_view in_entryName, DebugLogTableEntry& out_entry) const;
    // Appends the entry (the table is replaced by a copy one longer).
    void AddNewEntry(std::string_view in_entryName, DebugLogTableEntry in_entry);

    // Reads the authored JSON file ({"loggers": [{"name": ..., "isEnabled": ...}]}); a file
    // that cannot be read logs an error and gives nullptr.
    static std::shared_ptr<DebugLoggingControl> LoadResource(const std::filesystem::path& in_path);

    // Absent or empty in a new table.
    std::optional<std::vector<DebugLogTableEntry>> loggers;
};

}  // namespace kilnworks::common::logging

template <>
struct vela::JsonRecordOf<kilnworks::common::logging::DebugLogTableEntry> {
    static constexpr std::string_view Name = "kilnworks.common.logging.DebugLogTableEntry";
    template <class T>
    static void Describe(vela::JsonFields<T>& f) {
        f.Field("name", &kilnworks::common::logging::DebugLogTableEntry::name);
        f.Field("isEnabled", &kilnworks::common::logging::DebugLogTableEntry::isEnabled);
    }
};

template <>
struct vela::JsonRecordOf<kilnworks::common::logging::DebugLoggingControl> {
    static constexpr std::string_view Name = "kilnworks.common.logging.DebugLoggingControl";
    template <class T>
    static void Describe(vela::JsonFields<T>& f) {
        f.Field("loggers", &kilnworks::common::logging::DebugLoggingControl::loggers);
    }
};
