/*
 * Draws filled and stroked paths with smooth edges into 32-bit bitmaps. TRasterHelper maps the
 * path points, cuts curves into lines and passes them to a TOutline, directly for a fill or as the
 * offset sides of a pen for a stroke. The outline keeps them as fixed-point edges, which
 * TRasterizer sweeps by sub-scanlines, summing coverage for one pixel row at a time. Each covered
 * run goes back through the outline's span callback to the helper, which blends it into the
 * bitmap. Drawing needs a bitmap set by one of the BeginPaint methods, and EndPaint hands that
 * bitmap out.
 */
#include "imaging/cvRasterizer.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/cvSort.h"
#include "core/cxExceptions.h"
#include "imaging/cvColorUtils.h"
#include "imaging/cvPixelFormat.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"cvRasterizer";
constexpr const char16_t* kNoStartPoint = u"TOutline.AddPoint Error: No Start Point or Closed Outline";
constexpr const char16_t* kNotClosed = u"Previous TRasterHelper.BeginPaint not Closed";
constexpr const char16_t* kEmptySize = u"TRasterHelper.BeginPaint: W or H = 0";
constexpr const char16_t* kNoBitmap = u"ABitmap Parameter Not Assigned";
constexpr const char16_t* kBadFormat = u"Ivalid ABitmap PixelFormat";
constexpr const char16_t* kNoBeginPaint = u"No Previous Call of TRasterHelper.BeginPaint";
constexpr const char16_t* kUnknownCommand = u"Unknown Path Command";

// Clamped values stay within plus and minus this limit; -2147483648 is left out so that a height
// can be negated without overflow.
constexpr int32_t kFixedLimit = 2147483647;
// A float cannot hold 2147483647 and would round it to this value, so float range checks use 2^31
// itself.
constexpr float kTwoTo31 = 2147483648.0f;
constexpr int32_t kFirstEdgeCapacity = 16;
constexpr int32_t kFirstActiveCapacity = 16;
constexpr int32_t kFirstCoverageCapacity = 16;
constexpr int32_t kFirstPolylineCapacity = 64;
// Beyond this many pixels a render's sub-scanline and sixteenth counts
// would leave the signed 32-bit range.
constexpr int32_t kMaxRenderSide = kFixedLimit / kRasterSubSteps;
// Below this many out-of-order crossings the active list is nearly sorted.
constexpr int32_t kCocktailSortLimit = 5;
// Each halving of a curve spends one, which bounds the depth of the recursion.
constexpr int32_t kFlattenBudget = 32;
// A chord shorter than this on both axes ends the subdivision of a curve.
constexpr float kFlatChord = 2.0f;
// The pen width is a divisor in FlushStroke, so widths near zero are turned away before they get
// there.
constexpr float kMinPenWidth = 1e-4f;
// A sub-curve this far outside the rendered area is drawn as its chord,
// which gives the same coverage there: above, below and to the right nothing
// of it is seen, and on the left only its net crossings of each sub-scanline
// count, which the chord shares. Without this a curve reaching out to the
// clamped ±2^26 would be cut into tens of millions of edges. The margin
// exceeds half a unit in the last place of a point at that range (4 px);
// strokes widen it by the pen width. Across the chord's width its crossings
// can also stray by the single-precision rounding of slope, offset and
// product, under 2^-20 of that width.
constexpr double kCurveMargin = 16.0;
constexpr double kCrossingSlack = 1.0 / 1048576;
constexpr uint32_t kOpaqueAlpha = 255;

// Doubles a capacity, starting at first; an array past the signed 32-bit
// range cannot be indexed.
template <class T>
void GrowArray(std::vector<T>& array, int32_t first) {
  size_t size = array.size();
  if (size >= static_cast<size_t>(kFixedLimit)) AssertFailure(u"", kUnit, __LINE__);
  size_t grown = size == 0 ? static_cast<size_t>(first) : size * 2;
  array.resize(std::min(grown, static_cast<size_t>(kFixedLimit)));
}

// Converting a NaN or an out-of-range double to an integer is undefined, so both are dealt with
// first. The cast cuts off fractions; callers round beforehand.
int32_t ClampFixed(double v) {
  if (std::isnan(v)) return 0;
  if (v <= -kFixedLimit) return -kFixedLimit;
  if (v >= kFixedLimit) return kFixedLimit;
  return static_cast<int32_t>(v);
}

uint32_t Channel(uint32_t color, int shift) { return (color >> shift) & 0xFF; }

// Alpha and green stay in place: 0x80FF2010 becomes 0x801020FF.
uint32_t SwapRedBlue(uint32_t color) {
  return (color & 0xFF00FF00u) | (Channel(color, 16)) | (Channel(color, 0) << 16);
}

// "Over" of a straight-alpha colour onto a premultiplied pixel.
void BlendPremultipliedPixel32(uint32_t& pixel, uint32_t color) {
  // A premultiplied source channel is at most alpha, and the pixel's share is at most 255 - alpha,
  // so no sum carries into the next channel. With alpha 128, a source channel of 128 over a pixel
  // channel of 100 gives 128 + (100 * 127 + 127) / 255 = 178.
  uint32_t source = PremultiplyColor32(color);
  uint32_t inverse = kOpaqueAlpha - (color >> 24);
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8)
    out |= (Channel(source, shift) + (Channel(pixel, shift) * inverse + kOpaqueAlpha / 2) / kOpaqueAlpha) << shift;
  pixel = out;
}

// The control points of the part t0..t1 of a Bezier curve, from which its
// hull is known.
struct TSubCurve {
  double X[4], Y[4];
  // 3 for a quadratic part, whose fourth X and Y stay unset, and 4 for a cubic one.
  int32_t Count;
};

}  // namespace

float QuadBezierValue(float a, float b, float c, float t) { return (a - 2 * b + c) * (t * t) - 2 * (a - b) * t + a; }

double CubicBezierValueD(double a, double b, double c, double d, double t) {
  double s = 1 - t;
  return a * s * s * s + 3 * b * t * s * s + 3 * c * t * t * s + d * t * t * t;
}

double CubicBezierValue(float a, float b, float c, float d, double t) { return CubicBezierValueD(a, b, c, d, t); }

// Scales pixels to sub-steps and rounds to the nearest; with 16 sub-steps 2.5 becomes 40. The
// range is tested before the cast, and a NaN becomes 0.
int32_t ToFixed16(float v) {
  float scaled = v * static_cast<float>(kRasterSubSteps);
  if (std::isnan(scaled)) return 0;
  if (scaled <= -kTwoTo31) return -kFixedLimit;
  if (scaled >= kTwoTo31) return kFixedLimit;
  return static_cast<int32_t>(std::nearbyint(scaled));
}

// Infinities become the limit with their sign kept. A NaN fails both comparisons and passes
// through; ChordSuffices and ToFixed16 handle it later.
TFloatPoint ClampPointF(TFloatPoint p) {
  if (std::fabs(p.X) > kRasterCoordLimit) p.X = std::copysign(kRasterCoordLimit, p.X);
  if (std::fabs(p.Y) > kRasterCoordLimit) p.Y = std::copysign(kRasterCoordLimit, p.Y);
  return p;
}

// ---------------------------------------------------------------------------
// TOutline

TOutline::TOutline() { Closed = true; }

// Drops the edges but keeps the arrays, so the next path reuses their memory. A contour still open
// is abandoned without its closing edge.
void TOutline::Reset() {
  EdgeCount = 0;
  Closed = true;
}

// Closes the contour before it starts another. Render relies on closed contours: only then do the
// crossings of a sub-scanline sum to zero winding. StartPoint stays in floating point and is
// converted again on closing, which yields the same fixed point as here.
void TOutline::MoveTo(TFloatPoint p) {
  if (!Closed) LineTo(StartPoint);
  StartPoint = p;
  CurrentPoint = {ToFixed16(p.X), ToFixed16(p.Y)};
  Closed = false;
}

void TOutline::LineTo(TFloatPoint p) {
  if (Closed) AssertFailure(kNoStartPoint, kUnit, __LINE__);
  TPoint q = {ToFixed16(p.X), ToFixed16(p.Y)};
  MakeEdge(q, CurrentPoint);
  CurrentPoint = q;
}

// Stores an edge from its upper end, with the slope as X change per sub-scanline and the drawing
// direction in the sign of Height. LineTo passes the new point as p, so a line from (0, 0) to (16,
// 32) in fixed units gives top (0, 0), Height 32 and Slope 0.5; drawn the other way, only Height
// changes, to -32.
void TOutline::MakeEdge(TPoint p, TPoint q) {
  // Two clamped 32-bit ends can lie almost 2^32 apart, so the difference needs 64 bits.
  int64_t height = int64_t(p.Y) - q.Y;
  // Horizontal edges carry no coverage.
  if (height == 0) return;
  if (EdgeCount >= static_cast<int32_t>(Edges.size())) GrowArray(Edges, kFirstEdgeCapacity);
  TPoint top;
  double slope;
  if (p.Y < q.Y) {
    top = p;
    slope = double(int64_t(q.X) - p.X) / double(int64_t(q.Y) - p.Y);
  } else {
    top = q;
    slope = double(int64_t(p.X) - q.X) / double(height);
  }
  // Taken after any growth, since resizing may move the array and leave an earlier reference
  // dangling.
  TRasterEdge& edge = Edges[static_cast<size_t>(EdgeCount++)];
  int64_t extent = height < 0 ? -height : height;
  if (extent > kFixedLimit) {
    // Taller than a signed height can say: it starts lower, and everything
    // it loses lies above sub-scanline 0, which is never rendered.
    int64_t excess = extent - kFixedLimit;
    // X moves along the slope with Y, so the shortened edge stays on the same line. An extent of
    // 3000000000 has an excess of 852516353.
    top.X = ClampFixed(double(top.X) + std::nearbyint(double(excess) * slope));
    top.Y = static_cast<int32_t>(top.Y + excess);
    height = height < 0 ? -kFixedLimit : kFixedLimit;
  }
  edge.TopX = top.X;
  edge.TopY = top.Y;
  edge.Height = static_cast<int32_t>(height);
  edge.Slope = static_cast<float>(slope);
}

// Closes the last contour and orders the edges by top, which lets Render take them up in a single
// pass. Indexes are sorted and the edges stay put; only the first EdgeCount indexes are valid, as
// the array may be longer from an earlier path.
void TOutline::Finish() {
  if (!Closed) LineTo(StartPoint);
  Closed = true;
  if (static_cast<int32_t>(SortedIndex.size()) < EdgeCount) SortedIndex.resize(static_cast<size_t>(EdgeCount));
  for (int32_t i = 0; i < EdgeCount; ++i) SortedIndex[static_cast<size_t>(i)] = i;
  // i and j are positions in SortedIndex, not edge numbers. Equal tops fall back to the edge
  // number, so the order is fixed even if the sort is not stable.
  auto compare = [this](int32_t i, int32_t j) -> int32_t {
    int32_t a = SortedIndex[static_cast<size_t>(i)], b = SortedIndex[static_cast<size_t>(j)];
    int32_t ya = Edges[static_cast<size_t>(a)].TopY, yb = Edges[static_cast<size_t>(b)].TopY;
    if (ya != yb) return ya < yb ? -1 : 1;
    return a < b ? -1 : (a > b ? 1 : 0);
  };
  auto exchange = [this](int32_t i, int32_t j) {
    std::swap(SortedIndex[static_cast<size_t>(i)], SortedIndex[static_cast<size_t>(j)]);
  };
  if (EdgeCount > 1) IntroSort(MakeSortCallbacks(compare, exchange), 0, EdgeCount - 1);
}

// ---------------------------------------------------------------------------
// TRasterizer

TRasterizer::TRasterizer() {
  // This pair means an empty range: the first min and max in AddCrossing replace both ends.
  dirtyFirst_ = kFixedLimit;
  dirtyLast_ = -1;
}

// Sweeps down from the top of the first edge, one sub-scanline at a time. Each step takes up new
// edges, computes and sorts the crossings, and adds the spans between them to coverage_; a pixel
// row is handed out after its last sub-scanline. An outline without edges or callback returns
// before Finish and stays as it was.
void TRasterizer::Render(TOutline* outline, int32_t width, int32_t height) {
  if (!outline || !outline->SpanCallback || outline->EdgeCount == 0) return;
  outline->Finish();
  outline_ = outline;
  // Even-odd tests only the lowest bit of the winding, while -1 keeps all bits. A winding of 2 is
  // thus outside under even-odd (2 & 1 = 0) and inside otherwise (2 & -1 = 2).
  windingMask_ = outline->EvenOdd ? 1 : -1;
  activeCount_ = 0;
  width = std::clamp(width, 0, kMaxRenderSide);
  height = std::clamp(height, 0, kMaxRenderSide);
  int32_t bottomLimit = height * kRasterSubSteps;
  rightLimit_ = width * kRasterSubSteps;
  PrepareCoverage(width);

  const std::vector<TRasterEdge>& edges = outline->Edges;
  const std::vector<int32_t>& order = outline->SortedIndex;
  int32_t edgeCount = outline->EdgeCount;
  int32_t next = 0;
  // Edges that begin above the area join at sub-scanline 0; EdgeCrossingX still measures from
  // their true top.
  int32_t y = std::max(edges[static_cast<size_t>(order[0])].TopY, 0);
  while (y < bottomLimit) {
    while (next < edgeCount && edges[static_cast<size_t>(order[static_cast<size_t>(next)])].TopY <= y)
      AppendActive(order[static_cast<size_t>(next++)]);
    // Runs before the test for active edges because it also removes those that have ended.
    int32_t outOfOrder = UpdateCrossings(y);
    if (activeCount_ > 0) {
      if (outOfOrder > 0) SortActive(outOfOrder);
      spanStart_ = 0;
      winding_ = 0;
      for (int32_t i = 0; i < activeCount_; ++i) {
        int32_t direction = edges[static_cast<size_t>(active_[static_cast<size_t>(i)])].Height < 0 ? -1 : 1;
        // The crossings are sorted, so once one reaches the right limit the rest can add nothing.
        if (!AddCrossing(crossings_[static_cast<size_t>(i)], direction)) break;
      }
    } else if (next >= edgeCount) {
      // Nothing is active and nothing is to come, so the row's last sub-scanline will not be
      // reached; what the row has gathered must go out now.
      if (dirtyFirst_ <= dirtyLast_) FlushRow(y / kRasterSubSteps);
      break;
    }
    // With 16 sub-steps, row 0 goes out after y = 15 and row 1 after y = 31.
    if ((y + 1) % kRasterSubSteps == 0 && dirtyFirst_ <= dirtyLast_) FlushRow(y / kRasterSubSteps);
    ++y;
  }
  outline_ = nullptr;
}

// Makes sure coverage_ is wide enough and all zero, since AddCrossing only adds to it. The buffer
// never shrinks, so smaller renders reuse it.
void TRasterizer::PrepareCoverage(int32_t width) {
  if (static_cast<int32_t>(coverage_.size()) < width) {
    size_t size = std::max(coverage_.size(), static_cast<size_t>(kFirstCoverageCapacity));
    while (size < static_cast<size_t>(width)) size *= 2;
    coverage_.assign(size, 0);
  } else if (dirtyFirst_ <= dirtyLast_) {
    // A span callback that raised left its row behind.
    std::fill(coverage_.begin() + dirtyFirst_, coverage_.begin() + dirtyLast_ + 1, uint16_t(0));
  }
  dirtyFirst_ = kFixedLimit;
  dirtyLast_ = -1;
}

// active_ and crossings_ are parallel arrays and must grow together. The new crossing has no
// meaning until UpdateCrossings has run.
void TRasterizer::AppendActive(int32_t edge) {
  if (activeCount_ >= static_cast<int32_t>(active_.size())) {
    GrowArray(active_, kFirstActiveCapacity);
    crossings_.resize(active_.size());
  }
  active_[static_cast<size_t>(activeCount_++)] = edge;
}

// Gives the X at the middle of sub-scanline y, or false below the edge's end. With top (0, 0) and
// slope 0.5, y = 3 gives 3.5 * 0.5 = 1.75, rounded to 2. y must not lie above the edge's top,
// which Render ensures by adding an edge only when its top is reached.
bool TRasterizer::EdgeCrossingX(const TRasterEdge& edge, int32_t y, int32_t& x) const {
  // Unsigned arithmetic holds the distance from a far negative top, which could overflow a signed
  // subtraction.
  uint32_t d = static_cast<uint32_t>(y) - static_cast<uint32_t>(edge.TopY);
  uint32_t extent = edge.Height < 0 ? 0u - static_cast<uint32_t>(edge.Height) : static_cast<uint32_t>(edge.Height);
  // The lower end is excluded: an edge with top 0 and extent 32 covers 0 to 31, so one continuing
  // at 32 does not count the shared vertex twice.
  if (d >= extent) return false;
  float offset = (static_cast<float>(d) + 0.5f) * edge.Slope;
  x = ClampFixed(double(edge.TopX) + double(std::nearbyint(offset)));
  return true;
}

// Recomputes the crossings and closes the gaps left by ended edges in place, which works because
// kept never passes i. The order of the previous sub-scanline is preserved, so the list tends to
// be nearly sorted already. The result counts neighbours out of order; 0 means sorted.
int32_t TRasterizer::UpdateCrossings(int32_t y) {
  const std::vector<TRasterEdge>& edges = outline_->Edges;
  int32_t kept = 0, outOfOrder = 0;
  for (int32_t i = 0; i < activeCount_; ++i) {
    int32_t edge = active_[static_cast<size_t>(i)];
    int32_t x;
    if (!EdgeCrossingX(edges[static_cast<size_t>(edge)], y, x)) continue;
    if (kept > 0 && x < crossings_[static_cast<size_t>(kept - 1)]) ++outOfOrder;
    active_[static_cast<size_t>(kept)] = edge;
    crossings_[static_cast<size_t>(kept)] = x;
    ++kept;
  }
  activeCount_ = kept;
  return outOfOrder;
}

void TRasterizer::SortActive(int32_t outOfOrder) {
  auto compare = [this](int32_t i, int32_t j) -> int32_t {
    int32_t a = crossings_[static_cast<size_t>(i)], b = crossings_[static_cast<size_t>(j)];
    return a < b ? -1 : (a > b ? 1 : 0);
  };
  // Both arrays are swapped together, or a crossing would be paired with another edge's direction.
  auto exchange = [this](int32_t i, int32_t j) {
    std::swap(crossings_[static_cast<size_t>(i)], crossings_[static_cast<size_t>(j)]);
    std::swap(active_[static_cast<size_t>(i)], active_[static_cast<size_t>(j)]);
  };
  TSortCallbacks callbacks = MakeSortCallbacks(compare, exchange);
  if (outOfOrder < kCocktailSortLimit)
    BubbleSortCount(callbacks, 0, activeCount_ - 1);
  else
    IntroSort(callbacks, 0, activeCount_ - 1);
}

// Ends the span that runs from the previous crossing to x, adds it to the coverage if it lies
// inside the shape, then applies the edge's direction to the winding.
bool TRasterizer::AddCrossing(int32_t x, int32_t direction) {
  int32_t end = std::min(x, rightLimit_);
  if (winding_ == 0) firstSign_ = direction;
  // spanStart_ begins at 0, so crossings left of the area add no coverage, yet they still change
  // the winding.
  if (spanStart_ < end) {
    // The winding moves by one at a time and firstSign_ is renewed whenever it is 0, so the
    // product is the size of the winding whatever the direction.
    if (((winding_ * firstSign_) & windingMask_) > 0) {
      // end is exclusive, hence end - 1 for the last cell. With 16 sub-steps, a span from 10 to 37
      // touches cells 0 to 2 and adds 6, 16 and 5, together its length of 27.
      int32_t i = spanStart_ / kRasterSubSteps, j = (end - 1) / kRasterSubSteps;
      uint16_t* cells = coverage_.data();
      if (i == j) {
        cells[i] = static_cast<uint16_t>(cells[i] + (end - 1) % kRasterSubSteps - spanStart_ % kRasterSubSteps + 1);
      } else {
        cells[i] = static_cast<uint16_t>(cells[i] + kRasterSubSteps - spanStart_ % kRasterSubSteps);
        cells[j] = static_cast<uint16_t>(cells[j] + (end - 1) % kRasterSubSteps + 1);
        for (int32_t k = i + 1; k < j; ++k) cells[k] = static_cast<uint16_t>(cells[k] + kRasterSubSteps);
      }
      dirtyFirst_ = std::min(dirtyFirst_, i);
      dirtyLast_ = std::max(dirtyLast_, j);
    }
    spanStart_ = end;
  }
  winding_ += direction;
  return x < rightLimit_;
}

// Splits the touched range into runs of nonzero cells, so the callback is not called across gaps
// between shapes.
void TRasterizer::FlushRow(int32_t row) {
  uint16_t* cells = coverage_.data();
  auto length = static_cast<int32_t>(coverage_.size());
  int32_t x = dirtyFirst_;
  while (x <= dirtyLast_) {
    if (cells[x] == 0) {
      ++x;
      continue;
    }
    int32_t first = x;
    while (x <= dirtyLast_ && cells[x] != 0) ++x;
    // The callback gets the whole row and an inclusive range, so it indexes the cells by absolute
    // x. They are cleared only after it returns.
    outline_->SpanCallback(outline_->SpanData, outline_, row, first, x - 1, cells, length);
    std::fill(cells + first, cells + x, uint16_t(0));
  }
  dirtyFirst_ = kFixedLimit;
  dirtyLast_ = -1;
}

// ---------------------------------------------------------------------------
// TRasterHelper

// The rendered area grown by the margin, in pixels.
struct TRasterHelper::TCurveArea {
  double Left, Top, Right, Bottom;

  // Whether the part may be drawn as its chord: when it lies far outside,
  // and when it passes through a NaN point, for then it has no shape to
  // follow and halving it would never make its chord short.
  bool ChordSuffices(const TSubCurve& s) const {
    // A Bezier curve stays within the hull of its control points, so their bounding box also
    // bounds the curve.
    double minX = s.X[0], maxX = s.X[0], minY = s.Y[0], maxY = s.Y[0];
    for (int32_t k = 0; k < s.Count; ++k) {
      if (std::isnan(s.X[k]) || std::isnan(s.Y[k])) return true;
      minX = std::fmin(minX, s.X[k]);
      maxX = std::fmax(maxX, s.X[k]);
      minY = std::fmin(minY, s.Y[k]);
      maxY = std::fmax(maxY, s.Y[k]);
    }
    // For a part 2^26 pixels wide this comes to 64 pixels.
    double slack = (maxX - minX) * kCrossingSlack;
    return maxX < Left - slack || minX > Right + slack || maxY < Top || minY > Bottom;
  }
};

namespace {

double QuadValueD(double a, double b, double c, double t) {
  double s = 1 - t;
  return a * s * s + 2 * b * t * s + c * t * t;
}
// This and CubicSlopeD are derivatives by t, from which the inner control points of a part are
// found.
double QuadSlopeD(double a, double b, double c, double t) { return 2 * ((b - a) * (1 - t) + (c - b) * t); }
double CubicSlopeD(double a, double b, double c, double d, double t) {
  double s = 1 - t;
  return 3 * ((b - a) * s * s + 2 * (c - b) * t * s + (d - c) * t * t);
}

// The middle control point lies half the parameter length along the tangent at the start. For 0,
// 10, 0 and the part 0 to 0.5, h is 0.25 and the slope 20, giving control values 0, 5, 5.
TSubCurve QuadPart(const TFloatPoint* c, double t0, double t1) {
  TSubCurve s;
  s.Count = 3;
  double h = (t1 - t0) / 2;
  s.X[0] = QuadValueD(c[0].X, c[1].X, c[2].X, t0);
  s.Y[0] = QuadValueD(c[0].Y, c[1].Y, c[2].Y, t0);
  s.X[1] = s.X[0] + h * QuadSlopeD(c[0].X, c[1].X, c[2].X, t0);
  s.Y[1] = s.Y[0] + h * QuadSlopeD(c[0].Y, c[1].Y, c[2].Y, t0);
  s.X[2] = QuadValueD(c[0].X, c[1].X, c[2].X, t1);
  s.Y[2] = QuadValueD(c[0].Y, c[1].Y, c[2].Y, t1);
  return s;
}

// Each inner control point lies a third of the parameter length along the tangent at its own end:
// forward from the start, backward from the end.
TSubCurve CubicPart(const TFloatPoint* c, double t0, double t1) {
  TSubCurve s;
  s.Count = 4;
  double h = (t1 - t0) / 3;
  s.X[0] = CubicBezierValueD(c[0].X, c[1].X, c[2].X, c[3].X, t0);
  s.Y[0] = CubicBezierValueD(c[0].Y, c[1].Y, c[2].Y, c[3].Y, t0);
  s.X[3] = CubicBezierValueD(c[0].X, c[1].X, c[2].X, c[3].X, t1);
  s.Y[3] = CubicBezierValueD(c[0].Y, c[1].Y, c[2].Y, c[3].Y, t1);
  s.X[1] = s.X[0] + h * CubicSlopeD(c[0].X, c[1].X, c[2].X, c[3].X, t0);
  s.Y[1] = s.Y[0] + h * CubicSlopeD(c[0].Y, c[1].Y, c[2].Y, c[3].Y, t0);
  s.X[2] = s.X[3] - h * CubicSlopeD(c[0].X, c[1].X, c[2].X, c[3].X, t1);
  s.Y[2] = s.Y[3] - h * CubicSlopeD(c[0].Y, c[1].Y, c[2].Y, c[3].Y, t1);
  return s;
}

bool LongChord(TFloatPoint p0, TFloatPoint p1) {
  return std::fabs(p1.X - p0.X) >= kFlatChord || std::fabs(p1.Y - p0.Y) >= kFlatChord;
}

}  // namespace

TFloatPoint IdentityPointTransform(void*, TFloatPoint point) { return point; }

// The outline reports its spans to PaintSpan with this helper as data. The defaults are opaque
// white, no clipping beyond the bitmap's own bounds, and fill mode.
TRasterHelper::TRasterHelper() {
  outline_ = New<TOutline>();
  rasterizer_ = New<TRasterizer>();
  outline_->SpanCallback = &TRasterHelper::PaintSpan;
  outline_->SpanData = this;
  Color = 0xFFFFFFFFu;
  ClipRect = {0, 0, kFixedLimit, kFixedLimit};
  Transform = &IdentityPointTransform;
  penMode_ = kPenFill;
}

// The two helpers are released before the check, so an assertion about an unfinished paint does
// not leave them behind.
void TRasterHelper::Dispose() {
  cv::Free(std::exchange(rasterizer_, nullptr));
  cv::Free(std::exchange(outline_, nullptr));
  if (bitmap_) AssertFailure(kNotClosed, kUnit, __LINE__);
  TRefObject::Dispose();
}

void TRasterHelper::CheckNotPainting() const {
  if (bitmap_) AssertFailure(kNotClosed, kUnit, __LINE__);
}

void TRasterHelper::StartBitmap(int32_t width, int32_t height, uint32_t fill) {
  CheckNotPainting();
  if (width < 1 || height < 1) AssertFailure(kEmptySize, kUnit, __LINE__);
  bitmap_ = New<TDirectBitmap>(width, height, A8R8G8B8);
  bitmap_->FillRect({0, 0, width, height}, fill);
}

// The background is Color without its alpha, so Color must be set before this call to be used
// here.
void TRasterHelper::BeginPaint(int32_t width, int32_t height) { StartBitmap(width, height, Color32RGB(Color)); }

void TRasterHelper::BeginPaintNew(int32_t width, int32_t height, uint32_t background) {
  StartBitmap(width, height, background);
}

// Paints into the caller's bitmap, which EndPaint later returns as the same pointer. The formats
// accepted are those PaintSpan has a channel order and blend for.
void TRasterHelper::BeginPaintOn(TDirectBitmap* bitmap) {
  CheckNotPainting();
  if (!bitmap) AssertFailure(kNoBitmap, kUnit, __LINE__);
  TPixelFormat* format = bitmap->PixelFormat;
  if (format != A8R8G8B8 && format != A8B8G8R8 && format != A8r8g8b8) AssertFailure(kBadFormat, kUnit, __LINE__);
  bitmap_ = bitmap;
}

// Forgetting the bitmap is what permits the next BeginPaint and the disposal of the helper.
TDirectBitmap* TRasterHelper::EndPaint() {
  if (!bitmap_) AssertFailure(kNoBeginPaint, kUnit, __LINE__);
  return std::exchange(bitmap_, nullptr);
}

// Clamps after the transform, so whatever it yields, the flattening starts from bounded
// coordinates or NaN.
TFloatPoint TRasterHelper::MapPoint(const TPathItem& item) const {
  return ClampPointF(Transform(TransformData, {item.X, item.Y}));
}

// When stroking, a move ends the previous polyline, which must be turned into outline before its
// points are replaced.
void TRasterHelper::MoveTo(TFloatPoint p) {
  if (penMode_ == kPenFill) {
    outline_->MoveTo(p);
    return;
  }
  FlushStroke();
  LineTo(p);
}

void TRasterHelper::LineTo(TFloatPoint p) {
  if (penMode_ == kPenFill) {
    outline_->LineTo(p);
    return;
  }
  if (polylineCount_ >= static_cast<int32_t>(polyline_.size())) GrowArray(polyline_, kFirstPolylineCapacity);
  polyline_[static_cast<size_t>(polylineCount_++)] = p;
}

// Feeds the whole path into the outline and renders it once at the end, so a malformed path
// returns false with nothing painted. A path is malformed if a contour does not start with a move
// or a curve lacks points. A pen that is too thin counts as success.
bool TRasterHelper::DrawPath(const TPath& path, bool evenOdd) {
  CV_ASSERT(Transform != nullptr, u"", kUnit);
  if (!bitmap_) AssertFailure(kNoBeginPaint, kUnit, __LINE__);
  outline_->Reset();
  // A path refused half-way must not leave its points to the next stroke.
  polylineCount_ = 0;
  double margin = kCurveMargin;
  if (penMode_ == kPenFill) {
    outline_->EvenOdd = evenOdd;
  } else {
    if (penWidth_ < kMinPenWidth) return true;
    // The pieces of a stroke overlap at corners and where the path crosses itself; even-odd would
    // turn those overlaps into holes.
    outline_->EvenOdd = 0;
    margin += penWidth_;
  }
  // Only the right and bottom of ClipRect limit the render. Left and top are applied in PaintSpan,
  // because the winding has to be counted from the left edge.
  int32_t width = std::min(ClipRect.Right, bitmap_->Width), height = std::min(ClipRect.Bottom, bitmap_->Height);
  TCurveArea area = {-margin, -margin, width + margin, height + margin};

  int32_t count = std::min(path.Count, static_cast<int32_t>(path.Points.size()));
  bool expectMove = true;
  TFloatPoint previous = {0, 0};
  for (int32_t i = 0; i < count; ++i) {
    const TPathItem& item = path.Points[static_cast<size_t>(i)];
    if (expectMove && item.Kind != kPathMove) return false;
    TFloatPoint p = previous;
    if (item.Kind != kPathClose) p = MapPoint(item);
    switch (item.Kind) {
      case kPathMove:
        MoveTo(p);
        expectMove = false;
        break;
      case kPathLine: LineTo(p); break;
      // A quadratic takes two items, control point then end point, and a cubic three; the extra
      // items are skipped by advancing i.
      case kPathQuadratic: {
        if (i + 1 >= count) return false;
        TFloatPoint c[3] = {previous, p, MapPoint(path.Points[static_cast<size_t>(i + 1)])};
        FlattenQuad(area, c, 0, 1, c[0], c[2], kFlattenBudget);
        p = c[2];
        i += 1;
        break;
      }
      case kPathCubic: {
        if (i + 2 >= count) return false;
        TFloatPoint c[4] = {previous, p, MapPoint(path.Points[static_cast<size_t>(i + 1)]),
                            MapPoint(path.Points[static_cast<size_t>(i + 2)])};
        FlattenCubic(area, c, 0, 1, c[0], c[3], kFlattenBudget);
        p = c[3];
        i += 2;
        break;
      }
      // No line is added here: the outline closes itself at the next MoveTo or in Finish. Only a
      // new move may follow.
      case kPathClose: expectMove = true; break;
      default: AssertFailure(kUnknownCommand, kUnit, __LINE__);
    }
    previous = p;
  }
  // The last polyline has no following move to flush it.
  if (penMode_ != kPenFill) FlushStroke();
  if (width > 0 && height > 0) rasterizer_->Render(outline_, width, height);
  return true;
}

bool TRasterHelper::StrokePath(const TPath& path, float penWidth, bool closed) {
  // Restores fill mode on every way out, including an exception, so that a later DrawPath does not
  // stroke.
  struct BackToFill {
    TRasterHelper* helper;
    ~BackToFill() { helper->penMode_ = kPenFill; }
  } backToFill{this};
  penWidth_ = penWidth;
  penMode_ = closed ? kPenClosedStroke : kPenOpenStroke;
  return DrawPath(path, false);
}

// Halves the curve until its chord is short or sufficient, then adds only the end point, as the
// start is already in the outline or polyline. The first half goes first to keep the points in
// drawing order.
void TRasterHelper::FlattenQuad(const TCurveArea& area, const TFloatPoint* c, float t0, float t1, TFloatPoint p0,
                                TFloatPoint p1, int32_t budget) {
  if (budget < 2) return;
  if (t1 - t0 > 0 && LongChord(p0, p1) && !area.ChordSuffices(QuadPart(c, t0, t1))) {
    // Midpoints are evaluated from the original control points rather than from earlier halves, so
    // rounding errors do not build up.
    float tm = (t0 + t1) * 0.5f;
    TFloatPoint pm = {QuadBezierValue(c[0].X, c[1].X, c[2].X, tm), QuadBezierValue(c[0].Y, c[1].Y, c[2].Y, tm)};
    FlattenQuad(area, c, t0, tm, p0, pm, budget - 1);
    FlattenQuad(area, c, tm, t1, pm, p1, budget - 1);
    return;
  }
  LineTo(p1);
}

// Works as FlattenQuad does, but evaluates the midpoint in double precision before narrowing it.
void TRasterHelper::FlattenCubic(const TCurveArea& area, const TFloatPoint* c, float t0, float t1, TFloatPoint p0,
                                 TFloatPoint p1, int32_t budget) {
  if (budget < 2) return;
  if (t1 - t0 > 0 && LongChord(p0, p1) && !area.ChordSuffices(CubicPart(c, t0, t1))) {
    float tm = (t0 + t1) * 0.5f;
    TFloatPoint pm = {static_cast<float>(CubicBezierValueD(c[0].X, c[1].X, c[2].X, c[3].X, tm)),
                      static_cast<float>(CubicBezierValueD(c[0].Y, c[1].Y, c[2].Y, c[3].Y, tm))};
    FlattenCubic(area, c, t0, tm, p0, pm, budget - 1);
    FlattenCubic(area, c, tm, t1, pm, p1, budget - 1);
    return;
  }
  LineTo(p1);
}

// Turns the polyline into an area by walking it forward and then back, each time shifted by half
// the pen width to the same side of travel. For (0, 0) to (10, 0) and width 2 the offset is (0,
// -1) going out and (0, 1) coming back, which encloses a bar 2 high.
void TRasterHelper::FlushStroke() {
  int32_t n = polylineCount_;
  // Cleared before the early return too, so these points cannot leak into the next polyline.
  polylineCount_ = 0;
  // Written as a negation so that a NaN width is refused as well.
  if (n < 2 || !(penWidth_ > kMinPenWidth)) return;
  for (bool forward : {true, false}) {
    for (int32_t s = 0; s + 1 < n; ++s) {
      TFloatPoint a = polyline_[static_cast<size_t>(forward ? s : n - 1 - s)];
      TFloatPoint b = polyline_[static_cast<size_t>(forward ? s + 1 : n - 2 - s)];
      TFloatPoint v = {b.Y - a.Y, a.X - b.X};
      TFloatPoint offset = DivPointF(v, LengthPointF(v) * 2 / penWidth_);
      TFloatPoint start = AddPointF(a, offset);
      // An open stroke is one contour: the way back continues with a line, which forms a flat end.
      // A closed stroke starts a second contour, so the two sides become opposite loops with the
      // band between them filled.
      if (s == 0 && (forward || penMode_ == kPenClosedStroke))
        outline_->MoveTo(start);
      else
        outline_->LineTo(start);
      // Both ends of each segment are shifted by its own offset, so neighbouring segments are
      // joined by a straight line across the corner.
      outline_->LineTo(AddPointF(b, offset));
    }
  }
}

// Receives one covered run from FlushRow. Row and columns already lie within the bitmap, because
// DrawPath limits the render to its size; only the top and left clipping remain to be done.
void TRasterHelper::PaintSpan(void* data, TOutline*, int32_t row, int32_t firstX, int32_t lastX,
                              const uint16_t* coverage, int32_t) {
  auto* self = static_cast<TRasterHelper*>(data);
  if (row < self->ClipRect.Top) return;
  TDirectBitmap* bitmap = self->bitmap_;
  // The colour is straight ARGB; the other layouts get it in their own
  // channel order or premultiplied, so that red stays red.
  uint32_t color = self->Color;
  if (bitmap->PixelFormat == A8B8G8R8) color = SwapRedBlue(color);
  bool premultiplied = bitmap->PixelFormat == A8r8g8b8;
  uint32_t alpha = color >> 24;
  TFColorA* pixels = bitmap->Rows32[static_cast<size_t>(row)].data();
  for (int32_t x = std::max(firstX, self->ClipRect.Left); x <= lastX; ++x) {
    uint32_t c = coverage[x];
    if (c == 0) continue;
    // Scales the colour's alpha by the covered share of the pixel. If full coverage is 256, a
    // count of 128 with alpha 200 gives 100.
    uint32_t a = c >= static_cast<uint32_t>(kFullCoverage) ? alpha : c * alpha / kFullCoverage;
    uint32_t source = Color32RGB(color) | (a << 24);
    uint32_t pixel = FColorAToColor32(pixels[x]);
    if (premultiplied)
      BlendPremultipliedPixel32(pixel, source);
    else
      BlendPixel32(pixel, source);
    pixels[x] = Color32ToFColorA(pixel);
  }
}

}  // namespace cv
