/*
 * Forwards host calls to one installed, unowned channel, held in a plain pointer without
 * synchronization.
 */
#include "platform/host/HostChannel.h"

namespace vela {

namespace {
HostChannel* s_current = nullptr;
}

HostChannel* HostChannel::Current() { return s_current; }

// Null uninstalls the channel, after which Invoke throws.
void HostChannel::SetCurrent(HostChannel* in_channel) { s_current = in_channel; }

void HostChannel::Invoke(std::string_view in_method, const std::vector<std::string>& in_args) {
    if (!s_current)
        throw HostCallError("no host bridge on this platform: class NativeCallProxy not found for " +
                            std::string(in_method));
    s_current->Call(in_method, in_args);
}

}  // namespace vela
