/*
 * Named loggers that form a tree through parent pointers. The Log overloads write only when the
 * engine's default logger, each ancestor and this logger's own table entry are all on; errors,
 * warnings and exceptions skip that check and go straight to the default logger. The table is
 * found through one static cache shared by all loggers.
 */
#include "diagnostics/SelectiveDebugLogger.h"

#include "diagnostics/DebugLoggingControl.h"
#include "platform/core/Resources.h"

namespace kilnworks::common::logging {

// Weak, so the cache alone doesn't keep the table alive; each use has to lock it and be ready to
// load again.
std::weak_ptr<DebugLoggingControl> SelectiveDebugLogger::s_cachedLoggingComponent;

SelectiveDebugLogger::SelectiveDebugLogger(std::string in_name, bool in_defaultEnabled)
    : SelectiveDebugLogger(nullptr, std::move(in_name), in_defaultEnabled) {}

// The key joins the parent's key and the name: "Loader" under a parent keyed "Viewer" gets
// "Viewer.Loader". It is built from the member because the parameter has been moved from by then,
// so m_name must be declared before m_nameKey. The parent is consulted on each check and must
// outlive this logger.
SelectiveDebugLogger::SelectiveDebugLogger(const SelectiveDebugLogger* in_parentLogger,
                                           std::string in_name, bool in_defaultEnabled)
    : m_name(std::move(in_name)),
      m_nameKey(in_parentLogger ? in_parentLogger->m_nameKey + "." + m_name : m_name),
      m_defaultEnabled(in_defaultEnabled),
      m_parentLogger(in_parentLogger) {}

// The engine's switch is tested first, so while it is off no table is loaded and no entry is
// added.
bool SelectiveDebugLogger::LogEnabled() const {
    return vela::Logger::Default().LogEnabled() && IsThisLoggerEnabled();
}

bool SelectiveDebugLogger::IsThisLoggerEnabled() const {
    // A whole branch is switched off by its root.
    if (m_parentLogger && !m_parentLogger->LogEnabled()) return false;
    // Reached only when the ancestors are on, so a query below a disabled logger doesn't add this
    // logger's key to the table.
    const std::shared_ptr<DebugLoggingControl> control = GetDebugLoggingComponent();
    // Without a table the default given at construction decides.
    if (!control) return m_defaultEnabled;
    return control->IsLoggerEnabled(*this);
}

std::shared_ptr<DebugLoggingControl> SelectiveDebugLogger::GetDebugLoggingComponent() {
    std::shared_ptr<DebugLoggingControl> control = s_cachedLoggingComponent.lock();
    // A pointer that still locks may refer to an asset the engine has already destroyed, hence the
    // second test.
    if (!control || !control->IsAlive()) {
        // A null result leaves the cache empty, so the next query tries to load again.
        control = vela::Resources::Load<DebugLoggingControl>(DebugLoggingControl::ResourceName);
        s_cachedLoggingComponent = control;
    }
    return control;
}

// Makes the next query fetch the table through Resources again; loggers themselves hold no copy of
// it.
void SelectiveDebugLogger::ResetCachedLoggingComponent() { s_cachedLoggingComponent.reset(); }

void SelectiveDebugLogger::Log(vela::LogType in_logType, std::string_view in_message) const {
    if (LogEnabled()) vela::Logger::Default().Log(in_logType, in_message);
}

void SelectiveDebugLogger::Log(vela::LogType in_logType, std::string_view in_message,
                               const vela::Object* in_context) const {
    if (LogEnabled()) vela::Logger::Default().Log(in_logType, in_message, in_context);
}

void SelectiveDebugLogger::Log(vela::LogType in_logType, std::string_view in_tag,
                               std::string_view in_message) const {
    if (LogEnabled()) vela::Logger::Default().Log(in_logType, in_tag, in_message, nullptr);
}

void SelectiveDebugLogger::Log(vela::LogType in_logType, std::string_view in_tag,
                               std::string_view in_message, const vela::Object* in_context) const {
    if (LogEnabled()) vela::Logger::Default().Log(in_logType, in_tag, in_message, in_context);
}

void SelectiveDebugLogger::Log(std::string_view in_message) const {
    // Goes through the overload with a log type, which makes the enabled check; the two shorthands
    // below do the same.
    Log(vela::LogType::Log, in_message);
}

void SelectiveDebugLogger::Log(std::string_view in_tag, std::string_view in_message) const {
    Log(vela::LogType::Log, in_tag, in_message);
}

void SelectiveDebugLogger::Log(std::string_view in_tag, std::string_view in_message,
                               const vela::Object* in_context) const {
    Log(vela::LogType::Log, in_tag, in_message, in_context);
}

void SelectiveDebugLogger::LogError(std::string_view in_message) const {
    // With no tag passed in, the full key serves as the tag, which shows the logger's place in the
    // tree. No enabled check is made, so switching a logger off doesn't hide its errors.
    vela::Logger::Default().Log(vela::LogType::Error, m_nameKey, in_message, nullptr);
}

void SelectiveDebugLogger::LogError(std::string_view in_tag, std::string_view in_message) const {
    vela::Logger::Default().Log(vela::LogType::Error, in_tag, in_message, nullptr);
}

void SelectiveDebugLogger::LogError(std::string_view in_tag, std::string_view in_message,
                                    const vela::Object* in_context) const {
    vela::Logger::Default().Log(vela::LogType::Error, in_tag, in_message, in_context);
}

void SelectiveDebugLogger::LogException(const std::exception& in_exception) const {
    // Neither the key nor a tag is passed on, so the entry doesn't show which logger reported the
    // exception.
    vela::Logger::Default().LogException(in_exception);
}

void SelectiveDebugLogger::LogException(const std::exception& in_exception,
                                        const vela::Object* in_context) const {
    vela::Logger::Default().LogException(in_exception, in_context);
}

void SelectiveDebugLogger::LogWarning(std::string_view in_tag, std::string_view in_message) const {
    // Like errors, warnings are written even when this logger or an ancestor is off.
    vela::Logger::Default().Log(vela::LogType::Warning, in_tag, in_message, nullptr);
}

void SelectiveDebugLogger::LogWarning(std::string_view in_tag, std::string_view in_message,
                                      const vela::Object* in_context) const {
    vela::Logger::Default().Log(vela::LogType::Warning, in_tag, in_message, in_context);
}

}  // namespace kilnworks::common::logging
