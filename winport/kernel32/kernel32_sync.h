// Kernel synchronisation objects: mutexes that survive the death of their
// owner (the next waiter gets WAIT_ABANDONED), manual- and auto-reset
// events, and the wait on any waitable handle (mutex, event, thread).
#pragma once

#include "winport/wintypes.h"

constexpr DWORD INFINITE = 0xFFFFFFFFu;

constexpr DWORD WAIT_OBJECT_0 = 0x00000000u;
constexpr DWORD WAIT_ABANDONED = 0x00000080u;
constexpr DWORD WAIT_TIMEOUT = 0x00000102u;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

constexpr DWORD ERROR_NOT_OWNER = 288;

struct SECURITY_ATTRIBUTES;

// Names are not supported: a non-empty name fails with ERROR_NOT_SUPPORTED.
// A mutex is re-entrant for its owner, which must release it as often as it
// acquired it.
HANDLE CreateMutexA(SECURITY_ATTRIBUTES* security, BOOL initialOwner, LPCSTR name);
// FALSE with ERROR_NOT_OWNER when the caller does not own the mutex.
BOOL ReleaseMutex(HANDLE mutex);

HANDLE CreateEventA(SECURITY_ATTRIBUTES* security, BOOL manualReset, BOOL initialState, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// WAIT_OBJECT_0 when the object was signalled (a mutex: now owned by the
// caller), WAIT_ABANDONED when a mutex's owner ended without releasing it
// (the caller owns it now), WAIT_TIMEOUT, or WAIT_FAILED with the last error
// set for a handle that cannot be waited on.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
