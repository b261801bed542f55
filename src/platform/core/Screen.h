#pragma once
// The screen: the device's size and refresh rate, and the rendering resolution (which may be
// lower than the device size, as the viewer halves it on start-up). Headless defaults are a
// 1920 x 1080 device at 60 Hz.
namespace vela {

struct Resolution {
    int width = 0;
    int height = 0;
    int refreshRate = 0;
};

class Screen {
public:
    // The current rendering resolution.
    static int Width();
    static int Height();
    static void SetResolution(int in_width, int in_height, bool in_fullScreen = true);
    static bool FullScreen();
    // The device's size and refresh rate.
    static Resolution CurrentResolution();
    static int CurrentRefreshRate();
    // Sets the device size (desktop tools and tests); the rendering resolution follows it.
    static void SetScreenSize(int in_width, int in_height);
    static void SetRefreshRate(int in_hz);
    // Dots per inch of the device (0 when unknown).
    static float Dpi();
    static void SetDpi(float in_dpi);
    // Back to the headless defaults.
    static void Reset();
};

}  // namespace vela
