/*
 * Creates, changes and tears down windows in a shared model, and supplies the default answers to
 * their messages. One non-recursive mutex guards the model; no message is sent while it is held,
 * because handlers come back into these functions and lock it again. Code that sends a message
 * therefore looks the window up afresh afterwards, since a handler may have destroyed it. Window
 * text travels by message: the text functions send WM_GETTEXT or WM_SETTEXT, and DefWindowProcW
 * reads or writes the model unless the window's own procedure answers first. Style changes and
 * destruction are passed on to the video back end once the model is up to date.
 */
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "winport/internal/thread_id.h"
#include "winport/internal/system_classes.h"
#include "winport/internal/utf.h"
#include "winport/internal/gdi_objects.h"
#include "winport/internal/video.h"
#include "winport/internal/window_ops.h"
#include "winport/kernel32/kernel32.h"
#include "winport/user32/user32_errors.h"
#include "winport/user32/user32_input.h"
#include "winport/user32/user32_cursors.h"
#include "winport/user32/user32_messages.h"
#include "winport/user32/user32_paint.h"

using winport::Model;

namespace {

// The WM_CREATE answer that cancels creation; any other value, 0 included, lets it go on.
constexpr LRESULT kCreateRefused = -1;

// The windows whose parent (children) or owner (owned windows) is handle.
std::vector<HWND> Dependents(HWND handle, HWND winport::Window::*link) {
  // The handles are copied out under the lock, so callers can send messages or destroy windows
  // while walking the list without disturbing the map. The member pointer lets one scan serve both
  // parent and owner links.
  auto& model = Model();
  std::lock_guard<std::mutex> guard(model.lock);
  std::vector<HWND> found;
  for (const auto& [value, window] : model.windows)
    if ((*window).*link == handle) found.push_back(window->handle);
  return found;
}

// WM_DESTROY goes to a window before its children.
void SendDestroy(HWND handle) {
  {
    auto& model = Model();
    std::lock_guard<std::mutex> guard(model.lock);
    auto window = winport::FindWindowLocked(handle);
    if (!window) return;
    // Marks each child as well, so a DestroyWindow call on it from a handler returns at once and
    // GetDlgItem no longer finds it.
    window->destroying = true;
  }
  SendMessageW(handle, WM_DESTROY, 0, 0);
  // Listed only after the handler has run, so children it has already destroyed are not visited.
  for (HWND child : Dependents(handle, &winport::Window::parent)) SendDestroy(child);
}

// WM_NCDESTROY goes to the children before their window, which is then gone.
void SendNcDestroy(HWND handle) {
  for (HWND child : Dependents(handle, &winport::Window::parent)) SendNcDestroy(child);
  SendMessageW(handle, WM_NCDESTROY, 0, 0);
  // Locked only after the message, whose handler may still read the window's text, styles and
  // extra bytes.
  auto& model = Model();
  std::lock_guard<std::mutex> guard(model.lock);
  winport::RemoveWindowLocked(handle);
}

// The caller must hold the model's lock. A null result has already set the last error, so callers
// just return their failure value.
std::shared_ptr<winport::Window> FindOrFail(HWND handle) {
  auto window = winport::FindWindowLocked(handle);
  if (!window) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return window;
}

// The text DefWindowProcW keeps; no text empties it.
BOOL StoreText(HWND handle, LPCWSTR text) {
  auto& model = Model();
  std::lock_guard<std::mutex> guard(model.lock);
  auto window = FindOrFail(handle);
  if (!window) return FALSE;
  window->text = text ? std::u16string(text, winport::WideLength(text)) : std::u16string();
  return TRUE;
}

// The extra bytes at index, or null when a value does not fit there.
unsigned char* ExtraSlot(winport::Window& window, int index) {
  // The negative test comes first because the cast would turn -1 into a huge size. The whole value
  // must fit: with 16 extra bytes and an 8-byte LONG_PTR, index 8 is accepted and index 9 is
  // refused (9 + 8 = 17).
  if (index < 0 || static_cast<size_t>(index) + sizeof(LONG_PTR) > window.extra.size()) {
    SetLastError(ERROR_INVALID_INDEX);
    return nullptr;
  }
  return window.extra.data() + index;
}

}  // namespace

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  // Has to precede the class lookup below, which would otherwise miss a system class on first use.
  winport::RegisterSystemClasses();
  winport::CurrentQueue();
  HWND handle;
  {
    auto& model = Model();
    std::lock_guard<std::mutex> guard(model.lock);
    auto windowClass = winport::FindClassLocked(className);
    if (!windowClass) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    bool child = (style & WS_CHILD) != 0;
    // HWND_MESSAGE is a marker and not a window in the model, so it is let through without a
    // lookup.
    if (parent && parent != HWND_MESSAGE && !winport::FindWindowLocked(parent)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    if (child && !parent) {
      SetLastError(ERROR_TLW_WITH_WSCHILD);
      return nullptr;
    }
    auto window = std::make_shared<winport::Window>();
    handle = winport::NewWindowHandleLocked();
    window->handle = handle;
    window->threadId = winport::CurrentThreadId();
    window->windowClass = windowClass;
    // Copied from the class, so replacing it later through GWLP_WNDPROC affects this window alone.
    window->proc = windowClass->proc;
    window->style = style;
    window->exStyle = exStyle;
    // The one parent argument has two meanings: a child or message-only window is linked to a
    // parent, any other window to an owner. DestroyWindow treats the two links differently.
    if (child || parent == HWND_MESSAGE)
      window->parent = parent;
    else
      window->owner = parent;
    // For a child the menu argument carries the control id that GetDlgItem searches for.
    if (child) window->id = reinterpret_cast<LONG_PTR>(menu);
    window->instance = instance;
    window->normal = {x, y, x + width, y + height};
    window->extra.assign(static_cast<size_t>(windowClass->windowExtra), 0);
    // A window made visible is shown once it has been created, as ShowWindow does.
    window->style &= ~WS_VISIBLE;
    ++windowClass->windowCount;
    // The raw pointer is taken before the move empties the shared_ptr; the map then keeps the
    // object alive for the z-order call.
    auto* placed = window.get();
    model.windows.emplace(reinterpret_cast<uintptr_t>(handle), std::move(window));
    winport::PlaceInZOrderLocked(*placed, HWND_TOP);
  }
  // Carries the style as the caller gave it, WS_VISIBLE included, although the stored style has
  // that bit cleared until ShowWindow runs.
  CREATESTRUCTW create{.lpCreateParams = param,
                       .hInstance = instance,
                       .hMenu = menu,
                       .hwndParent = parent,
                       .cy = height,
                       .cx = width,
                       .y = y,
                       .x = x,
                       .style = static_cast<LONG>(style),
                       .lpszName = windowName,
                       .lpszClass = className,
                       .dwExStyle = exStyle};
  // A zero answer undoes the creation with WM_NCDESTROY alone: the window never received
  // WM_CREATE, so it gets no WM_DESTROY.
  if (!SendMessageW(handle, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create))) {
    SendNcDestroy(handle);
    return nullptr;
  }
  // By now the window counts as created, so a refusal takes the full teardown, WM_DESTROY
  // included.
  if (SendMessageW(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == kCreateRefused) {
    DestroyWindow(handle);
    return nullptr;
  }
  // The WM_CREATE handler may have destroyed its own window without refusing, hence the check here
  // and again after showing.
  if ((style & WS_VISIBLE) && IsWindow(handle)) ShowWindow(handle, SW_SHOW);
  return IsWindow(handle) ? handle : nullptr;
}

BOOL DestroyWindow(HWND handle) {
  {
    auto& model = Model();
    std::lock_guard<std::mutex> guard(model.lock);
    auto window = FindOrFail(handle);
    if (!window) return FALSE;
    // Only the thread that created a window may destroy it.
    if (window->threadId != winport::CurrentThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    // Asked again from inside its own teardown: that teardown finishes it.
    if (window->destroying) return TRUE;
    // Set under the same lock as the test above and before any message goes out, so a nested call
    // from a handler cannot start a second teardown.
    window->destroying = true;
  }
  // Owned windows go first, each through its own complete teardown, while their owner still
  // exists.
  for (HWND owned : Dependents(handle, &winport::Window::owner)) DestroyWindow(owned);
  if (IsWindowVisible(handle))
    SetWindowPos(handle, nullptr, 0, 0, 0, 0,
                 SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  winport::DropCaptureOf(handle);
  winport::ActivateNextAfter(handle);
  {
    auto& model = Model();
    std::lock_guard<std::mutex> guard(model.lock);
    // Covers focus on a child too. It must run before SendNcDestroy, which removes the windows
    // whose parent links this test follows.
    if (winport::IsSelfOrDescendantLocked(model.focus, handle)) model.focus = nullptr;
  }
  // Two full passes over the tree: every WM_DESTROY goes out, parents first, while the windows
  // still exist; then WM_NCDESTROY goes out, children first, and each window is removed.
  SendDestroy(handle);
  SendNcDestroy(handle);
  // Comes after the removal on purpose: the back end reads the model again and drops its own
  // window because the handle is no longer found.
  winport::video::ForgetWindow(handle);
  return TRUE;
}

BOOL IsWindow(HWND handle) {
  auto& model = Model();
  std::lock_guard<std::mutex> guard(model.lock);
  return winport::FindWindowLocked(handle) ? TRUE : FALSE;
}

DWORD GetWindowThreadProcessId(HWND handle, DWORD* processId) {
  auto& model = Model();
  std::lock_guard<std::mutex> guard(model.lock);
  auto window = FindOrFail(handle);
  if (!window) return 0;
  // All windows of the model belong to this process, so its own id is the answer; it is left
  // unwritten when the handle is unknown.
  if (processId) *processId = static_cast<DWORD>(getpid());
  return window->threadId;
}

LRESULT DefWindowProcW(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE: {
      auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      // The answer decides whether creation goes on, so a missing name must still give TRUE; the
      // text then stays empty.
      return create && create->lpszName ? StoreText(handle, create->lpszName) : TRUE;
    }
    case WM_SETTEXT:
      return StoreText(handle, reinterpret_cast<LPCWSTR>(lParam));
    case WM_GETTEXT: {
      auto* buffer = reinterpret_cast<LPWSTR>(lParam);
      if (!buffer || wParam == 0) return 0;
      auto& model = Model();
      std::lock_guard<std::mutex> guard(model.lock);
      auto window = FindOrFail(handle);
      if (!window) return 0;
      // wParam counts the terminator. For "Hello" and wParam 4, three characters are copied, the
      // zero goes to buffer[3] and 3 is returned. The test for 0 above keeps the subtraction from
      // wrapping.
      size_t count = std::min<size_t>(window->text.size(), wParam - 1);
      std::memcpy(buffer, window->text.data(), count * sizeof(WCHAR));
      buffer[count] = 0;
      return static_cast<LRESULT>(count);
    }
    case WM_GETTEXTLENGTH: {
      auto& model = Model();
      std::lock_guard<std::mutex> guard(model.lock);
      auto window = FindOrFail(handle);
      return window ? static_cast<LRESULT>(window->text.size()) : 0;
    }
    case WM_CLOSE:
      DestroyWindow(handle);
      return 0;
    case WM_NCHITTEST: {
      RECT r;
      // Each half is a signed 16-bit screen coordinate: 0xFFF6 becomes -10, as happens on a
      // monitor left of or above the primary one.
      POINT p{static_cast<int16_t>(lParam & 0xFFFF), static_cast<int16_t>((lParam >> 16) & 0xFFFF)};
      if (!GetWindowRect(handle, &r)) return HTNOWHERE;
      // The right and bottom edges lie outside: a window from 0 to 100 is hit at 99 but not at
      // 100.
      return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom ? HTCLIENT : HTNOWHERE;
    }
    case WM_SETCURSOR: {
      HWND parent = GetAncestor(handle, GA_PARENT);
      // The parent is asked first, and a nonzero answer means it has set the cursor, so the child
      // leaves it alone.
      if (parent && SendMessageW(parent, WM_SETCURSOR, wParam, lParam)) return TRUE;
      if (static_cast<int16_t>(lParam & 0xFFFF) != HTCLIENT) {
        SetCursor(LoadCursorW(nullptr, IDC_ARROW));
        return FALSE;
      }
      HCURSOR cursor;
      {
        auto& model = Model();
        std::lock_guard<std::mutex> guard(model.lock);
        auto window = FindOrFail(handle);
        // Only the handle is read under the lock; SetCursor runs after it is released.
        cursor = window ? window->windowClass->cursor : nullptr;
      }
      if (!cursor) return FALSE;
      SetCursor(cursor);
      return TRUE;
    }
    case WM_MOUSEACTIVATE: {
      HWND parent = GetAncestor(handle, GA_PARENT);
      if (parent)
        if (LRESULT answer = SendMessageW(parent, WM_MOUSEACTIVATE, wParam, lParam)) return answer;
      return MA_ACTIVATE;
    }
    case WM_ERASEBKGND: {
      HBRUSH brush;
      {
        auto& model = Model();
        std::lock_guard<std::mutex> guard(model.lock);
        auto window = FindOrFail(handle);
        brush = window ? window->windowClass->background : nullptr;
      }
      // Zero tells the sender that the background was not erased.
      if (!brush) return 0;
      auto dc = winport::gdi::LookupAs<winport::gdi::DC>(reinterpret_cast<HDC>(wParam));
      RECT area{};
      // A clipped DC limits the fill to its clip rectangle; otherwise the whole client area is
      // filled.
      if (dc && dc->clipped)
        area = dc->clip;
      else
        GetClientRect(handle, &area);
      FillRect(reinterpret_cast<HDC>(wParam), &area, brush);
      return 1;
    }
    case WM_PAINT: {
      PAINTSTRUCT paint;
      // Under Win32 rules the BeginPaint and EndPaint pair validates the update region even with
      // nothing drawn, so the same WM_PAINT is not asked for again.
      BeginPaint(handle, &paint);
      EndPaint(handle, &paint);
      return 0;
    }
    case WM_ACTIVATE:
      // The low word holds the activation state. A minimized window takes no focus.
      if ((wParam & 0xFFFF) != WA_INACTIVE && !IsIconic(handle)) SetFocus(handle);
      return 0;
    case WM_NCACTIVATE:
      return TRUE;
    case WM_WINDOWPOSCHANGED:
      return lParam ? winport::WindowPosDefaults(handle, *reinterpret_cast<const WINDOWPOS*>(lParam)) : 0;
    default:
      return 0;
  }
}

LRESULT CallWindowProcW(WNDPROC previous, HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  return previous ? previous(handle, message, wParam, lParam) : 0;
}

LONG_PTR GetWindowLongPtrW(HWND handle, int index) {
  auto& model = Model();
  std::lock_guard<std::mutex> guard(model.lock);
  auto window = FindOrFail(handle);
  if (!window) return 0;
  // Zero may be a stored value as well as a failure; only the failing paths set the last error.
  switch (index) {
    case GWLP_WNDPROC:
      return reinterpret_cast<LONG_PTR>(window->proc);
    case GWLP_HINSTANCE:
      return reinterpret_cast<LONG_PTR>(window->instance);
    case GWLP_HWNDPARENT:
      return reinterpret_cast<LONG_PTR>((window->style & WS_CHILD) ? window->parent : window->owner);
    case GWLP_ID:
      return window->id;
    case GWL_STYLE:
      return static_cast<LONG_PTR>(window->style);
    case GWL_EXSTYLE:
      return static_cast<LONG_PTR>(window->exStyle);
    case GWLP_USERDATA:
      return window->userData;
    default: {
      unsigned char* slot = ExtraSlot(*window, index);
      if (!slot) return 0;
      LONG_PTR value;
      // Copied bytewise because index may be any offset, aligned for a LONG_PTR or not.
      std::memcpy(&value, slot, sizeof(value));
      return value;
    }
  }
}

namespace {

LONG_PTR SetStyle(HWND handle, int index, DWORD value) {
  STYLESTRUCT styles{};
  {
    auto& model = Model();
    std::lock_guard<std::mutex> guard(model.lock);
    auto window = FindOrFail(handle);
    if (!window) return 0;
    styles.styleOld = index == GWL_STYLE ? window->style : window->exStyle;
  }
  styles.styleNew = value;
  // The handler gets a pointer to styles and may alter styleNew; what it leaves there is what gets
  // stored below.
  SendMessageW(handle, WM_STYLECHANGING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&styles));
  {
    auto& model = Model();
    std::lock_guard<std::mutex> guard(model.lock);
    auto window = FindOrFail(handle);
    if (!window) return 0;
    (index == GWL_STYLE ? window->style : window->exStyle) = styles.styleNew;
    winport::SyncSurfaceLocked(*window);
  }
  SendMessageW(handle, WM_STYLECHANGED, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&styles));
  // Called with the lock released, because on the video thread the sync runs at once and locks the
  // model itself.
  winport::video::SyncWindow(handle);
  return static_cast<LONG_PTR>(styles.styleOld);
}

}  // namespace

LONG GetWindowLongA(HWND handle, int index) { return static_cast<LONG>(GetWindowLongPtrW(handle, index)); }

LONG SetWindowLongA(HWND handle, int index, LONG value) {
  // The cast to DWORD keeps the bits of a style whose top bit makes the LONG negative; other
  // values are sign-extended, so -1 stays -1.
  if (index == GWL_STYLE || index == GWL_EXSTYLE) return static_cast<LONG>(SetStyle(handle, index, static_cast<DWORD>(value)));
  return static_cast<LONG>(SetWindowLongPtrW(handle, index, value));
}

LONG_PTR SetWindowLongPtrW(HWND handle, int index, LONG_PTR value) {
  // Branches off before the lock is taken: SetStyle locks the model itself and sends messages.
  if (index == GWL_STYLE || index == GWL_EXSTYLE) return SetStyle(handle, index, static_cast<DWORD>(value));
  auto& model = Model();
  std::lock_guard<std::mutex> guard(model.lock);
  auto window = FindOrFail(handle);
  if (!window) return 0;
  LONG_PTR previous;
  switch (index) {
    case GWLP_WNDPROC:
      previous = reinterpret_cast<LONG_PTR>(window->proc);
      window->proc = reinterpret_cast<WNDPROC>(value);
      return previous;
    case GWLP_HINSTANCE:
      previous = reinterpret_cast<LONG_PTR>(window->instance);
      window->instance = reinterpret_cast<HINSTANCE>(value);
      return previous;
    case GWLP_HWNDPARENT: {
      auto link = reinterpret_cast<HWND>(value);
      // A null link is accepted and detaches the window; any other must name an existing window.
      if (link && !winport::FindWindowLocked(link)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
      }
      HWND& target = (window->style & WS_CHILD) ? window->parent : window->owner;
      previous = reinterpret_cast<LONG_PTR>(target);
      target = link;
      return previous;
    }
    case GWLP_ID:
      return std::exchange(window->id, value);
    case GWLP_USERDATA:
      return std::exchange(window->userData, value);
    default: {
      unsigned char* slot = ExtraSlot(*window, index);
      if (!slot) return 0;
      // The old bytes are read out before the new value overwrites them.
      std::memcpy(&previous, slot, sizeof(previous));
      std::memcpy(slot, &value, sizeof(value));
      return previous;
    }
  }
}

int GetWindowTextLengthW(HWND handle) { return static_cast<int>(SendMessageW(handle, WM_GETTEXTLENGTH, 0, 0)); }

int GetWindowTextW(HWND handle, LPWSTR buffer, int maxCount) {
  if (!buffer || maxCount <= 0) return 0;
  // Leaves an empty string behind if the window's procedure writes nothing.
  buffer[0] = 0;
  return static_cast<int>(
      SendMessageW(handle, WM_GETTEXT, static_cast<WPARAM>(maxCount), reinterpret_cast<LPARAM>(buffer)));
}

BOOL SetWindowTextW(HWND handle, LPCWSTR text) {
  return SendMessageW(handle, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

HWND GetDlgItem(HWND dialog, int id) {
  auto& model = Model();
  std::lock_guard<std::mutex> guard(model.lock);
  if (!winport::FindWindowLocked(dialog)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  HWND found = nullptr;
  for (const auto& entry : model.windows) {
    const auto& w = entry.second;
    // Looks at direct children only. When several share the id, the lowest handle wins, so the
    // result does not depend on the map's order: of 0x20 and 0x10 it is 0x10.
    if (w->parent == dialog && (w->style & WS_CHILD) && w->id == id && !w->destroying)
      if (!found || reinterpret_cast<uintptr_t>(w->handle) < reinterpret_cast<uintptr_t>(found)) found = w->handle;
  }
  if (!found) SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return found;
}
