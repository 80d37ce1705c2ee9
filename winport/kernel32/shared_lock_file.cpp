#include "winport/internal/shared_lock_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "winport/internal/posix_errors.h"
#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_sync.h"

namespace winport {

namespace {

constexpr off_t kOwnerByte = 0;
constexpr off_t kOpenByte = 1;
constexpr off_t kGuardByte = 2;
constexpr char kHeldMark = 'H';
constexpr char kFreeMark = 0;
constexpr mode_t kOwnerOnlyFolder = S_IRWXU;
constexpr mode_t kOwnerOnlyFile = S_IRUSR | S_IWUSR;
constexpr mode_t kGroupOrOthers = S_IRWXG | S_IRWXO;
constexpr const char* kFolderPrefix = "winport-objects-";
constexpr const char* kDefaultTempFolder = "/tmp";
constexpr uint64_t kFnvOffset = 0xCBF29CE484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;
constexpr int kFirstPollMicroseconds = 50;
constexpr int kLongestPollMicroseconds = 2000;

// 0, or the errno of the lock call (EAGAIN when another holds it).
int Lock(int fd, short type, off_t byte, bool wait) {
  struct flock request {};
  request.l_type = type;
  request.l_whence = SEEK_SET;
  request.l_start = byte;
  request.l_len = 1;
  for (;;) {
    if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &request) == 0) return 0;
    if (errno != EINTR) return errno == EACCES ? EAGAIN : errno;
  }
}

// Whether another open file description holds a lock on the byte.
bool LockedElsewhere(int fd, off_t byte) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = byte;
  probe.l_len = 1;
  return ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

bool PrivateToUser(const struct stat& st) {
  return st.st_uid == ::geteuid() && (st.st_mode & kGroupOrOthers) == 0;
}

// The user's runtime folder when it is set, else the temporary folder.
std::string BaseFolder() {
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"})
    if (const char* value = std::getenv(name); value && value[0] == '/') return value;
  return kDefaultTempFolder;
}

// The folder of the lock files, opened; -1 with the last error set. It is
// made for the user alone and checked on the opened folder itself, so a
// link or a folder planted by someone else is never used.
int OpenFolder() {
  std::string path = BaseFolder() + "/" + kFolderPrefix + std::to_string(::geteuid());
  if (::mkdir(path.c_str(), kOwnerOnlyFolder) != 0 && errno != EEXIST) {
    SetLastErrorFromErrno(errno);
    return -1;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    SetLastError(errno == ELOOP || errno == ENOTDIR ? ERROR_ACCESS_DENIED : Win32ErrorFromErrno(errno));
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || !PrivateToUser(st)) {
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return -1;
  }
  return fd;
}

// The lock file, made exclusively when it is missing; an existing one must
// be a plain file of the user's alone with no other name.
int OpenFile(int folder, const std::string& fileName) {
  int fd = ::openat(folder, fileName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kOwnerOnlyFile);
  if (fd < 0 && errno == EEXIST) fd = ::openat(folder, fileName.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    SetLastError(errno == ELOOP ? ERROR_ACCESS_DENIED : Win32ErrorFromErrno(errno));
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !PrivateToUser(st) || st.st_nlink != 1) {
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return -1;
  }
  return fd;
}

bool WriteMark(int fd, char mark) { return ::pwrite(fd, &mark, 1, kOwnerByte) == 1; }

}  // namespace

std::string SharedLockFile::FileNameOf(const std::string& name) {
  uint64_t hash = kFnvOffset;
  for (unsigned char c : name) hash = (hash ^ c) * kFnvPrime;
  char text[17];
  std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(hash));
  return std::string("mutex-") + text + ".lock";
}

std::unique_ptr<SharedLockFile> SharedLockFile::Open(const std::string& name, bool create, bool own,
                                                     bool& existed) {
  existed = false;
  int folder = OpenFolder();
  if (folder < 0) return nullptr;
  int fd = OpenFile(folder, FileNameOf(name));
  ::close(folder);
  if (fd < 0) return nullptr;
  std::unique_ptr<SharedLockFile> file(new SharedLockFile(fd));
  if (int err = Lock(fd, F_WRLCK, kGuardByte, true)) {
    SetLastErrorFromErrno(err);
    return nullptr;
  }
  existed = LockedElsewhere(fd, kOpenByte);
  DWORD error = ERROR_SUCCESS;
  if (!existed && !create) {
    error = ERROR_FILE_NOT_FOUND;
  } else if (!existed && !WriteMark(fd, kFreeMark)) {
    // An object that nobody has open is gone; a mark left by its last
    // owner says nothing about the one made now.
    error = Win32ErrorFromErrno(errno);
  } else if (int err = Lock(fd, F_RDLCK, kOpenByte, false)) {
    error = Win32ErrorFromErrno(err);
  } else if (!existed && own) {
    // Nobody else has the object open, so nobody holds it.
    if (int taken = Lock(fd, F_WRLCK, kOwnerByte, false))
      error = Win32ErrorFromErrno(taken);
    else if (!WriteMark(fd, kHeldMark))
      error = Win32ErrorFromErrno(errno);
  }
  Lock(fd, F_UNLCK, kGuardByte, false);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return nullptr;
  }
  return file;
}

SharedLockFile::~SharedLockFile() { ::close(fd_); }

SharedLockFile::Acquired SharedLockFile::Acquire(DWORD milliseconds) {
  int err;
  if (milliseconds == INFINITE || milliseconds == 0) {
    err = Lock(fd_, F_WRLCK, kOwnerByte, milliseconds == INFINITE);
  } else {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    auto pause = std::chrono::microseconds(kFirstPollMicroseconds);
    while ((err = Lock(fd_, F_WRLCK, kOwnerByte, false)) == EAGAIN && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::microseconds(kLongestPollMicroseconds));
    }
  }
  if (err == EAGAIN) return Acquired::kTimedOut;
  if (err) {
    SetLastErrorFromErrno(err);
    return Acquired::kFailed;
  }
  char mark = kFreeMark;
  bool abandoned = ::pread(fd_, &mark, 1, kOwnerByte) == 1 && mark == kHeldMark;
  if (!WriteMark(fd_, kHeldMark)) {
    SetLastErrorFromErrno(errno);
    Lock(fd_, F_UNLCK, kOwnerByte, false);
    return Acquired::kFailed;
  }
  return abandoned ? Acquired::kTakenAbandoned : Acquired::kTaken;
}

void SharedLockFile::Release() {
  WriteMark(fd_, kFreeMark);
  Lock(fd_, F_UNLCK, kOwnerByte, false);
}

}  // namespace winport
