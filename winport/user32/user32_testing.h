// What tests and the program's entry use of the window platform beyond
// the Windows calls: starting the SDL video back end, the monitor model
// used without video, and input injected as a person would give it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "winport/user32/user32_windows.h"
#include "winport/wingeometry.h"

namespace winport {

// Starts SDL video on the calling thread, which then runs every shown
// window (the thread that makes the application). With neither DISPLAY nor
// WAYLAND_DISPLAY set SDL's offscreen driver is used. False when SDL video
// cannot start; the model then stays headless. Once only.
bool StartVideo();

struct MonitorModel {
  RECT bounds;
  RECT work;
  int refreshHz;
  int bitsPerPixel;
  int dpiX;
  int dpiY;
};
// The monitors without video, the first one primary; an empty list puts
// back the default (one 1920 x 1080 monitor at 60 Hz, 32 bits, 96 dpi).
void SetMonitorModel(const std::vector<MonitorModel>& monitors);
// The monitors now: SDL's displays with video, else the model.
std::vector<MonitorModel> CurrentMonitors();

// Input as it comes from the devices: routed to the capture, the window
// under the pointer or the focus, with activation, hit testing, cursor
// messages and the key state, exactly as the back end's events are.
// Buttons: VK_LBUTTON, VK_RBUTTON, VK_MBUTTON; points in screen coordinates.
void InjectMouseMove(POINT screen);
void InjectMouseButton(int button, bool down, POINT screen, bool doubleClick = false);
// delta in WHEEL_DELTA units (120 a notch), up positive.
void InjectWheel(int delta, POINT screen);
void InjectKey(int virtualKey, bool down, bool repeat = false);
// Characters of text input, UTF-16, to the focus window as WM_CHAR.
void InjectText(const std::u16string& text);

// The picture UpdateLayeredWindow gave a layered window: premultiplied
// pixels (bytes B, G, R, A), rows top-down; empty for none.
std::vector<uint32_t> LayeredPicture(HWND window, SIZE* size);

}  // namespace winport
