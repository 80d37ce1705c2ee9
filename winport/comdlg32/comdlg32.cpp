/*
 * Neither dialog call reads or writes its structure, so the caller's buffers keep their contents.
 */
#include "winport/comdlg32/comdlg32.h"

BOOL GetOpenFileNameW(OPENFILENAMEW*) { return FALSE; }
BOOL GetSaveFileNameW(OPENFILENAMEW*) { return FALSE; }
DWORD CommDlgExtendedError() { return 0; }
