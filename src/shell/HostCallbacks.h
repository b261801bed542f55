#pragma once
// The six host callbacks. Each goes through the installed vela::HostChannel; a call that throws
// (no channel, the host's method failing) is logged as "Exception during <callback>" with the
// exception's message, and the caller carries on as if it had succeeded.
#include <string>
#include <string_view>
#include <vector>

class HostCallbacks {
public:
    static void velaEngineReady();
    static void velaSceneLoaded();
    static void velaSceneLoadingFailed();
    static void velaVideoLoaded();
    static void velaSceneReset();
    static void velaSceneClosed(const std::string& in_fps, const std::string& in_lengthSeconds);

private:
    static void Call(std::string_view in_method, const std::vector<std::string>& in_args,
                     std::string_view in_failureLine);
};
