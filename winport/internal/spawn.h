// Inside the platform layer only: programs started without a shell. A
// Windows command line is split into arguments by the rules a Windows
// program splits its own; the program is found on PATH when its name holds
// no separator, else through the Windows-name mapping; a started process is
// reaped when it ends, and a handle to it can be waited on.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "winport/wintypes.h"

namespace winport {

// Blanks and tabs separate, double quotes group, 2n backslashes before a
// quote give n backslashes and 2n+1 give n and a literal quote.
std::vector<std::string> SplitWindowsArguments(std::u16string_view text);

// The file to execute for a program name: a name with "\" or "/" is
// mapped as every Windows name is; a bare name stays for the PATH search.
std::string ProgramPath(std::u16string_view name);

// Starts argv[0] with the arguments in folder (empty: the current one).
// 0 and the process id, or the errno of the failure.
int SpawnProgram(const std::vector<std::string>& argv, const std::string& folder, pid_t* pid);

// A waitable process object for pid, which is reaped by it; signalled when
// the process ends, with its exit code (GetExitCodeProcess).
HANDLE RegisterProcessHandle(pid_t pid);
// Reaps pid in the background when nobody waits on it.
void ReapInBackground(pid_t pid);

}  // namespace winport
