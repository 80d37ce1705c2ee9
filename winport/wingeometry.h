// Points as the window system's records carry them (the position field of a
// queued message). Shared by every platform library that needs them.
#pragma once

#include "winport/wintypes.h"

struct POINT {
  LONG x;
  LONG y;
};
using LPPOINT = POINT*;
