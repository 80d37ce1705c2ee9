// The clipboard-format listener calls of "user32.dll", looked up on first
// use because older systems lack them. Without them the calls answer
// false and do nothing.
#pragma once

#include "winport/user32/user32_windows.h"

namespace cv {

bool AddClipboardListener(HWND window);
bool RemoveClipboardListener(HWND window);

}  // namespace cv
