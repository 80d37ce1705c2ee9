// Shell services the system calls: opening an address, a document or a
// program with parameters, and printing a file.
#pragma once

#include "winport/wintypes.h"

// Results at or below 32 are errors, as on Windows.
constexpr uintptr_t SE_ERR_FNF = 2;
constexpr uintptr_t SE_ERR_PNF = 3;
constexpr uintptr_t SE_ERR_ACCESSDENIED = 5;
constexpr uintptr_t SE_ERR_OOM = 8;
constexpr uintptr_t SE_ERR_NOASSOC = 31;

// Nothing is ever run through a shell. With the verb NULL or "open": a file
// that begins with "http:", "https:" or "mailto:" is an address, handed as
// the one argument of the desktop's opener "xdg-open" (parameters are not
// passed); an existing file that is not executable is a document, opened
// the same way by its path; anything else is a program, started with the
// parameters split as a Windows command line (blanks separate, double
// quotes group). The verb "print" hands the file to the print spooler's
// "lp". A relative file is looked up in dir, which is also the working
// folder. The returned handle is a value above 32 on success or one of the
// SE_ERR_ codes; SE_ERR_NOASSOC for another verb, or when "xdg-open" or
// "lp" is not installed.
HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR dir, INT showCmd);

constexpr ULONG SEE_MASK_NOCLOSEPROCESS = 0x00000040;

struct SHELLEXECUTEINFOW {
  DWORD cbSize;
  ULONG fMask;
  HWND hwnd;
  LPCWSTR lpVerb;
  LPCWSTR lpFile;
  LPCWSTR lpParameters;
  LPCWSTR lpDirectory;
  int nShow;
  HINSTANCE hInstApp;
  HANDLE hProcess;
};

// As ShellExecuteW, its result in hInstApp; with SEE_MASK_NOCLOSEPROCESS,
// hProcess is a handle of the started process (the opener's or spooler's
// for addresses, documents and printing) that the caller waits on and
// closes. FALSE when hInstApp holds an error.
BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info);
