// Win-event hooks: callbacks for events of the desktop and its windows.
// The platform keeps the registrations, but it has no desktops to switch
// between and raises none of the system's events, so a hook is installed
// and removed as on Windows and its callback is never called.
#pragma once

#include "winport/user32/user32_windows.h"

using HWINEVENTHOOK = struct HWINEVENTHOOK__*;
using WINEVENTPROC = void (*)(HWINEVENTHOOK hook, DWORD event, HWND window, LONG objectId, LONG childId,
                              DWORD eventThread, DWORD eventTime);

constexpr DWORD EVENT_SYSTEM_DESKTOPSWITCH = 0x0020;

constexpr DWORD WINEVENT_OUTOFCONTEXT = 0x0000;
constexpr DWORD WINEVENT_SKIPOWNTHREAD = 0x0001;
constexpr DWORD WINEVENT_SKIPOWNPROCESS = 0x0002;
constexpr DWORD WINEVENT_INCONTEXT = 0x0004;

constexpr DWORD ERROR_INVALID_HOOK_FILTER = 1426;
constexpr DWORD ERROR_HOOK_NEEDS_HMOD = 1428;
constexpr DWORD ERROR_INVALID_HOOK_HANDLE = 1404;

// NULL with the last error for a callback that is missing, an event range
// whose first event is above its last (ERROR_INVALID_HOOK_FILTER), or an
// in-context hook without a module (ERROR_HOOK_NEEDS_HMOD).
HWINEVENTHOOK SetWinEventHook(DWORD eventMin, DWORD eventMax, HMODULE module, WINEVENTPROC callback,
                              DWORD processId, DWORD threadId, DWORD flags);
// FALSE with ERROR_INVALID_HOOK_HANDLE for a hook that is not installed.
BOOL UnhookWinEvent(HWINEVENTHOOK hook);
