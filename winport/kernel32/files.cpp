#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "winport/internal/handles.h"
#include "winport/internal/posix_errors.h"
#include "winport/internal/utf.h"
#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_filepointer.h"
#include "winport/kernel32/kernel32_files.h"

namespace winport {

namespace {

class FileObject : public KernelObject {
 public:
  explicit FileObject(int fd) : fd_(fd) {}
  ~FileObject() override { ::close(fd_); }
  int Fd() const { return fd_; }

 private:
  int fd_;
};

// Windows names may use "\" as the separator.
std::string NativePath(LPCWSTR name) {
  std::string path = ToUtf8(std::u16string_view(name, WideLength(name)));
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

}  // namespace

}  // namespace winport

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD, SECURITY_ATTRIBUTES*, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE) {
  if (!fileName || !*fileName) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  int flags = O_CLOEXEC;
  bool read = desiredAccess & GENERIC_READ;
  bool write = desiredAccess & GENERIC_WRITE;
  flags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
  switch (creationDisposition) {
    case CREATE_NEW:
      flags |= O_CREAT | O_EXCL;
      break;
    case CREATE_ALWAYS:
      flags |= O_CREAT | O_TRUNC;
      break;
    case OPEN_EXISTING:
      break;
    case OPEN_ALWAYS:
      flags |= O_CREAT;
      break;
    case TRUNCATE_EXISTING:
      flags |= O_TRUNC;
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
  }
  if (flagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT) flags |= O_NOFOLLOW;
  std::string path = winport::NativePath(fileName);
  int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) {
    int err = errno;
    if (err == EEXIST)
      SetLastError(ERROR_FILE_EXISTS);
    else
      winport::SetLastErrorFromErrno(err);
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(ERROR_SUCCESS);
  return winport::RegisterHandle(std::make_shared<winport::FileObject>(fd));
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, DWORD* bytesWritten, void*) {
  if (bytesWritten) *bytesWritten = 0;
  auto obj = winport::LookupHandleAs<winport::FileObject>(file);
  if (!obj) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const auto* p = static_cast<const unsigned char*>(buffer);
  DWORD done = 0;
  while (done < bytesToWrite) {
    ssize_t n = ::write(obj->Fd(), p + done, bytesToWrite - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      winport::SetLastErrorFromErrno(errno);
      if (bytesWritten) *bytesWritten = done;
      return FALSE;
    }
    done += static_cast<DWORD>(n);
  }
  if (bytesWritten) *bytesWritten = done;
  return TRUE;
}

namespace {

template <class Result, class Action>
Result WithFile(HANDLE file, Result failure, Action action) {
  return winport::WithHandle<winport::FileObject>(file, failure,
                                                  [&action](winport::FileObject& f) { return action(f.Fd()); });
}

}  // namespace

DWORD SetFilePointer(HANDLE file, LONG distanceLow, LONG* distanceHigh, DWORD moveMethod) {
  return WithFile(file, INVALID_SET_FILE_POINTER, [&](int fd) {
    int64_t distance = distanceHigh ? (static_cast<int64_t>(*distanceHigh) << 32) | static_cast<uint32_t>(distanceLow)
                                    : static_cast<int64_t>(distanceLow);
    if (moveMethod > FILE_END) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_SET_FILE_POINTER;
    }
    int whence = moveMethod == FILE_BEGIN ? SEEK_SET : moveMethod == FILE_CURRENT ? SEEK_CUR : SEEK_END;
    off_t pos = ::lseek(fd, static_cast<off_t>(distance), whence);
    if (pos < 0) {
      winport::SetLastErrorFromErrno(errno);
      return INVALID_SET_FILE_POINTER;
    }
    if (distanceHigh) *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(pos) >> 32);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(static_cast<uint64_t>(pos));
  });
}

DWORD GetFileSize(HANDLE file, DWORD* sizeHigh) {
  return WithFile(file, INVALID_FILE_SIZE, [&](int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      winport::SetLastErrorFromErrno(errno);
      return INVALID_FILE_SIZE;
    }
    if (sizeHigh) *sizeHigh = static_cast<DWORD>(static_cast<uint64_t>(st.st_size) >> 32);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(static_cast<uint64_t>(st.st_size));
  });
}

BOOL SetEndOfFile(HANDLE file) {
  return WithFile(file, FALSE, [](int fd) {
    off_t pos = ::lseek(fd, 0, SEEK_CUR);
    if (pos < 0 || ::ftruncate(fd, pos) != 0) {
      winport::SetLastErrorFromErrno(errno);
      return FALSE;
    }
    return TRUE;
  });
}
