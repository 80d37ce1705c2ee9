/*
 * Turns the current Time of a transition into triangles on the controller's tiles. For the shaped
 * filters, Setup fixes Origin and Reach, and Draw turns Time into a size. DrawBands cuts that size
 * into a solid core and eased edge bands, and each shape's DrawBand sends them through EmitMapped
 * into DrawRect. The cross-fade and the mosaic skip that path and add plain boxes in DrawRect,
 * while slide and push shift whole tile pictures through DrawMovedTiles. Setup must run before
 * Draw, because Reach and Thresholds come from it.
 */
#include "effects/cvDrawFilter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "effects/cvOrvTypes2.h"
#include "effects/cvRandom.h"
#include "imaging/SysRounding.h"

namespace cv {

namespace {

// 255 / 14, so that the fifteen samples, index 0 to 14, span the whole byte range. It has to
// change together with kEdgeSteps.
constexpr float kEdgeStep = 18.214285f;
constexpr float kFull = 255.0f;
constexpr float kMiddle = 127.5f;
constexpr float kEaseDivisor = 128.0f;
constexpr int32_t kLastEdgeStep = kEdgeSteps - 1;
// Edge bands narrower than this merge into the next one.
constexpr float kMinBandWidth = 2.0f;
constexpr double kPercent = 100.0;
// The mosaic's level starts this far below the first threshold.
constexpr double kLevelStart = 256.0;
constexpr int32_t kSkippedDistance = 254;
constexpr int32_t kDiagKindGate = 8;
constexpr int32_t kDiagKindPage = 10;

std::array<float, kEdgeSteps> MakeEdgeX() {
  std::array<float, kEdgeSteps> t{};
  for (int32_t i = 0; i < kEdgeSteps; ++i) t[size_t(i)] = float(i) * kEdgeStep;
  return t;
}

// Sample 2, for example, lies at 36.43 and eases to 36.43 * 36.43 / 128, about 10.4; DrawBands
// turns that into an alpha of about 244.6.
std::array<float, kEdgeSteps> MakeEdgeAlpha() {
  std::array<float, kEdgeSteps> t{};
  for (int32_t i = 0; i < kEdgeSteps; ++i) t[size_t(i)] = EaseByte(float(i) * kEdgeStep);
  return t;
}

// An empty overlap comes back as all zeros, never with negative sides, so a caller can detect it
// by testing the width alone.
TRect Intersect(const TRect& a, const TRect& b) {
  TRect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right), std::min(a.Bottom, b.Bottom)};
  if (r.Right <= r.Left || r.Bottom <= r.Top) return {0, 0, 0, 0};
  return r;
}

// The corners are already in DrawRect's space and do not pass through EmitMapped. Both triangles
// share the edge B-C and one alpha, so the diagonal does not show.
void AddBoxTriangles(TEffTile* tile, double x1, double y1, double x2, double y2, float alpha) {
  const TEffVertex a{float(x1), float(y1), alpha}, b{float(x2), float(y1), alpha}, c{float(x1), float(y2), alpha},
      d{float(x2), float(y2), alpha};
  const TEffVertex first[3] = {a, b, c};
  const TEffVertex second[3] = {d, c, b};
  tile->AddAlphaTriangle(first);
  tile->AddAlphaTriangle(second);
}

}  // namespace

// 64 gives 32 and 191 gives 223. The input is not clamped; DrawBands stays within 0..255 because
// it calls this only when a < 0 < b.
float EaseByte(float x) {
  if (x < kMiddle) return x * x / kEaseDivisor;
  return kFull - (kFull - x) * (kFull - x) / kEaseDivisor;
}

// Both tables are filled during static initialisation from constexpr values, so they do not depend
// on another unit being initialised first.
const std::array<float, kEdgeSteps> EdgeX = MakeEdgeX();
const std::array<float, kEdgeSteps> EdgeAlpha = MakeEdgeAlpha();

// ---------------------------------------------------------------------------
// The soft-edged shapes

TCommonFilter::TCommonFilter(float originX, float originY) : OriginX(originX), OriginY(originY) {}

// GetReach comes last because the shapes measure from Origin and add the edge width. A change of
// rectangle or edge width therefore needs a new Setup, not just another Draw.
void TCommonFilter::Setup(const TRect& rect, float duration, float edgeWidth) {
  TDrawFilter::Setup(rect, duration, edgeWidth);
  const float width = float(rect.Right - rect.Left), height = float(rect.Bottom - rect.Top);
  Origin = {float(rect.Left) + width * OriginX, float(rect.Top) + height * OriginY};
  GetReach();
}

void TCommonFilter::Draw(TEffController* controller) {
  if (!controller) return;
  Tile = controller->GetMultiTile();
  float x = float(Reach * (Time * InvDuration));
  // Reversed, the size falls from Reach to 0, so the mask starts out covering everything and
  // closes towards the origin.
  if (Reverse) x = Reach - x;
  Tile->BeginTriangles(true, false);
  // With a Reach of 520 and an edge of 20, half the time gives x = 260: solid up to 240, fading
  // out from 240 to 260. At the full time the solid part ends at Reach - EdgeWidth, which is why
  // each GetReach adds the edge.
  DrawBands(x - EdgeWidth, x);
  Tile->EndTriangles();
  Tile = nullptr;
}

void TCommonFilter::DrawBands(float a, float b) {
  // A softness or size from the show that is not finite draws nothing.
  if (!(b > 0) || !std::isfinite(b) || !std::isfinite(b - a)) return;
  if (a > 0) DrawBand(0, a, kFull, kFull, -1);
  float s = a, q = 0;
  // The edge is wider than the shape is big, so its inner part lies before the centre and is cut
  // off there. The first band then starts at the alpha the edge has at size 0: a = -50 and b = 50
  // give q of about 128, an alpha of about 127.
  if (a < 0) {
    q = EaseByte(-a * kFull / (b - a));
    s = 0;
  }
  // Stretches the samples' 0..255 over a..b.
  const float k = (b - a) / kFull;
  int32_t n = 0;
  for (int32_t i = 1; i <= kLastEdgeStep; ++i) {
    const float e = EdgeX[size_t(i)] * k + a;
    const float f = EdgeAlpha[size_t(i)];
    // Skips bands that end before the centre, start beyond Reach or are too narrow. Since s and q
    // stay put on a skip, the next band takes over the skipped width and no gap opens. The last
    // sample is exempt from the width test so that the edge fades out completely. An edge of 21
    // pixels has steps of 1.5, so every second sample ends a band, making seven bands of 3 pixels.
    if (!(e > 0 && s < Reach && (i == kLastEdgeStep || e - s > kMinBandWidth))) continue;
    DrawBand(s, e, kFull - q, kFull - f, n);
    // Counts drawn bands, not samples: TCircleFilter alternates its ring points by the parity of
    // this number, and a skipped number would put neighbouring bands out of step.
    ++n;
    s = e;
    q = f;
  }
}

void TCommonFilter::EmitMapped(TEffVertex p, TEffVertex q, TEffVertex r) {
  const double width = Rect.Right - Rect.Left, height = Rect.Bottom - Rect.Top;
  // An empty rectangle has nothing to reveal; mapping from it would divide
  // by zero.
  if (width <= 0 || height <= 0) return;
  const double drawWidth = DrawRect.Right - DrawRect.Left, drawHeight = DrawRect.Bottom - DrawRect.Top;
  const double sx = drawWidth / width, sy = drawHeight / height;
  // Origin's counterpart in DrawRect. Scaling around it takes the edges of Rect exactly to those
  // of DrawRect: with Rect 0..100, DrawRect 50..250 and OriginX 0.5, x = 0 becomes (0 - 50) * 2 +
  // 150 = 50.
  const double bx = DrawRect.Left + drawWidth * OriginX, by = DrawRect.Top + drawHeight * OriginY;
  TEffVertex tri[3] = {p, q, r};
  for (TEffVertex& v : tri) {
    v.X = float((v.X - Origin.X) * sx + bx);
    v.Y = float((v.Y - Origin.Y) * sy + by);
    // Beyond the single range a huge shape has left the picture anyway.
    if (!std::isfinite(v.X) || !std::isfinite(v.Y)) return;
  }
  Tile->AddAlphaTriangle(tri);
}

// The corners must follow each other round the outline, since Q-S is taken as the diagonal; in
// crossed order the two triangles would overlap and leave a hole.
void TCommonFilter::EmitQuad(TEffVertex p, TEffVertex q, TEffVertex r, TEffVertex s) {
  EmitMapped(p, q, s);
  EmitMapped(q, r, s);
}

void TCommonFilter::EmitBox(float x1, float y1, float x2, float y2, float topLeft, float topRight,
                            float bottomRight, float bottomLeft) {
  EmitQuad({x1, y1, topLeft}, {x2, y1, topRight}, {x2, y2, bottomRight}, {x1, y2, bottomLeft});
}

TCircleFilter::TCircleFilter(float originX, float originY, bool reverse)
    : TCommonFilter(originX, originY), SegmentCount(kSegments) {
  Reverse = reverse;
}

void TCircleFilter::GetReach() {
  const double ox = Origin.X, oy = Origin.Y;
  const double l = Rect.Left, t = Rect.Top, r = Rect.Right, b = Rect.Bottom;
  const double fx = std::max(std::fabs(ox - l), std::fabs(ox - r)), fy = std::max(std::fabs(oy - t), std::fabs(oy - b));
  // Zero along an axis where the origin lies within the rectangle, so NearDistance is 0 exactly
  // when the origin is inside or on the border.
  const double nx = std::max({l - ox, 0.0, ox - r}), ny = std::max({t - oy, 0.0, oy - b});
  FarDistance = float(std::sqrt(fx * fx + fy * fy));
  NearDistance = float(std::sqrt(nx * nx + ny * ny));
  // Sizes count from the first contact with the rectangle, so no time passes on an empty picture.
  // For an origin at (-100, 50) and a rectangle of 200 x 100, near is 100 and far about 304,
  // leaving about 204 plus the edge.
  Reach = FarDistance - NearDistance + EdgeWidth;
  SegmentCount = NearDistance > 0 ? kOutsideSegments : kSegments;
}

// Fills the ring with a zigzag strip of SegmentCount triangles. Each ring has half as many points,
// two steps apart, and the outer points sit midway between the inner ones.
void TCircleFilter::DrawBand(float inner, float outer, float innerAlpha, float outerAlpha, int32_t band) {
  const double r1 = double(inner) + NearDistance, r2 = double(outer) + NearDistance;
  const double step = 2 * std::numbers::pi / SegmentCount;
  const bool even = band % 2 == 0;
  // The parity decides which ring is turned by one step. The outer ring of one band thus has the
  // same points as the inner ring of the next, so no cracks appear between them. The core's -1
  // gives -1 % 2 = -1, which counts as odd and fits band 0.
  const int32_t half = SegmentCount / 2;
  // Each ring's points are counted from its start angle; the count that
  // completes the circle is the start point itself, so the ring closes.
  const double innerStart = even ? 0 : step, outerStart = even ? step : 0;
  int32_t innerIndex = 0, outerIndex = 0;
  auto point = [&](double r, double start, int32_t index, float alpha) {
    const double angle = index >= half ? start : start + index * 2 * step;
    return TEffVertex{float(Origin.X + r * std::cos(angle)), float(Origin.Y + r * std::sin(angle)), alpha};
  };
  bool turnEven = even;
  for (int32_t i = 1; i <= SegmentCount; ++i, turnEven = !turnEven) {
    const TEffVertex p1 = point(r1, innerStart, innerIndex, innerAlpha);
    const TEffVertex p2 = point(r2, outerStart, outerIndex, outerAlpha);
    if (turnEven) {
      ++innerIndex;
      // With an inner radius of 0 both inner points are the centre and the triangle has no area;
      // the outer triangles alone then fill the disc.
      if (r1 > 0) EmitMapped(p1, p2, point(r1, innerStart, innerIndex, innerAlpha));
    } else {
      ++outerIndex;
      EmitMapped(p1, p2, point(r2, outerStart, outerIndex, outerAlpha));
    }
  }
}

void THLines::GetReach() {
  Reach = std::max(std::fabs(Origin.X - float(Rect.Left)), std::fabs(Origin.X - float(Rect.Right))) + EdgeWidth;
}

// Two full-height strips mirrored about the vertical line through Origin.X. The alphas are swapped
// between them so that ca stays on the side nearer to that line.
void THLines::DrawBand(float a, float b, float ca, float cb, int32_t) {
  const float ox = Origin.X, top = float(Rect.Top), bottom = float(Rect.Bottom);
  EmitBox(ox - b, top, ox - a, bottom, cb, ca, ca, cb);
  EmitBox(ox + a, top, ox + b, bottom, ca, cb, cb, ca);
}

void TVLines::GetReach() {
  Reach = std::max(std::fabs(Origin.Y - float(Rect.Top)), std::fabs(Origin.Y - float(Rect.Bottom))) + EdgeWidth;
}

// The same as THLines turned by a quarter: full-width strips above and below the horizontal line
// through Origin.Y.
void TVLines::DrawBand(float a, float b, float ca, float cb, int32_t) {
  const float oy = Origin.Y, left = float(Rect.Left), right = float(Rect.Right);
  EmitBox(left, oy - b, right, oy - a, cb, cb, ca, ca);
  EmitBox(left, oy + a, right, oy + b, ca, ca, cb, cb);
}

TDiagLines::TDiagLines(int32_t kind, int32_t variant) : TCommonFilter(0, 0) {
  if (kind == kDiagKindGate) {
    Mode = 1;
    Swap = variant > 2;
    Reverse = variant == 1 || variant == 3;
  } else if (kind == kDiagKindPage) {
    Mode = variant == 2 || variant == 4 ? 2 : 0;
    Swap = variant > 2;
  }
}

// The line slants at 45 degrees, so its top and bottom ends lie h apart. For 400 x 300, mode 0
// starts with the ends at 0 and -300, through the top-left corner, and needs 700 to pass the
// opposite one. Mode 1 starts at 350 and 50, through the centre, and needs 350 each way.
void TDiagLines::GetReach() {
  const int32_t w = Rect.Right - Rect.Left, h = Rect.Bottom - Rect.Top;
  const int32_t shift = Mode == 0 ? 0 : Mode == 1 ? (w + h) / 2 : w + h;
  TopShift = float(shift);
  BottomShift = float(shift - h);
  Reach = Mode == 1 ? float(shift) + EdgeWidth : float(w + h) + EdgeWidth;
  // Exchanging the ends mirrors the slant; the distance to travel stays the same.
  if (Swap) std::swap(TopShift, BottomShift);
}

void TDiagLines::DrawBand(float a, float b, float ca, float cb, int32_t) {
  const float left = float(Rect.Left), top = float(Rect.Top), bottom = float(Rect.Bottom);
  const float ts = left + TopShift, bs = left + BottomShift;
  // This quad moves right from the starting line and the next one moves left; mode 1 draws both.
  if (Mode != 2) EmitQuad({ts + a, top, ca}, {ts + b, top, cb}, {bs + b, bottom, cb}, {bs + a, bottom, ca});
  if (Mode != 0) EmitQuad({ts - b, top, cb}, {ts - a, top, ca}, {bs - a, bottom, ca}, {bs - b, bottom, cb});
}

// Sizes are horizontal plus vertical distance, as the corners of the rhomb lie on the axes through
// Origin. Offset is that distance from an outside origin to the rectangle. For a centred origin in
// 200 x 100 the farthest corner is 100 + 50 = 150 away.
void TRhombFilter::GetReach() {
  const float ox = Origin.X, oy = Origin.Y;
  const float l = float(Rect.Left), t = float(Rect.Top), r = float(Rect.Right), b = float(Rect.Bottom);
  const float w = r - l, h = b - t;
  const bool outsideX = ox < l || ox > r, outsideY = oy < t || oy > b;
  const float dx = ox < l ? l - ox : ox - r, dy = oy < t ? t - oy : oy - b;
  if (outsideX && outsideY) {
    Offset = dx + dy;
    Reach = w + h + EdgeWidth;
  } else if (outsideX) {
    Offset = dx;
    Reach = EdgeWidth + h + std::max(std::fabs(ox - l), std::fabs(ox - r));
  } else if (outsideY) {
    Offset = dy;
    Reach = EdgeWidth + w + std::max(std::fabs(oy - t), std::fabs(oy - b));
  } else {
    Offset = 0;
    Reach = EdgeWidth + std::max(ox - l, r - ox) + std::max(oy - t, b - oy);
  }
}

void TRhombFilter::DrawBand(float a, float b, float ca, float cb, int32_t) {
  const float ox = Origin.X, oy = Origin.Y, ai = a + Offset, bo = b + Offset;
  EmitQuad({ox - bo, oy, cb}, {ox, oy - bo, cb}, {ox, oy - ai, ca}, {ox - ai, oy, ca});
  EmitQuad({ox, oy - bo, cb}, {ox + bo, oy, cb}, {ox + ai, oy, ca}, {ox, oy - ai, ca});
  EmitQuad({ox + bo, oy, cb}, {ox, oy + bo, cb}, {ox, oy + ai, ca}, {ox + ai, oy, ca});
  EmitQuad({ox, oy + bo, cb}, {ox - bo, oy, cb}, {ox - ai, oy, ca}, {ox, oy + ai, ca});
}

void TSquareFilter::GetReach() {
  const double ox = Origin.X, oy = Origin.Y;
  const double l = Rect.Left, t = Rect.Top, r = Rect.Right, b = Rect.Bottom;
  // Sizes are half widths, and multiplying by the aspect turns a height into the same unit. An
  // empty height divides in floating point without trapping, and EmitMapped drops the triangles of
  // an empty rectangle.
  const double aspect = (r - l) / (b - t);
  // Enough for an origin directly above or below: the far side is one height further, and height
  // times aspect is the width.
  Reach = float((r - l) + EdgeWidth);
  double offset = 0;
  if (ox < l || ox > r) {
    const double side = ox < l ? l - ox : ox - r;
    if (oy < t)
      offset = std::min((t - oy) * aspect, side);
    else if (oy > b)
      offset = std::min((oy - b) * aspect, side);
    else
      offset = side;
  } else if (oy < t) {
    offset = (t - oy) * aspect;
  } else if (oy > b) {
    offset = (oy - b) * aspect;
  } else {
    Reach = float(std::max({ox - l, r - ox, (oy - t) * aspect, (b - oy) * aspect}) + EdgeWidth);
  }
  Offset = float(offset);
  InvAspect = 1 / aspect;
}

// Four trapezoids, top, bottom, left and right, joined along the diagonals. The half heights
// follow from the half widths, so the frame keeps the rectangle's proportions.
void TSquareFilter::DrawBand(float a, float b, float ca, float cb, int32_t) {
  const float ox = Origin.X, oy = Origin.Y, ai = a + Offset, bo = b + Offset;
  const float ha = float(ai * InvAspect), hb = float(bo * InvAspect);
  EmitQuad({ox - bo, oy - hb, cb}, {ox + bo, oy - hb, cb}, {ox + ai, oy - ha, ca}, {ox - ai, oy - ha, ca});
  EmitQuad({ox - ai, oy + ha, ca}, {ox + ai, oy + ha, ca}, {ox + bo, oy + hb, cb}, {ox - bo, oy + hb, cb});
  EmitQuad({ox - bo, oy - hb, cb}, {ox - ai, oy - ha, ca}, {ox - ai, oy + ha, ca}, {ox - bo, oy + hb, cb});
  EmitQuad({ox + ai, oy - ha, ca}, {ox + bo, oy - hb, cb}, {ox + bo, oy + hb, cb}, {ox + ai, oy + ha, ca});
}

// ---------------------------------------------------------------------------
// Cross-fade and mosaic

void TAlphaFilter::Draw(TEffController* controller) {
  if (!controller) return;
  const float alpha = float(std::clamp(kFull * Time * InvDuration, 0.0, double(kFull)));
  TEffTile* tile = controller->GetMultiTile();
  tile->BeginTriangles(true, false);
  AddBoxTriangles(tile, DrawRect.Left, DrawRect.Top, DrawRect.Right, DrawRect.Bottom, alpha);
  tile->EndTriangles();
}

TRandomFilter::TRandomFilter(int32_t columns, int32_t rows, int32_t seed)
    : Columns(std::clamp(columns, 1, kMaxCells)), Rows(std::clamp(rows, 1, kMaxCells)), Seed(seed) {}

// The comparison is false for NaN too, so that also becomes 0.
void TRandomFilter::SetAppearance(float value) { Appearance = value > 0 ? value : 0; }

void TRandomFilter::Setup(const TRect& rect, float duration, float edgeWidth) {
  TDrawFilter::Setup(rect, duration, edgeWidth);
  const int32_t span = TruncInt(double(Appearance) * kPercent);
  Thresholds.assign(size_t(Columns), std::vector<int32_t>(size_t(Rows), 0));
  // Seeding directly before the loop ties the pattern to Seed. Numbers are drawn row by row
  // although the table is stored by column, so exchanging the loops would give different cells
  // their thresholds.
  effects::SetGlobalSeed(uint32_t(Seed));
  for (int32_t row = 0; row < Rows; ++row)
    for (int32_t column = 0; column < Columns; ++column)
      Thresholds[size_t(column)][size_t(row)] = TruncInt(double(effects::NextGlobalFloat()) * span);
}

void TRandomFilter::Draw(TEffController* controller) {
  if (!controller) return;
  // Runs from -256 up to Appearance * 100, which leaves every cell room for a full fade. With an
  // Appearance of 10, half the time gives 1256 * 0.5 - 256 = 372.
  const int32_t level = TruncInt((double(Appearance) * kPercent + kLevelStart) * Time * InvDuration - kLevelStart);
  const double cw = double(DrawRect.Right - DrawRect.Left) / Columns;
  const double ch = double(DrawRect.Bottom - DrawRect.Top) / Rows;
  TEffTile* tile = controller->GetMultiTile();
  tile->BeginTriangles(true, false);
  // Before Setup the table is empty while Columns is at least 1, so nothing is drawn.
  for (int32_t row = 0; row < Rows && size_t(Columns) <= Thresholds.size(); ++row)
    for (int32_t column = 0; column < Columns; ++column) {
      // At level 372 a threshold of 400 gives d = 28 and alpha 227, one of 700 gives 328 and is
      // skipped, and one of 300 is fully visible. The 64-bit difference cannot overflow.
      const int64_t d = int64_t(Thresholds[size_t(column)][size_t(row)]) - level;
      if (d > kSkippedDistance) continue;
      const float alpha = d < 0 ? kFull : kFull - float(d);
      // A cell's right edge is computed just like the left edge of its neighbour, so fractional
      // cell sizes leave no seams.
      AddBoxTriangles(tile, DrawRect.Left + column * cw, DrawRect.Top + row * ch, DrawRect.Left + (column + 1) * cw,
                      DrawRect.Top + (row + 1) * ch, alpha);
    }
  tile->EndTriangles();
}

// ---------------------------------------------------------------------------
// Slide and push

void DrawMovedTiles(TEffController* controller, int32_t direction, double p) {
  if (!controller) return;
  const TRect clip = controller->GetClipRect();
  const double w = clip.Right - clip.Left, h = clip.Bottom - clip.Top;
  double dx = 0, dy = 0;
  if (direction == 1 || direction == 2)
    dx = w * p;
  else
    dy = h * p;
  // Turns the progress into the remaining distance, ending at 0. With a width of 800 and p = 0.25,
  // direction 1 gives -600 and direction 2 gives 600.
  switch (direction) {
    case 1:
      dx -= w;
      break;
    case 2:
      dx = w - dx;
      break;
    case 3:
      dy -= h;
      break;
    case 4:
      dy = h - dy;
      break;
    default:
      break;
  }
  const float mx = float(dx), my = float(dy);
  for (int32_t row = 0; row < controller->RowCount; ++row)
    for (int32_t column = 0; column < controller->ColumnCount; ++column) {
      TEffTile* tile = controller->GetTile(column, row);
      const TRect area = Intersect(tile->Rect, clip);
      if (area.Right <= area.Left) continue;
      const float l = float(area.Left), t = float(area.Top), r = float(area.Right), b = float(area.Bottom);
      const TEffVertex tl{l, t, kFull}, tr{r, t, kFull}, bl{l, b, kFull}, br{r, b, kFull};
      auto moved = [&](TEffVertex v) { return TEffVertex{v.X + mx, v.Y + my, v.Value}; };
      tile->BeginTriangles(true, false);
      // The first three corners give the place in the tile's picture, the second three where it is
      // drawn.
      const TEffVertex s1[3] = {tl, tr, bl}, d1[3] = {moved(tl), moved(tr), moved(bl)};
      const TEffVertex s2[3] = {br, bl, tr}, d2[3] = {moved(br), moved(bl), moved(tr)};
      tile->AddMappedTriangle(s1, d1);
      tile->AddMappedTriangle(s2, d2);
      tile->EndTriangles();
    }
}

TSlideFilter::TSlideFilter(int32_t direction) : Direction(direction) { CopyEdges = true; }

void TSlideFilter::Draw(TEffController* controller) { DrawMovedTiles(controller, Direction, Time * InvDuration); }

TPushFilter::TPushFilter(int32_t direction) : Direction(direction) { CopyEdges = true; }

// Draws just like TSlideFilter; the two differ in Kind and TurnRound.
void TPushFilter::Draw(TEffController* controller) { DrawMovedTiles(controller, Direction, Time * InvDuration); }

void TPushFilter::Invert() {
  // Direction 1 at a quarter of the time has the offset -0.75 w; inverted, direction 2 at three
  // quarters has 0.25 w. The two are exactly one width apart, like adjoining pictures, so turning
  // round causes no jump.
  Time = Duration - Time;
  static constexpr int32_t kOpposite[5] = {0, 2, 1, 4, 3};
  // The check keeps the index inside the table; other directions stay unchanged.
  if (Direction >= 1 && Direction <= 4) Direction = kOpposite[Direction];
}

// ---------------------------------------------------------------------------
// The factory's makers

namespace {

TDrawFilter* MakeAlpha(const TFilterRecipe&) { return New<TAlphaFilter>(); }
TDrawFilter* MakeCircle(const TFilterRecipe& r) { return New<TCircleFilter>(r.Floats[0], r.Floats[1], r.Bools[0]); }
TDrawFilter* MakeRhomb(const TFilterRecipe& r) { return New<TRhombFilter>(r.Floats[0], r.Floats[1]); }
TDrawFilter* MakeSquare(const TFilterRecipe& r) { return New<TSquareFilter>(r.Floats[0], r.Floats[1]); }
TDrawFilter* MakeHLines(const TFilterRecipe& r) { return New<THLines>(r.Floats[0], r.Floats[1]); }
TDrawFilter* MakeVLines(const TFilterRecipe& r) { return New<TVLines>(r.Floats[0], r.Floats[1]); }
TDrawFilter* MakeDiagLines(const TFilterRecipe& r) { return New<TDiagLines>(r.Ints[0], r.Ints[1]); }
TDrawFilter* MakeRandom(const TFilterRecipe& r) {
  auto* f = New<TRandomFilter>(r.Ints[0], r.Ints[1], r.Ints[2]);
  // Has to precede Setup, which scales the thresholds by Appearance.
  f->SetAppearance(float(r.Appearance));
  return f;
}
TDrawFilter* MakePush(const TFilterRecipe& r) { return New<TPushFilter>(r.Ints[0]); }
TDrawFilter* MakeSlide(const TFilterRecipe& r) { return New<TSlideFilter>(r.Ints[0]); }

bool InstallMakers() {
  SetFilterMaker(TFilterClass::Alpha, &MakeAlpha);
  SetFilterMaker(TFilterClass::Circle, &MakeCircle);
  SetFilterMaker(TFilterClass::Rhomb, &MakeRhomb);
  SetFilterMaker(TFilterClass::Square, &MakeSquare);
  SetFilterMaker(TFilterClass::HLines, &MakeHLines);
  SetFilterMaker(TFilterClass::VLines, &MakeVLines);
  SetFilterMaker(TFilterClass::DiagLines, &MakeDiagLines);
  SetFilterMaker(TFilterClass::Random, &MakeRandom);
  SetFilterMaker(TFilterClass::Push, &MakePush);
  SetFilterMaker(TFilterClass::Slide, &MakeSlide);
  return true;
}

// Its initialiser exists for the registration. The order between units is not fixed, so another
// unit's static initialiser cannot count on these makers.
const bool makersInstalled = InstallMakers();

}  // namespace

}  // namespace cv
