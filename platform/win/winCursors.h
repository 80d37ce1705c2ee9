// Mouse cursors by kind, cursors loaded by name or made from bitmaps (the
// platform's cursor hooks), the per-pixel-alpha update of layered windows,
// and the dark title bar. Kinds: -1 hidden, 0 the arrow, 1..9 the system's
// sizing, text, hand, cross and wait cursors, 1000 + n the n-th custom one.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/cvBitmap.h"
#include "winport/user32/user32_cursors.h"

namespace cv {

constexpr int32_t kCursorHidden = -1;
constexpr int32_t kCursorArrow = 0;
constexpr int32_t kFirstCustomCursor = 1000;

// nil for -1; the kind's system cursor, or the custom one; the arrow for
// anything else.
HCURSOR CursorHandle(int32_t kind);
// True when the kind's cursor already was current or SetCursor took it.
bool SetCursorKind(int32_t kind);
// Lets the window under the pointer, when it is the calling thread's, set
// its cursor again (WM_SETCURSOR with its WM_NCHITTEST answer).
void RefreshCursor();
// "@name" names a cursor resource of the program, anything else a cursor
// file. The same name gives the same kind and loads once, also when it
// fails (kind 0).
int32_t LoadCursorByName(const std::u16string& name);
// 1000 + slot, or 0 when no cursor could be made.
int32_t CreateCursorFromBitmap(TBitmap* bitmap, TPoint hotSpot);
// Destroys the cursors made here and empties the table and the name cache.
void FreeCursors();
// The number of custom cursors.
int32_t GetCustomCursorCount();

// Makes the window layered (click-through: also transparent to the mouse)
// and gives it the bitmap scaled by alpha, premultiplied. Raises the system
// error when the update is refused.
bool UpdateLayeredWindow(HWND window, TBitmap* bitmap, uint8_t alpha, bool clickThrough);
// Windows 10 build 17763 and later only; never here.
bool SetDarkTitleBar(HWND window, bool on);

}  // namespace cv
