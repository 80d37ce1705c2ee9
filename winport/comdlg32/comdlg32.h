// The classic open and save dialogs. There is no common-dialog service on
// this platform (SDL2 has no file dialogs): both calls answer as if the
// person cancelled (0, CommDlgExtendedError 0), without calling the hook.
#pragma once

#include "winport/user32/user32_windows.h"

// Each flag is a single bit, so they combine with OR in OPENFILENAMEW::Flags; gaps in the
// sequence, such as 0x80, have no name here.
constexpr DWORD OFN_READONLY = 0x00000001;
constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
constexpr DWORD OFN_NOCHANGEDIR = 0x00000008;
constexpr DWORD OFN_SHOWHELP = 0x00000010;
constexpr DWORD OFN_ENABLEHOOK = 0x00000020;
constexpr DWORD OFN_ENABLETEMPLATE = 0x00000040;
constexpr DWORD OFN_NOVALIDATE = 0x00000100;
constexpr DWORD OFN_ALLOWMULTISELECT = 0x00000200;
constexpr DWORD OFN_EXTENSIONDIFFERENT = 0x00000400;
constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
constexpr DWORD OFN_CREATEPROMPT = 0x00002000;
constexpr DWORD OFN_SHAREAWARE = 0x00004000;
constexpr DWORD OFN_NOREADONLYRETURN = 0x00008000;
constexpr DWORD OFN_NOTESTFILECREATE = 0x00010000;
constexpr DWORD OFN_NONETWORKBUTTON = 0x00020000;
constexpr DWORD OFN_NOLONGNAMES = 0x00040000;
constexpr DWORD OFN_EXPLORER = 0x00080000;
constexpr DWORD OFN_NODEREFERENCELINKS = 0x00100000;
constexpr DWORD OFN_ENABLEINCLUDENOTIFY = 0x00400000;
constexpr DWORD OFN_ENABLESIZING = 0x00800000;
constexpr DWORD OFN_DONTADDTORECENT = 0x02000000;
constexpr DWORD OFN_FORCESHOWHIDDEN = 0x10000000;

// The notification codes count down from -601 and wrap when cast to the unsigned type of
// NMHDR::code: with a 32-bit UINT, -601 becomes 0xFFFFFDA7. Compare them as UINT, not as negative
// numbers in a wider signed type.
constexpr UINT CDN_FIRST = static_cast<UINT>(-601);
constexpr UINT CDN_INITDONE = static_cast<UINT>(-601);
constexpr UINT CDN_SELCHANGE = static_cast<UINT>(-602);
constexpr UINT CDN_FOLDERCHANGE = static_cast<UINT>(-603);
constexpr UINT CDM_GETFILEPATH = 0x0465;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_NOTIFY = 0x004E;

using LPOFNHOOKPROC = UINT_PTR (*)(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

struct NMHDR {
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
};

struct OPENFILENAMEW {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  // Pairs of a label and a pattern, each ended by a null, with one more null closing the list.
  LPCWSTR lpstrFilter;
  LPWSTR lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;
  LPWSTR lpstrFile;
  // Counted in characters, not bytes, as are the other nMax sizes.
  DWORD nMaxFile;
  LPWSTR lpstrFileTitle;
  DWORD nMaxFileTitle;
  LPCWSTR lpstrInitialDir;
  LPCWSTR lpstrTitle;
  DWORD Flags;
  WORD nFileOffset;
  WORD nFileExtension;
  LPCWSTR lpstrDefExt;
  LPARAM lCustData;
  LPOFNHOOKPROC lpfnHook;
  LPCWSTR lpTemplateName;
  void* pvReserved;
  DWORD dwReserved;
  DWORD FlagsEx;
};
// Holds only with 8-byte pointers and a 4-byte DWORD: the members take 140 bytes, and 4 bytes of
// padding follow each of lStructSize, nMaxFile and nMaxFileTitle to align the next pointer. A
// reordered or resized member that changes the total stops the build.
static_assert(sizeof(OPENFILENAMEW) == 152);

BOOL GetOpenFileNameW(OPENFILENAMEW* ofn);
BOOL GetSaveFileNameW(OPENFILENAMEW* ofn);
DWORD CommDlgExtendedError();
