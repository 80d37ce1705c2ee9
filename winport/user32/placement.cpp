/*
 * Decides where windows sit, how they stack, whether they show and which one lies under a point.
 * The model stores a normal rectangle with minimized and maximized flags, and the current
 * rectangle is derived from them. SetWindowPos and ShowWindow build a WINDOWPOS, offer it to the
 * window in WM_WINDOWPOSCHANGING and pass it to ApplyWindowPos, which changes the model and
 * reports with WM_WINDOWPOSCHANGED. WindowPosDefaults derives WM_MOVE and WM_SIZE from that
 * record. Messages go out with the model lock released, since their handlers may call back into
 * these functions.
 */
#include <algorithm>
#include <mutex>

#include "winport/internal/video.h"
#include "winport/internal/window_ops.h"
#include "winport/internal/window_surface.h"
#include "winport/kernel32/kernel32.h"
#include "winport/user32/user32_errors.h"
#include "winport/user32/user32_input.h"
#include "winport/user32/user32_messages.h"
#include "winport/user32/user32_paint.h"
#include "winport/user32/user32_placement.h"

using winport::Model;

namespace winport {

// A child's rectangle comes back as stored; callers that need screen coordinates use
// ScreenRectLocked for it. Minimized is tested before maximized because both flags can be set at
// once.
RECT CurrentRectLocked(const Window& window) {
  if (IsChildLocked(window)) return window.normal;
  if (window.iconic) return ScreenRectLocked(window);
  // The stored normal rectangle is not overwritten by maximizing, so a restored window returns to
  // it.
  if (window.maximized) return WorkAreaFor(window.normal);
  return window.normal;
}

// Moves the window within the shared order, which runs from the top of the stack to the bottom.
// The caller holds the model lock, and the window's style and parent must already be final,
// because they decide its siblings.
void PlaceInZOrderLocked(Window& window, HWND insertAfter) {
  auto& order = Model().zOrder;
  // Removed first, so the handle cannot appear twice and the iterators below refer to the vector
  // as it is at the insertion.
  std::erase(order, window.handle);
  bool child = IsChildLocked(window);
  if (!child) {
    if (insertAfter == HWND_TOPMOST) window.exStyle |= WS_EX_TOPMOST;
    if (insertAfter == HWND_NOTOPMOST) window.exStyle &= ~WS_EX_TOPMOST;
  }
  // Siblings of the other band, or other parents, do not take part.
  auto isSibling = [&](HWND other) {
    auto w = FindWindowLocked(other);
    if (!w) return false;
    if (child) return IsChildLocked(*w) && w->parent == window.parent;
    return !IsChildLocked(*w);
  };
  // Read after the style change above, so HWND_NOTOPMOST already places the window among the
  // normal ones.
  bool topmost = !child && (window.exStyle & WS_EX_TOPMOST);
  auto position = order.begin();
  if (insertAfter == HWND_BOTTOM) {
    position = order.end();
  } else if (insertAfter == HWND_TOP || insertAfter == HWND_TOPMOST || insertAfter == HWND_NOTOPMOST ||
             !FindWindowLocked(insertAfter)) {
    // The top of its band: below every topmost top-level window unless
    // topmost itself.
    if (!child && !topmost)
      position = std::find_if(order.begin(), order.end(), [&](HWND other) {
        // The search stops at the first top-level window that is not topmost. With the order A
        // (topmost), B, C, a normal window lands before B; if all are topmost, it goes to the end.
        auto w = FindWindowLocked(other);
        return w && isSibling(other) && !(w->exStyle & WS_EX_TOPMOST);
      });
  } else {
    // A known window as the anchor puts this one directly beneath it.
    position = std::find(order.begin(), order.end(), insertAfter);
    if (position != order.end()) ++position;
  }
  order.insert(position, window.handle);
}

// Gives a shown top-level window a surface of its current size. Call it after changes to style,
// state or rectangle, since all three decide the outcome.
void SyncSurfaceLocked(Window& window) {
  if (IsChildLocked(window)) return;
  bool shown = (window.style & WS_VISIBLE) && window.parent != HWND_MESSAGE && !window.iconic &&
               !(window.exStyle & WS_EX_LAYERED);
  // A hidden, minimized, layered or message-only window gives up its reference to the surface;
  // showing it later creates a new one.
  if (!shown) {
    window.surface.reset();
    return;
  }
  RECT r = CurrentRectLocked(window);
  if (!window.surface) window.surface = std::make_shared<WindowSurface>(window.handle);
  // The surface lock is taken inside the model lock. Code that takes both must keep this order, or
  // two threads could wait for each other.
  std::lock_guard<std::mutex> guard(window.surface->lock);
  window.surface->ResizeLocked(r.right - r.left, r.bottom - r.top);
}

}  // namespace winport

namespace {

std::shared_ptr<winport::Window> FindOrFailLocked(HWND handle) {
  auto window = winport::FindWindowLocked(handle);
  if (!window) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return window;
}

// The window of a placement call whose record has the right length.
std::shared_ptr<winport::Window> FindForPlacementLocked(HWND handle, const WINDOWPLACEMENT* placement) {
  auto window = FindOrFailLocked(handle);
  // The handle is judged before the record, so with both wrong the caller sees
  // ERROR_INVALID_WINDOW_HANDLE.
  if (window && (!placement || placement->length != sizeof(WINDOWPLACEMENT))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return window;
}

UINT ShowCommandOf(const winport::Window& window) {
  // Minimized wins when both flags are set, in line with CurrentRectLocked.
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
      // The maximized flag is left as it was, so a maximized window that is minimized carries both
      // flags.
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
      // SW_SHOW ends here, for example: it shows a window without touching its state.
      return false;
  }
}

// SW_MINIMIZE, SW_SHOWMINNOACTIVE and SW_SHOWNOACTIVATE are left out, so these commands change the
// window without activating it. Children are refused whatever the command.
bool Activates(HWND handle, int command) {
  if (GetWindowLongPtrW(handle, GWL_STYLE) & WS_CHILD) return false;
  return command == SW_SHOWNORMAL || command == SW_SHOW || command == SW_SHOWMAXIMIZED || command == SW_RESTORE ||
         command == SW_SHOWDEFAULT || command == SW_SHOWMINIMIZED;
}

// Puts x in the low word and y in the high word. The casts to 16 bits keep the sign of a negative
// x out of y: -1 and 2 give 0x0002FFFF.
LPARAM PackPoint(LONG x, LONG y) {
  return static_cast<LPARAM>((static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16) | static_cast<uint16_t>(x));
}

// A hidden child ends its branch: neither it nor anything below it is marked.
void InvalidateDescendantsLocked(HWND parent) {
  for (HWND handle : Model().zOrder) {
    auto w = winport::FindWindowLocked(handle);
    if (!w || !winport::IsChildLocked(*w) || w->parent != parent || !(w->style & WS_VISIBLE)) continue;
    winport::InvalidateLocked(*w, nullptr, true);
    InvalidateDescendantsLocked(handle);
  }
}

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The part of SetWindowPos after WM_WINDOWPOSCHANGING: applies the record.
// stateChanged forces WM_SIZE (minimize, maximize, restore).
void ApplyWindowPos(WINDOWPOS& pos, bool stateChanged) {
  HWND handle = pos.hwnd;
  bool activate = false, deactivated = false, topLevel = false;
  {
    auto& model = Model();
    std::lock_guard<std::mutex> guard(model.lock);
    auto window = winport::FindWindowLocked(handle);
    // Looked up again, because a handler of WM_WINDOWPOSCHANGING may have destroyed the window.
    if (!window) return;
    // The old rectangle and visibility must be taken before any change, since the repaint and
    // activation choices below compare against them.
    RECT before = winport::CurrentRectLocked(*window);
    bool wasVisible = winport::IsVisibleLocked(*window);
    if (!(pos.flags & SWP_NOMOVE) || !(pos.flags & SWP_NOSIZE)) {
      RECT r = window->normal;
      // A maximized window is changed from the rectangle it shows, not from its stored one, so a
      // resize with SWP_NOMOVE keeps the visible origin.
      if (window->maximized && !(window->iconic)) r = before;
      if (!(pos.flags & SWP_NOMOVE)) {
        LONG w = r.right - r.left, h = r.bottom - r.top;
        r = {pos.x, pos.y, pos.x + w, pos.y + h};
      }
      // A negative extent becomes zero: a width of -5 at left 10 gives a rectangle from 10 to 10.
      if (!(pos.flags & SWP_NOSIZE)) r = {r.left, r.top, r.left + std::max(pos.cx, 0), r.top + std::max(pos.cy, 0)};
      window->normal = r;
      // Moving or sizing ends the maximized state; otherwise CurrentRectLocked would go on
      // returning the work area.
      window->maximized = false;
    }
    if (pos.flags & SWP_SHOWWINDOW) window->style |= WS_VISIBLE;
    if (pos.flags & SWP_HIDEWINDOW) window->style &= ~WS_VISIBLE;
    if (!(pos.flags & SWP_NOZORDER)) winport::PlaceInZOrderLocked(*window, pos.hwndInsertAfter);
    RECT after = winport::CurrentRectLocked(*window);
    bool visible = winport::IsVisibleLocked(*window);
    // The record is corrected to what really happened. A move to the place the window already has
    // gains SWP_NOMOVE, so WindowPosDefaults sends no WM_MOVE for it.
    if (before.left == after.left && before.top == after.top) pos.flags |= SWP_NOMOVE;
    bool sized = (before.right - before.left != after.right - after.left) ||
                 (before.bottom - before.top != after.bottom - after.top);
    if (!sized && !stateChanged) pos.flags |= SWP_NOSIZE;
    // The result can differ from the request, as after a clamped size, so handlers get the actual
    // position and extent.
    pos.x = after.left;
    pos.y = after.top;
    pos.cx = after.right - after.left;
    pos.cy = after.bottom - after.top;
    winport::SyncSurfaceLocked(*window);
    UINT classStyle = window->windowClass->style;
    // Either class style makes a change of size repaint the window even under SWP_NOREDRAW. A move
    // alone does not invalidate the window itself.
    bool redrawOnSize = sized && (classStyle & (CS_HREDRAW | CS_VREDRAW));
    if (visible && (!wasVisible || redrawOnSize || (sized && !(pos.flags & SWP_NOREDRAW))))
      winport::InvalidateLocked(*window, nullptr, true);
    // Children shown with their parent are painted with it.
    if (visible && !wasVisible) InvalidateDescendantsLocked(handle);
    // What the window covered or uncovered of its parent is drawn again.
    if (winport::IsChildLocked(*window) && !(pos.flags & SWP_NOREDRAW) &&
        (wasVisible != visible || !SameRect(before, after))) {
      if (auto parent = winport::FindWindowLocked(window->parent)) {
        // Both places are marked: a child moved from 0,0 to 20,0 leaves a gap at the old spot and
        // covers the new one.
        winport::InvalidateLocked(*parent, &before, true);
        winport::InvalidateLocked(*parent, &after, true);
      }
    }
    // These answers are carried out of the block, because the steps that use them run without the
    // lock.
    topLevel = !winport::IsChildLocked(*window);
    activate = topLevel && visible && !wasVisible && !(pos.flags & SWP_NOACTIVATE) &&
               !(window->exStyle & WS_EX_NOACTIVATE);
    deactivated = wasVisible && !visible;
  }
  if (topLevel) winport::video::SyncWindow(handle);
  // A window that has just disappeared must not keep the mouse capture or remain the active one.
  if (deactivated) {
    winport::DropCaptureOf(handle);
    winport::ActivateNextAfter(handle);
  }
  if (activate) winport::Activate(handle, WA_ACTIVE);
  SendMessageW(handle, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
}

}  // namespace

// Must run with the model lock free, as it sends messages and takes the lock itself. It relies on
// the flags in the record to tell whether the position or size changed.
LRESULT winport::WindowPosDefaults(HWND handle, const WINDOWPOS& pos) {
  // Windows have no frame, so the client origin is the window's position.
  if (!(pos.flags & SWP_NOMOVE)) SendMessageW(handle, WM_MOVE, 0, PackPoint(pos.x, pos.y));
  if (!(pos.flags & SWP_NOSIZE)) {
    WPARAM kind = SIZE_RESTORED;
    {
      auto& model = Model();
      std::lock_guard<std::mutex> guard(model.lock);
      // The state is read now rather than taken from the record, which has no field for it. If the
      // WM_MOVE handler destroyed the window, the kind stays SIZE_RESTORED.
      if (auto window = winport::FindWindowLocked(handle)) {
        if (window->iconic) kind = SIZE_MINIMIZED;
        else if (window->maximized) kind = SIZE_MAXIMIZED;
      }
    }
    SendMessageW(handle, WM_SIZE, kind, PackPoint(pos.cx, pos.cy));
  }
  return 0;
}

BOOL SetWindowPos(HWND handle, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  WINDOWPOS pos{handle, insertAfter, x, y, cx, cy, flags};
  {
    auto& model = Model();
    std::lock_guard<std::mutex> guard(model.lock);
    auto window = FindOrFailLocked(handle);
    if (!window) return FALSE;
    RECT r = winport::CurrentRectLocked(*window);
    // Parts the caller left out are filled with current values, so a handler does not see
    // arguments that are to be ignored.
    if (flags & SWP_NOMOVE) pos.x = r.left, pos.y = r.top;
    if (flags & SWP_NOSIZE) pos.cx = r.right - r.left, pos.cy = r.bottom - r.top;
  }
  // The handler gets a pointer to the record itself, so its edits are what ApplyWindowPos carries
  // out.
  if (!(flags & SWP_NOSENDCHANGING)) SendMessageW(handle, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
  ApplyWindowPos(pos, false);
  return TRUE;
}

BOOL MoveWindow(HWND handle, int x, int y, int width, int height, BOOL repaint) {
  // The null anchor has no effect, because SWP_NOZORDER keeps the stacking as it is.
  return SetWindowPos(handle, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

// The result is the visibility before the call, not success; an unknown handle also gives FALSE
// but sets the last error.
BOOL ShowWindow(HWND handle, int command) {
  bool wasVisible, stateChanged;
  {
    auto& model = Model();
    std::lock_guard<std::mutex> guard(model.lock);
    auto window = FindOrFailLocked(handle);
    if (!window) return FALSE;
    // Tests the window's own style bit, so a child counts as shown even while its parent is
    // hidden.
    wasVisible = (window->style & WS_VISIBLE) != 0;
    bool iconic = window->iconic, maximized = window->maximized;
    if (command != SW_HIDE) ApplyState(*window, command);
    stateChanged = iconic != window->iconic || maximized != window->maximized;
  }
  bool show = command != SW_HIDE;
  if (show != wasVisible) SendMessageW(handle, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
  // With neither visibility nor state changed there is no position to apply, but showing a visible
  // window again may still activate it.
  if (show == wasVisible && !stateChanged) {
    if (show && Activates(handle, command)) winport::Activate(handle, WA_ACTIVE);
    return wasVisible ? TRUE : FALSE;
  }
  // SWP_NOACTIVATE stops ApplyWindowPos from activating on its own; the command decides that
  // afterwards through Activates.
  UINT flags = SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | (show ? SWP_SHOWWINDOW : SWP_HIDEWINDOW);
  WINDOWPOS pos{handle, nullptr, 0, 0, 0, 0, flags};
  {
    auto& model = Model();
    std::lock_guard<std::mutex> guard(model.lock);
    if (auto window = winport::FindWindowLocked(handle)) {
      RECT r = winport::CurrentRectLocked(*window);
      pos.x = r.left, pos.y = r.top, pos.cx = r.right - r.left, pos.cy = r.bottom - r.top;
    }
  }
  SendMessageW(handle, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
  ApplyWindowPos(pos, stateChanged);
  if (show && Activates(handle, command)) winport::Activate(handle, WA_ACTIVE);
  return wasVisible ? TRUE : FALSE;
}

BOOL IsIconic(HWND handle) {
  auto& model = Model();
  std::lock_guard<std::mutex> guard(model.lock);
  // Uses the plain lookup, so an unknown handle gives FALSE without touching the last error.
  auto window = winport::FindWindowLocked(handle);
  return window && window->iconic;
}

BOOL IsWindowVisible(HWND handle) {
  auto& model = Model();
  std::lock_guard<std::mutex> guard(model.lock);
  auto window = winport::FindWindowLocked(handle);
  return window && winport::IsVisibleLocked(*window);
}

BOOL GetWindowRect(HWND handle, LPRECT rect) {
  auto& model = Model();
  std::lock_guard<std::mutex> guard(model.lock);
  auto window = FindOrFailLocked(handle);
  if (!window || !rect) return FALSE;
  RECT r = winport::CurrentRectLocked(*window);
  // A child's stored rectangle is not in screen coordinates, so it is replaced by the converted
  // one.
  if (winport::IsChildLocked(*window)) r = winport::ScreenRectLocked(*window);
  *rect = r;
  return TRUE;
}

BOOL GetClientRect(HWND handle, LPRECT rect) {
  auto& model = Model();
  std::lock_guard<std::mutex> guard(model.lock);
  auto window = FindOrFailLocked(handle);
  if (!window || !rect) return FALSE;
  // Only the extent is used, so it does not matter whose coordinates the rectangle is in.
  RECT r = winport::CurrentRectLocked(*window);
  *rect = {0, 0, r.right - r.left, r.bottom - r.top};
  return TRUE;
}

BOOL GetWindowPlacement(HWND handle, WINDOWPLACEMENT* placement) {
  auto& model = Model();
  std::lock_guard<std::mutex> guard(model.lock);
  auto window = FindForPlacementLocked(handle, placement);
  if (!window) return FALSE;
  placement->flags = 0;
  // A hidden window reports SW_HIDE even when it is also minimized or maximized.
  placement->showCmd = (window->style & WS_VISIBLE) ? ShowCommandOf(*window) : SW_HIDE;
  placement->ptMinPosition = {-1, -1};
  placement->ptMaxPosition = {-1, -1};
  // This is the rectangle for the restored state, even while the window is minimized or maximized.
  placement->rcNormalPosition = window->normal;
  return TRUE;
}

BOOL SetWindowPlacement(HWND handle, const WINDOWPLACEMENT* placement) {
  {
    auto& model = Model();
    std::lock_guard<std::mutex> guard(model.lock);
    auto window = FindForPlacementLocked(handle, placement);
    if (!window) return FALSE;
    // Stored before SyncSurfaceLocked, which derives the surface size from the rectangle and the
    // state together.
    window->normal = placement->rcNormalPosition;
    ApplyState(*window, static_cast<int>(placement->showCmd));
    winport::SyncSurfaceLocked(*window);
    if (winport::IsVisibleLocked(*window)) winport::InvalidateLocked(*window, nullptr, true);
  }
  winport::video::SyncWindow(handle);
  return TRUE;
}

BOOL ScreenToClient(HWND handle, LPPOINT point) {
  auto& model = Model();
  std::lock_guard<std::mutex> guard(model.lock);
  auto window = FindOrFailLocked(handle);
  if (!window || !point) return FALSE;
  // With the window at 100,50 on the screen, the screen point 105,55 becomes 5,5; ClientToScreen
  // is the exact reverse.
  RECT r = winport::IsChildLocked(*window) ? winport::ScreenRectLocked(*window) : winport::CurrentRectLocked(*window);
  point->x -= r.left;
  point->y -= r.top;
  return TRUE;
}

BOOL ClientToScreen(HWND handle, LPPOINT point) {
  auto& model = Model();
  std::lock_guard<std::mutex> guard(model.lock);
  auto window = FindOrFailLocked(handle);
  if (!window || !point) return FALSE;
  RECT r = winport::IsChildLocked(*window) ? winport::ScreenRectLocked(*window) : winport::CurrentRectLocked(*window);
  point->x += r.left;
  point->y += r.top;
  return TRUE;
}

namespace {

// The right and bottom edges are outside. Of two windows spanning 0 to 10 and 10 to 20, only the
// second contains 10.
bool Contains(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// The deepest visible, enabled child of parent under the point, or parent.
HWND ChildUnderLocked(const winport::Window& parent, POINT point) {
  // The order runs from the top down, so the first child that contains the point is the one seen
  // there.
  for (HWND handle : Model().zOrder) {
    auto w = winport::FindWindowLocked(handle);
    if (!w || !winport::IsChildLocked(*w) || w->parent != parent.handle) continue;
    // A hidden or disabled child is passed over with all its descendants, so the point falls to a
    // sibling beneath it or to the parent.
    if (!(w->style & WS_VISIBLE) || (w->style & WS_DISABLED)) continue;
    if (Contains(winport::ScreenRectLocked(*w), point)) return ChildUnderLocked(*w, point);
  }
  return parent.handle;
}

}  // namespace

HWND WindowFromPoint(POINT point) {
  auto& model = Model();
  std::lock_guard<std::mutex> guard(model.lock);
  for (HWND handle : model.zOrder) {
    auto w = winport::FindWindowLocked(handle);
    // Children are skipped here because ChildUnderLocked reaches them through their top-level
    // window.
    if (!w || winport::IsChildLocked(*w) || !winport::IsVisibleLocked(*w) || w->iconic) continue;
    // Layered click-through windows let the pointer pass.
    if ((w->exStyle & WS_EX_LAYERED) && (w->exStyle & WS_EX_TRANSPARENT)) continue;
    if (Contains(winport::CurrentRectLocked(*w), point)) return ChildUnderLocked(*w, point);
  }
  return nullptr;
}

HWND SetParent(HWND handle, HWND parent) {
  HWND previous;
  {
    auto& model = Model();
    std::lock_guard<std::mutex> guard(model.lock);
    auto window = FindOrFailLocked(handle);
    if (!window) return nullptr;
    // A window may not go under itself or its own descendant: the parent links would form a ring,
    // and recursive walks such as InvalidateDescendantsLocked would not end.
    if (parent && (!winport::FindWindowLocked(parent) || winport::IsSelfOrDescendantLocked(parent, handle))) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    previous = winport::IsChildLocked(*window) ? window->parent : nullptr;
    window->parent = parent;
    if (parent)
      window->style |= WS_CHILD;
    else
      window->style &= ~WS_CHILD;
    // Comes after the new parent and style are set, because they determine the siblings it is
    // placed among.
    winport::PlaceInZOrderLocked(*window, HWND_TOP);
    winport::SyncSurfaceLocked(*window);
  }
  winport::video::SyncWindow(handle);
  return previous;
}

HWND GetParent(HWND handle) {
  auto& model = Model();
  std::lock_guard<std::mutex> guard(model.lock);
  auto window = FindOrFailLocked(handle);
  if (!window) return nullptr;
  // For a top-level window this is the owner, whereas GetAncestor with GA_PARENT gives null.
  return winport::IsChildLocked(*window) ? window->parent : window->owner;
}

HWND GetAncestor(HWND handle, UINT flags) {
  auto& model = Model();
  std::lock_guard<std::mutex> guard(model.lock);
  auto window = FindOrFailLocked(handle);
  if (!window) return nullptr;
  switch (flags) {
    case GA_PARENT:
      return winport::IsChildLocked(*window) ? window->parent : nullptr;
    case GA_ROOT:
      return winport::TopLevelLocked(handle)->handle;
    case GA_ROOTOWNER: {
      auto top = winport::TopLevelLocked(handle);
      // An owner may itself be a child, so each step climbs to the owner's top-level window before
      // looking for the next owner. An owner that no longer exists ends the climb at the last
      // window found.
      while (top->owner)
        if (auto owner = winport::FindWindowLocked(top->owner))
          top = winport::TopLevelLocked(owner->handle);
        else
          break;
      return top->handle;
    }
    default:
      return nullptr;
  }
}

BOOL IsChild(HWND parent, HWND handle) {
  auto& model = Model();
  std::lock_guard<std::mutex> guard(model.lock);
  // Descendants at any depth count, but a window is not its own child.
  return handle != parent && winport::IsSelfOrDescendantLocked(handle, parent);
}

int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count) {
  POINT origin{0, 0};
  // A null window stands for the screen with origin 0,0. Both origins are resolved before any
  // point is changed, so a bad handle leaves the array untouched.
  if (from && !ClientToScreen(from, &origin)) return 0;
  POINT target{0, 0};
  if (to && !ClientToScreen(to, &target)) return 0;
  // From a window at 100,50 to one at 30,20 the shift is 70,30, so the point 5,5 becomes 75,35.
  int dx = origin.x - target.x, dy = origin.y - target.y;
  for (UINT i = 0; points && i < count; ++i) {
    points[i].x += dx;
    points[i].y += dy;
  }
  // A result of 0 can also mean no shift at all, so the last error is cleared to let callers tell
  // success from failure.
  SetLastError(ERROR_SUCCESS);
  // The vertical shift goes in the high word: 70,30 is returned as 0x001E0046.
  return static_cast<int>((static_cast<uint32_t>(dy & 0xFFFF) << 16) | static_cast<uint32_t>(dx & 0xFFFF));
}
