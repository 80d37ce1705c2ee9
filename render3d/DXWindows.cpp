#include "render3d/DXWindows.h"

#include "render3d/DXDev3D.h"
#include "winport/user32/user32_messages.h"
#include "winport/user32/user32_paint.h"
#include "winport/user32/user32_placement.h"

namespace cv {

namespace {

constexpr char16_t kHiddenClass[] = u"TDXHiddenWindow";
constexpr char16_t kPanelClass[] = u"TWinPanel";
constexpr UINT kDoubleClicks = 0x0008;  // CS_DBLCLKS
constexpr UINT kPaint = 0x000F;
constexpr UINT kEraseBackground = 0x0014;
constexpr UINT kSetCursor = 0x0020;
constexpr UINT kFirstMouseMessage = 0x0200;
constexpr UINT kLastMouseMessage = 0x020D;

LRESULT PanelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* panel = reinterpret_cast<TWinPanel*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!panel) return DefWindowProcW(window, message, wParam, lParam);
  return panel->WndProc(message, wParam, lParam);
}

void RegisterOnce(const char16_t* name, WNDPROC proc, UINT style) {
  WNDCLASSW wc{};
  wc.style = style;
  wc.lpfnWndProc = proc;
  wc.lpszClassName = reinterpret_cast<LPCWSTR>(name);
  // A second registration fails harmlessly; the class stays.
  RegisterClassW(&wc);
}

void PlaceWindow(HWND window, const RECT& bounds) {
  WINDOWPLACEMENT placement{};
  placement.length = sizeof(placement);
  placement.showCmd = SW_SHOWNOACTIVATE;
  placement.rcNormalPosition = bounds;
  SetWindowPlacement(window, &placement);
}

POINT ClientOriginOnScreen(HWND window) {
  POINT p{0, 0};
  ScreenToClient(window, &p);
  return {-p.x, -p.y};
}

}  // namespace

HWND MakeHiddenWindow(const RECT& bounds) {
  RegisterOnce(kHiddenClass, DefWindowProcW, 0);
  HWND window = CreateWindowExW(0, reinterpret_cast<LPCWSTR>(kHiddenClass), nullptr, WS_POPUP, bounds.left, bounds.top,
                                bounds.right - bounds.left, bounds.bottom - bounds.top, nullptr, nullptr, nullptr,
                                nullptr);
  return window;
}

void MoveHiddenWindow(HWND window, const RECT& bounds) { PlaceWindow(window, bounds); }

void DestroyHiddenWindow(HWND window) { DestroyWindow(window); }

HWND MakePanelWindow(TWinPanel* panel, HWND parent) {
  RegisterOnce(kPanelClass, PanelProc, kDoubleClicks);
  HWND window = CreateWindowExW(0, reinterpret_cast<LPCWSTR>(kPanelClass), nullptr, WS_CHILD, 0, 0, 0, 0, parent,
                                nullptr, nullptr, nullptr);
  if (window) SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(panel));
  return window;
}

void DestroyPanelWindow(HWND window) {
  SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  DestroyWindow(window);
}

void MovePanelWindow(HWND window, const RECT& bounds) {
  if (window) PlaceWindow(window, bounds);
}

void ShowPanelWindow(HWND window, bool visible) {
  if (window) ShowWindow(window, visible ? SW_SHOWNOACTIVATE : SW_HIDE);
}

LRESULT PanelWindowProc(TWinPanel* panel, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND owner = panel->drawDevice ? panel->drawDevice->handle : nullptr;
  switch (message) {
    case kPaint:
      panel->notPainted = false;
      if (panel->drawDevice && panel->drawDevice->paintCallback.Assigned())
        panel->drawDevice->paintCallback(panel->drawDevice);
      // The device draws the panel; left invalid, it would be asked to paint
      // again and again.
      ValidateRect(panel->handle, nullptr);
      return 1;
    case kEraseBackground:
      return 1;
    case kSetCursor:
      return SendMessageW(owner, message, wParam, lParam);
    default:
      break;
  }
  if (message >= kFirstMouseMessage && message <= kLastMouseMessage && owner && IsWindow(owner)) {
    auto x = int16_t(lParam & 0xFFFF), y = int16_t((lParam >> 16) & 0xFFFF);
    if (owner != panel->handle) {
      POINT from = ClientOriginOnScreen(panel->handle), to = ClientOriginOnScreen(owner);
      x = int16_t(x + from.x - to.x);
      y = int16_t(y + from.y - to.y);
    }
    LPARAM moved = LPARAM(uint32_t(uint16_t(x)) | (uint32_t(uint16_t(y)) << 16));
    return SendMessageW(owner, message, wParam, moved);
  }
  return DefWindowProcW(panel->handle, message, wParam, lParam);
}

RECT AdapterMonitorRect(IDirect3D9Ex* direct3D, int32_t adapter) {
  D3DDISPLAYMODE mode{};
  if (FAILED(direct3D->GetAdapterDisplayMode(UINT(adapter), &mode))) return {};
  return {0, 0, LONG(mode.Width), LONG(mode.Height)};
}

bool IsSessionLockedNow() { return false; }

bool SetWindowTopMost(HWND window, bool topMost) {
  LONG_PTR ex = GetWindowLongPtrW(window, GWL_EXSTYLE);
  ex = topMost ? (ex | LONG_PTR(WS_EX_TOPMOST)) : (ex & ~LONG_PTR(WS_EX_TOPMOST));
  SetWindowLongPtrW(window, GWL_EXSTYLE, ex);
  return IsWindow(window) != FALSE;
}

}  // namespace cv
