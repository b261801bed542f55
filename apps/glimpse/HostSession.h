#pragma once
// The pieces `glimpse host`, `glimpse play` and `glimpse render` share: host callbacks as JSON
// lines on stdout, stdin message lines read on their own thread, and their delivery to the
// viewer's scene.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/host/HostChannel.h"

class ViewerScene;

namespace glimpse::host {

// The frame being run (frames from 0; the set-up before frame 0 counts as frame 0).
inline int s_frame = 0;

void WriteLine(const std::string& in_json);

class StdoutHostChannel : public vela::HostChannel {
public:
    explicit StdoutHostChannel(std::set<std::string, std::less<>> in_exitOn) : m_exitOn(std::move(in_exitOn)) {}
    void Call(std::string_view in_method, const std::vector<std::string>& in_args) override;
    bool ExitRequested() const { return m_exitRequested; }
    // Whether that callback has been made (any frame).
    bool Called(std::string_view in_method) const { return m_firstSent.contains(in_method); }
    // The frame in which that callback was first sent, if it was.
    std::optional<int> FirstSent(std::string_view in_method) const;

private:
    std::set<std::string, std::less<>> m_exitOn;
    std::map<std::string, int, std::less<>> m_firstSent;
    bool m_exitRequested = false;
};

struct Message {
    int frame = 0;  // deliver at this frame or the next one run
    std::string method;
    std::string argument;
    // `@CALLBACK+N`: frame is set once the callback has been sent.
    std::string afterCallback;
    int afterFrames = 0;
};

// Lines from stdin, read on a thread of their own so that the frame loop never waits for them.
// The thread waits for stdin and for its stop pipe together, so that Stop ends it at once even
// while no input comes (a host that keeps stdin open); it reads only once poll says that a
// read will not block.
class StdinReader {
public:
    StdinReader() = default;
    StdinReader(const StdinReader&) = delete;
    StdinReader& operator=(const StdinReader&) = delete;
    ~StdinReader() { Stop(); }

    void Start();
    // Ends the reading thread and waits for it.
    void Stop();
    // Waits until stdin has ended or given a line for a frame after in_frame (so that
    // everything for in_frame has been read, as long as the lines come in frame order), or
    // until the deadline.
    void WaitAhead(int in_frame, std::optional<std::chrono::steady_clock::time_point> in_deadline);
    std::vector<std::string> Take();

private:
    void Run();
    void Push(std::string in_line);

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::string> m_lines;
    int m_lastAtFrame = -1;
    bool m_ended = false;
    std::thread m_thread;
    int m_stopRead = -1;
    int m_stopWrite = -1;
};

// One stdin line: `Method[<TAB>argument]`, with `@N ` in front for frame N and, where
// in_afterCallback allows it, `@CALLBACK+N ` for N frames after that callback was first sent.
std::optional<Message> ParseLine(std::string_view in_line, int in_currentFrame, bool in_afterCallback = false);
std::filesystem::path DefaultDataDir();
// Delivers one message; false for a method nobody knows.
bool Deliver(ViewerScene& inout_scene, const Message& in_message, bool& inout_closeRequested);

}  // namespace glimpse::host
