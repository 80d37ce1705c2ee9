/*
 * Cuts the destination area covered by a transformed picture into bands and cells, then hands the
 * cells to fill procedures chosen by a subclass. SetTransform does the geometry: it inverts the
 * basis, asks Prepare for the source rectangles, lays out edge cells along the picture's outline
 * and then upgrades those that lie wholly inside. Draw walks the resulting list and dispatches on
 * the state of the cell. The order is therefore source first, SetTransform next, Draw last; the
 * Ready flag makes Draw do nothing while no valid list exists.
 */
#include "imaging/SysAffineDrawer.h"

#include <algorithm>
#include <cmath>

#include "core/cxExceptions.h"
#include "imaging/SysRounding.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"SysAffineDrawer";
constexpr float kEmptyLow = 3.4e38f;
constexpr float kEmptyHigh = 1.4e-45f;
constexpr float kUnboundedLeft = -2147483648.0f;
constexpr float kUnboundedRight = 2147483648.0f;
constexpr float kHalf = 0.5f;
constexpr int32_t kCorners = 4;

// Low lies above High, which is what IsEmpty tests.
const TEdgeRange kEmptyRange = {kEmptyLow, kEmptyHigh};

bool IsEmpty(const TEdgeRange& r) { return r.Low > r.High; }

// Empty operands must be skipped before min and max: the High of kEmptyRange is slightly above
// zero, so joining it with -5..-3 would wrongly stretch the result to zero.
TEdgeRange Unite(const TEdgeRange& a, const TEdgeRange& b) {
  if (IsEmpty(a)) return b;
  if (IsEmpty(b)) return a;
  return {std::min(a.Low, b.Low), std::max(a.High, b.High)};
}

// Ranges that merely touch give a range of zero width, which does not count as empty: 0..5 cut to
// 5..10 is 5..5.
TEdgeRange IntersectRange(const TEdgeRange& r, float low, float high) {
  if (IsEmpty(r) || low > high) return kEmptyRange;
  TEdgeRange cut = {std::max(r.Low, low), std::min(r.High, high)};
  return IsEmpty(cut) ? kEmptyRange : cut;
}

bool SameVector(float ax, float ay, float bx, float by) { return ax == bx && ay == by; }

TFixedPos ToFixed(TFloatPoint p) { return {SingleToFixed(p.X), SingleToFixed(p.Y)}; }

}  // namespace

// The range is set to empty first, so a caller may use it without looking at the code. Edges
// wholly above or below the band leave before the check that the band has a height.
int32_t EdgeRange(TFloatPoint a, TFloatPoint b, float top, float bottom, TEdgeRange& range) {
  range = kEmptyRange;
  if ((a.Y > bottom && b.Y > bottom) || (a.Y < top && b.Y < top)) return kEdgeOutside;
  if (!(top < bottom)) AssertFailure(u"", kUnit, __LINE__);
  float dxSingle = b.X - a.X;
  float dySingle = b.Y - a.Y;
  double dx = dxSingle, dy = dySingle;
  float minX = std::min(a.X, b.X), maxX = std::max(a.X, b.X);
  bool counts;
  // The line is evaluated at both band borders and clamped to the edge's own ends. For an edge
  // from (0, 0) to (10, 20), band 8..16 gives 4..8, while band 16..24 gives 8 and 12, clamped to
  // 8..10.
  if (dx != 0 && dy != 0) {
    double atTop = (top - double(a.Y)) * dx / dy + a.X;
    double atBottom = (bottom - double(a.Y)) * dx / dy + a.X;
    double low = std::clamp(std::min(atTop, atBottom), double(minX), double(maxX));
    double high = std::clamp(std::max(atTop, atBottom), double(minX), double(maxX));
    counts = low <= high;
    if (counts) range = {static_cast<float>(low), static_cast<float>(high)};
  } else {
    // Upright and level edges must reach strictly into the band. A level edge at y = 16 thus
    // counts for neither 8..16 nor 16..24, which lets MarkInnerCells accept a band that ends
    // exactly on the border.
    counts = a.Y < b.Y ? (bottom > a.Y && top < b.Y) : (bottom > b.Y && top < a.Y);
    if (counts) range = {minX, maxX};
  }
  if (!counts) return kEdgeOutside;
  if (dy > 0) return kEdgeDown;
  return dy == 0 ? kEdgeHorizontal : kEdgeUp;
}

TAffineDrawer::TAffineDrawer(int32_t cellWidth, int32_t bandHeight) {
  if (cellWidth < 1 || bandHeight < 1) AssertFailure(u"", kUnit, __LINE__);
  CellWidth = cellWidth;
  BandHeight = bandHeight;
  InvCellWidth = 1.0 / cellWidth;
  Opacity = 255;
}

TFloatPoint TAffineDrawer::TransformPoint(float x, float y) const { return Basis.ToWorld(x + kHalf, y + kHalf); }

// Right and bottom are used as pixel indices here, so a rectangle ending at width - 1 reaches the
// centre of the last source column.
void TAffineDrawer::TransformRectCorners(const TRect& r, TFloatPoint corners[4]) const {
  auto left = static_cast<float>(r.Left), top = static_cast<float>(r.Top);
  auto right = static_cast<float>(r.Right), bottom = static_cast<float>(r.Bottom);
  corners[0] = TransformPoint(left, top);
  corners[1] = TransformPoint(right, top);
  corners[2] = TransformPoint(right, bottom);
  corners[3] = TransformPoint(left, bottom);
}

// Ready stays false on each early return, so a failed call also disables the list of an earlier
// one. Prepare runs even when the transform is unchanged, which lets the fill procedures follow
// the current source and opacity.
void TAffineDrawer::SetTransform(const TRect& clip, TFloatPoint origin, TFlatVector axisX, TFlatVector axisY) {
  Ready = false;
  // With a clip that starts at or above zero, the truncating divisions below round down as band
  // and cell numbers need.
  if (clip.Left < 0 || clip.Top < 0) AssertFailure(u"", kUnit, __LINE__);
  bool same = SameVector(origin.X, origin.Y, Basis.Origin.X, Basis.Origin.Y) &&
              SameVector(axisX.X, axisX.Y, Basis.AxisX.X, Basis.AxisX.Y) &&
              SameVector(axisY.X, axisY.Y, Basis.AxisY.X, Basis.AxisY.Y);
  if (!same) {
    if (Basis.Init(origin, axisX, axisY)) {
      // The origin maps to local (0, 0), so the local position one destination pixel further is
      // itself the source step. An axis pair that doubles the size gives 0.5, stored as 32768.
      StepX = ToFixed(Basis.ToLocal({origin.X + 1, origin.Y}));
      StepY = ToFixed(Basis.ToLocal({origin.X, origin.Y + 1}));
    }
  }
  // An unchanged transform is no better than it was: a stored basis that
  // could not be inverted (or the all-zero one of a new drawer) draws nothing.
  if (Basis.InvDet == 0 || !Prepare()) {
    Markers.Count = 0;
    return;
  }
  // The bounds come from the source's pixel edges, so that every
  // destination pixel whose sample lies inside the source is visited.
  TFloatPoint q[kCorners] = {
      Basis.ToWorld(static_cast<float>(SourceRect.Left), static_cast<float>(SourceRect.Top)),
      Basis.ToWorld(static_cast<float>(SourceRect.Right), static_cast<float>(SourceRect.Top)),
      Basis.ToWorld(static_cast<float>(SourceRect.Right), static_cast<float>(SourceRect.Bottom)),
      Basis.ToWorld(static_cast<float>(SourceRect.Left), static_cast<float>(SourceRect.Bottom))};
  float minX = q[0].X, maxX = q[0].X, minY = q[0].Y, maxY = q[0].Y;
  for (const TFloatPoint& p : q) {
    minX = std::min(minX, p.X);
    maxX = std::max(maxX, p.X);
    minY = std::min(minY, p.Y);
    maxY = std::max(maxY, p.Y);
  }
  // Rounds outward before clipping: 3.2 to 9.1 becomes 3 to 10, the right end being exclusive.
  Bounds = {std::max(TruncInt(minX), clip.Left), std::max(TruncInt(minY), clip.Top),
            std::min(CeilInt(maxX), clip.Right), std::min(CeilInt(maxY), clip.Bottom)};
  if (Bounds.Left >= Bounds.Right || Bounds.Top >= Bounds.Bottom) {
    Markers.Count = 0;
    return;
  }
  int32_t firstBand = Bounds.Top / BandHeight;
  // Bottom is exclusive, hence the - 1: with bands of 16 rows, a bottom of 32 ends in band 1 and a
  // bottom of 33 in band 2.
  int32_t lastBand = (Bounds.Bottom - 1) / BandHeight;
  Markers.First = firstBand;
  Markers.Count = lastBand - firstBand + 1;
  if (Markers.Lines.size() < static_cast<size_t>(Markers.Count)) Markers.Lines.resize(static_cast<size_t>(Markers.Count));
  for (int32_t b = firstBand; b <= lastBand; ++b) {
    // The product is taken in 64 bits because the lower border of the last band can pass the
    // 32-bit range.
    auto top = static_cast<float>(int64_t(b) * BandHeight);
    auto bottom = static_cast<float>(int64_t(b) * BandHeight + BandHeight);
    TEdgeRange range;
    // The closing edge seeds the range, and the loop adds the other three. Its code can be ignored
    // because an edge outside leaves the range empty.
    EdgeRange(q[3], q[0], top, bottom, range);
    for (int32_t e = 0; e < kCorners - 1; ++e) {
      TEdgeRange edge;
      if (EdgeRange(q[e], q[e + 1], top, bottom, edge) != kEdgeOutside) range = Unite(range, edge);
    }
    range = IntersectRange(range, static_cast<float>(clip.Left), static_cast<float>(clip.Right));
    // Cell numbers are rounded outward too. With cells 16 wide, a range of 20..50 gives cells 1 to
    // 3, which span 16 to 64.
    TMarkerLine& line = Markers.Lines[static_cast<size_t>(b - firstBand)];
    if (IsEmpty(range))
      line.Count = 0;
    else
      InitMarkerLine(line, TruncInt(range.Low * InvCellWidth), CeilInt(range.High * InvCellWidth), b);
  }
  // Opaque marking must come second, since it overwrites the inner state wherever the two
  // rectangles overlap.
  if (InnerRect.Left < InnerRect.Right && InnerRect.Top < InnerRect.Bottom) MarkInnerCells(InnerRect, kCellInner);
  if (OpaqueRect.Left < OpaqueRect.Right && OpaqueRect.Top < OpaqueRect.Bottom)
    MarkInnerCells(OpaqueRect, kCellOpaque);
  Ready = true;
}

// Cells are cut to Bounds, so the first and last of a band may be smaller than the grid. The
// vector keeps its larger size; Count tells how much of it is valid.
void TAffineDrawer::InitMarkerLine(TMarkerLine& line, int32_t first, int32_t end, int32_t band) {
  if (first >= end) {
    line.Count = 0;
    return;
  }
  line.First = first;
  line.Count = end - first;
  if (line.Markers.size() < static_cast<size_t>(line.Count)) line.Markers.resize(static_cast<size_t>(line.Count));
  auto rowTop = static_cast<int32_t>(std::max<int64_t>(Bounds.Top, int64_t(band) * BandHeight));
  auto rowBottom = static_cast<int32_t>(std::min<int64_t>((int64_t(band) + 1) * BandHeight, Bounds.Bottom));
  for (int32_t i = 0; i < line.Count; ++i) {
    int64_t x = int64_t(first + i) * CellWidth;
    int32_t left = static_cast<int32_t>(std::max<int64_t>(Bounds.Left, x));
    TMarker& cell = line.Markers[static_cast<size_t>(i)];
    cell.Rect = {left, rowTop, static_cast<int32_t>(std::min<int64_t>(x + CellWidth, Bounds.Right)), rowBottom};
    // The sample is taken at the pixel's centre and then moved back by half, from edge units to
    // indices where an integer is a pixel centre. Untransformed, pixel 16 goes to 16.5 and back to
    // 16.
    TFloatPoint local = Basis.ToLocal({left + kHalf, rowTop + kHalf});
    cell.SourcePos = {local.X - kHalf, local.Y - kHalf};
    cell.FixedPos = ToFixed({cell.SourcePos.U, cell.SourcePos.V});
    // Edge is the cautious starting state; MarkInnerCells raises it where the cell is proved to
    // lie inside.
    cell.State = kCellEdge;
  }
}

// Narrows each band to the x-range that stays inside the outline over the band's full height. The
// corners run clockwise, so downward edges limit the right and upward ones the left. Under a
// mirroring transform the two limits cross and the cells keep their state. A top or bottom corner
// within the band also leaves no room between the limits.
void TAffineDrawer::MarkInnerCells(const TRect& rect, int32_t state) {
  if (Markers.Count == 0) return;
  TFloatPoint q[kCorners];
  TransformRectCorners(rect, q);
  for (int32_t i = 0; i < Markers.Count; ++i) {
    TMarkerLine& line = Markers.Lines[static_cast<size_t>(i)];
    int64_t b = int64_t(Markers.First) + i;
    auto top = static_cast<float>(b * BandHeight);
    auto bottom = static_cast<float>(b * BandHeight + BandHeight);
    float left = kUnboundedLeft, right = kUnboundedRight;
    bool down = false, up = false;
    for (int32_t e = 0; e < kCorners; ++e) {
      TEdgeRange range;
      int32_t code = EdgeRange(q[e], q[(e + 1) % kCorners], top, bottom, range);
      if (code == kEdgeOutside) continue;
      if (code == kEdgeDown) {
        right = std::min(right, range.Low);
        down = true;
      } else if (code == kEdgeUp) {
        left = std::max(left, range.High);
        up = true;
      } else if (code == kEdgeHorizontal) {
        // A level edge inside the band means part of its height is outside the rectangle, so none
        // of its cells may be raised.
        down = up = false;
        break;
      } else {
        AssertFailure(u"", kUnit, __LINE__);
      }
    }
    // A closed outline that crosses a band must do so in both directions.
    if (down != up) AssertFailure(u"INTERNAL ERROR: invalid flags combination", kUnit, __LINE__);
    if (!down || !(left < right)) continue;
    // Rounds inward, unlike the layout in SetTransform: limits 10 and 90 with cells 16 wide mark
    // cells 1 to 4. Clamping to the line keeps the index valid, and for a line with Count 0 the
    // loop does not run.
    int32_t from = std::max(CeilInt(left * InvCellWidth), line.First);
    int32_t to = std::min(TruncInt(right * InvCellWidth), line.First + line.Count);
    for (int32_t c = from; c < to; ++c) line.Markers[static_cast<size_t>(c - line.First)].State = state;
  }
}

// The destination must reach Bounds, not the whole clip. The fill procedures are member pointers
// set by Prepare and are called on this same object.
void TAffineDrawer::Draw(TSysBitmap* dest) {
  if (!Ready) return;
  if (!dest || dest->Width < Bounds.Right || dest->Height < Bounds.Bottom) AssertFailure(u"", kUnit, __LINE__);
  for (int32_t i = 0; i < Markers.Count; ++i) {
    const TMarkerLine& line = Markers.Lines[static_cast<size_t>(i)];
    for (int32_t j = 0; j < line.Count; ++j) {
      const TMarker& cell = line.Markers[static_cast<size_t>(j)];
      switch (cell.State) {
        case kCellEmpty: break;
        case kCellEdge: (this->*EdgeFill)(cell, dest); break;
        case kCellInner: (this->*InnerFill)(cell, dest); break;
        case kCellOpaque: (this->*OpaqueFill)(cell, dest); break;
        default: AssertFailure(u"", kUnit, __LINE__);
      }
    }
  }
}

void TImageDrawer::SetImage(TBitmap* image, bool owns) {
  if (!image || (image->PixelFormat != R8G8B8 && image->PixelFormat != A8R8G8B8))
    AssertFailure(u"Unsupported PixelFormat", kUnit, __LINE__);
  // An owned image is freed when it is replaced or on Dispose; a borrowed one remains the
  // caller's.
  if (OwnsImage) cv::Free(std::exchange(Image, nullptr));
  Markers.Count = 0;
  Ready = false;
  Image = image;
  OwnsImage = owns;
  SourceWidth = image->Width;
  SourceHeight = image->Height;
  // Prepare needs the image and its size in place, so it runs after they are stored.
  Prepare();
}

void TImageDrawer::Dispose() {
  if (OwnsImage) cv::Free(std::exchange(Image, nullptr));
  TAffineDrawer::Dispose();
}

}  // namespace cv
