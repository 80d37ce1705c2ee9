/*
 * Holds the last error of each thread, supplies English message texts for Win32 codes and
 * translates errno values into such codes. Both lookups walk a constant table from the top. A
 * failed FormatMessageW reports through the same last error, so it overwrites the code the caller
 * may have wanted explained; that code has to be fetched first and passed as messageId.
 */
#include <cerrno>
#include <cstring>

#include "winport/internal/posix_errors.h"
#include "winport/kernel32/kernel32.h"
#include "winport/user32/user32_errors.h"

namespace {

// One value per thread, so a failure in one thread cannot overwrite the code another is about to
// read. It starts as ERROR_SUCCESS.
thread_local DWORD lastError = ERROR_SUCCESS;

// Several errno values may share one code, so the mapping cannot be reversed: EACCES, EPERM and
// EISDIR all become ERROR_ACCESS_DENIED.
struct ErrnoMapping {
  int errnum;
  DWORD code;
};

// On Linux EWOULDBLOCK equals EAGAIN and EOPNOTSUPP equals ENOTSUP, so their rows cover both
// names. A value without a row becomes ERROR_GEN_FAILURE.
constexpr ErrnoMapping kErrnoMap[] = {
    {0, ERROR_SUCCESS},
    {ENOENT, ERROR_FILE_NOT_FOUND},
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},
    {EISDIR, ERROR_ACCESS_DENIED},
    {EBADF, ERROR_INVALID_HANDLE},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
    {EXDEV, ERROR_NOT_SAME_DEVICE},
    {EROFS, ERROR_WRITE_PROTECT},
    {EBUSY, ERROR_BUSY},
    {EAGAIN, ERROR_LOCK_VIOLATION},
    {EEXIST, ERROR_ALREADY_EXISTS},
    {EINVAL, ERROR_INVALID_PARAMETER},
    {ENOSPC, ERROR_DISK_FULL},
    {EDQUOT, ERROR_DISK_FULL},
    {EPIPE, ERROR_BROKEN_PIPE},
    {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
    {ENOSYS, ERROR_NOT_SUPPORTED},
    {ENOTSUP, ERROR_NOT_SUPPORTED},
    {ETIMEDOUT, ERROR_TIMEOUT},
    {EIO, ERROR_IO_DEVICE},
    {ELOOP, ERROR_CANT_RESOLVE_FILENAME},
};

// The texts carry no line end; FormatMessageW adds it.
struct MessageText {
  DWORD code;
  const char16_t* text;
};

constexpr MessageText kMessages[] = {
    {ERROR_SUCCESS, u"The operation completed successfully."},
    {ERROR_INVALID_FUNCTION, u"Incorrect function."},
    {ERROR_FILE_NOT_FOUND, u"The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, u"The system cannot find the path specified."},
    {ERROR_TOO_MANY_OPEN_FILES, u"The system cannot open the file."},
    {ERROR_ACCESS_DENIED, u"Access is denied."},
    {ERROR_INVALID_HANDLE, u"The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, u"Not enough memory resources are available to process this command."},
    {ERROR_INVALID_DATA, u"The data is invalid."},
    {ERROR_OUTOFMEMORY, u"Not enough memory resources are available to complete this operation."},
    {ERROR_NOT_SAME_DEVICE, u"The system cannot move the file to a different disk drive."},
    {ERROR_NO_MORE_FILES, u"There are no more files."},
    {ERROR_WRITE_PROTECT, u"The media is write protected."},
    {ERROR_GEN_FAILURE, u"A device attached to the system is not functioning."},
    {ERROR_SHARING_VIOLATION, u"The process cannot access the file because it is being used by another process."},
    {ERROR_LOCK_VIOLATION, u"The process cannot access the file because another process has locked a portion of the file."},
    {ERROR_HANDLE_EOF, u"Reached the end of the file."},
    {ERROR_NOT_SUPPORTED, u"The request is not supported."},
    {ERROR_FILE_EXISTS, u"The file exists."},
    {ERROR_INVALID_PARAMETER, u"The parameter is incorrect."},
    {ERROR_BROKEN_PIPE, u"The pipe has been ended."},
    {ERROR_DISK_FULL, u"There is not enough space on the disk."},
    {ERROR_INSUFFICIENT_BUFFER, u"The data area passed to a system call is too small."},
    {ERROR_INVALID_NAME, u"The filename, directory name, or volume label syntax is incorrect."},
    {ERROR_MOD_NOT_FOUND, u"The specified module could not be found."},
    {ERROR_PROC_NOT_FOUND, u"The specified procedure could not be found."},
    {ERROR_DIR_NOT_EMPTY, u"The directory is not empty."},
    {ERROR_BUSY, u"The requested resource is in use."},
    {ERROR_ALREADY_EXISTS, u"Cannot create a file when that file already exists."},
    {ERROR_FILENAME_EXCED_RANGE, u"The filename or extension is too long."},
    {ERROR_DIRECTORY, u"The directory name is invalid."},
    {ERROR_IO_DEVICE, u"The request could not be performed because of an I/O device error."},
    {ERROR_MESSAGE_SYNC_ONLY, u"The message can be used only with synchronous operations."},
    {ERROR_INVALID_WINDOW_HANDLE, u"Invalid window handle."},
    {ERROR_TLW_WITH_WSCHILD, u"Cannot create a top-level child window."},
    {ERROR_CANNOT_FIND_WND_CLASS, u"Cannot find window class."},
    {ERROR_CLASS_ALREADY_EXISTS, u"Class already exists."},
    {ERROR_CLASS_DOES_NOT_EXIST, u"Class does not exist."},
    {ERROR_CLASS_HAS_WINDOWS, u"Class still has open windows."},
    {ERROR_INVALID_INDEX, u"Invalid index."},
    {ERROR_INVALID_THREAD_ID, u"Invalid thread identifier."},
    {ERROR_TIMEOUT, u"This operation returned because the timeout period expired."},
    {ERROR_NOT_ENOUGH_QUOTA, u"Not enough quota is available to process this command."},
    {ERROR_CANT_RESOLVE_FILENAME, u"The name of the file cannot be resolved by the system."},
};

}  // namespace

DWORD GetLastError() { return lastError; }

void SetLastError(DWORD code) { lastError = code; }

// Only system messages written to the caller's buffer are served. The source, language and insert
// arguments are ignored, so the text comes out exactly as in the table plus a line end.
DWORD FormatMessageW(DWORD flags, LPCVOID, DWORD messageId, DWORD, LPWSTR buffer, DWORD size, void*) {
  if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || !buffer || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  for (const auto& m : kMessages) {
    if (m.code != messageId) continue;
    DWORD n = 0;
    for (const char16_t* p = m.text; *p; ++p) ++n;
    // Room is needed for the text, CR, LF and the zero. "Access is denied." has 17 units, so size
    // must be at least 20, and the call returns 19 because the zero is not counted. A shorter
    // buffer is not written at all.
    if (n + 3 > size) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    for (DWORD i = 0; i < n; ++i) buffer[i] = m.text[i];
    buffer[n] = u'\r';
    buffer[n + 1] = u'\n';
    buffer[n + 2] = 0;
    return n + 2;
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return 0;
}

namespace winport {

// Leaves the last error alone, so callers can choose another code for certain errno values first.
// Only 0 maps to ERROR_SUCCESS; an unknown failure can never look like success.
DWORD Win32ErrorFromErrno(int errnum) {
  for (const auto& m : kErrnoMap)
    if (m.errnum == errnum) return m.code;
  return ERROR_GEN_FAILURE;
}

// Takes the errno value as an argument, so a caller can save it before a cleanup call such as
// close changes errno.
DWORD SetLastErrorFromErrno(int errnum) {
  DWORD code = Win32ErrorFromErrno(errnum);
  SetLastError(code);
  return code;
}

}  // namespace winport
