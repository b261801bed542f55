/*
 * Funnels the notifications through one private function that holds the exception handling, so a
 * public method supplies just a method name, its string arguments and the line to log on failure.
 * Callers get no sign of a failed call.
 */
#include "shell/HostCallbacks.h"

#include <exception>

#include "platform/core/Log.h"
#include "platform/host/HostChannel.h"

void HostCallbacks::Call(std::string_view in_method, const std::vector<std::string>& in_args,
                         std::string_view in_failureLine) {
    try {
        vela::HostChannel::Invoke(in_method, in_args);
    } catch (const std::exception& e) {
        vela::Debug::Log(std::string(in_failureLine) + "\n" + e.what());
    } catch (...) {
        // Something thrown that is not a std::exception carries no what(), so a fixed text stands
        // in.
        vela::Debug::Log(std::string(in_failureLine) + "\nunknown exception");
    }
}

void HostCallbacks::velaEngineReady() { Call("velaEngineReady", {}, "Exception during velaEngineReady"); }

// The host has always seen this line with the extra word.
void HostCallbacks::velaSceneLoaded() { Call("velaSceneLoaded", {}, "Exception during velaSceneLoaded close"); }

void HostCallbacks::velaSceneLoadingFailed() {
    Call("velaSceneLoadingFailed", {}, "Exception during velaSceneLoadingFailed");
}

void HostCallbacks::velaVideoLoaded() { Call("velaVideoLoaded", {}, "Exception during velaVideoLoaded"); }

void HostCallbacks::velaSceneReset() { Call("velaSceneReset", {}, "Exception during velaSceneReset"); }

void HostCallbacks::velaSceneClosed(const std::string& in_fps, const std::string& in_lengthSeconds) {
    // Arguments go by position: in_fps first, then in_lengthSeconds.
    Call("velaSceneClosed", {in_fps, in_lengthSeconds}, "Exception during velaSceneClosed");
}
