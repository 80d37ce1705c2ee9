// Drives and the Windows folder. There are no drive letters on this
// platform and no Windows folder.
#pragma once

#include "winport/wintypes.h"

constexpr UINT DRIVE_UNKNOWN = 0;
constexpr UINT DRIVE_NO_ROOT_DIR = 1;
constexpr UINT DRIVE_REMOVABLE = 2;
constexpr UINT DRIVE_FIXED = 3;
constexpr UINT DRIVE_REMOTE = 4;
constexpr UINT DRIVE_CDROM = 5;
constexpr UINT DRIVE_RAMDISK = 6;

// A name with a drive letter or a \\server\share prefix names no drive
// here (DRIVE_NO_ROOT_DIR); an existing native folder is DRIVE_FIXED.
UINT GetDriveTypeW(LPCWSTR rootPath);
// There is no Windows folder: 0 with ERROR_PATH_NOT_FOUND.
UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size);
