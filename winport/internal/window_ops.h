// Inside the platform layer only: the window operations that several
// units of user32 share. Each takes the model lock itself and sends its
// messages with the lock released.
#pragma once

#include "winport/internal/window_model.h"
#include "winport/user32/user32_messages.h"
#include "winport/user32/user32_placement.h"

namespace winport {

// The rectangle of a window as SetWindowPos takes it: relative to the
// parent's client area for a child, on the desktop otherwise; the parked
// place of a minimized and the work area of a maximized top-level window.
RECT CurrentRectLocked(const Window& window);
// Puts a window in the z-order: HWND_TOP, HWND_BOTTOM, HWND_TOPMOST,
// HWND_NOTOPMOST or after a sibling. Topmost top-level windows stay above
// the others.
void PlaceInZOrderLocked(Window& window, HWND insertAfter);
// Makes, resizes or drops the pixel buffer of a top-level window after its
// shown state or size changed.
void SyncSurfaceLocked(Window& window);
// After a window was hidden or destroyed: activates the next window (its
// owner first) when it was the active one.
void ActivateNextAfter(HWND gone);
// Activation as a click or SetActiveWindow gives it; nil deactivates.
void Activate(HWND window, WPARAM how);
// Releases the capture when window or a descendant holds it.
void DropCaptureOf(HWND window);
// The default of WM_WINDOWPOSCHANGED: WM_MOVE and WM_SIZE.
LRESULT WindowPosDefaults(HWND window, const WINDOWPOS& pos);
// The key state that GetKeyState answers: down, and the toggle flipped on
// each press.
void SetKeyState(int virtualKey, bool down);
// Posts a key message that carries the modifier keys held at its event
// (KeyModifier bits); taking it from the queue gives those keys that state,
// so its handler reads the modifiers of its own event, not the ones of
// events that came after it.
BOOL PostKeyMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, unsigned heldModifiers);
// The bit of MSG::lPrivate that says the message carries held modifiers.
inline constexpr DWORD kCarriesHeldModifiers = 0x80000000u;
// The key state of the modifiers a key message taken from the queue carries;
// nothing for other messages.
void TakeHeldModifiers(const MSG& msg);
// The modifiers the key state holds once virtualKey is down or up.
unsigned HeldModifiersWith(int virtualKey, bool down);
// The scan code Windows gives a key in the key messages (0 for unknown).
int ScanCodeOf(int virtualKey);
// The monitors' work area that holds most of rect (the primary one's when
// none does).
RECT WorkAreaFor(const RECT& rect);

}  // namespace winport
