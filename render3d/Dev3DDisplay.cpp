/*
 * Reads the display through the screen object, falling back to the first monitor, then to the
 * caller's own rectangle without one.
 */
#include "render3d/Dev3DDisplay.h"

#include "platform/win/cxScreen.h"

namespace cv {

int32_t DisplayRefreshRate() { return GetScreen()->GetRefreshRate(); }

RECT MonitorRectFor(const RECT& rect) {
  TScreen* screen = GetScreen();
  cxScreen::TMonitor* monitor = screen->MonitorFromRect(rect);
  if (!monitor && screen->GetMonitorCount() > 0) monitor = screen->GetMonitor(0);
  return monitor ? monitor->GetMonitorRect() : rect;
}

}  // namespace cv
