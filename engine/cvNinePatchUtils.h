// Nine-patch pictures: skin pictures cut by four margins into a 3 x 3 grid
// whose corners are drawn unscaled, whose edges stretch along one axis and
// whose centre stretches along both (or is filled when it is one colour).
// Everything works on straight-alpha A8R8G8B8 bitmaps, composited "over".
#pragma once

#include <cstdint>

#include "imaging/cvBitmap.h"
#include "imaging/cvFloatGeometry.h"

namespace cv {

// Flag bit of T9Patch: every pixel of the centre cell equals its top-left one.
constexpr int32_t kNinePatchUniformCentre = 1;

// A nine-patch owns its own A8R8G8B8 copy of the source pixels. It cannot
// be copied (the copy has one owner); it can be moved.
struct T9Patch {
  TDirectBitmap* Bitmap = nullptr;
  // (0, 0, width, height) of the copy; all zero when empty.
  TRect SourceRect{};
  // Left, Top, Right, Bottom hold the left, top, right and bottom margins:
  // the widths of the fixed columns and the heights of the fixed rows.
  TRect Margins{};
  int32_t Flags = 0;

  T9Patch() = default;
  T9Patch(const T9Patch&) = delete;
  T9Patch& operator=(const T9Patch&) = delete;
  T9Patch(T9Patch&& other) noexcept;
  T9Patch& operator=(T9Patch&& other) noexcept;
  ~T9Patch() { Clear(*this); }

  // Replaces the content with a copy of rect of source (parts of rect
  // outside the source stay transparent black) and the margins; a nil
  // source empties the patch. A rect of zero width or height raises the
  // bitmap constructor's assertion and leaves the patch empty.
  static void AssignRect(T9Patch& patch, TBitmap* source, const TRect& rect, int32_t left, int32_t top,
                         int32_t right, int32_t bottom);
  // AssignRect with the whole of source.
  static void Assign(T9Patch& patch, TBitmap* source, int32_t left, int32_t top, int32_t right, int32_t bottom);
  static void Clear(T9Patch& patch);
};

// One column (or row) of a stretch: the two source indexes and the weight
// of the second in 16.16 fixed point (0 .. 65535).
struct TMap {
  int32_t I0;
  int32_t I1;
  int32_t W;
};

// Edge index (0 .. 3) of the grid along a span a .. b with the start
// margin m1 and the end margin m2. A span narrower than both margins
// shrinks the border parts until they meet at the split point.
int32_t NinePatchEdge(int32_t index, int32_t a, int32_t b, int32_t m1, int32_t m2);
// Cell (column, row), each 0 .. 2, of the grid laid over span.
TRect NinePatchCellRect(int32_t column, int32_t row, const TRect& span, const TRect& margins);

// Draws the patch stretched over rect of target, clipped to the target.
// Target and copy must be A8R8G8B8 (assertion failure without message
// otherwise); an empty patch draws nothing.
void DrawNinePatch(TDirectBitmap* target, const TRect& rect, const T9Patch& patch);
// The same, clipped to clip as well.
void DrawNinePatchClipped(TDirectBitmap* target, const TRect& rect, const TRect& clip, const T9Patch& patch);

// True when every pixel of rect equals, as a 32-bit value, the one at
// (Left, Top); true for an empty rect; false when rect reaches outside a
// 32-bit bitmap (or there is none).
bool IsUniformRect(TDirectBitmap* bitmap, const TRect& rect);
// Per byte p0 + trunc((p1 - p0) * W / 65536) of the pixels I0 and I1.
TFColorA LerpPixel32(const TFColorALine& row, const TMap& entry);

// The cell painters. Each stays inside both bitmaps whatever rectangles it
// is given; both bitmaps are A8R8G8B8.
// Draws source cell s bilinearly stretched over target cell d, only where
// d meets visible.
void StretchBlendRect(TDirectBitmap* target, TDirectBitmap* source, const TRect& d, const TRect& s,
                      const TRect& visible);
// Puts each source pixel from (sx, sy) over the target pixel at the same
// offset from (dx, dy), within clip.
void CopyBlendRect(TDirectBitmap* target, TDirectBitmap* source, int32_t dx, int32_t dy, int32_t width,
                   int32_t height, int32_t sx, int32_t sy, const TRect& clip);
// Composites colour (0xAARRGGBB) over rect; an opaque colour is filled.
void FillBlendRect(TDirectBitmap* target, const TRect& rect, uint32_t colour);

}  // namespace cv
