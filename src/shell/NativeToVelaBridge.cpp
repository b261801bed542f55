/*
 * Turns a host message, given as a method name and one string, into a call on the component that
 * handles it. Deliver picks the method by name; the glimpse, cache and launch messages go to
 * recipeSelector, the console switch to debugEntry and the crash report values to static metadata.
 * A target reference that is not set makes its messages do nothing. Device type and build
 * environment texts are parsed to an enum first, so the report gets one spelling for each.
 */
#include "shell/NativeToVelaBridge.h"

#include <charconv>

#include "platform/core/Log.h"
#include "platform/host/CrashReportMetadata.h"
#include "shell/DebugConsoleEntry.h"
#include "shell/DebugRecipeSelection.h"

namespace {

// Accepts the text only if the whole of it is one 32-bit decimal: "1" gives 1 and "-5" gives -5,
// while an empty text, "+1", " 1", "1x" and "2147483648" give nullopt.
std::optional<std::int32_t> ParseDecimal(std::string_view in_text) {
    std::int32_t value = 0;
    const char* end = in_text.data() + in_text.size();
    const auto [at, error] = std::from_chars(in_text.data(), end, value);
    if (in_text.empty() || error != std::errc() || at != end) return std::nullopt;
    return value;
}

}  // namespace

void NativeToVelaBridge::ShowGlimpse(const std::string& in_glimpseID) {
    // Logged before the selector check, so the ID shows up in the log even when no selector is
    // set.
    ShowDebugText("ShowGlimpse: " + in_glimpseID);
    if (recipeSelector) recipeSelector->LoadRecipeFromRootPath(in_glimpseID);
}

void NativeToVelaBridge::CloseGlimpse() {
    if (recipeSelector) recipeSelector->Close();
}

void NativeToVelaBridge::ClearGlimpse() {
    if (recipeSelector) recipeSelector->ClearLoadedRecipe();
}

void NativeToVelaBridge::ClearAssetCache() {
    if (recipeSelector) recipeSelector->ClearAssetCache();
}

void NativeToVelaBridge::SetLaunchArgs(const std::string& in_argsJson) {
    if (recipeSelector) recipeSelector->SetLaunchArgs(in_argsJson);
}

void NativeToVelaBridge::EnableDebugConsole() { EnableDebugConsole(true); }

void NativeToVelaBridge::DisableDebugConsole() { EnableDebugConsole(false); }

void NativeToVelaBridge::EnableDebugConsole(bool in_enable) {
    if (debugEntry) debugEntry->node().SetActive(in_enable);
}

void NativeToVelaBridge::ShowDebugText(const std::string& in_debugString) { vela::Debug::Log(in_debugString); }

void NativeToVelaBridge::SetUserFlowAddressForCrashReportHandler(const std::string& in_flowAddress) {
    vela::CrashReportMetadata::SetValue("flowAddress", in_flowAddress);
}

void NativeToVelaBridge::SetUserDeviceTypeForCrashReportHandler(const std::string& in_deviceType) {
    // A text that does not parse leaves the value set earlier in place; "1" is stored as "IOS".
    if (const auto type = ParseDeviceType(in_deviceType)) vela::CrashReportMetadata::SetValue("deviceType", Name(*type));
}

void NativeToVelaBridge::SetBuildEnvironmentForCrashReportHandler(const std::string& in_buildEnvironment) {
    if (const auto environment = ParseBuildEnvironment(in_buildEnvironment))
        vela::CrashReportMetadata::SetValue("buildType", Name(*environment));
}

std::optional<NativeToVelaBridge::DeviceType> NativeToVelaBridge::ParseDeviceType(std::string_view in_text) {
    if (in_text == "Android") return DeviceType::Android;
    if (in_text == "IOS") return DeviceType::IOS;
    const auto number = ParseDecimal(in_text);
    // The enum could hold any 32-bit number, so the check lets through just the two that have a
    // name; "2" ends as nullopt.
    if (number && (*number == 0 || *number == 1)) return static_cast<DeviceType>(*number);
    return std::nullopt;
}

std::optional<NativeToVelaBridge::BuildEnvironment> NativeToVelaBridge::ParseBuildEnvironment(
    std::string_view in_text) {
    if (in_text == "Production") return BuildEnvironment::Production;
    if (in_text == "Debug") return BuildEnvironment::Debug;
    const auto number = ParseDecimal(in_text);
    if (number && (*number == 0 || *number == 1)) return static_cast<BuildEnvironment>(*number);
    return std::nullopt;
}

const char* NativeToVelaBridge::Name(DeviceType in_type) { return in_type == DeviceType::IOS ? "IOS" : "Android"; }

const char* NativeToVelaBridge::Name(BuildEnvironment in_environment) {
    return in_environment == BuildEnvironment::Debug ? "Debug" : "Production";
}

// True means the name was recognized, not that something happened: "CloseGlimpse" returns true
// with no recipeSelector too. Names must match exactly, and in_argument is ignored by the messages
// that take none.
bool NativeToVelaBridge::Deliver(std::string_view in_method, const std::string& in_argument) {
    if (in_method == "ShowGlimpse") ShowGlimpse(in_argument);
    else if (in_method == "CloseGlimpse") CloseGlimpse();
    else if (in_method == "ClearGlimpse") ClearGlimpse();
    else if (in_method == "ClearAssetCache") ClearAssetCache();
    else if (in_method == "SetLaunchArgs") SetLaunchArgs(in_argument);
    else if (in_method == "EnableDebugConsole") EnableDebugConsole();
    else if (in_method == "DisableDebugConsole") DisableDebugConsole();
    else if (in_method == "ShowDebugText") ShowDebugText(in_argument);
    else if (in_method == "SetUserFlowAddressForCrashReportHandler") SetUserFlowAddressForCrashReportHandler(in_argument);
    else if (in_method == "SetUserDeviceTypeForCrashReportHandler") SetUserDeviceTypeForCrashReportHandler(in_argument);
    else if (in_method == "SetBuildEnvironmentForCrashReportHandler") SetBuildEnvironmentForCrashReportHandler(in_argument);
    else return false;
    return true;
}
