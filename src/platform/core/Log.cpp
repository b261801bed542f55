/*
 * Filters messages by type and passes each accepted one to stderr, then to the sinks, then to the
 * event. The Debug functions and LogCapture all work on the one instance from Logger::Default.
 * LogCapture registers a sink for as long as it lives and keeps copies of the entries for later
 * searches.
 */
#include "platform/core/Log.h"

#include <cstdio>

#include "platform/core/Object.h"

namespace vela {

const char* LogTypeName(LogType in_type) {
    switch (in_type) {
        case LogType::Error: return "Error";
        case LogType::Assert: return "Assert";
        case LogType::Warning: return "Warning";
        case LogType::Log: return "Log";
        case LogType::Exception: return "Exception";
    }
    // Reached only by a value outside the listed enumerators.
    return "Log";
}

Logger& Logger::Default() {
    static Logger s_logger;
    return s_logger;
}

bool Logger::IsLogTypeAllowed(LogType in_type) const {
    if (!m_enabled) return false;
    // Exceptions pass whatever the filter is, but not when the logger is disabled.
    if (in_type == LogType::Exception) return true;
    if (m_filter == LogType::Exception) return true;
    // Compares numeric values, so the order of the enumerators in LogType decides what a filter
    // lets through.
    return static_cast<int>(in_type) <= static_cast<int>(m_filter);
}

void Logger::Log(LogType in_type, std::string_view in_message, const Object* in_context) {
    if (!IsLogTypeAllowed(in_type)) return;
    // The entry owns a copy of the message, which also supplies the terminating zero that fprintf
    // needs and a string_view may lack. A context is kept only as its instance id, with 0 for
    // none.
    LogEntry entry{in_type, std::string(in_message), std::string(),
                   in_context ? in_context->GetInstanceID() : 0};
    if (m_stderr) {
        std::fprintf(stderr, "[%s] %s\n", LogTypeName(in_type), entry.message.c_str());
    }
    // Copy: a sink may remove itself.
    auto sinks = m_sinks;
    // A sink removed during this loop may still get this entry, and one added during it starts
    // with the next message.
    for (auto& [id, sink] : sinks) sink(entry);
    OnLogMessageReceived.Invoke(entry.message, entry.stackTrace, in_type);
}

void Logger::Log(LogType in_type, std::string_view in_tag, std::string_view in_message,
                 const Object* in_context) {
    // Tested here as well as in the call below, to save formatting a message that would be
    // dropped.
    if (!IsLogTypeAllowed(in_type)) return;
    Log(in_type, fmt::format("{}: {}", in_tag, in_message), in_context);
}

void Logger::LogException(const std::exception& in_exception, const Object* in_context) {
    Log(LogType::Exception, in_exception.what(), in_context);
}

int Logger::AddSink(Sink in_sink) {
    // Ids count upwards and are not handed out again, so removing an old id twice cannot hit a
    // later sink.
    int id = m_nextSink++;
    m_sinks.emplace_back(id, std::move(in_sink));
    return id;
}

void Logger::RemoveSink(int in_id) {
    std::erase_if(m_sinks, [&](const auto& s) { return s.first == in_id; });
}

namespace Debug {
void Log(std::string_view in_message, const Object* in_context) {
    Logger::Default().Log(LogType::Log, in_message, in_context);
}
void LogWarning(std::string_view in_message, const Object* in_context) {
    Logger::Default().Log(LogType::Warning, in_message, in_context);
}
void LogError(std::string_view in_message, const Object* in_context) {
    Logger::Default().Log(LogType::Error, in_message, in_context);
}
void LogAssert(std::string_view in_message, const Object* in_context) {
    Logger::Default().Log(LogType::Assert, in_message, in_context);
}
void LogException(const std::exception& in_exception, const Object* in_context) {
    Logger::Default().LogException(in_exception, in_context);
}
}  // namespace Debug

LogCapture::LogCapture(bool in_silenceStderr) {
    auto& logger = Logger::Default();
    // Saved so that captures can nest: an inner one saves and restores "off", and the outer one
    // then restores "on".
    m_previousStderr = logger.StderrEnabled();
    if (in_silenceStderr) logger.SetStderrEnabled(false);
    // The sink holds this object's address, so the capture must stay where it is until its
    // destructor removes the sink. Messages the logger filters out never arrive here.
    m_sink = logger.AddSink([this](const LogEntry& e) { m_entries.push_back(e); });
}

LogCapture::~LogCapture() {
    auto& logger = Logger::Default();
    logger.RemoveSink(m_sink);
    logger.SetStderrEnabled(m_previousStderr);
}

bool LogCapture::Contains(LogType in_type, std::string_view in_text) const {
    // A case-sensitive substring search; an empty in_text matches any entry of the type.
    for (const auto& e : m_entries)
        if (e.type == in_type && e.message.find(in_text) != std::string::npos) return true;
    return false;
}

bool LogCapture::Contains(std::string_view in_text) const {
    for (const auto& e : m_entries)
        if (e.message.find(in_text) != std::string::npos) return true;
    return false;
}

int LogCapture::Count(LogType in_type) const {
    int n = 0;
    for (const auto& e : m_entries) n += e.type == in_type ? 1 : 0;
    return n;
}

}  // namespace vela
