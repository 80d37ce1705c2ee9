// The windows behind the Direct3D device: the message handling of the child
// panel that windowed devices present into, the monitor rectangle of an
// adapter, the session state and topmost placement. The Direct3D unit
// reaches the window system only through these and the platform's window
// classes (the hidden TDumbWindow, the TWinControl child).
#pragma once

#include "platform/win/winDumbWindow.h"
#include "winport/d3d9/d3d9_interfaces.h"
#include "winport/user32/user32_windows.h"
#include "winport/wingeometry.h"

namespace cv {

class TWinPanel;

// The panel's class record: double clicks and the default window procedure,
// no icon, cursor or background brush.
void FillPanelWindowClass(WNDCLASSW& windowClass);
// The panel's own handling of a message (paint, erase, cursor and mouse);
// false hands it to the control's base handling.
bool HandlePanelMessage(TWinPanel* panel, TWinMessage& message);

// The rectangle of the adapter's monitor, in screen pixels; empty for none.
RECT AdapterMonitorRect(IDirect3D9Ex* direct3D, int32_t adapter);
bool IsSessionLockedNow();
bool SetWindowTopMost(HWND window, bool topMost);

}  // namespace cv
