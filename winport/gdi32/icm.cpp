/*
 * Hands out the display's colour profile as a file path. GetICMProfileW picks a window, asks the
 * video layer for the profile bytes of its display, has them written to a per-process file in a
 * private folder, and converts the path to UTF-16. The file is written before the caller's buffer
 * is checked, so a call that only asks for the size writes it as well.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "winport/gdi32/gdi32_icm.h"
#include "winport/internal/gdi_objects.h"
#include "winport/internal/utf.h"
#include "winport/internal/video.h"
#include "winport/internal/window_model.h"
#include "winport/kernel32/kernel32.h"

namespace {

constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;

// A folder of ours alone: made here, or found as a real folder (not a link)
// owned by the user and closed to everyone else.
bool PrivateFolder(const std::string& path) {
  ::mkdir(path.c_str(), kPrivateFolderMode);
  struct stat info;
  // The result of mkdir is not needed: it fails when the folder exists, and this check decides
  // either way. lstat looks at a link itself, and a mode such as 0750 is refused for its group
  // bits.
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
         (info.st_mode & 077) == 0;
}

std::string ProfileFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const char* temp = std::getenv("TMPDIR");
  // A variable that is set but empty counts as unset. The user id in the folder name keeps users
  // apart in a shared /tmp.
  std::string base = runtime && *runtime ? runtime : (temp && *temp ? temp : "/tmp");
  return base + "/cv-display-" + std::to_string(::getuid());
}

// Writes the profile to a new file of the private folder; the file of an
// earlier call is replaced, never written through.
std::string WriteProfile(const std::string& bytes) {
  // Threads of the process share one file name, so removing, creating and writing must not
  // interleave.
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  std::string folder = ProfileFolder();
  if (!PrivateFolder(folder)) return {};
  std::string name = folder + "/display-" + std::to_string(::getpid()) + ".icc";
  ::unlink(name.c_str());
  // O_EXCL makes the open fail if anything has taken the name since the unlink.
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) return {};
  size_t written = 0;
  while (written < bytes.size()) {
    // write may take fewer bytes than offered, so the loop goes on from where it stopped.
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  ::close(fd);
  // A partly written profile is removed, and the empty name tells the caller of the failure.
  if (written != bytes.size()) {
    ::unlink(name.c_str());
    return {};
  }
  return name;
}

HWND DisplayedWindow() {
  auto& model = winport::Model();
  // The lock covers only the choice of window; it is released before the video layer is asked for
  // the profile.
  std::lock_guard<std::mutex> guard(model.lock);
  if (auto active = winport::FindWindowLocked(model.active); active && active->surface) return active->handle;
  for (HWND handle : model.zOrder)
    if (auto w = winport::FindWindowLocked(handle); w && w->surface) return handle;
  return nullptr;
}

}  // namespace

BOOL GetICMProfileW(HDC hdc, DWORD* size, LPWSTR name) {
  auto dc = winport::gdi::LookupAs<winport::gdi::DC>(hdc);
  if (!dc || !size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  HWND window = DisplayedWindow();
  std::string bytes = window ? winport::video::DisplayProfile(window) : std::string();
  std::string file = bytes.empty() ? std::string() : WriteProfile(bytes);
  if (file.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  std::u16string wide = winport::ToUtf16(file);
  // Counted in UTF-16 units: a path of 30 needs 31, and 62 bytes are copied below.
  DWORD needed = static_cast<DWORD>(wide.size() + 1);
  if (!name || *size < needed) {
    *size = needed;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(name, wide.c_str(), needed * sizeof(WCHAR));
  *size = needed;
  return TRUE;
}
