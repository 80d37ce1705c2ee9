// Inside the platform layer only: the part of a named kernel object that
// other processes of the same user see. Each name has one lock file in a
// folder that only the user may enter ("winport-objects-<uid>" under
// $XDG_RUNTIME_DIR, else under the temporary folder); the file's name is a
// hash of the object's name. Open file description locks on its bytes
// carry the state, and the kernel drops them when a process ends:
//   byte 0: held exclusively by the process whose thread owns the object;
//   byte 1: held shared by every process that has the object open;
//   byte 2: held exclusively while a process decides whether it creates
//           the object or opens an existing one.
// Byte 0 of the content is a mark set while an owner holds the object, so
// an owner that ended without releasing it is seen by the next one.
#pragma once

#include <memory>
#include <string>

#include "winport/wintypes.h"

namespace winport {

class SharedLockFile {
 public:
  enum class Acquired { kTaken, kTakenAbandoned, kTimedOut, kFailed };

  // Opens the object's file. With create, a name that no process has open
  // is made anew (existed tells which happened), and with own the new
  // object is taken before any other process can see it; without create,
  // such a name fails with ERROR_FILE_NOT_FOUND. nil with the last error
  // set on failure (ERROR_ACCESS_DENIED when the folder or the file is not
  // the user's own, or is a link).
  static std::unique_ptr<SharedLockFile> Open(const std::string& name, bool create, bool own, bool& existed);
  ~SharedLockFile();
  SharedLockFile(const SharedLockFile&) = delete;
  SharedLockFile& operator=(const SharedLockFile&) = delete;

  // Takes the owner lock within the milliseconds (INFINITE for no limit).
  Acquired Acquire(DWORD milliseconds);
  void Release();

  // The file's name inside the folder, for a name of an object.
  static std::string FileNameOf(const std::string& name);

 private:
  explicit SharedLockFile(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace winport
