// The memory side of GDI that the system calls: device contexts in memory,
// device-independent bitmaps and DIB sections, compatible bitmaps, block
// copies between them, single pixels and the screen's colour depth.
// Declared with the Windows names, constants and results.
#pragma once

#include "winport/wintypes.h"

using HDC = struct HDC__*;
using HGDIOBJ = void*;
using HBITMAP = struct HBITMAP__*;
using COLORREF = DWORD;

constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) { return COLORREF(r) | (COLORREF(g) << 8) | (COLORREF(b) << 16); }
constexpr BYTE GetRValue(COLORREF c) { return static_cast<BYTE>(c); }
constexpr BYTE GetGValue(COLORREF c) { return static_cast<BYTE>(c >> 8); }
constexpr BYTE GetBValue(COLORREF c) { return static_cast<BYTE>(c >> 16); }
constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

constexpr DWORD BI_RGB = 0;
constexpr DWORD BI_RLE8 = 1;
constexpr DWORD BI_RLE4 = 2;
constexpr DWORD BI_BITFIELDS = 3;

constexpr UINT DIB_RGB_COLORS = 0;
constexpr DWORD SRCCOPY = 0x00CC0020;
constexpr int HORZRES = 8;
constexpr int VERTRES = 10;
constexpr int BITSPIXEL = 12;
constexpr int PLANES = 14;
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;
constexpr int VREFRESH = 116;

#pragma pack(push, 1)
struct RGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
};

struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  // Negative for rows stored top-down.
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};

// The colour table follows the header: palette entries for up to 8 bits
// per pixel, the red, green and blue masks with BI_BITFIELDS.
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};
#pragma pack(pop)
static_assert(sizeof(BITMAPINFOHEADER) == 40);

// A DIB section in memory, zero-filled; bits receives its first row in
// memory. Sections backed by a file mapping are not supported.
HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset);
namespace winport {
// CreateDIBSection in memory for a caller that writes the bytes of every
// pixel before anything reads them, as a decoder does: a big section may
// start with an earlier picture's bytes, which clearing would only cost
// time for; the padding at row ends is zero.
HBITMAP CreateDIBSectionToFill(HDC hdc, const BITMAPINFO* info, UINT usage, void** bits);
}  // namespace winport
// A bitmap in the format of the DC: the screen's, or that of the bitmap
// selected into a memory DC (a fresh memory DC holds a 1 × 1 monochrome one).
HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy);
// A memory DC compatible with hdc (NULL: the screen).
HDC CreateCompatibleDC(HDC hdc);
// A bitmap (memory DCs only) or a font; answers the previously selected
// object of that kind, NULL on failure.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object);
// Fails for a bitmap that is still selected into a DC. A font may be
// deleted while selected: the DCs that hold it keep using it.
BOOL DeleteObject(HGDIOBJ object);
BOOL DeleteDC(HDC hdc);
// Supports HORZRES, VERTRES, BITSPIXEL, VREFRESH, LOGPIXELSX and LOGPIXELSY
// of the primary monitor, and PLANES. Every DC has the screen's pixels per
// inch: a display that reports no density counts as 96 dpi.
int GetDeviceCaps(HDC hdc, int index);
// "DISPLAY" (driver or device name) gives a DC of the screen, freed with
// DeleteDC; other names fail.
HDC CreateDCA(const char* driver, const char* device, const char* port, const void* mode);

// A brush of one colour; DeleteObject frees it.
using HBRUSH = struct HBRUSH__*;
HBRUSH CreateSolidBrush(COLORREF color);

// SRCCOPY between the bitmaps of memory DCs and the buffers of window DCs;
// the copy is clipped to both.
BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop);
// Copies DIB pixels to a memory or window DC at 1:1 with SRCCOPY and
// DIB_RGB_COLORS.
// For a bottom-up DIB, ySrc counts from its bottom row, as on Windows.
// Answers the number of scan lines copied, 0 on failure.
int StretchDIBits(HDC hdc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
                  int srcHeight, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop);

// The colour written (as the bitmap holds it), or CLR_INVALID outside the bitmap.
COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color);
COLORREF GetPixel(HDC hdc, int x, int y);
