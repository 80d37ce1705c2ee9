/*
 * Reports one fixed system version, 10.0 build 19045 of the NT platform, whatever system the
 * program runs on.
 */
#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_osversion.h"

namespace {

constexpr DWORD kMajorVersion = 10;
constexpr DWORD kMinorVersion = 0;
constexpr DWORD kBuildNumber = 19045;

}  // namespace

BOOL GetVersionExA(OSVERSIONINFOA* versionInfo) {
  if (!versionInfo) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The caller must fill in the size before the call; a record of any other size is left
  // untouched.
  if (versionInfo->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // Fields not set below are zero.
  OSVERSIONINFOA answer{};
  answer.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
  answer.dwMajorVersion = kMajorVersion;
  answer.dwMinorVersion = kMinorVersion;
  answer.dwBuildNumber = kBuildNumber;
  answer.dwPlatformId = VER_PLATFORM_WIN32_NT;
  *versionInfo = answer;
  return TRUE;
}
