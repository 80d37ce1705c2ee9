#include "winport/internal/gdi_objects.h"
#include "winport/kernel32/kernel32.h"
#include "winport/user32/user32_dc.h"

namespace {

HDC ScreenDC() {
  static HDC screen = [] {
    auto dc = std::make_shared<winport::gdi::DC>();
    dc->screen = true;
    return static_cast<HDC>(winport::RegisterHandle(dc));
  }();
  return screen;
}

}  // namespace

HDC GetDC(HWND hwnd) {
  if (hwnd) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return ScreenDC();
}

int ReleaseDC(HWND, HDC hdc) { return hdc == ScreenDC() ? 1 : 0; }
