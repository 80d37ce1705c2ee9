// Message queues of the in-process window model: one queue per thread that
// has windows or uses the message calls, posted and thread messages, sends
// across threads, the quit message and registered message numbers.
#pragma once

#include "winport/user32/user32_windows.h"
#include "winport/wingeometry.h"

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_CANCELMODE = 0x001F;
constexpr UINT WM_SETFONT = 0x0030;
constexpr UINT WM_GETFONT = 0x0031;
constexpr UINT WM_NCCREATE = 0x0081;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_USER = 0x0400;

// Removal flags of PeekMessageW.
constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};
using LPMSG = MSG*;

// Waits for a posted message that passes the filter (window, or NULL for all
// and (HWND)-1 for thread messages only; message range, 0 and 0 for all).
// Messages sent from other threads are handled while it waits. FALSE for
// WM_QUIT, -1 when the filter window is not one of the thread's windows.
BOOL GetMessageW(LPMSG msg, HWND window, UINT filterMin, UINT filterMax);
// As GetMessageW without waiting: handles the pending sent messages, then
// TRUE when a message passes the filter (taken with PM_REMOVE).
BOOL PeekMessageW(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags);
// Character messages come from keyboard input, which the headless model
// does not produce yet, so no message is translated and the result is FALSE.
BOOL TranslateMessage(const MSG* msg);
// Calls the window procedure of the message's window, which must belong to
// the calling thread; thread messages (no window) give 0.
LRESULT DispatchMessageW(const MSG* msg);

// Queues a message for the window's thread. FALSE with the last error when
// the window does not exist (destroyed, or its thread has ended), the queue
// holds 10000 posted messages already (ERROR_NOT_ENOUGH_QUOTA), or the
// message carries a pointer that must not outlive the call.
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Runs the window procedure and returns its result. For a window of another
// thread the caller waits until that thread has handled it, and meanwhile
// handles what is sent to its own windows; 0 when the window is destroyed
// or its thread ends first.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// As SendMessageW for the caller's own windows; for other threads it queues
// the message as sent and returns at once.
BOOL SendNotifyMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Queues a message without window for a thread; FALSE with
// ERROR_INVALID_THREAD_ID when that thread has no queue.
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
// Marks the queue so that WM_QUIT (wParam = exitCode) is taken once no other
// posted message passes the filter.
void PostQuitMessage(int exitCode);

// The same name, without regard to ASCII case, always gives the same number
// in 0xC000..0xFFFF; 0 for an empty name.
UINT RegisterWindowMessageW(LPCWSTR name);
