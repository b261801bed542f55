#pragma once
// The engine log: levels, a level filter, an enabled flag, sinks and the log-message event
// that the debug console listens to.
#include <fmt/format.h>

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Event.h"

namespace vela {

class Object;

// Numbering as the engine's logger interface has it; a filter lets through every level whose
// number is at most the filter's (Exception, the highest, passes only an Exception filter),
// except that errors, asserts and exceptions are never filtered below Error.
enum class LogType { Error = 0, Assert = 1, Warning = 2, Log = 3, Exception = 4 };

// "Error", "Assert", "Warning", "Log", "Exception".
const char* LogTypeName(LogType in_type);

struct LogEntry {
    LogType type;
    std::string message;     // as logged (with "tag: " in front when a tag was given)
    std::string stackTrace;  // empty: we do not capture native stacks
    int contextInstanceId;   // instance id of the context object, 0 when none
};

class Logger {
public:
    using Sink = std::function<void(const LogEntry&)>;

    // The engine's default logger (one per process).
    static Logger& Default();

    bool LogEnabled() const { return m_enabled; }
    void SetLogEnabled(bool in_enabled) { m_enabled = in_enabled; }
    LogType FilterLogType() const { return m_filter; }
    void SetFilterLogType(LogType in_filter) { m_filter = in_filter; }
    bool IsLogTypeAllowed(LogType in_type) const;

    void Log(LogType in_type, std::string_view in_message, const Object* in_context = nullptr);
    void Log(LogType in_type, std::string_view in_tag, std::string_view in_message,
             const Object* in_context);
    void LogException(const std::exception& in_exception, const Object* in_context = nullptr);

    // Composite formats with {0}-style placeholders, formatted at run time.
    template <class... A>
    void LogFormat(LogType in_type, std::string_view in_format, A&&... in_args) {
        Log(in_type, fmt::vformat(in_format, fmt::make_format_args(in_args...)));
    }

    // Sinks receive every entry that passes the enabled flag and the filter. The stderr sink
    // is on by default; tools that print JSON turn it off and collect entries instead.
    int AddSink(Sink in_sink);
    void RemoveSink(int in_id);
    void SetStderrEnabled(bool in_enabled) { m_stderr = in_enabled; }
    bool StderrEnabled() const { return m_stderr; }

    // (message, stack trace, type), raised for every entry that is logged.
    Event<const std::string&, const std::string&, LogType> OnLogMessageReceived;

private:
    bool m_enabled = true;
    bool m_stderr = true;
    LogType m_filter = LogType::Log;
    int m_nextSink = 1;
    std::vector<std::pair<int, Sink>> m_sinks;
};

// Short forms on the default logger, the way the rest of the code logs.
namespace Debug {
void Log(std::string_view in_message, const Object* in_context = nullptr);
void LogWarning(std::string_view in_message, const Object* in_context = nullptr);
void LogError(std::string_view in_message, const Object* in_context = nullptr);
void LogAssert(std::string_view in_message, const Object* in_context = nullptr);
void LogException(const std::exception& in_exception, const Object* in_context = nullptr);

template <class... A>
void LogFormat(std::string_view in_format, A&&... in_args) {
    Logger::Default().LogFormat(LogType::Log, in_format, std::forward<A>(in_args)...);
}
template <class... A>
void LogWarningFormat(std::string_view in_format, A&&... in_args) {
    Logger::Default().LogFormat(LogType::Warning, in_format, std::forward<A>(in_args)...);
}
template <class... A>
void LogErrorFormat(std::string_view in_format, A&&... in_args) {
    Logger::Default().LogFormat(LogType::Error, in_format, std::forward<A>(in_args)...);
}
}  // namespace Debug

// Collects every log entry while alive (tests and the JSON-printing tools); optionally
// silences stderr meanwhile.
class LogCapture {
public:
    explicit LogCapture(bool in_silenceStderr = true);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<LogEntry>& Entries() const { return m_entries; }
    void Clear() { m_entries.clear(); }
    // True when some entry of that type contains the text.
    bool Contains(LogType in_type, std::string_view in_text) const;
    bool Contains(std::string_view in_text) const;
    int Count(LogType in_type) const;

private:
    std::vector<LogEntry> m_entries;
    int m_sink;
    bool m_previousStderr;
};

}  // namespace vela
