#include "winport/internal/gdi_objects.h"
#include "winport/kernel32/kernel32.h"
#include "winport/user32/user32_dc.h"

HDC GetDC(HWND hwnd) {
  if (hwnd) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto dc = std::make_shared<winport::gdi::DC>();
  dc->screen = true;
  return static_cast<HDC>(winport::RegisterHandle(dc));
}

int ReleaseDC(HWND, HDC hdc) {
  auto dc = winport::gdi::LookupAs<winport::gdi::DC>(hdc);
  if (!dc || !dc->screen) return 0;
  winport::UnregisterHandle(hdc);
  return 1;
}
