// Points and rectangles as the window system's records carry them (the
// position field of a queued message, window bounds). Shared by every platform library that needs them.
#pragma once

#include "winport/wintypes.h"

struct POINT {
  LONG x;
  LONG y;
};
using LPPOINT = POINT*;

// Right and bottom are exclusive.
struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
using LPRECT = RECT*;
