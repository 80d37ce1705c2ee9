#include "render3d/Dev3DDisplay.h"

#include "render3d/Dev3DApp2.h"

namespace cv {

int32_t DisplayRefreshRate() {
  T3DEngine* engine = Get3DEngine();
  TDisplayMode mode{};
  if (!engine || !engine->GetDisplayMode(mode, 0)) return 0;
  return mode.refreshRate;
}

RECT MonitorRectFor(const RECT& rect) {
  T3DEngine* engine = Get3DEngine();
  TDisplayMode mode{};
  if (!engine || !engine->GetDisplayMode(mode, engine->ChooseAdapter(rect))) return rect;
  return mode.monitor;
}

}  // namespace cv
