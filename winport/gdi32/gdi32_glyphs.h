// The glyphs of the font a DC holds: their outlines as polygon and curve
// records in 16.16 fixed point, their ABC widths by glyph index, the glyph
// indices of characters, and the Unicode ranges the font covers. Declared
// with the Windows names, constants, layouts and results.
#pragma once

#include "winport/gdi32/gdi32_fonts.h"

constexpr DWORD GDI_ERROR = 0xFFFFFFFF;

// GetGlyphOutlineW formats and flags.
constexpr UINT GGO_METRICS = 0;
constexpr UINT GGO_NATIVE = 2;
constexpr UINT GGO_BEZIER = 3;
constexpr UINT GGO_UNHINTED = 0x0100;
constexpr UINT GGO_GLYPH_INDEX = 0x0080;

constexpr DWORD TT_POLYGON_TYPE = 24;
constexpr WORD TT_PRIM_LINE = 1;
constexpr WORD TT_PRIM_QSPLINE = 2;
constexpr WORD TT_PRIM_CSPLINE = 3;

// GetGlyphIndicesW: characters the font lacks get 0xFFFF instead of the
// default glyph.
constexpr DWORD GGI_MARK_NONEXISTING_GLYPHS = 0x0001;
constexpr WORD kMissingGlyphMark = 0xFFFF;

// 16.16 fixed point: value + fract / 65536.
struct FIXED {
  WORD fract;
  short value;
};
static_assert(sizeof(FIXED) == 4);

// Applied to each outline point as x' = x eM11 + y eM21, y' = x eM12 + y eM22.
struct MAT2 {
  FIXED eM11;
  FIXED eM12;
  FIXED eM21;
  FIXED eM22;
};

struct POINTFX {
  FIXED x;
  FIXED y;
};
static_assert(sizeof(POINTFX) == 8);

// The black box in pixels, its upper left corner relative to the origin
// (y upward) and the advance of the pen.
struct GLYPHMETRICS {
  UINT gmBlackBoxX;
  UINT gmBlackBoxY;
  POINT gmptGlyphOrigin;
  short gmCellIncX;
  short gmCellIncY;
};
static_assert(sizeof(GLYPHMETRICS) == 20);

// One contour: cb bytes, this header included, followed by curve records
// that continue from pfxStart. The contour closes back to pfxStart.
struct TTPOLYGONHEADER {
  DWORD cb;
  DWORD dwType;
  POINTFX pfxStart;
};
static_assert(sizeof(TTPOLYGONHEADER) == 16);

// cpfx points follow wType and cpfx; the record takes 4 + 8 cpfx bytes.
// A QSPLINE's points are off-curve controls but the last, which is on the
// curve; between two controls lies the implied on-curve point halfway. A
// CSPLINE's points come in threes: two controls and an end point.
struct TTPOLYCURVE {
  WORD wType;
  WORD cpfx;
  POINTFX apfx[1];
};
static_assert(sizeof(TTPOLYCURVE) == 12);

struct WCRANGE {
  WCHAR wcLow;
  USHORT cGlyphs;
};

// cbThis bytes: the header and cRanges ranges.
struct GLYPHSET {
  DWORD cbThis;
  DWORD flAccel;
  DWORD cGlyphsSupported;
  DWORD cRanges;
  WCRANGE ranges[1];
};
static_assert(sizeof(GLYPHSET) == 20);

// With GGO_GLYPH_INDEX, glyph is an index of the face, else a character.
// GGO_NATIVE and GGO_BEZIER give the outline records of the font's own
// curves: quadratic outlines as QSPLINE, cubic ones as CSPLINE. With a
// nil buffer or a size of 0 the size the records need is answered; 0 for
// a glyph without outline. GDI_ERROR for a bad DC, glyph, format or matrix,
// or a buffer too small. GGO_METRICS fills only the metrics.
DWORD GetGlyphOutlineW(HDC hdc, UINT glyph, UINT format, GLYPHMETRICS* metrics, DWORD bufferSize, LPVOID buffer,
                       const MAT2* matrix);
// count widths of the glyphs in indices, or, when indices is nil, of the
// glyphs first .. first + count - 1. FALSE when one of them is not a glyph
// of the face.
BOOL GetCharABCWidthsI(HDC hdc, UINT first, UINT count, WORD* indices, ABC* widths);
// One index per character; characters the face lacks get glyph 0, or
// 0xFFFF with GGI_MARK_NONEXISTING_GLYPHS. Answers count, GDI_ERROR on
// failure.
DWORD GetGlyphIndicesW(HDC hdc, LPCWSTR text, int count, WORD* indices, DWORD flags);
// The runs of Basic Multilingual Plane characters that the face maps to a
// glyph. With a nil set the size the GLYPHSET needs is answered; otherwise
// the set is filled and its size answered. 0 on failure.
DWORD GetFontUnicodeRanges(HDC hdc, GLYPHSET* set);
