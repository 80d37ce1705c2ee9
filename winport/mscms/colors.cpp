/*
 * Tells where the ICC colour profiles lie and which file describes sRGB. Both calls work out the
 * existing colour folders afresh, the user's before the system's, and hand the chosen path to one
 * helper that converts it to UTF-16 and applies the buffer size rules. Failures leave their reason
 * in SetLastError.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "winport/internal/utf.h"
#include "winport/kernel32/kernel32.h"
#include "winport/mscms/mscms.h"

namespace {

constexpr const char* kSystemColorFolder = "/usr/share/color/icc";
constexpr const char* kUserColorFolder = "/icc";
constexpr const char* kStandardRgbProfile = "sRGB.icc";
// Where colord's copy of the profile lies in a colour folder.
constexpr const char* kColordFolder = "colord/";

bool IsFolder(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsFile(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// An empty variable counts as unset. With only HOME=/home/me the result is
// /home/me/.local/share/icc; with neither variable it is empty, and ColorFolders skips it.
std::string UserColorFolder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && *data) return std::string(data) + kUserColorFolder;
  const char* home = std::getenv("HOME");
  return home && *home ? std::string(home) + "/.local/share" + kUserColorFolder : std::string();
}

// The colour folders, the user's first.
std::vector<std::string> ColorFolders() {
  std::vector<std::string> folders;
  std::string user = UserColorFolder();
  if (!user.empty() && IsFolder(user)) folders.push_back(user + "/");
  if (IsFolder(kSystemColorFolder)) folders.push_back(std::string(kSystemColorFolder) + "/");
  return folders;
}

BOOL Answer(const std::string& text, PWSTR buffer, PDWORD size) {
  std::u16string wide = winport::ToUtf16(text);
  // In bytes and with the terminating zero: /usr/share/color/icc has 20 characters and needs 21 *
  // 2 = 42.
  DWORD needed = static_cast<DWORD>((wide.size() + 1) * sizeof(WCHAR));
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!buffer || *size < needed) {
    *size = needed;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, wide.c_str(), needed);
  *size = needed;
  return TRUE;
}

}  // namespace

BOOL GetColorDirectoryW(PCWSTR, PWSTR buffer, PDWORD size) {
  auto folders = ColorFolders();
  if (folders.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  // Without its final separator, as Windows gives it.
  std::string folder = folders.front();
  folder.pop_back();
  return Answer(folder, buffer, size);
}

BOOL GetStandardColorSpaceProfileW(PCWSTR, DWORD colorSpace, PWSTR profile, PDWORD size) {
  // Within a folder the plain file wins over colord's, and either of them in the user's folder
  // wins over the system's. The first file found ends the search, even if the buffer is too small
  // for its name.
  if (colorSpace == LCS_sRGB || colorSpace == LCS_WINDOWS_COLOR_SPACE || colorSpace == 0)
    for (const auto& folder : ColorFolders())
      for (std::string name : {folder + kStandardRgbProfile, folder + kColordFolder + kStandardRgbProfile})
        if (IsFile(name)) return Answer(name, profile, size);
  SetLastError(ERROR_FILE_NOT_FOUND);
  if (size) *size = 0;
  return FALSE;
}
