/*
 * Fills the cells of the affine drawer with bilinearly interpolated pixels, writing to a
 * destination of three bytes per pixel. Prepare picks the fill procedures from the image's format
 * and the opacity; these run through WalkCell, which steps a 16.16 source position across the cell
 * and calls a small operation per pixel. Edge cells test whether the position lies in the source,
 * while inner cells skip that test but still clamp their reads. Changing the opacity calls for
 * another Prepare, through SetTransform, before drawing.
 */
#include "imaging/SysBilinearDrawer.h"

#include <cstring>

#include "core/cxExceptions.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"SysBilinearDrawer";
constexpr uint32_t kFixedHalf = 32768;
constexpr int32_t kFixedShift = 16;
constexpr uint32_t kFractionMask = 0xFFFF;
constexpr uint32_t kWeightOne = 65536;
constexpr int32_t kOpacityShift = 8;
constexpr int32_t kOpacityScale = 256;
constexpr int32_t kFullOpacity = 255;
constexpr int32_t kOpaqueAlpha = 255;
constexpr int32_t kColorChannels = 3;
constexpr int32_t kAlphaIndex = 3;
constexpr int32_t kDestBytes = 3;

// Signed overflow is undefined in C++, so the addition goes through unsigned and wraps.
inline int32_t WrapAdd(int32_t a, int32_t b) { return static_cast<int32_t>(uint32_t(a) + uint32_t(b)); }

// d + floor(f·(s − d) / 256), stored in 8 bits.
inline uint8_t BlendFloor(uint8_t d, uint8_t s, int32_t f) {
  // The shift rounds down for negative differences as well: from 200 towards 100 with a factor of
  // 128 gives 200 - 50 = 150, and from 10 towards 9 with a factor of 1 gives 9.
  return static_cast<uint8_t>(d + ((f * (int32_t(s) - d)) >> kOpacityShift));
}

inline void BlendColor(uint8_t* d, const uint8_t* s, int32_t f) {
  for (int c = 0; c < kColorChannels; ++c) d[c] = BlendFloor(d[c], s[c], f);
}

// A straight-alpha sample over the destination: at full opacity an opaque
// sample is copied and any other blends by its alpha; below it the factor
// is the opacity, scaled by the alpha unless the sample is opaque.
void PutAlphaSample(uint8_t* d, const uint8_t* s, int32_t opacity, bool fullOpacity) {
  int32_t a = s[kAlphaIndex];
  if (fullOpacity) {
    if (a == kOpaqueAlpha)
      std::memcpy(d, s, kColorChannels);
    else
      BlendColor(d, s, a);
    return;
  }
  // An opaque sample skips the scaling because 128 * 255 >> 8 would give 127 and lose a step. With
  // opacity 128 and alpha 128 the factor is 64.
  BlendColor(d, s, a == kOpaqueAlpha ? opacity : (opacity * a) >> kOpacityShift);
}

}  // namespace

// At either end both indices name the same pixel, so interpolation yields that pixel whatever the
// fraction. For size 10, -1 gives 0 and 0, 8 gives 8 and 9, and 9 gives 9 and 9. The size must be
// at least 1, which Prepare ensures.
void ClampSampleIndex(int32_t index, int32_t size, int32_t& clamped, int32_t& next) {
  if (index < 0) {
    clamped = next = 0;
  } else if (index < size - 1) {
    clamped = index;
    next = index + 1;
  } else {
    clamped = next = size - 1;
  }
}

bool TBilinearDrawer::Prepare() {
  SourceRect = {0, 0, SourceWidth, SourceHeight};
  if (SourceWidth <= 0 || SourceHeight <= 0) return false;
  // The last column and row are left out because interpolation needs a right and a lower
  // neighbour. A source one pixel wide or high gets an empty rectangle and therefore edge cells
  // throughout.
  InnerRect = {0, 0, SourceWidth - 1, SourceHeight - 1};
  if (!Image || !Image->IsInstanceOf(&TSysBitmap::ClassInfo)) {
    AssertFailure(u"", kUnit, __LINE__);
  }
  if (Image->PixelFormat == R8G8B8) {
    bool opaque = Opacity > kFullOpacity - 1;
    OpaqueRect = opaque ? InnerRect : TRect{0, 0, 0, 0};
    // The cast to a base-class member pointer is valid because Draw calls it on the object that
    // set it.
    EdgeFill = static_cast<TFillProc>(&TBilinearDrawer::FillEdge24);
    InnerFill = static_cast<TFillProc>(opaque ? &TBilinearDrawer::FillInner24 : &TBilinearDrawer::FillInnerBlend24);
    OpaqueFill = InnerFill;
    return true;
  }
  if (Image->PixelFormat == A8R8G8B8) {
    // No cell counts as opaque here, since the alpha has to be looked at pixel by pixel.
    OpaqueRect = {0, 0, 0, 0};
    EdgeFill = static_cast<TFillProc>(&TBilinearDrawer::FillEdge32);
    InnerFill = static_cast<TFillProc>(&TBilinearDrawer::FillInner32);
    OpaqueFill = InnerFill;
    return true;
  }
  AssertFailure(u"", kUnit, __LINE__);
}

// Accepts positions from half a pixel before the first centre up to, but not including, half a
// pixel after the last. A position further below wraps to a large unsigned number, so one
// comparison covers both ends. For width 10, -0.5 falls in column 0 and 9.5 is outside.
bool TBilinearDrawer::Inside(TFixedPos pos) const {
  return ((uint32_t(pos.U) + kFixedHalf) >> kFixedShift) < uint32_t(SourceWidth) &&
         ((uint32_t(pos.V) + kFixedHalf) >> kFixedShift) < uint32_t(SourceHeight);
}

// Every read is clamped into the source, in inner cells too: the fixed-point
// walk can drift a few 1/65536 past the inner rectangle over a cell, and the
// next column or row of the last one does not exist.
template <int N>
void TBilinearDrawer::SampleClamped(TFixedPos pos, uint8_t* out) const {
  int32_t col, nextCol, row, nextRow;
  // The shift rounds down, so -0.25 becomes index -1 and both columns clamp to 0. Its fraction
  // then reads as 0.75, which has no effect between equal pixels.
  ClampSampleIndex(pos.U >> kFixedShift, SourceWidth, col, nextCol);
  ClampSampleIndex(pos.V >> kFixedShift, SourceHeight, row, nextRow);
  uint32_t fx = uint32_t(pos.U) & kFractionMask;
  uint32_t fy = uint32_t(pos.V) & kFractionMask;
  // The product is rounded once and the other weights derive from it, so the four add up to
  // exactly 65536 and a flat area keeps its value. The largest product, 65535 * 65535, still fits
  // 32 unsigned bits.
  uint32_t p = (fx * fy) >> kFixedShift;
  uint32_t w00 = kWeightOne - fx - fy + p, w10 = fx - p, w01 = fy - p, w11 = p;
  auto* source = static_cast<TSysBitmap*>(Image);
  const uint8_t* upper = source->ScanLines[static_cast<size_t>(row)];
  const uint8_t* lower = source->ScanLines[static_cast<size_t>(nextRow)];
  const uint8_t* p00 = upper + size_t(col) * N;
  const uint8_t* p10 = upper + size_t(nextCol) * N;
  const uint8_t* p01 = lower + size_t(col) * N;
  const uint8_t* p11 = lower + size_t(nextCol) * N;
  for (int c = 0; c < N; ++c)
    out[c] = static_cast<uint8_t>((w00 * p00[c] + w10 * p10[c] + w01 * p01[c] + w11 * p11[c]) >> kFixedShift);
}

bool TBilinearDrawer::SampleBilinear24(TFixedPos pos, uint8_t out[3]) const {
  if (!Inside(pos)) return false;
  SampleClamped<3>(pos, out);
  return true;
}

bool TBilinearDrawer::SampleBilinear32(TFixedPos pos, uint8_t out[4]) const {
  if (!Inside(pos)) return false;
  SampleClamped<4>(pos, out);
  // A fully transparent sample is reported like one outside the source, so the edge fill leaves
  // the destination alone.
  return out[kAlphaIndex] != 0;
}

// Rows advance from their own start rather than from the end of the row above, so the rounding of
// StepX does not carry over from row to row.
template <class PixelOp>
void TBilinearDrawer::WalkCell(const TMarker& cell, TSysBitmap* dest, PixelOp op) const {
  if (dest->GetBytesPerPixel() != kDestBytes) AssertFailure(u"", kUnit, __LINE__);
  TFixedPos rowStart = cell.FixedPos;
  for (int32_t y = cell.Rect.Top; y < cell.Rect.Bottom; ++y) {
    uint8_t* out = dest->ScanLines[static_cast<size_t>(y)] + size_t(cell.Rect.Left) * kDestBytes;
    TFixedPos pos = rowStart;
    for (int32_t x = cell.Rect.Left; x < cell.Rect.Right; ++x, out += kDestBytes) {
      op(out, pos);
      pos = {WrapAdd(pos.U, StepX.U), WrapAdd(pos.V, StepX.V)};
    }
    rowStart = {WrapAdd(rowStart.U, StepY.U), WrapAdd(rowStart.V, StepY.V)};
  }
}

void TBilinearDrawer::FillEdge24(const TMarker& cell, TSysBitmap* dest) {
  int32_t opacity = Opacity;
  if (opacity <= 0) return;
  WalkCell(cell, dest, [&](uint8_t* d, TFixedPos pos) {
    uint8_t s[kColorChannels];
    if (!SampleBilinear24(pos, s)) return;
    if (opacity >= kFullOpacity) {
      std::memcpy(d, s, kColorChannels);
      return;
    }
    // The division rounds towards zero, unlike BlendFloor: from 10 towards 9 with opacity 1 the
    // value stays 10.
    for (int c = 0; c < kColorChannels; ++c) d[c] = static_cast<uint8_t>(d[c] + opacity * (int32_t(s[c]) - d[c]) / kOpacityScale);
  });
}

// Samples straight into the destination, which is why Prepare selects it at full opacity alone.
void TBilinearDrawer::FillInner24(const TMarker& cell, TSysBitmap* dest) {
  WalkCell(cell, dest, [&](uint8_t* d, TFixedPos pos) { SampleClamped<3>(pos, d); });
}

void TBilinearDrawer::FillInnerBlend24(const TMarker& cell, TSysBitmap* dest) {
  int32_t opacity = Opacity;
  WalkCell(cell, dest, [&](uint8_t* d, TFixedPos pos) {
    uint8_t s[kColorChannels];
    SampleClamped<3>(pos, s);
    BlendColor(d, s, opacity);
  });
}

void TBilinearDrawer::FillEdge32(const TMarker& cell, TSysBitmap* dest) {
  int32_t opacity = Opacity;
  if (opacity <= 0) return;
  WalkCell(cell, dest, [&](uint8_t* d, TFixedPos pos) {
    uint8_t s[4];
    if (!SampleBilinear32(pos, s)) return;
    PutAlphaSample(d, s, opacity, opacity > kFullOpacity - 1);
  });
}

// Transparent samples need no early exit: alpha 0 gives a blend factor of 0, which leaves the
// destination as it was.
void TBilinearDrawer::FillInner32(const TMarker& cell, TSysBitmap* dest) {
  int32_t opacity = Opacity;
  WalkCell(cell, dest, [&](uint8_t* d, TFixedPos pos) {
    uint8_t s[4];
    SampleClamped<4>(pos, s);
    PutAlphaSample(d, s, opacity, opacity == kFullOpacity);
  });
}

}  // namespace cv
