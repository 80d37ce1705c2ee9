// The system temporary folder, and the calls that keep a folder private to
// the current user there: created for the owner alone, and checked without
// following a link, so a name planted by someone else is never used.
#pragma once

#include "winport/wintypes.h"

// $TMPDIR when it is set and not empty, else "/tmp", always with a final
// separator. Answers as GetCurrentDirectoryW: the length without the zero,
// or the size the buffer needs (with the zero) when it is too small.
DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer);

// Not Windows calls.
// The numeric id of the user the process runs as.
DWORD GetCurrentUserId();
// Creates one folder that only its owner may enter; the last component is
// never made through a link. Fails with ERROR_ALREADY_EXISTS when the name
// is taken, whatever it names.
BOOL CreatePrivateDirectoryW(LPCWSTR pathName);
// True for a folder itself (not a link to one) owned by the current user.
// Otherwise the last error is ERROR_PATH_NOT_FOUND when nothing has the
// name, and ERROR_ACCESS_DENIED when something else has it.
BOOL IsPrivateDirectoryW(LPCWSTR pathName);
