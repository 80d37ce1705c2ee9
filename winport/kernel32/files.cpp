/*
 * Implements Windows file handles on top of POSIX descriptors. CreateFileW opens the file, checks
 * its kind, locks it, truncates it if asked and registers a FileObject that owns the descriptor;
 * the other handle functions find that object again through LookupFile. Opening without access
 * rights takes a separate path and gives a descriptor fit only for queries, which DeviceIoControl
 * needs to read a symbolic link. Failures set the last error, mostly translated from errno.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "winport/internal/handles.h"
#include "winport/internal/paths.h"
#include "winport/internal/posix_errors.h"
#include "winport/internal/utf.h"
#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_files.h"

namespace winport {

namespace {

// Owns the descriptor and closes it with the last reference, which also gives up the lock
// CreateFileW took. A function that holds the pointer from LookupFile keeps the descriptor open
// until it returns.
class FileObject : public KernelObject {
 public:
  explicit FileObject(int fd) : fd_(fd) {}
  ~FileObject() override { ::close(fd_); }
  int Fd() const { return fd_; }

 private:
  int fd_;
};

// On null the last error is already set, so callers just return their own failure value.
std::shared_ptr<FileObject> LookupFile(HANDLE file) {
  auto obj = LookupHandleAs<FileObject>(file);
  if (!obj) SetLastError(ERROR_INVALID_HANDLE);
  return obj;
}

// Translates the access and creation arguments for open; ok turns false for an unknown
// disposition. Read and write with CREATE_ALWAYS gives O_CLOEXEC, O_RDWR and O_CREAT. O_TRUNC is
// left out on purpose, since CreateFileW truncates only once it holds the lock.
int OpenFlags(DWORD desiredAccess, DWORD creationDisposition, DWORD flagsAndAttributes, bool& ok) {
  ok = true;
  int flags = O_CLOEXEC;
  bool read = desiredAccess & GENERIC_READ;
  bool write = desiredAccess & GENERIC_WRITE;
  flags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
  switch (creationDisposition) {
    case CREATE_NEW:
      flags |= O_CREAT | O_EXCL;
      break;
    case CREATE_ALWAYS:
    case OPEN_ALWAYS:
      flags |= O_CREAT;
      break;
    case OPEN_EXISTING:
    case TRUNCATE_EXISTING:
      break;
    default:
      ok = false;
  }
  // In a normal open this makes a link as the last path component fail with ELOOP; only
  // OpenQueryHandle, which adds O_PATH, can open the link itself.
  if (flagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT) flags |= O_NOFOLLOW;
  return flags;
}

// Fails with the last error set; closes fd.
HANDLE FailOpen(int fd, DWORD code) {
  ::close(fd);
  SetLastError(code);
  return INVALID_HANDLE_VALUE;
}

// A handle without access rights: it names the file (or, with backup
// semantics, the folder) for queries. With FILE_FLAG_OPEN_REPARSE_POINT a
// link is named itself.
HANDLE OpenQueryHandle(const std::string& path, DWORD creationDisposition, DWORD flagsAndAttributes) {
  if (creationDisposition != OPEN_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // O_PATH needs no read permission on the file itself. The descriptor works for fstat and
  // readlinkat, while read and write on it fail with EBADF.
  int flags = O_PATH | O_CLOEXEC;
  if (flagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT) flags |= O_NOFOLLOW;
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    winport::SetLastErrorFromErrno(errno);
    return INVALID_HANDLE_VALUE;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) return FailOpen(fd, winport::Win32ErrorFromErrno(errno));
  // A link to a folder that was opened as the link itself is not S_ISDIR and passes without backup
  // semantics.
  if (S_ISDIR(st.st_mode) && !(flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS))
    return FailOpen(fd, ERROR_ACCESS_DENIED);
  SetLastError(ERROR_SUCCESS);
  return winport::RegisterHandle(std::make_shared<FileObject>(fd));
}

// Offsets of the reparse buffer of a symbolic link.
constexpr size_t kReparseHeaderSize = 8;
// The text starts after the 8-byte header, four 16-bit offsets and lengths, and a 32-bit flags
// field: 8 + 8 + 4 = 20.
constexpr size_t kSymlinkPathBuffer = 20;

// Stores the low 16 bits, low byte first whatever the host's byte order. out must already reach
// past at + 1.
void PutWord(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  out[at] = static_cast<uint8_t>(value);
  out[at + 1] = static_cast<uint8_t>(value >> 8);
}

void PutDWord(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  PutWord(out, at, value);
  PutWord(out, at + 2, value >> 16);
}

// The reparse buffer of a link whose text is target.
std::vector<uint8_t> SymlinkReparseData(const std::string& target) {
  std::u16string name = ToUtf16(target);
  size_t nameBytes = name.size() * sizeof(char16_t);
  // The name is stored twice, as substitute name and as print name. For the target "a/b" nameBytes
  // is 6, so the buffer has 20 + 12 = 32 bytes, the length field holds 32 - 8 = 24, and the names
  // start at offsets 0 and 6 of the text area.
  std::vector<uint8_t> out(kSymlinkPathBuffer + 2 * nameBytes);
  PutDWord(out, 0, IO_REPARSE_TAG_SYMLINK);
  PutWord(out, 4, static_cast<uint32_t>(out.size() - kReparseHeaderSize));
  PutWord(out, 8, 0);
  PutWord(out, 10, static_cast<uint32_t>(nameBytes));
  PutWord(out, 12, static_cast<uint32_t>(nameBytes));
  PutWord(out, 14, static_cast<uint32_t>(nameBytes));
  // Only a target that begins with a slash is absolute; an empty one counts as relative.
  PutDWord(out, 16, !target.empty() && target[0] == '/' ? 0 : SYMLINK_FLAG_RELATIVE);
  std::memcpy(out.data() + kSymlinkPathBuffer, name.data(), nameBytes);
  std::memcpy(out.data() + kSymlinkPathBuffer + nameBytes, name.data(), nameBytes);
  return out;
}

}  // namespace

}  // namespace winport

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, SECURITY_ATTRIBUTES*,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE) {
  if (!fileName || !*fileName) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  bool ok;
  int flags = winport::OpenFlags(desiredAccess, creationDisposition, flagsAndAttributes, ok);
  if (!ok) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string path = winport::NativePath(fileName);
  // Query handles leave before the lock is taken, so they neither fail on an exclusive holder nor
  // keep others out.
  if (desiredAccess == 0) return winport::OpenQueryHandle(path, creationDisposition, flagsAndAttributes);
  struct stat before;
  // Has to be asked before the open, because with O_CREAT the name exists afterwards in either
  // case.
  bool existed = ::lstat(path.c_str(), &before) == 0;
  // Opened without blocking so that a named pipe cannot hang the caller;
  // such a name is refused below.
  int fd = ::open(path.c_str(), flags | O_NONBLOCK, 0644);
  if (fd < 0) {
    int err = errno;
    // The general table maps EEXIST to ERROR_ALREADY_EXISTS, but a failed CREATE_NEW reports
    // ERROR_FILE_EXISTS.
    if (err == EEXIST)
      SetLastError(ERROR_FILE_EXISTS);
    else
      winport::SetLastErrorFromErrno(err);
    return INVALID_HANDLE_VALUE;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) return winport::FailOpen(fd, winport::Win32ErrorFromErrno(errno));
  if (S_ISDIR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
    return winport::FailOpen(fd, ERROR_ACCESS_DENIED);
  // Back to blocking mode, because ReadFile and WriteFile would treat EAGAIN as a failure.
  if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
    return winport::FailOpen(fd, winport::Win32ErrorFromErrno(errno));
  // The lock is taken before any truncation, so a file that another handle
  // holds exclusively is never emptied.
  int lock = shareMode == 0 ? LOCK_EX : LOCK_SH;
  // LOCK_NB turns a conflict into an immediate sharing violation instead of a wait. Only whether
  // shareMode is zero matters: zero asks for the exclusive lock, any other value for the shared
  // one. flock is advisory and does not stop programs that never ask for it.
  while (::flock(fd, lock | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    return winport::FailOpen(fd, errno == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : winport::Win32ErrorFromErrno(errno));
  }
  bool truncate = creationDisposition == CREATE_ALWAYS || creationDisposition == TRUNCATE_EXISTING;
  if (truncate && ::ftruncate(fd, 0) != 0) return winport::FailOpen(fd, winport::Win32ErrorFromErrno(errno));
  bool reportExisting = existed && (creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS);
  // Set on success too, so the caller can tell an opened file from a newly created one.
  SetLastError(reportExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return winport::RegisterHandle(std::make_shared<winport::FileObject>(fd));
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, DWORD* bytesRead, void*) {
  if (bytesRead) *bytesRead = 0;
  auto obj = winport::LookupFile(file);
  if (!obj) return FALSE;
  auto* p = static_cast<unsigned char*>(buffer);
  DWORD done = 0;
  // read may return less than asked, so it is repeated until the buffer is full or the file ends.
  // Reaching the end is a success with a smaller count, 0 if nothing was left.
  while (done < bytesToRead) {
    ssize_t n = ::read(obj->Fd(), p + done, bytesToRead - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      winport::SetLastErrorFromErrno(errno);
      if (bytesRead) *bytesRead = done;
      return FALSE;
    }
    if (n == 0) break;
    done += static_cast<DWORD>(n);
  }
  if (bytesRead) *bytesRead = done;
  return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, DWORD* bytesWritten, void*) {
  if (bytesWritten) *bytesWritten = 0;
  auto obj = winport::LookupFile(file);
  if (!obj) return FALSE;
  const auto* p = static_cast<const unsigned char*>(buffer);
  DWORD done = 0;
  while (done < bytesToWrite) {
    ssize_t n = ::write(obj->Fd(), p + done, bytesToWrite - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      winport::SetLastErrorFromErrno(errno);
      // Bytes written before the error are still reported, and the file position has moved past
      // them.
      if (bytesWritten) *bytesWritten = done;
      return FALSE;
    }
    done += static_cast<DWORD>(n);
  }
  if (bytesWritten) *bytesWritten = done;
  return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distanceLow, LONG* distanceHigh, DWORD moveMethod) {
  auto obj = winport::LookupFile(file);
  if (!obj) return INVALID_SET_FILE_POINTER;
  // With distanceHigh the two halves form one signed 64-bit distance and the low half is unsigned:
  // high 1 and low 0 is 4294967296. Without it the low half is signed, so -1 means one byte back.
  int64_t distance = distanceHigh
                         ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                                                static_cast<uint32_t>(distanceLow))
                         : distanceLow;
  int whence = moveMethod == FILE_BEGIN ? SEEK_SET : moveMethod == FILE_CURRENT ? SEEK_CUR : moveMethod == FILE_END ? SEEK_END : -1;
  if (whence < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  off_t result = ::lseek(obj->Fd(), static_cast<off_t>(distance), whence);
  if (result < 0) {
    // A position before the start is ERROR_NEGATIVE_SEEK on Windows; the
    // callers only need to know that the move failed.
    winport::SetLastErrorFromErrno(errno);
    return INVALID_SET_FILE_POINTER;
  }
  if (distanceHigh) *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(result) >> 32);
  // The low half of a valid position can equal INVALID_SET_FILE_POINTER; the cleared last error
  // lets the caller tell it from a failure.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(static_cast<uint64_t>(result));
}

BOOL SetEndOfFile(HANDLE file) {
  auto obj = winport::LookupFile(file);
  if (!obj) return FALSE;
  off_t pos = ::lseek(obj->Fd(), 0, SEEK_CUR);
  // Cuts the file at the current position or, if that lies past the end, extends it with zero
  // bytes.
  if (pos < 0 || ::ftruncate(obj->Fd(), pos) != 0) {
    winport::SetLastErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

DWORD GetFileSize(HANDLE file, DWORD* sizeHigh) {
  auto obj = winport::LookupFile(file);
  if (!obj) return INVALID_FILE_SIZE;
  struct stat st;
  if (::fstat(obj->Fd(), &st) != 0) {
    winport::SetLastErrorFromErrno(errno);
    return INVALID_FILE_SIZE;
  }
  auto size = static_cast<uint64_t>(st.st_size);
  if (sizeHigh) *sizeHigh = static_cast<DWORD>(size >> 32);
  // Cleared for the same reason as in SetFilePointer: a low half of 0xFFFFFFFF may be a real size.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size);
}

DWORD GetCompressedFileSizeW(LPCWSTR fileName, DWORD* sizeHigh) {
  if (sizeHigh) *sizeHigh = 0;
  std::string path = winport::NativePath(fileName ? fileName : u"");
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) {
    SetLastError(path.empty() ? ERROR_FILE_NOT_FOUND : winport::Win32ErrorFromErrno(errno));
    return INVALID_FILE_SIZE;
  }
  // st_blocks counts units of 512 bytes whatever the file system's block size.
  constexpr uint64_t kStatBlockSize = 512;
  // This is the space allocated, not the length: 8 blocks give 4096 even for a one-byte file, and
  // a sparse file can give less than its length.
  uint64_t size = static_cast<uint64_t>(st.st_blocks) * kStatBlockSize;
  if (sizeHigh) *sizeHigh = static_cast<DWORD>(size >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size);
}

BOOL DeviceIoControl(HANDLE device, DWORD controlCode, LPVOID, DWORD, LPVOID outBuffer, DWORD outBufferSize,
                     DWORD* bytesReturned, void*) {
  if (bytesReturned) *bytesReturned = 0;
  auto obj = winport::LookupFile(device);
  if (!obj) return FALSE;
  if (controlCode != FSCTL_GET_REPARSE_POINT) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  std::string target(4096, '\0');
  // The empty path makes readlinkat work on the descriptor itself, which must come from an open
  // with O_PATH and O_NOFOLLOW, that is from OpenQueryHandle with FILE_FLAG_OPEN_REPARSE_POINT.
  ssize_t n = ::readlinkat(obj->Fd(), "", target.data(), target.size());
  if (n < 0) {
    SetLastError(errno == EINVAL || errno == ENOENT ? ERROR_NOT_A_REPARSE_POINT : winport::Win32ErrorFromErrno(errno));
    return FALSE;
  }
  // readlinkat writes no terminating zero, so its return value is the length.
  target.resize(static_cast<size_t>(n));
  std::vector<uint8_t> data = winport::SymlinkReparseData(target);
  // The buffer is filled whole or not at all; on failure bytesReturned stays 0 and does not tell
  // the size needed.
  if (!outBuffer || data.size() > outBufferSize || data.size() > MAXIMUM_REPARSE_DATA_BUFFER_SIZE) {
    SetLastError(ERROR_MORE_DATA);
    return FALSE;
  }
  std::memcpy(outBuffer, data.data(), data.size());
  if (bytesReturned) *bytesReturned = static_cast<DWORD>(data.size());
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
