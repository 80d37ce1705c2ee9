// The windows behind the Direct3D device: the hidden helper windows, the
// child panel that windowed devices present into with its message handling,
// the monitor rectangle of an adapter, the session state and topmost
// placement. The Direct3D unit reaches the window system only through these.
#pragma once

#include "winport/d3d9/d3d9_interfaces.h"
#include "winport/user32/user32_windows.h"
#include "winport/wingeometry.h"

namespace cv {

class TWinPanel;

// A hidden window of its own class, never shown.
HWND MakeHiddenWindow(const RECT& bounds);
void MoveHiddenWindow(HWND window, const RECT& bounds);
void DestroyHiddenWindow(HWND window);

// The panel's child window under parent; its procedure hands every message
// to the panel's WndProc.
HWND MakePanelWindow(TWinPanel* panel, HWND parent);
void DestroyPanelWindow(HWND window);
void MovePanelWindow(HWND window, const RECT& bounds);
void ShowPanelWindow(HWND window, bool visible);
LRESULT PanelWindowProc(TWinPanel* panel, UINT message, WPARAM wParam, LPARAM lParam);

// The rectangle of the adapter's monitor, in screen pixels; empty for none.
RECT AdapterMonitorRect(IDirect3D9Ex* direct3D, int32_t adapter);
bool IsSessionLockedNow();
bool SetWindowTopMost(HWND window, bool topMost);

}  // namespace cv
