/*
 * Keeps a private 32-bit copy of a picture and paints it over a target bitmap in nine cells.
 * Assigning a patch copies the pixels, stores the margins and tests the centre cell for a single
 * colour; drawing then lays the same grid over the target rectangle and over the copy and pairs
 * the cells. Each pair goes to one of three painters: a fill for a uniform centre, a plain copy
 * for equal sizes, a bilinear stretch for the rest. Grid sums run in 64 bits, and the painters
 * clip before they touch a pixel, because the pixel access itself checks nothing.
 */
#include "engine/cvNinePatchUtils.h"

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "core/cxExceptions.h"
#include "imaging/cvColorUtils.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"cvNinePatchUtils";
constexpr double kWeightOne = 65536.0;

// Margins and rectangles come from skins: the sums of the grid are taken
// wide and brought back into range instead of wrapping.
int32_t SaturateInt32(int64_t v) {
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(v);
}

int64_t WidthOf(const TRect& r) { return int64_t(r.Right) - r.Left; }
int64_t HeightOf(const TRect& r) { return int64_t(r.Bottom) - r.Top; }
bool IsEmpty(const TRect& r) { return WidthOf(r) <= 0 || HeightOf(r) <= 0; }

void AssertA8R8G8B8(TBitmap* bitmap) { CV_ASSERT(bitmap && bitmap->PixelFormat == A8R8G8B8, u"", kUnit); }

// Neither x nor y is checked, so callers clip first. The reference lets a blend change the target
// pixel in place.
uint32_t& PixelOf(TDirectBitmap* bitmap, int32_t x, int32_t y) {
  return reinterpret_cast<uint32_t*>(bitmap->Rows32[static_cast<size_t>(y)].data())[x];
}

// The sampling position of one target column (or row) in the source cell,
// and its split into the whole index and the 16.16 weight of the next one.
struct TSample {
  int64_t Whole;
  int32_t Weight;
};

// Maps the first target pixel to the first source pixel and the last to the last. With 3 source
// and 5 target pixels, offset 3 gives 3 * 2 / 4 = 1.5: whole index 1, weight 32768. Subtracting
// the half before rounding keeps the weight at 65535 or below.
TSample SamplePosition(int64_t offset, int64_t sourceSize, int64_t targetSize) {
  // A target one pixel wide takes the first source pixel; the division would otherwise be by zero.
  double p = targetSize - 1 < 1 ? 0.0 : double(offset) * double(sourceSize - 1) / double(targetSize - 1);
  double whole = std::trunc(p);
  auto weight = static_cast<int32_t>(std::nearbyint((p - whole) * kWeightOne - 0.5));
  return {static_cast<int64_t>(whole), weight};
}

// Needs last >= 0; StretchBlendRect returns before it gets here with less.
int32_t ClampIndex(int64_t i, int32_t last) { return static_cast<int32_t>(i < 0 ? 0 : (i > last ? last : i)); }

// The division truncates towards zero, so the result leans to a: 10 to 13 at half weight gives 11,
// while 13 to 10 gives 12. The product stays below 2^24 in size.
uint8_t LerpByte(uint8_t a, uint8_t b, int32_t w) {
  return static_cast<uint8_t>(a + (int32_t(b) - int32_t(a)) * w / 65536);
}

TFColorA LerpColor(TFColorA a, TFColorA b, int32_t w) {
  return {LerpByte(a.B, b.B, w), LerpByte(a.G, b.G, w), LerpByte(a.R, b.R, w), LerpByte(a.A, b.A, w)};
}

}  // namespace

// The source is left an empty patch, so its destructor cannot free the copy a second time.
T9Patch::T9Patch(T9Patch&& other) noexcept
    : Bitmap(std::exchange(other.Bitmap, nullptr)),
      SourceRect(std::exchange(other.SourceRect, TRect{})),
      Margins(std::exchange(other.Margins, TRect{})),
      Flags(std::exchange(other.Flags, 0)) {}

T9Patch& T9Patch::operator=(T9Patch&& other) noexcept {
  // Without this test a self-move would free the copy and then take the cleared fields.
  if (this != &other) {
    Clear(*this);
    Bitmap = std::exchange(other.Bitmap, nullptr);
    SourceRect = std::exchange(other.SourceRect, TRect{});
    Margins = std::exchange(other.Margins, TRect{});
    Flags = std::exchange(other.Flags, 0);
  }
  return *this;
}

void T9Patch::Clear(T9Patch& patch) {
  Free(std::exchange(patch.Bitmap, nullptr));
  patch.SourceRect = TRect{};
  patch.Margins = TRect{};
  patch.Flags = 0;
}

void T9Patch::AssignRect(T9Patch& patch, TBitmap* source, const TRect& rect, int32_t left, int32_t top,
                         int32_t right, int32_t bottom) {
  // Emptied first, so that a copy which cannot be made leaves no stale parts.
  Clear(patch);
  if (!source) return;
  int32_t w = SaturateInt32(WidthOf(rect)), h = SaturateInt32(HeightOf(rect));
  // The reference holds the new bitmap while the pixels are copied, so an exception there releases
  // it; only Detach hands it to the patch.
  auto copy = TRef<TDirectBitmap>::Adopt(New<TDirectBitmap>(w, h, A8R8G8B8));
  copy->CopyRect(TRect{0, 0, w, h}, source, TPoint{rect.Left, rect.Top});
  patch.Bitmap = copy.Detach();
  patch.SourceRect = TRect{0, 0, w, h};
  patch.Margins = TRect{left, top, right, bottom};
  // The grid is computed from the two fields just stored, so they must be set before this.
  TRect centre = NinePatchCellRect(1, 1, patch.SourceRect, patch.Margins);
  // An empty centre counts as uniform in IsUniformRect, yet has no pixel to take a colour from,
  // hence the separate test.
  if (!IsEmpty(centre) && IsUniformRect(patch.Bitmap, centre)) patch.Flags |= kNinePatchUniformCentre;
}

void T9Patch::Assign(T9Patch& patch, TBitmap* source, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  // Tested here as well as in AssignRect, because the call below reads the source's size.
  if (!source) {
    Clear(patch);
    return;
  }
  AssignRect(patch, source, TRect{0, 0, source->Width, source->Height}, left, top, right, bottom);
}

// For 0 .. 100 with margins 30 and 20 the split is 55 and the edges are 0, 30, 80, 100. For 0 ..
// 40 the split is 25 and the edges are 0, 25, 25, 40, which leaves the middle part empty.
int32_t NinePatchEdge(int32_t index, int32_t a, int32_t b, int32_t m1, int32_t m2) {
  CV_ASSERT(index >= 0 && index <= 3, u"", kUnit);
  int64_t split = (int64_t(a) + m1 + b - m2) / 2;
  // One margin larger than the span can push the split outside it: 0 .. 40 with margins 100 and 0
  // gives 70, cut to 40, and the start border takes the whole span.
  if (split > b) split = b;
  if (split < a) split = a;
  switch (index) {
    case 0: return a;
    case 1: return SaturateInt32(std::min(int64_t(a) + m1, split));
    case 2: return SaturateInt32(std::max(int64_t(b) - m2, split));
    default: return b;
  }
}

// A cell's right edge is the same computation as the next cell's left edge, so neighbours meet
// without gap or overlap.
TRect NinePatchCellRect(int32_t column, int32_t row, const TRect& span, const TRect& margins) {
  return TRect{NinePatchEdge(column, span.Left, span.Right, margins.Left, margins.Right),
               NinePatchEdge(row, span.Top, span.Bottom, margins.Top, margins.Bottom),
               NinePatchEdge(column + 1, span.Left, span.Right, margins.Left, margins.Right),
               NinePatchEdge(row + 1, span.Top, span.Bottom, margins.Top, margins.Bottom)};
}

bool IsUniformRect(TDirectBitmap* bitmap, const TRect& rect) {
  if (IsEmpty(rect)) return true;
  if (!bitmap || bitmap->GetBytesPerPixel() != 4) return false;
  if (rect.Left < 0 || rect.Top < 0 || rect.Right > bitmap->Width || rect.Bottom > bitmap->Height) return false;
  // The whole 32-bit value is compared, so fully transparent pixels with different colour bytes
  // are not uniform.
  uint32_t first = PixelOf(bitmap, rect.Left, rect.Top);
  for (int32_t y = rect.Top; y < rect.Bottom; ++y)
    for (int32_t x = rect.Left; x < rect.Right; ++x)
      if (PixelOf(bitmap, x, y) != first) return false;
  return true;
}

TFColorA LerpPixel32(const TFColorALine& row, const TMap& entry) {
  return LerpColor(row[static_cast<size_t>(entry.I0)], row[static_cast<size_t>(entry.I1)], entry.W);
}

void StretchBlendRect(TDirectBitmap* target, TDirectBitmap* source, const TRect& d, const TRect& s,
                      const TRect& visible) {
  AssertA8R8G8B8(target);
  AssertA8R8G8B8(source);
  if (IsEmpty(d) || IsEmpty(s)) return;
  TRect area;
  if (!IntersectRect(area, visible, d) || !IntersectRect(area, area, {0, 0, target->Width, target->Height})) return;
  // The source columns and rows that the cell and the source share; a cell
  // lying wholly before the source has nothing to sample.
  int32_t lastColumn = static_cast<int32_t>(std::min<int64_t>(s.Right, source->Width) - 1);
  int32_t lastRow = static_cast<int32_t>(std::min<int64_t>(s.Bottom, source->Height) - 1);
  if (lastColumn < 0 || lastRow < 0) return;

  // The horizontal samples are the same for every row, so they are worked out once.
  std::vector<TMap> map(static_cast<size_t>(area.Right - area.Left));
  for (int32_t x = area.Left; x < area.Right; ++x) {
    // Measured from the cell's own edge and not from the clipped area, so a partly visible cell
    // samples the same pixels as a whole one.
    TSample p = SamplePosition(int64_t(x) - d.Left, WidthOf(s), WidthOf(d));
    int32_t i0 = ClampIndex(s.Left + p.Whole, lastColumn);
    map[static_cast<size_t>(x - area.Left)] = {i0, std::min(i0 + 1, lastColumn), p.Weight};
  }
  for (int32_t y = area.Top; y < area.Bottom; ++y) {
    TSample q = SamplePosition(int64_t(y) - d.Top, HeightOf(s), HeightOf(d));
    const TFColorALine& row0 = source->Rows32[static_cast<size_t>(ClampIndex(s.Top + q.Whole, lastRow))];
    const TFColorALine& row1 = source->Rows32[static_cast<size_t>(ClampIndex(s.Top + q.Whole + 1, lastRow))];
    for (int32_t x = area.Left; x < area.Right; ++x) {
      const TMap& entry = map[static_cast<size_t>(x - area.Left)];
      // Both rows are interpolated horizontally first, then the two results vertically.
      TFColorA c = LerpColor(LerpPixel32(row0, entry), LerpPixel32(row1, entry), q.Weight);
      BlendPixel32(PixelOf(target, x, y), FColorAToColor32(c));
    }
  }
}

void CopyBlendRect(TDirectBitmap* target, TDirectBitmap* source, int32_t dx, int32_t dy, int32_t width,
                   int32_t height, int32_t sx, int32_t sy, const TRect& clip) {
  AssertA8R8G8B8(target);
  AssertA8R8G8B8(source);
  if (!ClipCopyRect(dx, dy, width, height, sx, sy, {target->Width, target->Height}, {source->Width, source->Height}))
    return;
  TRect area;
  if (!IntersectRect(area, {dx, dy, dx + width, dy + height}, clip)) return;
  // Source positions stay tied to dx and dy: with dx 10, sx 4 and a clip starting at 15, the first
  // source column is 4 + 15 - 10 = 9.
  for (int32_t y = area.Top; y < area.Bottom; ++y)
    for (int32_t x = area.Left; x < area.Right; ++x)
      BlendPixel32(PixelOf(target, x, y), PixelOf(source, sx + x - dx, sy + y - dy));
}

void FillBlendRect(TDirectBitmap* target, const TRect& rect, uint32_t colour) {
  AssertA8R8G8B8(target);
  uint32_t alpha = colour >> 24;
  if (alpha == 0) return;
  TRect area;
  if (!IntersectRect(area, rect, {0, 0, target->Width, target->Height})) return;
  // Over an opaque colour nothing of the target remains, so a plain fill gives the same picture.
  if (alpha == 255) {
    target->FillRect(area, colour);
    return;
  }
  for (int32_t y = area.Top; y < area.Bottom; ++y)
    for (int32_t x = area.Left; x < area.Right; ++x) BlendPixel32(PixelOf(target, x, y), colour);
}

void DrawNinePatch(TDirectBitmap* target, const TRect& rect, const T9Patch& patch) {
  AssertA8R8G8B8(target);
  DrawNinePatchClipped(target, rect, {0, 0, target->Width, target->Height}, patch);
}

void DrawNinePatchClipped(TDirectBitmap* target, const TRect& rect, const TRect& clip, const T9Patch& patch) {
  AssertA8R8G8B8(target);
  if (!patch.Bitmap) return;
  AssertA8R8G8B8(patch.Bitmap);
  TRect visible;
  if (!IntersectRect(visible, clip, rect)) return;
  // The caller's clip may reach beyond the target; nothing is ever drawn
  // there.
  TRect inside;
  if (!IntersectRect(inside, clip, {0, 0, target->Width, target->Height})) return;
  TDirectBitmap* copy = patch.Bitmap;
  for (int32_t row = 0; row < 3; ++row) {
    for (int32_t column = 0; column < 3; ++column) {
      // The same margins cut both grids, so corners keep their size and take the copying path
      // unless the target is too narrow for them.
      TRect d = NinePatchCellRect(column, row, rect, patch.Margins);
      TRect s = NinePatchCellRect(column, row, patch.SourceRect, patch.Margins);
      if (IsEmpty(d) || IsEmpty(s)) continue;
      TRect area;
      bool centre = column == 1 && row == 1;
      // The position is checked again because PixelOf reads it unchecked. Filling equals
      // stretching here, since interpolating equal pixels returns that pixel.
      if (centre && (patch.Flags & kNinePatchUniformCentre) && s.Left >= 0 && s.Top >= 0 && s.Left < copy->Width &&
          s.Top < copy->Height) {
        if (IntersectRect(area, d, inside)) FillBlendRect(target, area, PixelOf(copy, s.Left, s.Top));
      } else if (WidthOf(d) == WidthOf(s) && HeightOf(d) == HeightOf(s)) {
        int32_t dx = d.Left, dy = d.Top, w = d.Right - d.Left, h = d.Bottom - d.Top, sx = s.Left, sy = s.Top;
        if (ClipCopyRect(dx, dy, w, h, sx, sy, {target->Width, target->Height}, {copy->Width, copy->Height}))
          CopyBlendRect(target, copy, dx, dy, w, h, sx, sy, inside);
      } else if (IntersectRect(area, d, inside)) {
        StretchBlendRect(target, copy, d, s, area);
      }
    }
  }
}

}  // namespace cv
