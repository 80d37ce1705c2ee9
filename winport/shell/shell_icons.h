// Icons of files from the shell.
//
// There is no system icon library ("imageres.dll") nor classic shell
// library ("shell32.dll") on this platform: the shell answers both by their
// file names, in whatever folder they are named, from the desktop's icon
// theme (PNG icons of the freedesktop icon themes, "Adwaita" and then
// "hicolor", under $XDG_DATA_HOME/icons, each folder of $XDG_DATA_DIRS
// (else /usr/local/share and /usr/share) and ~/.icons). Only the icons the
// system asks for are known (the table in icons.cpp); other numbers and
// other files give no icon.
#pragma once

#include "winport/user32/user32_windows.h"
#include "winport/wintypes.h"

// Extracts up to count icons from index on (a negative index is minus a
// resource id: that one icon), the large ones 32 x 32 and the small ones
// 16 x 16 as the theme has them nearest; answers how many were extracted.
// With index -1 and no arrays, answers how many icons the file has.
UINT ExtractIconExW(LPCWSTR file, int index, HICON* large, HICON* small, UINT count);
