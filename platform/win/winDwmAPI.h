// The Desktop Window Manager calls, through "DWMAPI.DLL" loaded on first
// use. Without the library or the entry point they answer E_NOTIMPL.
#pragma once

#include "winport/user32/user32_windows.h"

namespace cv {

HRESULT DwmIsCompositionEnabledDyn(BOOL* enabled);
HRESULT DwmSetWindowAttributeDyn(HWND window, DWORD attribute, const void* data, DWORD size);

}  // namespace cv
