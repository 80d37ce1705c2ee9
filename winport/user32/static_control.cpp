/*
 * Paints the system's STATIC windows and registers their class. StaticProc draws face colour and
 * text into a memory bitmap and copies the finished picture to the window in one step, so no
 * half-drawn state shows. Messages other than erasing and painting go to DefWindowProcW.
 */
#include <mutex>
#include <string>

#include "winport/gdi32/gdi32_bitmaps.h"
#include "winport/gdi32/gdi32_text.h"
#include "winport/internal/system_classes.h"
#include "winport/user32/user32_messages.h"
#include "winport/user32/user32_paint.h"
#include "winport/user32/user32_placement.h"
#include "winport/user32/user32_sysparams.h"
#include "winport/user32/user32_windows.h"

namespace {

constexpr const char16_t* kStaticClass = u"STATIC";
constexpr int kTextLimit = 1024;

// The static text control: its text on the button face, in the black of
// button text, from the top left.
LRESULT StaticProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    // Claims the background is erased, because WM_PAINT covers the whole client area itself.
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC target = BeginPaint(window, &paint);
      RECT client{};
      GetClientRect(window, &client);
      int width = client.right - client.left, height = client.bottom - client.top;
      if (target && width > 0 && height > 0) {
        HDC dc = CreateCompatibleDC(nullptr);
        HBITMAP buffer = CreateCompatibleBitmap(target, width, height);
        HGDIOBJ old = SelectObject(dc, buffer);
        HBRUSH face = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
        FillRect(dc, &client, face);
        char16_t text[kTextLimit] = {};
        // The limit counts the terminator, so at most 1023 units of a longer text are drawn.
        int length = GetWindowTextW(window, text, kTextLimit);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
        if (length > 0) ExtTextOutW(dc, 0, 0, 0, nullptr, text, static_cast<UINT>(length), nullptr);
        BitBlt(target, 0, 0, width, height, dc, 0, 0, SRCCOPY);
        // The bitmap must leave the DC first, as GDI does not delete a selected bitmap.
        SelectObject(dc, old);
        DeleteObject(buffer);
        DeleteObject(face);
        DeleteDC(dc);
      }
      // Needed for an empty client area too, to close what BeginPaint opened.
      EndPaint(window, &paint);
      return 0;
    }
    default: return DefWindowProcW(window, message, wParam, lParam);
  }
}

}  // namespace

void winport::RegisterSystemClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &StaticProc;
    wc.lpszClassName = kStaticClass;
    RegisterClassW(&wc);
  });
}
