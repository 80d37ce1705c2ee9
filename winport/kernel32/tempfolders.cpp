/*
 * Finds the folder for temporary files and creates or checks a folder owned by the current user.
 * NativeOrEmpty turns a null or empty name into an empty path, which both folder functions report
 * as not found before any system call. They leave the reason for a failure in the last error,
 * while GetTempPathW shows a short buffer only through the length it returns.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "winport/internal/paths.h"
#include "winport/internal/posix_errors.h"
#include "winport/internal/utf.h"
#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_tempfolders.h"

namespace winport {

namespace {

constexpr const char* kTempVariable = "TMPDIR";
constexpr const char* kDefaultTempFolder = "/tmp";
constexpr mode_t kOwnerOnly = S_IRWXU;

std::string NativeOrEmpty(LPCWSTR name) { return name && *name ? NativePath(name) : std::string(); }

}  // namespace

}  // namespace winport

DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer) {
  const char* value = std::getenv(winport::kTempVariable);
  std::string folder = value && *value ? value : winport::kDefaultTempFolder;
  if (!folder.ends_with('/')) folder += '/';
  std::u16string text = winport::ToUtf16(folder);
  // With the default folder the text is "/tmp/", 5 units: a buffer of 6 takes it and the result is
  // 5. A smaller or null buffer stays untouched and the result is 6, the closing zero included.
  if (!buffer || text.size() + 1 > bufferLength) return static_cast<DWORD>(text.size() + 1);
  text.copy(buffer, text.size());
  buffer[text.size()] = 0;
  return static_cast<DWORD>(text.size());
}

DWORD GetCurrentUserId() { return static_cast<DWORD>(::geteuid()); }

BOOL CreatePrivateDirectoryW(LPCWSTR pathName) {
  std::string path = winport::NativeOrEmpty(pathName);
  if (path.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  // mkdir never follows a link in the last component: a link there is an
  // existing name like any other.
  if (::mkdir(path.c_str(), winport::kOwnerOnly) != 0) {
    SetLastError(errno == EEXIST   ? ERROR_ALREADY_EXISTS
                 : errno == ENOENT ? ERROR_PATH_NOT_FOUND
                                   : winport::Win32ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

BOOL IsPrivateDirectoryW(LPCWSTR pathName) {
  // Trailing slashes go first, because lstat on "link/" would examine the folder behind the link
  // instead of the link. A lone "/" stays.
  std::string path = winport::NativeOrEmpty(pathName);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat st;
  if (path.empty() || ::lstat(path.c_str(), &st) != 0) {
    SetLastError(path.empty() || errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                                     : winport::Win32ErrorFromErrno(errno));
    return FALSE;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}
