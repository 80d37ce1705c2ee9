/*
 * Answers drive queries without drive letters: an existing directory counts as a fixed drive, and
 * a Windows directory is never found.
 */
#include <sys/stat.h>

#include <string>

#include "winport/internal/paths.h"
#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_drives.h"

namespace {

bool NamesWindowsRoot(LPCWSTR path) {
  if (!path || !path[0]) return false;
  if ((path[0] == u'\\' || path[0] == u'/') && (path[1] == u'\\' || path[1] == u'/')) return true;
  // path[0] is not zero here, so path[1] is at worst the terminator and may be read.
  return path[1] == u':';
}

}  // namespace

UINT GetDriveTypeW(LPCWSTR rootPath) {
  if (!rootPath || NamesWindowsRoot(rootPath)) return DRIVE_NO_ROOT_DIR;
  struct stat st;
  std::string native = winport::NativePath(rootPath);
  if (stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return DRIVE_FIXED;
  return DRIVE_NO_ROOT_DIR;
}

UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size) {
  if (buffer && size) buffer[0] = u'\0';
  SetLastError(ERROR_PATH_NOT_FOUND);
  return 0;
}
