// File services of the kernel: opening, reading, writing, seeking and
// closing handles, attributes, folders, the folder search with Windows
// wildcards, moving and deleting. Names take "\" and "/" alike; a name that
// does not exist as written is looked up component by component without
// regard to case.
#pragma once

#include "winport/kernel32/kernel32_systemtime.h"
#include "winport/wintypes.h"

const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~uintptr_t(0));

constexpr DWORD MAX_PATH = 260;

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;

// Sharing is enforced between handles with advisory locks: a handle opened
// without any sharing excludes every other handle of the file, in this
// process and in others; a sharing handle excludes only such exclusive ones.
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;

constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

// Attributes are made from the file's mode: a folder, read-only when the
// owner may not write, hidden when the name begins with ".".
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x02;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
// The folder search reports a symbolic link as a reparse point alone, never
// as a folder, so a walk over a tree stays inside it.
// GetFileAttributesW adds it to what a link leads to.
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
// Never set here: no file system of this platform compresses on its own.
constexpr DWORD FILE_ATTRIBUTE_COMPRESSED = 0x800;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
// Names a link itself instead of what it points to. Here it also means
// that a name which is a symbolic link is never opened through the link.
constexpr DWORD FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000;
// Lets a handle without access rights name a folder.
constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000;

constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;

constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;
constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;

struct SECURITY_ATTRIBUTES;

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
};

// A handle opened without access rights (desiredAccess 0) only names the
// file or folder for queries such as DeviceIoControl: it takes no sharing
// lock and can neither read nor write.
HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, SECURITY_ATTRIBUTES* security,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, DWORD* bytesRead, void* overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, DWORD* bytesWritten, void* overlapped);
// The 64-bit distance is the low half and, when distanceHigh is given, the
// high half; the new position comes back the same way.
DWORD SetFilePointer(HANDLE file, LONG distanceLow, LONG* distanceHigh, DWORD moveMethod);
BOOL SetEndOfFile(HANDLE file);
DWORD GetFileSize(HANDLE file, DWORD* sizeHigh);
BOOL CloseHandle(HANDLE handle);

// The search covers the folder of the pattern; "*" and "?" match without
// regard to ASCII case, and a pattern ending in ".*" also matches names
// without an extension. "." and ".." are found as on Windows.
HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data);
BOOL FindNextFileW(HANDLE search, WIN32_FIND_DATAW* data);
BOOL FindClose(HANDLE search);

// The attributes of what the name leads to; a symbolic link adds
// FILE_ATTRIBUTE_REPARSE_POINT. A link that leads nowhere is not found.
DWORD GetFileAttributesW(LPCWSTR fileName);
// Only the read-only bit has an effect: it takes the write permissions away
// or gives the owner's back.
BOOL SetFileAttributesW(LPCWSTR fileName, DWORD attributes);
BOOL CreateDirectoryW(LPCWSTR pathName, SECURITY_ATTRIBUTES* security);
BOOL RemoveDirectoryW(LPCWSTR pathName);
BOOL MoveFileExW(LPCWSTR existingName, LPCWSTR newName, DWORD flags);
// A read-only file is refused with ERROR_ACCESS_DENIED, as on Windows.
BOOL DeleteFileW(LPCWSTR fileName);

// Both answer the length without the terminating zero, or the size the
// buffer needs (with the zero) when it is too small, or 0 on failure.
DWORD GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer);
BOOL SetCurrentDirectoryW(LPCWSTR pathName);
// There are no short names here: the short form of an existing path is the
// path itself.
DWORD GetShortPathNameW(LPCWSTR longPath, LPWSTR shortPath, DWORD bufferLength);

// The bytes the file takes on its file system (its allocated blocks); the
// high half goes to sizeHigh when given. INVALID_FILE_SIZE with the last
// error on failure (then the high half is 0 too).
DWORD GetCompressedFileSizeW(LPCWSTR fileName, DWORD* sizeHigh);

constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_NOT_A_REPARSE_POINT = 4390;

constexpr DWORD FSCTL_GET_REPARSE_POINT = 0x000900A8;
constexpr DWORD MAXIMUM_REPARSE_DATA_BUFFER_SIZE = 16384;
constexpr DWORD IO_REPARSE_TAG_MOUNT_POINT = 0xA0000003u;
constexpr DWORD IO_REPARSE_TAG_SYMLINK = 0xA000000Cu;
// The link's text does not begin at a root.
constexpr DWORD SYMLINK_FLAG_RELATIVE = 0x1;

// Only FSCTL_GET_REPARSE_POINT, on a handle opened with
// FILE_FLAG_OPEN_REPARSE_POINT. A symbolic link answers a reparse buffer
// with the tag IO_REPARSE_TAG_SYMLINK: tag (4 bytes), data length (2),
// reserved (2), substitute-name offset and length, print-name offset and
// length (2 each, in bytes from the path buffer), flags (4), then the path
// buffer at byte 20 with the substitute name followed by the print name.
// Both names are the link's text as it was written. Anything that is no
// link fails with ERROR_NOT_A_REPARSE_POINT; a buffer that cannot hold the
// whole answer with ERROR_MORE_DATA (nothing written); other control codes
// with ERROR_INVALID_FUNCTION.
BOOL DeviceIoControl(HANDLE device, DWORD controlCode, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer,
                     DWORD outBufferSize, DWORD* bytesReturned, void* overlapped);
