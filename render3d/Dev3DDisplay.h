// What the 3D screen reads of the display: the refresh rate that paces its
// presents and the rectangle of the monitor a full-screen window covers.
#pragma once

#include <cstdint>

#include "winport/wingeometry.h"

namespace cv {

// The display's refresh rate in Hz; 0 when unknown.
int32_t DisplayRefreshRate();
// The rectangle of the monitor that overlaps rect most (the first of equal
// ones; the first monitor when none overlaps), in screen pixels.
RECT MonitorRectFor(const RECT& rect);

}  // namespace cv
