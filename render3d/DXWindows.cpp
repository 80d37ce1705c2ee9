/*
 * Makes a child panel behave as part of the window it lies on. Painting runs the draw device's
 * paint callback, while cursor and mouse messages are sent on to the draw device's own window. The
 * paint case clears notPainted and the erase case reads it, so the two must keep agreeing on that
 * flag. The functions after the message handling are thin calls on the monitor, session and window
 * placement.
 */
#include "render3d/DXWindows.h"

#include "platform/win/cxScreen.h"
#include "platform/win/winSessionManager.h"
#include "render3d/DXDev3D.h"
#include "winport/user32/user32_messages.h"
#include "winport/user32/user32_paint.h"
#include "winport/user32/user32_placement.h"
#include "winport/user32/user32_sysparams.h"

namespace cv {

namespace {

constexpr UINT kDoubleClicks = 0x0008;  // CS_DBLCLKS
constexpr UINT kPaint = 0x000F;
constexpr UINT kEraseBackground = 0x0014;
constexpr UINT kSetCursor = 0x0020;
constexpr UINT kFirstMouseMessage = 0x0200;
constexpr UINT kLastMouseMessage = 0x020D;
// A system colour as a brush: its index plus one.
const auto kButtonFaceBrush = reinterpret_cast<HBRUSH>(uintptr_t(COLOR_BTNFACE + 1));

POINT ClientOriginOnScreen(HWND window) {
  POINT p{0, 0};
  ClientToScreen(window, &p);
  return p;
}

}  // namespace

void FillPanelWindowClass(WNDCLASSW& windowClass) {
  windowClass = WNDCLASSW{};
  windowClass.style = kDoubleClicks;
  windowClass.lpfnWndProc = DefWindowProcW;
}

bool HandlePanelMessage(TWinPanel* panel, TWinMessage& message) {
  HWND owner = panel->drawDevice ? panel->drawDevice->handle : nullptr;
  switch (message.message) {
    case kPaint: {
      // Cleared before BeginPaint, which can itself send an erase message; that erase then leaves
      // the pixels alone.
      panel->notPainted = false;
      PAINTSTRUCT paint{};
      BeginPaint(message.window, &paint);
      if (panel->drawDevice && panel->drawDevice->paintCallback.Assigned())
        panel->drawDevice->paintCallback(panel->drawDevice);
      EndPaint(message.window, &paint);
      message.result = 1;
      return true;
    }
    case kEraseBackground:
      // Grey only until the first frame, which must never be overdrawn.
      if (panel->notPainted) {
        RECT client{};
        GetClientRect(message.window, &client);
        RECT area{0, 0, client.right - client.left, client.bottom - client.top};
        FillRect(reinterpret_cast<HDC>(message.wParam), &area, kButtonFaceBrush);
      }
      // A nonzero result tells the system that the background is done, also when nothing was
      // filled.
      message.result = 1;
      return true;
    case kSetCursor:
      message.result = SendMessageW(owner, message.message, message.wParam, message.lParam);
      return true;
    default:
      break;
  }
  if (message.message < kFirstMouseMessage || message.message > kLastMouseMessage || !owner || !IsWindow(owner))
    return false;
  // The signed 16-bit casts keep positions left of or above the window negative: 0xFFFF reads as
  // -1.
  auto x = int16_t(message.lParam & 0xFFFF), y = int16_t((message.lParam >> 16) & 0xFFFF);
  if (owner != message.window) {
    // With the panel's client origin at 110, 60 on the screen and the owner's at 100, 50, x 5
    // becomes 15.
    POINT from = ClientOriginOnScreen(message.window), to = ClientOriginOnScreen(owner);
    x = int16_t(x + from.x - to.x);
    y = int16_t(y + from.y - to.y);
  }
  // Going through uint16_t stops a negative x from spreading its sign bits over the y half.
  LPARAM moved = LPARAM(uint32_t(uint16_t(x)) | (uint32_t(uint16_t(y)) << 16));
  message.result = SendMessageW(owner, message.message, message.wParam, moved);
  return true;
}

RECT AdapterMonitorRect(IDirect3D9Ex* direct3D, int32_t adapter) {
  HMONITOR monitor = direct3D->GetAdapterMonitor(UINT(adapter));
  if (!monitor) return {};
  return GetScreen()->GetMonitorBounds(monitor);
}

bool IsSessionLockedNow() { return IsSessionLocked(); }

bool SetWindowTopMost(HWND window, bool topMost) {
  return SetWindowPos(window, topMost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                      SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE) != FALSE;
}

}  // namespace cv
