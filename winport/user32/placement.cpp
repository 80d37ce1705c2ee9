#include <mutex>

#include "winport/internal/window_model.h"
#include "winport/kernel32/kernel32.h"
#include "winport/user32/user32_errors.h"
#include "winport/user32/user32_placement.h"

using winport::Model;

namespace {

// Where Windows parks a minimized top-level window, and the size it gives it.
constexpr LONG kIconicPosition = -32000;
constexpr LONG kIconicWidth = 160;
constexpr LONG kIconicHeight = 28;

std::shared_ptr<winport::Window> FindOrFailLocked(HWND handle) {
  auto window = winport::FindWindowLocked(handle);
  if (!window) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return window;
}

// The window of a placement call whose record has the right length.
std::shared_ptr<winport::Window> FindForPlacementLocked(HWND handle, const WINDOWPLACEMENT* placement) {
  auto window = FindOrFailLocked(handle);
  if (window && (!placement || placement->length != sizeof(WINDOWPLACEMENT))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return window;
}

bool IsChild(const winport::Window& window) { return (window.style & WS_CHILD) != 0 && window.parent; }

// The window's rectangle on the desktop.
RECT ScreenRectLocked(const winport::Window& window) {
  if (window.iconic && !IsChild(window))
    return {kIconicPosition, kIconicPosition, kIconicPosition + kIconicWidth, kIconicPosition + kIconicHeight};
  RECT r = window.normal;
  if (IsChild(window)) {
    if (auto parent = winport::FindWindowLocked(window.parent)) {
      RECT p = ScreenRectLocked(*parent);
      r = {r.left + p.left, r.top + p.top, r.right + p.left, r.bottom + p.top};
    }
  }
  return r;
}

UINT ShowCommandOf(const winport::Window& window) {
  if (window.iconic) return SW_SHOWMINIMIZED;
  if (window.maximized) return SW_SHOWMAXIMIZED;
  return SW_SHOWNORMAL;
}

// The minimized and maximized state a command leaves; false for commands
// that keep it.
bool ApplyState(winport::Window& window, int command) {
  switch (command) {
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE:
      window.iconic = true;
      return true;
    case SW_SHOWMAXIMIZED:
      window.iconic = false;
      window.maximized = true;
      return true;
    case SW_SHOWNORMAL:
    case SW_SHOWNOACTIVATE:
    case SW_RESTORE:
    case SW_SHOWDEFAULT:
      window.iconic = false;
      window.maximized = false;
      return true;
    default:
      return false;
  }
}

}  // namespace

BOOL ShowWindow(HWND handle, int command) {
  auto& model = Model();
  std::lock_guard<std::mutex> guard(model.lock);
  auto window = FindOrFailLocked(handle);
  if (!window) return FALSE;
  bool wasVisible = (window->style & WS_VISIBLE) != 0;
  if (command == SW_HIDE) {
    window->style &= ~WS_VISIBLE;
  } else {
    ApplyState(*window, command);
    window->style |= WS_VISIBLE;
  }
  return wasVisible ? TRUE : FALSE;
}

BOOL IsIconic(HWND handle) {
  auto& model = Model();
  std::lock_guard<std::mutex> guard(model.lock);
  auto window = winport::FindWindowLocked(handle);
  return window && window->iconic;
}

BOOL GetWindowRect(HWND handle, LPRECT rect) {
  auto& model = Model();
  std::lock_guard<std::mutex> guard(model.lock);
  auto window = FindOrFailLocked(handle);
  if (!window || !rect) return FALSE;
  *rect = ScreenRectLocked(*window);
  return TRUE;
}

BOOL GetWindowPlacement(HWND handle, WINDOWPLACEMENT* placement) {
  auto& model = Model();
  std::lock_guard<std::mutex> guard(model.lock);
  auto window = FindForPlacementLocked(handle, placement);
  if (!window) return FALSE;
  placement->flags = 0;
  placement->showCmd = (window->style & WS_VISIBLE) ? ShowCommandOf(*window) : SW_HIDE;
  placement->ptMinPosition = {-1, -1};
  placement->ptMaxPosition = {-1, -1};
  placement->rcNormalPosition = window->normal;
  return TRUE;
}

BOOL SetWindowPlacement(HWND handle, const WINDOWPLACEMENT* placement) {
  auto& model = Model();
  std::lock_guard<std::mutex> guard(model.lock);
  auto window = FindForPlacementLocked(handle, placement);
  if (!window) return FALSE;
  window->normal = placement->rcNormalPosition;
  ApplyState(*window, static_cast<int>(placement->showCmd));
  return TRUE;
}

BOOL ScreenToClient(HWND handle, LPPOINT point) {
  auto& model = Model();
  std::lock_guard<std::mutex> guard(model.lock);
  auto window = FindOrFailLocked(handle);
  if (!window || !point) return FALSE;
  RECT r = ScreenRectLocked(*window);
  point->x -= r.left;
  point->y -= r.top;
  return TRUE;
}
