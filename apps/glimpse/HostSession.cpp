/*
 * Carries host traffic between the standard streams and the viewer scene. A reader thread splits
 * stdin into lines and queues them under a mutex; the frame loop takes them, parses each into a
 * message with a due frame, and hands it to the controls or the bridge when that frame comes. In
 * the other direction, callbacks become JSON lines stamped with the current frame, and the channel
 * remembers when each name was first sent, which lets a message be timed relative to a callback.
 * The reader must be started before its lines are waited for, and stopped to join its thread.
 */
#include "glimpse/HostSession.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <thread>

#include "platform/io/JsonWriter.h"
#include "shell/ControlsUI.h"
#include "shell/NativeToVelaBridge.h"
#include "shell/ViewerScene.h"

namespace glimpse::host {


// Flushes after each line because stdout is fully buffered when it is a pipe, and a host reading
// it would otherwise see callbacks late.
void WriteLine(const std::string& in_json) {
    std::fwrite(in_json.data(), 1, in_json.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void StdoutHostChannel::Call(std::string_view in_method, const std::vector<std::string>& in_args) {
    vela::JsonWriter w;
    w.BeginObject().Key("frame").Int(s_frame).Key("callback").String(in_method).Key("args").BeginArray();
    for (const auto& arg : in_args) w.String(arg);
    w.EndArray().EndObject();
    WriteLine(w.Str());
    // Only raises a flag: the frame loop tests it after the frame has run, so the rest of that
    // frame still happens.
    if (m_exitOn.contains(in_method)) m_exitRequested = true;
    // Later sends keep the first frame, since `@CALLBACK+N` counts from the first one.
    if (!m_firstSent.contains(in_method)) m_firstSent.emplace(in_method, s_frame);
}

std::optional<int> StdoutHostChannel::FirstSent(std::string_view in_method) const {
    const auto it = m_firstSent.find(in_method);
    return it == m_firstSent.end() ? std::nullopt : std::optional<int>(it->second);
}

void StdinReader::Start() {
    if (m_thread.joinable()) return;
    int fds[2];
    // The pipe exists only to wake the thread out of poll when Stop is called.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "glimpse: cannot make a pipe; stdin is not read\n");
        std::lock_guard lock(m_mutex);
        // Counts as end of input, so that WaitAhead does not block forever.
        m_ended = true;
        return;
    }
    m_stopRead = fds[0];
    m_stopWrite = fds[1];
    m_thread = std::thread([this] { Run(); });
}

void StdinReader::Stop() {
    if (!m_thread.joinable()) return;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_stopWrite, &byte, 1);
    // Joined before the descriptors are closed, because Run still polls the read end until it
    // returns.
    m_thread.join();
    ::close(m_stopRead);
    ::close(m_stopWrite);
    m_stopRead = m_stopWrite = -1;
}

void StdinReader::Run() {
    std::string pending;
    char buffer[4096];
    for (;;) {
        pollfd waits[2] = {{0, POLLIN, 0}, {m_stopRead, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Tested before stdin, so a stop wins even when more input is waiting.
        if (waits[1].revents != 0) break;  // stopped
        if (waits[0].revents == 0) continue;
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            Push(std::move(line));
        }
    }
    // A last line without a newline still counts, and is queued before m_ended is set so that a
    // waiter woken by the end finds it.
    if (!pending.empty()) Push(std::move(pending));
    std::lock_guard lock(m_mutex);
    m_ended = true;
    m_changed.notify_all();
}

void StdinReader::WaitAhead(int in_frame, std::optional<std::chrono::steady_clock::time_point> in_deadline) {
    std::unique_lock lock(m_mutex);
    // With `@5` as the highest line so far, frames 0 to 4 run without waiting, while frame 5 waits
    // for a line for frame 6 or later, or the end. Lines without a frame number do not end the
    // wait.
    auto ahead = [&] { return m_ended || m_lastAtFrame > in_frame; };
    if (in_deadline)
        m_changed.wait_until(lock, *in_deadline, ahead);
    else
        m_changed.wait(lock, ahead);
}

std::vector<std::string> StdinReader::Take() {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> lines(m_lines.begin(), m_lines.end());
    m_lines.clear();
    return lines;
}

void StdinReader::Push(std::string in_line) {
    int frame = -1;
    if (in_line.size() > 1 && in_line.front() == '@') {
        // Reads just the leading number; `@CALLBACK+N` leaves frame at -1, which cannot raise the
        // maximum.
        const char* end = in_line.data() + in_line.size();
        std::from_chars(in_line.data() + 1, end, frame);
    }
    std::lock_guard lock(m_mutex);
    m_lines.push_back(std::move(in_line));
    m_lastAtFrame = std::max(m_lastAtFrame, frame);
    m_changed.notify_all();
}

std::optional<Message> ParseLine(std::string_view in_line, int in_currentFrame, bool in_afterCallback) {
    Message message;
    message.frame = in_currentFrame;
    if (in_afterCallback && in_line.size() > 1 && in_line.front() == '@' &&
        std::isalpha(static_cast<unsigned char>(in_line[1]))) {
        // @CALLBACK+N
        const std::size_t space = in_line.find(' ');
        // For `@Ready+3 Close`, plus is 6 and space is 8, giving the name `Ready`, the count 3 and
        // the rest `Close`.
        const std::size_t plus = in_line.find('+');
        if (space == std::string_view::npos || plus == std::string_view::npos || plus > space) return std::nullopt;
        const std::string_view number = in_line.substr(plus + 1, space - plus - 1);
        int frames = 0;
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), frames);
        if (number.empty() || error != std::errc() || end != number.data() + number.size() || frames < 1)
            return std::nullopt;
        message.afterCallback = std::string(in_line.substr(1, plus - 1));
        message.afterFrames = frames;
        // Holds the message back until the frame loop learns when the callback was sent and
        // replaces this frame.
        message.frame = std::numeric_limits<int>::max();
        in_line = in_line.substr(space + 1);
    } else if (!in_line.empty() && in_line.front() == '@') {
        const std::size_t space = in_line.find(' ');
        int frame = 0;
        const std::string_view number = in_line.substr(1, space == std::string_view::npos ? in_line.size() : space - 1);
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), frame);
        if (number.empty() || error != std::errc() || end != number.data() + number.size() || frame < 0 ||
            space == std::string_view::npos)
            return std::nullopt;
        // A frame already past becomes the current one: `@3` parsed at frame 10 is due at 10.
        message.frame = std::max(frame, in_currentFrame);
        in_line = in_line.substr(space + 1);
    }
    const std::size_t tab = in_line.find('\t');
    // Without a tab the whole line is the method; further tabs stay in the argument.
    message.method = std::string(in_line.substr(0, tab));
    if (tab != std::string_view::npos) message.argument = std::string(in_line.substr(tab + 1));
    if (message.method.empty()) return std::nullopt;
    return message;
}

std::filesystem::path DefaultDataDir() {
    // A variable that is set but empty is treated like an unset one.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::filesystem::path(xdg) / "glimpse";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / ".local" / "share" / "glimpse";
    return std::filesystem::temp_directory_path() / "glimpse";
}


// Delivers one message; false for a method nobody knows.
bool Deliver(ViewerScene& inout_scene, const Message& in_message, bool& inout_closeRequested) {
    if (in_message.method == "Close") {
        inout_closeRequested = true;
        return true;
    }
    if (in_message.method == "Tap") {
        if (!inout_scene.controls) return true;
        if (in_message.argument == "PlayPause") inout_scene.controls->TogglePlay();
        else if (in_message.argument == "SeekBack") inout_scene.controls->SeekBack();
        else if (in_message.argument == "SeekForward") inout_scene.controls->SeekForward();
        else return false;
        return true;
    }
    if (in_message.method == "Key") {
        if (in_message.argument == "Space") {
            if (inout_scene.controls) inout_scene.controls->TogglePlay();
            return true;
        }
        return false;  // the arrows went through the input queue before the frame
    }
    // Without a bridge the result is false too, so the caller reports the message as unknown.
    return inout_scene.bridge && inout_scene.bridge->Deliver(in_message.method, in_message.argument);
}

}  // namespace glimpse::host
