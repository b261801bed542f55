#pragma once
// The component that receives every host message and forwards it to the viewer controller,
// the debug console's entry or the crash report's metadata.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/Component.h"
#include "platform/core/Ref.h"

class DebugRecipeSelection;
class DebugConsoleEntry;

class NativeToVelaBridge : public vela::ComponentT<NativeToVelaBridge> {
public:
    enum class DeviceType : std::int32_t { Android = 0, IOS = 1 };
    enum class BuildEnvironment : std::int32_t { Production = 0, Debug = 1 };

    vela::Ref<DebugRecipeSelection> recipeSelector;
    vela::Ref<DebugConsoleEntry> debugEntry;

    void ShowGlimpse(const std::string& in_glimpseID);
    void CloseGlimpse();
    void ClearGlimpse();
    void ClearAssetCache();
    void SetLaunchArgs(const std::string& in_argsJson);
    void EnableDebugConsole();
    void DisableDebugConsole();
    void SetUserFlowAddressForCrashReportHandler(const std::string& in_flowAddress);
    void SetUserDeviceTypeForCrashReportHandler(const std::string& in_deviceType);
    void SetBuildEnvironmentForCrashReportHandler(const std::string& in_buildEnvironment);

    // Delivers a host message by its method name; false for a name that is no message.
    bool Deliver(std::string_view in_method, const std::string& in_argument);

    // Member names, case-sensitive, or a member's decimal number.
    static std::optional<DeviceType> ParseDeviceType(std::string_view in_text);
    static std::optional<BuildEnvironment> ParseBuildEnvironment(std::string_view in_text);
    static const char* Name(DeviceType in_type);
    static const char* Name(BuildEnvironment in_environment);

private:
    void ShowDebugText(const std::string& in_debugString);
    void EnableDebugConsole(bool in_enable);
};
