/*
 * Keeps track of the active window, keyboard focus, mouse capture and cursor position, all stored
 * in the shared window model. The functions change the model under its lock, release it, and only
 * then send the messages that announce the change. That order is required: a window procedure may
 * call back into these functions, and the lock is not recursive.
 */
#include <mutex>

#include "winport/internal/video.h"
#include "winport/internal/window_ops.h"
#include "winport/kernel32/kernel32.h"
#include "winport/user32/user32_errors.h"
#include "winport/user32/user32_input.h"
#include "winport/user32/user32_messages.h"

using winport::Model;

namespace winport {

// Makes the top-level window of the handle active, or none for null. Message-only windows are
// ignored.
void Activate(HWND handle, WPARAM how) {
  HWND previous;
  {
    auto& model = Model();
    std::lock_guard<std::mutex> guard(model.lock);
    if (handle) {
      auto top = TopLevelLocked(handle);
      if (!top || top->parent == HWND_MESSAGE) return;
      handle = top->handle;
      // The window is raised even when it is already active, because the early return comes after
      // this.
      PlaceInZOrderLocked(*top, HWND_TOP);
    }
    previous = model.active;
    if (previous == handle) return;
    // Set before any message goes out, so handlers that ask for the active window already see the
    // new one.
    model.active = handle;
  }
  if (previous && IsWindow(previous)) {
    SendMessageW(previous, WM_NCACTIVATE, FALSE, 0);
    SendMessageW(previous, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(handle));
    auto& model = Model();
    std::lock_guard<std::mutex> guard(model.lock);
    // Checked after the messages, under a fresh lock, since a handler may have moved the focus
    // meanwhile. Focus outside the old window is kept.
    if (IsSelfOrDescendantLocked(model.focus, previous)) model.focus = nullptr;
  }
  if (handle) {
    video::ActivateWindow(handle);
    SendMessageW(handle, WM_NCACTIVATE, TRUE, 0);
    SendMessageW(handle, WM_ACTIVATE, how, reinterpret_cast<LPARAM>(previous));
  }
}

// Chooses a successor when the active window goes away: its owner if usable, else the first usable
// window in z-order. If there is none, Activate gets null and no window is active.
void ActivateNextAfter(HWND gone) {
  HWND next = nullptr;
  {
    auto& model = Model();
    std::lock_guard<std::mutex> guard(model.lock);
    if (model.active != gone) return;
    auto window = FindWindowLocked(gone);
    auto usable = [&](HWND candidate) {
      auto w = FindWindowLocked(candidate);
      return w && candidate != gone && !IsChildLocked(*w) && IsVisibleLocked(*w) && IsEnabledLocked(*w) &&
             !(w->exStyle & WS_EX_NOACTIVATE);
    };
    if (window && window->owner && usable(window->owner)) {
      next = window->owner;
    } else {
      for (HWND candidate : model.zOrder)
        if (usable(candidate)) {
          next = candidate;
          break;
        }
    }
  }
  Activate(next, WA_ACTIVE);
}

// Takes the capture away if the handle or one of its descendants holds it. The message goes to the
// actual holder, which may be a child.
void DropCaptureOf(HWND handle) {
  HWND holder;
  {
    auto& model = Model();
    std::lock_guard<std::mutex> guard(model.lock);
    holder = model.capture;
    if (!holder || !IsSelfOrDescendantLocked(holder, handle)) return;
    model.capture = nullptr;
  }
  SendMessageW(holder, WM_CAPTURECHANGED, 0, 0);
}

}  // namespace winport

namespace {

std::shared_ptr<winport::Window> FindOrFailLocked(HWND handle) {
  auto window = winport::FindWindowLocked(handle);
  if (!window) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return window;
}

}  // namespace

HWND SetActiveWindow(HWND handle) {
  HWND previous = GetActiveWindow();
  if (handle && !IsWindow(handle)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  winport::Activate(handle, WA_ACTIVE);
  return previous;
}

HWND GetActiveWindow() {
  auto& model = Model();
  std::lock_guard<std::mutex> guard(model.lock);
  return model.active;
}

BOOL SetForegroundWindow(HWND handle) {
  if (!IsWindow(handle)) return FALSE;
  winport::Activate(handle, WA_ACTIVE);
  return TRUE;
}

HWND GetForegroundWindow() { return GetActiveWindow(); }

void SwitchToThisWindow(HWND handle, BOOL) {
  if (IsIconic(handle)) ShowWindow(handle, SW_RESTORE);
  SetForegroundWindow(handle);
}

// Returns the window that had focus before, or null if the target is unknown or disabled.
HWND SetFocus(HWND handle) {
  HWND previous;
  {
    auto& model = Model();
    std::lock_guard<std::mutex> guard(model.lock);
    previous = model.focus;
    if (handle) {
      auto window = FindOrFailLocked(handle);
      if (!window || !winport::IsEnabledLocked(*window)) return nullptr;
    }
    if (previous == handle) return previous;
    model.focus = handle;
  }
  // Focusing a window of an inactive top-level window activates that first.
  if (handle) {
    HWND top = GetAncestor(handle, GA_ROOT);
    if (top != GetActiveWindow()) {
      winport::Activate(top, WA_ACTIVE);
      auto& model = Model();
      std::lock_guard<std::mutex> guard(model.lock);
      // Activation sends messages and may clear or move the focus, so it is set again before the
      // focus messages are sent.
      model.focus = handle;
    }
  }
  if (previous && IsWindow(previous)) SendMessageW(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(handle), 0);
  if (handle) SendMessageW(handle, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
  return previous;
}

HWND GetFocus() {
  auto& model = Model();
  std::lock_guard<std::mutex> guard(model.lock);
  return model.focus;
}

// Returns whether the window was disabled before, not whether the call succeeded.
BOOL EnableWindow(HWND handle, BOOL enable) {
  bool wasDisabled, changed, hadFocus = false;
  {
    auto& model = Model();
    std::lock_guard<std::mutex> guard(model.lock);
    auto window = FindOrFailLocked(handle);
    if (!window) return FALSE;
    wasDisabled = (window->style & WS_DISABLED) != 0;
    // True when the state flips: a disabled window being enabled compares true with true.
    changed = wasDisabled == (enable != FALSE);
    if (enable)
      window->style &= ~WS_DISABLED;
    else
      window->style |= WS_DISABLED;
    if (!enable) hadFocus = winport::IsSelfOrDescendantLocked(model.focus, handle);
  }
  // A disabled window may not keep focus or capture, so both are dropped before WM_ENABLE is sent.
  // The style bit is already set by then.
  if (hadFocus) SetFocus(nullptr);
  if (!enable) winport::DropCaptureOf(handle);
  if (changed) SendMessageW(handle, WM_ENABLE, enable ? TRUE : FALSE, 0);
  return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND handle) {
  auto& model = Model();
  std::lock_guard<std::mutex> guard(model.lock);
  auto window = winport::FindWindowLocked(handle);
  return window && winport::IsEnabledLocked(*window);
}

// Null clears the capture. The old holder is told who takes over, but gets no message when it
// captures again.
HWND SetCapture(HWND handle) {
  HWND previous;
  {
    auto& model = Model();
    std::lock_guard<std::mutex> guard(model.lock);
    if (handle && !FindOrFailLocked(handle)) return nullptr;
    previous = model.capture;
    model.capture = handle;
  }
  if (previous && previous != handle && IsWindow(previous))
    SendMessageW(previous, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(handle));
  return previous;
}

BOOL ReleaseCapture() {
  HWND previous;
  {
    auto& model = Model();
    std::lock_guard<std::mutex> guard(model.lock);
    previous = model.capture;
    model.capture = nullptr;
  }
  if (previous && IsWindow(previous)) SendMessageW(previous, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

HWND GetCapture() {
  auto& model = Model();
  std::lock_guard<std::mutex> guard(model.lock);
  return model.capture;
}

BOOL GetCursorPos(LPPOINT point) {
  if (!point) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto& model = Model();
  std::lock_guard<std::mutex> guard(model.lock);
  *point = model.cursorPos;
  return TRUE;
}

// Only the stored position changes here; no message is sent.
BOOL SetCursorPos(int x, int y) {
  auto& model = Model();
  std::lock_guard<std::mutex> guard(model.lock);
  model.cursorPos = {x, y};
  return TRUE;
}

BOOL FlashWindowEx(const FLASHWINFO*) { return FALSE; }
