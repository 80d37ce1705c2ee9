// The version of the operating system as the kernel reports it. The
// platform answers as the Windows release whose behaviour it follows:
// Windows 10 (10.0, build 19045) of the NT family, with no service pack.
#pragma once

#include "winport/wintypes.h"

constexpr DWORD VER_PLATFORM_WIN32s = 0;
constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
};
static_assert(sizeof(OSVERSIONINFOA) == 148);

// dwOSVersionInfoSize must be sizeof(OSVERSIONINFOA); any other size fails
// with ERROR_INSUFFICIENT_BUFFER and leaves the record as it was.
BOOL GetVersionExA(OSVERSIONINFOA* versionInfo);
