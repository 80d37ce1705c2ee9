#include <unistd.h>

#include "winport/kernel32/kernel32_process.h"

// Windows ends the process without the program's static destructors; _exit
// does the same here.
void ExitProcess(UINT exitCode) { _exit(static_cast<int>(exitCode)); }
