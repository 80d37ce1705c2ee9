// Cursors and icons, and the per-pixel-alpha update of layered windows.
// System cursors are SDL's system cursors, cursors made from bitmaps its
// colour cursors. SDL2 has no windows of per-pixel alpha, so a layered
// window keeps its picture in the window model and is not shown.
#pragma once

#include "winport/gdi32/gdi32_bitmaps.h"
#include "winport/user32/user32_windows.h"
#include "winport/wingeometry.h"

constexpr WORD kIdcArrow = 32512;
inline LPCWSTR MakeCursorId(WORD id) { return reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(id)); }
inline const LPCWSTR IDC_ARROW = MakeCursorId(32512);
inline const LPCWSTR IDC_IBEAM = MakeCursorId(32513);
inline const LPCWSTR IDC_WAIT = MakeCursorId(32514);
inline const LPCWSTR IDC_CROSS = MakeCursorId(32515);
inline const LPCWSTR IDC_SIZENWSE = MakeCursorId(32642);
inline const LPCWSTR IDC_SIZENESW = MakeCursorId(32643);
inline const LPCWSTR IDC_SIZEWE = MakeCursorId(32644);
inline const LPCWSTR IDC_SIZENS = MakeCursorId(32645);
inline const LPCWSTR IDC_SIZEALL = MakeCursorId(32646);
inline const LPCWSTR IDC_HAND = MakeCursorId(32649);

constexpr UINT IMAGE_CURSOR = 2;
constexpr UINT LR_LOADFROMFILE = 0x00000010;
constexpr UINT LR_SHARED = 0x00008000;

// A system cursor (module nil, name one of the IDC_ ids); cursor
// resources of modules are not held here, so other names fail.
HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name);
// IMAGE_CURSOR only: a system cursor by id (name given as MAKEINTRESOURCE,
// module nil), or with LR_LOADFROMFILE a .cur file read by the pictures of
// the platform (the first image of the file, its hot spot). Shared system
// cursors are never destroyed.
HANDLE LoadImageA(HINSTANCE instance, const char* name, UINT type, int cx, int cy, UINT flags);
HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT flags);

struct ICONINFO {
  BOOL fIcon;
  DWORD xHotspot;
  DWORD yHotspot;
  HBITMAP hbmMask;
  HBITMAP hbmColor;
};
// A colour cursor (fIcon FALSE) or icon from the colour bitmap; the mask is
// used when the colour bitmap has no alpha. Bitmaps of 24 or 32 bits.
HICON CreateIconIndirect(const ICONINFO* info);
BOOL DestroyIcon(HICON icon);

constexpr UINT DI_MASK = 0x0001;
constexpr UINT DI_IMAGE = 0x0002;
constexpr UINT DI_NORMAL = 0x0003;

// Draws the icon scaled to cx x cy (its own size where 0) at (x, y) of a
// memory DC of 24 or 32 bits: DI_NORMAL blends it over the pixels by its
// alpha, and on a 32-bit bitmap the alpha is combined too, so that an icon
// drawn on pixels of alpha 0 leaves its premultiplied picture. Only
// DI_NORMAL, step 0 and no brush.
BOOL DrawIconEx(HDC hdc, int x, int y, HICON icon, int cx, int cy, UINT step, HBRUSH brush, UINT flags);

// Makes cursor current and answers the previous one; nil hides it.
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();

constexpr BYTE AC_SRC_OVER = 0x00;
constexpr BYTE AC_SRC_ALPHA = 0x01;
constexpr DWORD ULW_ALPHA = 0x00000002;

struct BLENDFUNCTION {
  BYTE BlendOp;
  BYTE BlendFlags;
  BYTE SourceConstantAlpha;
  BYTE AlphaFormat;
};

// For a WS_EX_LAYERED window: keeps size pixels of the 32-bit bitmap of
// the source DC from source, premultiplied, as the window's picture (scaled
// by the blend's constant alpha) and moves the window to position when
// given. FALSE for a window without WS_EX_LAYERED, a source that is not a
// 32-bit bitmap, or ULW flags other than ULW_ALPHA.
BOOL UpdateLayeredWindow(HWND window, HDC screen, const POINT* position, const SIZE* size, HDC source,
                         const POINT* sourcePoint, COLORREF key, const BLENDFUNCTION* blend, DWORD flags);
