// Conversions between UTF-16 and the Windows code pages, as the system
// calls them for 8-bit text. The ANSI code page is 1252 unless the setting
// CV_ANSI_CODEPAGE (an environment variable holding a number) names another.
#pragma once

#include "winport/wintypes.h"

using LPBOOL = BOOL*;

constexpr UINT CP_ACP = 0;
constexpr UINT CP_UTF8 = 65001;

constexpr DWORD ERROR_INVALID_FLAGS = 1004;

// The ANSI code page in force: the setting when it holds a positive number,
// else 1252.
UINT GetACP();

constexpr UINT MAX_LEADBYTES = 12;
constexpr UINT MAX_DEFAULTCHAR = 2;

struct CPINFO {
  UINT MaxCharSize;
  BYTE DefaultChar[MAX_DEFAULTCHAR];
  // Pairs of first and last lead byte, ending at a pair of zeros.
  BYTE LeadByte[MAX_LEADBYTES];
};
using LPCPINFO = CPINFO*;

// The double-byte code pages (932, 936, 949, 950, 1361 and 51949) give
// their lead-byte ranges and a maximum of 2 bytes a character; UTF-8 and
// GB18030 a maximum of 4 without lead bytes, EUC-JP 3; every other code
// page that converts here is single-byte. The default character is "?".
// FALSE with ERROR_INVALID_PARAMETER for a code page that does not
// convert (UTF-16 and UTF-32 among them).
BOOL GetCPInfo(UINT codePage, LPCPINFO cpInfo);

// Only the flags value 0 is supported. A byte sequence the code page does
// not define becomes U+FFFD. A count of -1 converts up to and including the
// terminating zero. With a destination size of 0 the needed size is
// returned; a destination that is too small gives 0 and
// ERROR_INSUFFICIENT_BUFFER.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByteStr, int multiByteCount, LPWSTR wideCharStr,
                        int wideCharCount);

// Only the flags value 0 is supported. A UTF-16 unit the code page cannot
// hold becomes the default character ("?" unless defaultChar gives one)
// and sets *usedDefaultChar; for UTF-8 an unpaired surrogate becomes U+FFFD
// and both of those arguments must be nil.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wideCharStr, int wideCharCount, LPSTR multiByteStr,
                        int multiByteCount, LPCSTR defaultChar, LPBOOL usedDefaultChar);
