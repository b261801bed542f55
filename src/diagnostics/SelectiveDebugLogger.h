#pragma once
// A named logger that can be switched on and off by name, without a rebuild, through the
// authored DebugLoggingControl table. Loggers form a tree: a child's key is "<parent key>.<name>"
// and a child logs only while its parent does. The gated forms (Log, LogFormat) pass only while
// the logger is enabled; errors, warnings and exceptions always pass. Whatever passes goes
// unchanged to the same form of the engine's default logger.
#include <fmt/format.h>

#include <concepts>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/core/Log.h"

namespace vela {
class Object;
}

namespace kilnworks::common::logging {

class DebugLoggingControl;

// A message that is not text: any value fmt can format (its text is logged).
template <class T>
concept LogMessageValue =
    !std::convertible_to<const T&, std::string_view> && fmt::is_formattable<T>::value;

class SelectiveDebugLogger {
public:
    SelectiveDebugLogger(std::string in_name, bool in_defaultEnabled);
    // A null parent makes a root logger. The parent must outlive the child (loggers are
    // usually statics of the classes that own them).
    SelectiveDebugLogger(const SelectiveDebugLogger* in_parentLogger, std::string in_name,
                         bool in_defaultEnabled);
    SelectiveDebugLogger(const SelectiveDebugLogger& in_parentLogger, std::string in_name,
                         bool in_defaultEnabled)
        : SelectiveDebugLogger(&in_parentLogger, std::move(in_name), in_defaultEnabled) {}

    const std::string& NameKey() const { return m_nameKey; }
    bool DefaultEnabled() const { return m_defaultEnabled; }
    vela::Logger& InternalLogger() const { return vela::Logger::Default(); }

    // The logger interface's properties; the setters are accepted and ignored (the engine's
    // default logger and the control table decide).
    vela::Logger& LogHandler() const { return vela::Logger::Default(); }
    void SetLogHandler(vela::Logger&) {}
    // The engine's default logger is enabled and this logger is enabled.
    bool LogEnabled() const;
    void SetLogEnabled(bool) {}
    vela::LogType FilterLogType() const { return vela::Logger::Default().FilterLogType(); }
    void SetFilterLogType(vela::LogType) {}

    bool IsThisLoggerEnabled() const;
    bool IsLogTypeAllowed(vela::LogType in_logType) const {
        return vela::Logger::Default().IsLogTypeAllowed(in_logType);
    }

    // The "DebugLoggingControl" resource, loaded once and shared by all loggers (nullptr
    // while there is none; every call then tries again).
    static std::shared_ptr<DebugLoggingControl> GetDebugLoggingComponent();
    // Forgets the shared table, so the next query loads it again (tests, content reloads).
    static void ResetCachedLoggingComponent();

    // Gated forms.
    void Log(vela::LogType in_logType, std::string_view in_message) const;
    void Log(vela::LogType in_logType, std::string_view in_message, const vela::Object* in_context) const;
    void Log(vela::LogType in_logType, std::string_view in_tag, std::string_view in_message) const;
    void Log(vela::LogType in_logType, std::string_view in_tag, std::string_view in_message,
             const vela::Object* in_context) const;
    void Log(std::string_view in_message) const;
    void Log(std::string_view in_tag, std::string_view in_message) const;
    void Log(std::string_view in_tag, std::string_view in_message, const vela::Object* in_context) const;

    template <LogMessageValue T>
    void Log(const T& in_message) const {
        if (LogEnabled()) Log(fmt::format("{}", in_message));
    }
    template <LogMessageValue T>
    void Log(vela::LogType in_logType, const T& in_message) const {
        if (LogEnabled()) Log(in_logType, fmt::format("{}", in_message));
    }

    // Composite formats ("{0} of {1}"), formatted only when the logger passes.
    template <class... A>
    void LogFormat(vela::LogType in_logType, std::string_view in_format, A&&... in_args) const {
        if (LogEnabled()) vela::Logger::Default().LogFormat(in_logType, in_format, std::forward<A>(in_args)...);
    }
    template <class... A>
    void LogFormat(vela::LogType in_logType, const vela::Object* in_context, std::string_view in_format,
                   A&&... in_args) const {
        if (LogEnabled())
            vela::Logger::Default().Log(in_logType, fmt::vformat(in_format, fmt::make_format_args(in_args...)),
                                        in_context);
    }
    template <class... A>
    void LogFormat(std::string_view in_format, A&&... in_args) const {
        LogFormat(vela::LogType::Log, in_format, std::forward<A>(in_args)...);
    }

    // Forms that always log.
    void LogError(std::string_view in_message) const;  // tagged with NameKey()
    void LogError(std::string_view in_tag, std::string_view in_message) const;
    void LogError(std::string_view in_tag, std::string_view in_message, const vela::Object* in_context) const;
    template <LogMessageValue T>
    void LogError(const T& in_message) const {
        LogError(std::string_view(fmt::format("{}", in_message)));
    }
    template <class... A>
    void LogErrorFormat(std::string_view in_format, A&&... in_args) const {
        LogError(std::string_view(fmt::vformat(in_format, fmt::make_format_args(in_args...))));
    }
    void LogException(const std::exception& in_exception) const;
    void LogException(const std::exception& in_exception, const vela::Object* in_context) const;
    void LogWarning(std::string_view in_tag, std::string_view in_message) const;
    void LogWarning(std::string_view in_tag, std::string_view in_message, const vela::Object* in_context) const;

private:
    std::string m_name;
    std::string m_nameKey;
    bool m_defaultEnabled;
    const SelectiveDebugLogger* m_parentLogger;
    // Weak: the engine owns the loaded asset; an asset it has released counts as gone.
    static std::weak_ptr<DebugLoggingControl> s_cachedLoggingComponent;
};

}  // namespace kilnworks::common::logging
