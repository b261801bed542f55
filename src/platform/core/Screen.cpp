/*
 * Holds the device and rendering settings in one static ScreenData that the accessors share.
 * Nothing here touches a real display: the setters only record values, and sizes that are not
 * positive are logged and leave the previous state intact.
 */
#include "platform/core/Screen.h"

#include "platform/core/Log.h"

namespace vela {

namespace {
struct ScreenData {
    int deviceWidth = 1920, deviceHeight = 1080, refreshRate = 60;
    int width = 1920, height = 1080;
    bool fullScreen = true;
    float dpi = 0;
};
ScreenData& Data() {
    static ScreenData s_data;
    return s_data;
}
}  // namespace

int Screen::Width() { return Data().width; }
int Screen::Height() { return Data().height; }

void Screen::SetResolution(int in_width, int in_height, bool in_fullScreen) {
    if (in_width <= 0 || in_height <= 0) {
        Debug::LogErrorFormat("Invalid screen resolution {0} x {1}", in_width, in_height);
        return;
    }
    Data().width = in_width;
    Data().height = in_height;
    Data().fullScreen = in_fullScreen;
}

bool Screen::FullScreen() { return Data().fullScreen; }

Resolution Screen::CurrentResolution() { return {Data().deviceWidth, Data().deviceHeight, Data().refreshRate}; }
int Screen::CurrentRefreshRate() { return Data().refreshRate; }

void Screen::SetScreenSize(int in_width, int in_height) {
    if (in_width <= 0 || in_height <= 0) {
        Debug::LogErrorFormat("Invalid screen size {0} x {1}", in_width, in_height);
        return;
    }
    // Overwrites an earlier SetResolution: after 960 x 540, a screen size of 1280 x 720 makes both
    // sizes 1280 x 720. The full-screen flag is kept.
    Data().deviceWidth = Data().width = in_width;
    Data().deviceHeight = Data().height = in_height;
}

void Screen::SetRefreshRate(int in_hz) {
    if (in_hz > 0) Data().refreshRate = in_hz;
}

float Screen::Dpi() { return Data().dpi; }
// Negative values and NaN fail the comparison and are stored as 0, meaning unknown.
void Screen::SetDpi(float in_dpi) { Data().dpi = in_dpi > 0 ? in_dpi : 0.0f; }

void Screen::Reset() { Data() = ScreenData{}; }

}  // namespace vela
