#pragma once
// vela::CrashReportMetadata: string values under string keys that a crash report carries.
// Kept in the process; a crash reporter of the platform reads them.
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vela {

class CrashReportMetadata {
public:
    static void SetValue(std::string_view in_key, std::string_view in_value);
    static std::optional<std::string> GetValue(std::string_view in_key);
    static const std::map<std::string, std::string, std::less<>>& All();
    static void Clear();
};

}  // namespace vela
