// Inside the platform layer only: how a swap chain's picture reaches a
// window. The presenter copies pixels into a rectangle of a window's client
// area and brings them to the screen; by default it is the window model's
// (`PresentToWindow`), and a window without a buffer takes no pixels.
#pragma once

#include "winport/wingeometry.h"
#include "winport/wintypes.h"

namespace winport {

// pixels: X8R8G8B8 rows of pitch bytes, the size of dest. With
// waitForRefresh the presenter returns after the display's next refresh
// when it can tell it. False when the window has nowhere to show pixels.
using WindowPresenter = bool (*)(HWND window, const RECT& dest, const void* pixels, int pitch, bool waitForRefresh);

// nil removes the presenter; presents then reach no window.
void SetWindowPresenter(WindowPresenter presenter);
// False without a presenter.
bool PresentPixels(HWND window, const RECT& dest, const void* pixels, int pitch, bool waitForRefresh);

}  // namespace winport
