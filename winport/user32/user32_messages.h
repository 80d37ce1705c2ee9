// Message queues of the in-process window model: one queue per thread that
// has windows or uses the message calls, posted and thread messages, sends
// across threads, the quit message and registered message numbers.
#pragma once

#include "winport/user32/user32_windows.h"
#include "winport/wingeometry.h"

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_CANCELMODE = 0x001F;
constexpr UINT WM_SETCURSOR = 0x0020;
constexpr UINT WM_MOUSEACTIVATE = 0x0021;
constexpr UINT WM_SETFONT = 0x0030;
constexpr UINT WM_GETFONT = 0x0031;
constexpr UINT WM_WINDOWPOSCHANGING = 0x0046;
constexpr UINT WM_WINDOWPOSCHANGED = 0x0047;
constexpr UINT WM_STYLECHANGING = 0x007C;
constexpr UINT WM_STYLECHANGED = 0x007D;
constexpr UINT WM_DISPLAYCHANGE = 0x007E;
constexpr UINT WM_NCCREATE = 0x0081;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_NCHITTEST = 0x0084;
constexpr UINT WM_NCPAINT = 0x0085;
constexpr UINT WM_NCACTIVATE = 0x0086;
constexpr UINT WM_NCLBUTTONDOWN = 0x00A1;
constexpr UINT WM_NCRBUTTONDOWN = 0x00A4;
constexpr UINT WM_NCMBUTTONDOWN = 0x00A7;
constexpr UINT WM_NCXBUTTONDOWN = 0x00AB;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_SYSCHAR = 0x0106;
constexpr UINT WM_IME_STARTCOMPOSITION = 0x010D;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_MENUCHAR = 0x0120;
constexpr UINT WM_CHANGEUISTATE = 0x0127;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;
constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
constexpr UINT WM_MOUSEWHEEL = 0x020A;
constexpr UINT WM_SIZING = 0x0214;
constexpr UINT WM_CAPTURECHANGED = 0x0215;
constexpr UINT WM_WTSSESSION_CHANGE = 0x02B1;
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
  // The window system's own: a key message posted by the input carries the
  // modifier keys held at its event here.
  DWORD lPrivate;
};
using LPMSG = MSG*;

// Waits for a posted message that passes the filter; when none is left,
// WM_PAINT for a window of the thread whose update region is not empty
// (the message stays until the region is validated). (window, or NULL for all
// and (HWND)-1 for thread messages only; message range, 0 and 0 for all).
// Messages sent from other threads are handled while it waits. FALSE for
// WM_QUIT, -1 when the filter window is not one of the thread's windows.
BOOL GetMessageW(LPMSG msg, HWND window, UINT filterMin, UINT filterMax);
// As GetMessageW without waiting: handles the pending sent messages, then
// TRUE when a message passes the filter (taken with PM_REMOVE).
BOOL PeekMessageW(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags);
// Posts the character of a WM_KEYDOWN or WM_SYSKEYDOWN (as WM_CHAR, or
// WM_SYSCHAR while Alt is down) with the key message's lParam, for the keys
// whose characters text input does not carry: Tab (9), Enter (13), Escape
// (27), Backspace (8), Ctrl+letter (1..26) and Ctrl+Backspace (127). The
// characters of text come as WM_CHAR from the text input of the back end.
// An Alt+numpad sequence posts, when Alt is let go, a WM_CHAR whose lParam
// has the Alt key's scan code and bit 31. TRUE for every key message.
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
