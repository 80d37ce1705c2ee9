// Inside the platform layer only: the seam between the window model and
// its video back end (SDL2). Without video every call is a no-op and the
// model runs headless; the model calls these with its lock released.
#pragma once

#include <string>
#include <vector>

#include "winport/internal/window_surface.h"
#include "winport/user32/user32_windows.h"
#include "winport/wingeometry.h"

namespace winport::video {

// True once StartVideo succeeded, until the process ends.
bool Active();
// The thread that started video; only it calls SDL's video functions.
bool OnVideoThread();
// The shown state, position, size, title, styles or stacking of a top-level
// window changed; the back end makes, moves or removes its SDL window.
void SyncWindow(HWND window);
void ForgetWindow(HWND window);
// The window was activated: it is raised and takes the keyboard.
void ActivateWindow(HWND window);
// Brings the buffer's changed rectangle to the screen (video thread only).
void Present(WindowSurface& surface, bool waitForRefresh);
// Wakes the video thread's wait for display events.
void Wake();
// Turns pending display events into input and window messages; with
// waitMs > 0 first waits that long for one (or for Wake), with a negative
// waitMs until one comes. Video thread.
void Pump(int waitMs);
// Where the input method shows its composition for the window: a point of
// its client area and the line height below it.
void SetTextInputRect(HWND window, int x, int y, int height);
// The cursor to show; nil hides it.
void ApplyCursor(HCURSOR cursor);
// A modal box with the back end; false when it could not show one.
bool MessageBox(HWND owner, const std::u16string& text, const std::u16string& caption, UINT flags, int* answer);
// The raw ICC profile of the display that shows window; empty when unknown.
std::string DisplayProfile(HWND window);
// The desktop's text clipboard (video thread); false without video or when
// the desktop does not answer.
bool SetClipboardText(const std::u16string& text);
bool GetClipboardText(std::u16string& text);
// The name of SDL's video driver ("x11", "offscreen", ...); empty headless.
std::string DriverName();
// Whether the screen is kept awake (ScreenKeptAwake) may have changed: the
// back end holds the desktop's screen saver and display sleep off, or
// allows them again, at once on the video thread, else at its next pump.
void ScreenAwakeChanged();

}  // namespace winport::video

namespace winport {

struct MonitorModel;
// The back end publishes SDL's displays here (video thread, at start and
// when they change); an empty list goes back to the monitor model.
void PublishDisplayMonitors(const std::vector<MonitorModel>& monitors);

}  // namespace winport
