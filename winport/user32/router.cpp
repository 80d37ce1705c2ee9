// Input as the devices give it, turned into the messages of the window
// under the pointer, of the capture or of the focus. The SDL back end and
// the tests' injection both come through here.
#include <mutex>

#include "winport/internal/window_ops.h"
#include "winport/user32/user32_input.h"
#include "winport/user32/user32_messages.h"
#include "winport/user32/user32_testing.h"

using winport::Model;

namespace {

// Flag bits in the lParam of key messages, which InjectKey joins with the repeat count and scan
// code.
constexpr LPARAM kContextBit = LPARAM(1) << 29;
constexpr LPARAM kPreviousStateBit = LPARAM(1) << 30;
constexpr LPARAM kTransitionBit = LPARAM(1) << 31;

// Negative coordinates are kept as 16-bit words, -3 as 0xFFFD, so a receiver must read each half
// as signed.
LPARAM PackPoint(LONG x, LONG y) {
  return static_cast<LPARAM>((static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16) | static_cast<uint16_t>(x));
}

// The low part is cut to 16 bits, so a negative hit code such as HTTRANSPARENT cannot spill into
// the message number above it.
LPARAM PackWords(LRESULT low, UINT high) {
  return static_cast<LPARAM>((static_cast<uint32_t>(high) << 16) | static_cast<uint16_t>(low));
}

// GetKeyState sets the top bit of its short result for a held key, which makes it negative.
bool Down(int key) { return GetKeyState(key) < 0; }

WPARAM MouseKeys() {
  WPARAM keys = 0;
  if (Down(VK_LBUTTON)) keys |= MK_LBUTTON;
  if (Down(VK_RBUTTON)) keys |= MK_RBUTTON;
  if (Down(VK_MBUTTON)) keys |= MK_MBUTTON;
  if (Down(VK_SHIFT)) keys |= MK_SHIFT;
  if (Down(VK_CONTROL)) keys |= MK_CONTROL;
  return keys;
}

// Where mouse input goes: the capture, else the window under the pointer
// when it is enabled (nil for a disabled one: it gets nothing).
HWND MouseTarget(POINT screen, bool* captured) {
  {
    auto& model = Model();
    std::lock_guard<std::mutex> guard(model.lock);
    // Recorded before a target is sought, so the cursor position is right even when no window
    // takes the input.
    model.cursorPos = screen;
    *captured = model.capture != nullptr;
    // The capture wins wherever the pointer is, and without the test for an enabled window.
    if (model.capture) return model.capture;
  }
  // Called after the block because WindowFromPoint takes the same lock.
  HWND under = WindowFromPoint(screen);
  if (!under || !IsWindowEnabled(under)) return nullptr;
  return under;
}

void PostMouse(HWND target, UINT message, WPARAM wParam, POINT screen) {
  POINT client = screen;
  ScreenToClient(target, &client);
  PostMessageW(target, message, wParam, PackPoint(client.x, client.y));
}

// Relies on the Win32 numbering, in which the up and double-click messages follow the down message
// by 1 and 2 for each button.
UINT ButtonMessage(int button, bool down, bool doubleClick) {
  UINT base = button == VK_RBUTTON ? WM_RBUTTONDOWN : button == VK_MBUTTON ? WM_MBUTTONDOWN : WM_LBUTTONDOWN;
  if (!down) return base + 1;
  return doubleClick ? base + 2 : base;
}

bool HasDoubleClicks(HWND window) {
  auto& model = Model();
  std::lock_guard<std::mutex> guard(model.lock);
  auto w = winport::FindWindowLocked(window);
  // A window without CS_DBLCLKS gets a second plain button-down instead of the double-click
  // message.
  return w && (w->windowClass->style & CS_DBLCLKS);
}

// Keyboard input goes to the focus, else as system keys to the active window.
HWND KeyTarget(bool* system) {
  HWND focus = GetFocus();
  *system = false;
  if (!focus) {
    focus = GetActiveWindow();
    *system = true;
  }
  // A disabled focus window swallows the input; it does not pass on to the active window.
  if (!focus || !IsWindowEnabled(focus)) return nullptr;
  return focus;
}

}  // namespace

namespace winport {

void InjectMouseMove(POINT screen) {
  bool captured;
  HWND target = MouseTarget(screen, &captured);
  if (!target) return;
  // Under capture no hit test is made, so the move counts as a client hit and is posted.
  LRESULT hit = HTCLIENT;
  if (!captured) {
    hit = SendMessageW(target, WM_NCHITTEST, 0, PackPoint(screen.x, screen.y));
    SendMessageW(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target), PackWords(hit, WM_MOUSEMOVE));
  }
  // Outside the client area the move ends with WM_SETCURSOR, and nothing is posted.
  if (hit == HTCLIENT) PostMouse(target, WM_MOUSEMOVE, MouseKeys(), screen);
}

void InjectMouseButton(int button, bool down, POINT screen, bool doubleClick) {
  // Set before the target is sought, so the key state stays right even if nobody gets the click.
  // MouseKeys then includes a button in its own down message but not in its up message.
  SetKeyState(button, down);
  bool captured;
  HWND target = MouseTarget(screen, &captured);
  if (!target) return;
  UINT message = ButtonMessage(button, down, doubleClick && HasDoubleClicks(target));
  if (!captured) {
    LRESULT hit = SendMessageW(target, WM_NCHITTEST, 0, PackPoint(screen.x, screen.y));
    if (down) {
      HWND top = GetAncestor(target, GA_ROOT);
      // Only a press in a window whose root is not active asks about activation.
      if (top != GetActiveWindow()) {
        LRESULT answer = SendMessageW(target, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(top), PackWords(hit, message));
        // MA_ACTIVATE activates and lets the click through, MA_NOACTIVATE only lets it through,
        // and the two EAT answers stop the click here.
        if (answer == MA_ACTIVATE || answer == MA_ACTIVATEANDEAT) Activate(top, WA_CLICKACTIVE);
        if (answer == MA_ACTIVATEANDEAT || answer == MA_NOACTIVATEANDEAT) return;
      }
    }
    SendMessageW(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target), PackWords(hit, message));
    if (hit != HTCLIENT) return;
  }
  PostMouse(target, message, MouseKeys(), screen);
}

void InjectWheel(int delta, POINT screen) {
  {
    auto& model = Model();
    std::lock_guard<std::mutex> guard(model.lock);
    model.cursorPos = screen;
  }
  bool system;
  // The wheel follows the keyboard focus, not the window under the pointer.
  HWND target = KeyTarget(&system);
  if (!target) return;
  // The delta sits in the high word as 16 bits, -120 as 0xFF88, above the held keys and buttons.
  WPARAM wParam = (static_cast<WPARAM>(static_cast<uint16_t>(delta)) << 16) | MouseKeys();
  // Unlike the other mouse messages here, this one carries screen coordinates.
  PostMessageW(target, WM_MOUSEWHEEL, wParam, PackPoint(screen.x, screen.y));
}

void InjectKey(int virtualKey, bool down, bool repeat, unsigned heldModifiers) {
  // Must be read before SetKeyState overwrites it; the previous-state bit depends on it.
  bool wasDown = Down(virtualKey);
  SetKeyState(virtualKey, down);
  bool system;
  HWND target = KeyTarget(&system);
  if (!target) return;
  const bool alt = heldModifiers & kHeldAlt;
  // Alt without Ctrl, and F10, make system keys.
  if ((alt && !(heldModifiers & kHeldControl)) || virtualKey == VK_F1 + 9) system = true;
  UINT message = down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
  // The repeat count is fixed at 1. A first press with scan code 0x1E gives 0x001E0001, and its
  // release, with both state bits added, 0xC01E0001 when Alt is up.
  LPARAM lParam = 1 | (static_cast<LPARAM>(ScanCodeOf(virtualKey)) << 16);
  if (alt) lParam |= kContextBit;
  // A release always reports the key as previously down; a press does so only when it repeats or
  // the key was already held.
  if (down ? (repeat || wasDown) : true) lParam |= kPreviousStateBit;
  if (!down) lParam |= kTransitionBit;
  PostKeyMessage(target, message, static_cast<WPARAM>(virtualKey), lParam, heldModifiers);
}

void InjectKey(int virtualKey, bool down, bool repeat) {
  // The modifiers are worked out before the key state changes, so the key and its new state are
  // passed along.
  InjectKey(virtualKey, down, repeat, HeldModifiersWith(virtualKey, down));
}

void InjectText(const std::u16string& text) {
  bool system;
  HWND target = KeyTarget(&system);
  if (!target) return;
  // Sends one message per UTF-16 unit, so a character outside the basic plane arrives as two
  // WM_CHAR messages, high surrogate first.
  for (char16_t c : text) PostMessageW(target, WM_CHAR, c, 1);
}

}  // namespace winport
