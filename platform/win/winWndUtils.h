// Window procedures bound to an object's method: MakeWindowProc gives the
// procedure to register for a window, whose messages then reach the
// handler; FreeWindowProc drops the binding. Main thread only.
#pragma once

#include "core/SysObj.h"
#include "platform/win/winWndAPI.h"

namespace cv {

// One binding, newest first in the unit's list.
class THookStore : public TRefObject {
 public:
  THookStore(HWND window, const TWndHookMethod& handler, THookStore* next)
      : next(next), window(window), handler(handler) {}
  THookStore* next;
  HWND window;
  TWndHookMethod handler;
};

// The shared procedure, which hands each message of the window to the
// newest handler bound to it (0 for a window without one).
WNDPROC MakeWindowProc(HWND window, const TWndHookMethod& handler);
// Drops the newest binding of the window; false when there was none.
bool FreeWindowProc(HWND window);

}  // namespace cv
