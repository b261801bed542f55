/*
 * Stores string pairs in one static map without locking, so callers must not use it from several
 * threads at once.
 */
#include "platform/host/CrashReportMetadata.h"

namespace vela {

namespace {
// The transparent std::less<> lets GetValue search by string_view without building a string.
std::map<std::string, std::string, std::less<>>& Values() {
    static std::map<std::string, std::string, std::less<>> s_values;
    return s_values;
}
}  // namespace

void CrashReportMetadata::SetValue(std::string_view in_key, std::string_view in_value) {
    Values().insert_or_assign(std::string(in_key), std::string(in_value));
}

std::optional<std::string> CrashReportMetadata::GetValue(std::string_view in_key) {
    const auto it = Values().find(in_key);
    if (it == Values().end()) return std::nullopt;
    return it->second;
}

// A live reference: later SetValue and Clear calls show through it.
const std::map<std::string, std::string, std::less<>>& CrashReportMetadata::All() { return Values(); }

void CrashReportMetadata::Clear() { Values().clear(); }

}  // namespace vela
