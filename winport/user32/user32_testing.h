// What tests and the program's entry use of the window platform beyond
// the Windows calls: starting the SDL video back end, input injected as a
// person would give it, and the pictures of layered windows. The monitor
// model is in user32_monitors.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "winport/user32/user32_monitors.h"
#include "winport/user32/user32_windows.h"
#include "winport/wingeometry.h"

namespace winport {

// Starts SDL video on the calling thread, which then runs every shown
// window (the thread that makes the application). With neither DISPLAY nor
// WAYLAND_DISPLAY set SDL's offscreen driver is used. False when SDL video
// cannot start; the model then stays headless. Once only.
bool StartVideo();
// Closes the SDL windows and SDL itself, on the thread that started video;
// windows stay in the model, headless. For programs that end cleanly.
void StopVideo();

// Input as it comes from the devices: routed to the capture, the window
// under the pointer or the focus, with activation, hit testing, cursor
// messages and the key state, exactly as the back end's events are.
// Buttons: VK_LBUTTON, VK_RBUTTON, VK_MBUTTON; points in screen coordinates.
void InjectMouseMove(POINT screen);
void InjectMouseButton(int button, bool down, POINT screen, bool doubleClick = false);
// delta in WHEEL_DELTA units (120 a notch), up positive.
void InjectWheel(int delta, POINT screen);
// The modifier keys held with a key event.
enum KeyModifier : unsigned {
  kHeldShift = 1,
  kHeldControl = 2,
  kHeldAlt = 4,
  kHeldLeftWin = 8,
  kHeldRightWin = 16,
};
// A key event with the modifier keys the device reported for it; without
// them, the ones the key state holds once this key is applied.
void InjectKey(int virtualKey, bool down, bool repeat, unsigned heldModifiers);
void InjectKey(int virtualKey, bool down, bool repeat = false);
// Characters of text input, UTF-16, to the focus window as WM_CHAR.
void InjectText(const std::u16string& text);

// The picture UpdateLayeredWindow gave a layered window: premultiplied
// pixels (bytes B, G, R, A), rows top-down; empty for none.
std::vector<uint32_t> LayeredPicture(HWND window, SIZE* size);

}  // namespace winport
