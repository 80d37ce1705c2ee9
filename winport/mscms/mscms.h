// The colour-management calls that the display colour profile asks for
// (the module "mscms.dll" of GetProcAddress): the system's colour folder
// and the file of a standard colour space. The colour folder is
// $XDG_DATA_HOME/icc (~/.local/share/icc without it) when it exists, else
// /usr/share/color/icc.
#pragma once

#include "winport/wintypes.h"

using PCWSTR = const WCHAR*;
using PWSTR = WCHAR*;
using PDWORD = DWORD*;

constexpr DWORD LCS_sRGB = 0x73524742;
constexpr DWORD LCS_WINDOWS_COLOR_SPACE = 0x57696E20;

// size is in bytes, in and out: the folder with its terminating zero.
// FALSE with ERROR_INSUFFICIENT_BUFFER (size set) when the buffer is too
// small or absent, ERROR_FILE_NOT_FOUND when there is no colour folder.
BOOL GetColorDirectoryW(PCWSTR machine, PWSTR buffer, PDWORD size);
// The full file name of the profile of a standard colour space: sRGB (also
// for LCS_WINDOWS_COLOR_SPACE and 0) is "sRGB.icc" of the colour folders.
// Sizes as GetColorDirectoryW; FALSE with ERROR_FILE_NOT_FOUND for other
// spaces or when no such file exists.
BOOL GetStandardColorSpaceProfileW(PCWSTR machine, DWORD colorSpace, PWSTR profile, PDWORD size);
