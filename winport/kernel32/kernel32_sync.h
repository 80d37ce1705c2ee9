// Kernel synchronisation objects: mutexes that survive the death of their
// owner (the next waiter gets WAIT_ABANDONED), manual- and auto-reset
// events, and the wait on any waitable handle (mutex, event, thread).
#pragma once

#include "winport/wintypes.h"

constexpr DWORD INFINITE = 0xFFFFFFFFu;

constexpr DWORD WAIT_OBJECT_0 = 0x00000000u;
constexpr DWORD WAIT_ABANDONED = 0x00000080u;
constexpr DWORD WAIT_ABANDONED_0 = WAIT_ABANDONED;
constexpr DWORD WAIT_TIMEOUT = 0x00000102u;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

constexpr DWORD ERROR_NOT_OWNER = 288;

constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

struct SECURITY_ATTRIBUTES;

constexpr DWORD SYNCHRONIZE = 0x00100000u;
constexpr DWORD MUTEX_ALL_ACCESS = 0x001F0001u;

// A mutex is re-entrant for its owner, which must release it as often as it
// acquired it. A named mutex is one object for every process of the user
// that opens the name (names are case-sensitive, at most MAX_PATH
// characters): creating a name that exists opens it, ignores initialOwner
// and sets the last error ERROR_ALREADY_EXISTS (else ERROR_SUCCESS). A
// process that ends while one of its threads owns a named mutex abandons
// it, as a thread does. The name lives while any process has it open.
HANDLE CreateMutexA(SECURITY_ATTRIBUTES* security, BOOL initialOwner, LPCSTR name);
// Opens a named mutex that this or another process has open; NULL with
// ERROR_FILE_NOT_FOUND when none has. Access rights and inheritance are
// not checked: every handle may wait and release.
HANDLE OpenMutexA(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name);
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
// Waits until any one of the objects is signalled: WAIT_OBJECT_0 plus the
// index of the first signalled one (an auto-reset event is reset, a mutex
// owned), WAIT_ABANDONED_0 plus the index for an abandoned mutex,
// WAIT_TIMEOUT, or WAIT_FAILED. Waiting for all at once (waitAll) is not
// supported and fails with ERROR_NOT_SUPPORTED.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);
