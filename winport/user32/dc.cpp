/*
 * Hands out device contexts for the screen or for one window, and shows a window's changed pixels
 * when its context is released.
 */
#include "winport/internal/gdi_objects.h"
#include "winport/internal/window_model.h"
#include "winport/internal/window_surface.h"
#include "winport/kernel32/kernel32.h"
#include "winport/user32/user32_dc.h"
#include "winport/user32/user32_errors.h"

HDC GetDC(HWND hwnd) {
  auto dc = std::make_shared<winport::gdi::DC>();
  if (!hwnd) {
    dc->screen = true;
  } else {
    if (!IsWindow(hwnd)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    dc->window = hwnd;
  }
  return static_cast<HDC>(winport::RegisterHandle(dc));
}

HDC GetWindowDC(HWND hwnd) { return GetDC(hwnd); }

int ReleaseDC(HWND, HDC hdc) {
  auto dc = winport::gdi::LookupAs<winport::gdi::DC>(hdc);
  // A context with neither screen nor window did not come from GetDC, so it is refused with 0.
  if (!dc || (!dc->screen && !dc->window)) return 0;
  HWND window = dc->window;
  winport::UnregisterHandle(hdc);
  if (window) winport::ShowChangedPixels(window, false);
  return 1;
}
