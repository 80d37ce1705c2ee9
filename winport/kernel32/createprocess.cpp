/*
 * Starts a program from a Windows command line and hands its process and thread handles to the
 * caller. The line is split into arguments, the first becomes a native program path, and the
 * program is spawned in the given folder. Handles are registered only after a successful start, so
 * a failure leaves info untouched.
 */
#include <cerrno>
#include <memory>
#include <string>

#include "winport/internal/handles.h"
#include "winport/internal/paths.h"
#include "winport/internal/spawn.h"
#include "winport/internal/utf.h"
#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_files.h"
#include "winport/kernel32/kernel32_process.h"

namespace {

// The thread handle of a started process: nothing to wait on here, but the
// caller closes it as on Windows.
class PrimaryThreadObject : public winport::KernelObject {};

}  // namespace

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, SECURITY_ATTRIBUTES*, SECURITY_ATTRIBUTES*, BOOL,
                    DWORD, LPVOID, LPCWSTR currentDirectory, STARTUPINFOW*, PROCESS_INFORMATION* info) {
  // The program has to come from the command line; a separate application name is refused rather
  // than ignored.
  if (applicationName || !commandLine) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::u16string line(commandLine, winport::WideLength(commandLine));
  std::vector<std::string> args = winport::SplitWindowsArguments(line);
  if (args.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  args[0] = winport::ProgramPath(winport::ToUtf16(args[0]));
  std::string folder = currentDirectory ? winport::NativePath(currentDirectory) : std::string();
  pid_t pid = 0;
  int err = winport::SpawnProgram(args, folder, &pid);
  if (err != 0) {
    SetLastError(err == ENOENT || err == ENOTDIR ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
    return FALSE;
  }
  HANDLE process = winport::RegisterProcessHandle(pid);
  if (info) {
    info->hProcess = process;
    info->hThread = winport::RegisterHandle(std::make_shared<PrimaryThreadObject>());
    info->dwProcessId = static_cast<DWORD>(pid);
    // On Linux the first thread of a process has the process id as its own id.
    info->dwThreadId = static_cast<DWORD>(pid);
  } else {
    // Without info the caller never sees the handle and could not close it.
    CloseHandle(process);
  }
  return TRUE;
}
