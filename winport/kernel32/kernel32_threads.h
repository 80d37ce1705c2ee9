// Threads of the kernel: creation (also suspended), identity, priorities,
// exit codes and sleeping; the process priority class and the processor
// count. A thread handle is signalled when its thread has ended.
#pragma once

#include "winport/wintypes.h"

struct SECURITY_ATTRIBUTES;

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);

constexpr DWORD CREATE_SUSPENDED = 0x00000004u;
constexpr DWORD STILL_ACTIVE = 259;

constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

// dwStackSize 0 gives the default stack. The thread id goes to threadId
// when given.
HANDLE CreateThread(SECURITY_ATTRIBUTES* security, SIZE_T stackSize, LPTHREAD_START_ROUTINE startAddress,
                    LPVOID parameter, DWORD creationFlags, DWORD* threadId);
// Starts a thread made with CREATE_SUSPENDED. Returns the suspend count
// before the call (1 for a suspended thread, 0 for a running one).
DWORD ResumeThread(HANDLE thread);
// STILL_ACTIVE while the thread runs, then the value its routine returned.
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);
DWORD GetCurrentThreadId();

// Priorities are kept as given and applied as the thread's nice value as
// far as the system allows; a refused change still counts as made.
int GetThreadPriority(HANDLE thread);
BOOL SetThreadPriority(HANDLE thread, int priority);

// Sleep(0) gives up the rest of the time slice.
void Sleep(DWORD milliseconds);

// The pseudo handle of the current process.
HANDLE GetCurrentProcess();

constexpr DWORD NORMAL_PRIORITY_CLASS = 0x00000020u;
constexpr DWORD IDLE_PRIORITY_CLASS = 0x00000040u;
constexpr DWORD HIGH_PRIORITY_CLASS = 0x00000080u;
constexpr DWORD REALTIME_PRIORITY_CLASS = 0x00000100u;
constexpr DWORD BELOW_NORMAL_PRIORITY_CLASS = 0x00004000u;
constexpr DWORD ABOVE_NORMAL_PRIORITY_CLASS = 0x00008000u;

// Only the current process is known. The class is remembered and reported;
// the scheduler is left alone, as raising it needs privileges.
BOOL SetPriorityClass(HANDLE process, DWORD priorityClass);
DWORD GetPriorityClass(HANDLE process);

struct SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
};

void GetSystemInfo(SYSTEM_INFO* info);
