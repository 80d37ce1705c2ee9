/*
 * Keeps one pending update rectangle per window and turns it into painting. Invalidating and
 * validating change that rectangle under the model lock, while UpdateWindow and RedrawWindow send
 * WM_PAINT for it once the lock is released. BeginPaint takes the rectangle over, clears it in the
 * model and clips the device context to it; EndPaint must follow with the same record to give the
 * context back. FillRect draws straight into the bitmap behind a context.
 */
#include <algorithm>
#include <mutex>

#include "winport/internal/gdi_objects.h"
#include "winport/internal/window_model.h"
#include "winport/internal/window_surface.h"
#include "winport/kernel32/kernel32.h"
#include "winport/user32/user32_dc.h"
#include "winport/user32/user32_errors.h"
#include "winport/user32/user32_messages.h"
#include "winport/user32/user32_paint.h"

using winport::Model;

namespace {

// Sets the last error itself, so a caller that gets null only has to return its own failure value.
std::shared_ptr<winport::Window> FindOrFailLocked(HWND handle) {
  auto window = winport::FindWindowLocked(handle);
  if (!window) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return window;
}

bool IsEmpty(const RECT& r) { return r.left >= r.right || r.top >= r.bottom; }

// Clears the pending state completely or leaves it alone. With an update of 0,0 to 100,100, a
// rectangle of 0,0 to 100,50 changes nothing, while a null one clears both flags.
void ValidateLocked(winport::Window& window, const RECT* rect) {
  if (!window.updatePending) return;
  RECT& u = window.update;
  // The update region is a rectangle here, so only a cover of it empties it.
  if (rect && !(rect->left <= u.left && rect->top <= u.top && rect->right >= u.right && rect->bottom >= u.bottom))
    return;
  window.updatePending = false;
  window.erasePending = false;
  u = {};
}

// The windows a redraw reaches: the window, and its descendants with
// RDW_ALLCHILDREN.
void CollectLocked(HWND handle, bool children, std::vector<HWND>* found) {
  // A parent is listed before its children, so redraws run from the outside in.
  found->push_back(handle);
  if (!children) return;
  for (HWND other : Model().zOrder) {
    auto w = winport::FindWindowLocked(other);
    if (w && winport::IsChildLocked(*w) && w->parent == handle) CollectLocked(other, true, found);
  }
}

}  // namespace

BOOL InvalidateRect(HWND handle, const RECT* rect, BOOL erase) {
  auto& model = Model();
  std::lock_guard<std::mutex> guard(model.lock);
  auto window = FindOrFailLocked(handle);
  if (!window) return FALSE;
  winport::InvalidateLocked(*window, rect, erase != FALSE);
  return TRUE;
}

BOOL ValidateRect(HWND handle, const RECT* rect) {
  auto& model = Model();
  std::lock_guard<std::mutex> guard(model.lock);
  auto window = FindOrFailLocked(handle);
  if (!window) return FALSE;
  ValidateLocked(*window, rect);
  return TRUE;
}

BOOL GetUpdateRect(HWND handle, LPRECT rect, BOOL) {
  auto& model = Model();
  std::lock_guard<std::mutex> guard(model.lock);
  auto window = FindOrFailLocked(handle);
  if (!window) return FALSE;
  // The update is only read here and stays pending; with nothing pending the caller gets a zeroed
  // rectangle and FALSE.
  if (rect) *rect = window->updatePending ? window->update : RECT{};
  return window->updatePending ? TRUE : FALSE;
}

BOOL UpdateWindow(HWND handle) {
  bool due;
  {
    auto& model = Model();
    std::lock_guard<std::mutex> guard(model.lock);
    auto window = FindOrFailLocked(handle);
    if (!window) return FALSE;
    due = window->updatePending && winport::IsVisibleLocked(*window);
  }
  // Sent after the guard is gone: a handler that calls BeginPaint takes the same mutex, which is
  // not recursive.
  if (due) SendMessageW(handle, WM_PAINT, 0, 0);
  return TRUE;
}

BOOL RedrawWindow(HWND handle, const RECT* rect, HRGN, UINT flags) {
  std::vector<HWND> reached;
  {
    auto& model = Model();
    std::lock_guard<std::mutex> guard(model.lock);
    if (!FindOrFailLocked(handle)) return FALSE;
    CollectLocked(handle, (flags & RDW_ALLCHILDREN) != 0, &reached);
    for (HWND h : reached) {
      // Needs no null check, since CollectLocked found these windows under the same lock.
      auto w = winport::FindWindowLocked(h);
      // The rectangle is the window's own; its children are redrawn whole.
      const RECT* own = h == handle ? rect : nullptr;
      if (flags & RDW_INVALIDATE) winport::InvalidateLocked(*w, own, (flags & RDW_ERASE) != 0);
      if (flags & RDW_VALIDATE) ValidateLocked(*w, own);
    }
  }
  // Handles are kept rather than pointers, because a paint handler may destroy a window still in
  // the list; UpdateWindow looks each one up again.
  if (flags & (RDW_UPDATENOW | RDW_ERASENOW))
    for (HWND h : reached) UpdateWindow(h);
  return TRUE;
}

HDC BeginPaint(HWND handle, LPPAINTSTRUCT paint) {
  if (!paint) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  *paint = PAINTSTRUCT{};
  bool erase;
  RECT area;
  {
    auto& model = Model();
    std::lock_guard<std::mutex> guard(model.lock);
    auto window = FindOrFailLocked(handle);
    if (!window) return nullptr;
    // The flag and the rectangle are copied first, because ValidateLocked resets both.
    erase = window->erasePending;
    area = window->updatePending ? window->update : RECT{};
    // Cleared before any painting, so an invalidation made while painting stays pending for
    // another round.
    ValidateLocked(*window, nullptr);
  }
  HDC dc = GetDC(handle);
  if (auto object = winport::gdi::LookupAs<winport::gdi::DC>(dc)) {
    object->clipped = true;
    object->clip = area;
  }
  paint->hdc = dc;
  paint->rcPaint = area;
  // fErase tells the painter that the background is still to be erased.
  paint->fErase = erase && !IsEmpty(area) && !SendMessageW(handle, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  return dc;
}

BOOL EndPaint(HWND handle, const PAINTSTRUCT* paint) {
  if (!paint) return FALSE;
  ReleaseDC(handle, paint->hdc);
  return TRUE;
}

int FillRect(HDC hdc, const RECT* rect, HBRUSH brush) {
  COLORREF color;
  winport::gdi::DrawTarget target;
  if (!rect || !winport::gdi::BrushColor(brush, &color) || !winport::gdi::TargetOf(hdc, &target)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto& bitmap = *target.bitmap;
  // The offset moves the rectangle into bitmap coordinates, then the bitmap's edges cut it. With
  // an offset of 10 and a width of 50, a span from -20 to 100 becomes 0 to 50.
  LONG left = std::max<LONG>(rect->left + target.offset.x, 0);
  LONG top = std::max<LONG>(rect->top + target.offset.y, 0);
  LONG right = std::min<LONG>(rect->right + target.offset.x, bitmap.width);
  LONG bottom = std::min<LONG>(rect->bottom + target.offset.y, bitmap.height);
  // An empty rectangle, or one wholly outside the bitmap, writes no pixel but still counts as
  // success.
  for (LONG y = top; y < bottom; ++y)
    for (LONG x = left; x < right; ++x) bitmap.Write(x, y, color);
  target.Changed();
  return 1;
}
