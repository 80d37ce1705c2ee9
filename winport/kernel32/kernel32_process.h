// What the kernel tells a process about itself: its executable's path, its
// command line, its environment variables, and its error mode.
#pragma once

#include "winport/wintypes.h"

// Only the executable's own module (NULL or GetModuleHandle(NULL)) has a
// file. A buffer that is too small gets the cut name, the result is its
// size and the last error ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);

// The process's arguments joined into one text; an argument that is empty
// or holds blanks, control characters or quotation marks is put in double
// quotation marks (its own quotation marks dropped, since the command-line
// split removes them anyway), so splitting the text gives the arguments back.
LPWSTR GetCommandLineW();

// Replaces every "%NAME%" by the value of the variable, whose name is found
// without regard to ASCII case; unknown names are kept as written. Returns
// the size of the result with its terminating zero; when that exceeds size,
// nothing is written.
DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size);

// The value of one variable, found by its exact name. Returns its length
// without the zero when it fits, else the size it needs with the zero;
// 0 with ERROR_ENVVAR_NOT_FOUND when it is not set.
constexpr DWORD ERROR_ENVVAR_NOT_FOUND = 203;
DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size);

constexpr UINT SEM_FAILCRITICALERRORS = 0x0001;

// Kept and returned only: no system dialog is ever shown here.
UINT SetErrorMode(UINT mode);

// Ends the process at once, without running the program's shutdown steps.
[[noreturn]] void ExitProcess(UINT exitCode);

// Starting other programs. The command line is split into arguments by the
// Windows rules and its first argument names the program (applicationName
// must be NULL); the program runs directly, never through a shell, with the
// environment of this process, in currentDirectory when given. The show
// state of the start-up information has no meaning without a window system
// of our own and is kept nowhere. hProcess can be waited on and gives the
// exit code; hThread is a plain handle to be closed.
constexpr DWORD STARTF_USESHOWWINDOW = 0x00000001;
constexpr DWORD CREATE_UNICODE_ENVIRONMENT = 0x00000400;

struct STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  BYTE* lpReserved2;
  HANDLE hStdInput, hStdOutput, hStdError;
};

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};

struct SECURITY_ATTRIBUTES;

// FALSE with ERROR_FILE_NOT_FOUND for a program that does not exist,
// ERROR_ACCESS_DENIED for one that may not run, ERROR_INVALID_PARAMETER for
// an application name or an empty command line.
BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, SECURITY_ATTRIBUTES* processAttributes,
                    SECURITY_ATTRIBUTES* threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCWSTR currentDirectory, STARTUPINFOW* startupInfo,
                    PROCESS_INFORMATION* processInformation);
// STILL_ACTIVE while the process runs, then its exit status.
BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode);
