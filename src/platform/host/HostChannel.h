#pragma once
// vela::HostChannel: the way host callbacks leave the viewer. The process installs the channel
// its host offers (the desktop `glimpse host` writes the calls as JSON lines; a mobile build
// installs its Java bridge). Without a channel a call throws HostCallError, as a bridge whose
// proxy class cannot be found would.
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vela {

struct HostCallError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class HostChannel {
public:
    virtual ~HostChannel() = default;
    // Calls the host's method with the string arguments, synchronously; may throw.
    virtual void Call(std::string_view in_method, const std::vector<std::string>& in_args) = 0;

    // The installed channel, or null. The caller keeps the channel alive while installed.
    static HostChannel* Current();
    static void SetCurrent(HostChannel* in_channel);

    // Through the current channel; throws HostCallError when none is installed.
    static void Invoke(std::string_view in_method, const std::vector<std::string>& in_args);
};

}  // namespace vela
