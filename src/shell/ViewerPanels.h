#pragma once
// The look of the viewer's own panels in the overlay: the loading bar at the bottom of the
// screen, the error panel in the middle, and the close button in the top right corner (a click
// closes the glimpse, as the host's CloseGlimpse does). Built once with the viewer's scene.
class ViewerScene;

namespace viewerpanels {
void Dress(const ViewerScene& in_scene);
}
