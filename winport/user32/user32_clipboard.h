// The clipboard. Its formats and data are kept by the platform; where SDL
// video runs, the text format is the desktop's text clipboard (set when the
// clipboard is closed after a change, and read back when the desktop's text
// changed since), while every other format stays inside the process: SDL2
// cannot carry them, and a text copied by another program replaces them.
// Clipboard-format listeners get WM_CLIPBOARDUPDATE posted after each
// change, also after a change made by another program.
#pragma once

#include <string>

#include "winport/kernel32/kernel32_globalmemory.h"
#include "winport/user32/user32_windows.h"

constexpr UINT CF_TEXT = 1;
constexpr UINT CF_DIB = 8;
constexpr UINT CF_UNICODETEXT = 13;
constexpr UINT WM_CLIPBOARDUPDATE = 0x031D;
constexpr DWORD ERROR_CLIPBOARD_NOT_OPEN = 1418;

// Fails (ERROR_ACCESS_DENIED) while another thread or program holds the
// clipboard open.
BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();
// Frees the data of every format and makes the opener the owner.
BOOL EmptyClipboard();
// The clipboard takes the block: it is freed when the data is replaced or
// emptied. Fails, and leaves the block to the caller, when the clipboard is
// not open on this thread.
HANDLE SetClipboardData(UINT format, HANDLE memory);
// The clipboard's own block (the caller neither frees nor keeps it), or nil.
HANDLE GetClipboardData(UINT format);
BOOL IsClipboardFormatAvailable(UINT format);
// Counts every change of the content.
DWORD GetClipboardSequenceNumber();
BOOL AddClipboardFormatListener(HWND window);
BOOL RemoveClipboardFormatListener(HWND window);

namespace winport {
// For tests: another program holds the clipboard open (OpenClipboard then
// fails) while set; a text that another program copied.
void HoldClipboardElsewhere(bool held);
void SetClipboardTextFromElsewhere(const std::u16string& text);
// For tests: the next SetClipboardData fails, as a clipboard that refuses
// the data.
void RefuseNextClipboardData();
}  // namespace winport
