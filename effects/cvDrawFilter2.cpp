/*
 * Draws slide transitions as triangles handed to the tiles of a controller. The roll, clock and
 * broom filters keep a generator that reports its triangles to a static sink, with the filter
 * passed back as user data; the flip and the swap work out their corner points themselves.
 * Generators are made during the first draw, so a filter's rectangles and settings must be in
 * place before it. Triangles for a tile go between its BeginTriangles and EndTriangles. The makers
 * at the end turn a recipe into a filter and are registered while the program starts.
 */
#include "effects/cvDrawFilter2.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "core/cxExceptions.h"
#include "effects/cvOrvTypes2.h"
#include "imaging/SysRounding.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"cvDrawFilter2";
constexpr double kPi = std::numbers::pi;
constexpr float kFull = 255.0f;
constexpr double kHalf = 0.5;
constexpr uint32_t kOpaque = 0xFF000000u;
constexpr int32_t kColorShift = 8;
constexpr int32_t kCurlRadiusLarge = 99;
constexpr int32_t kLargeCurlStrip = 8;
constexpr int32_t kCurlStripDivisor = 10;
constexpr int32_t kMinCurlStrip = 3;
constexpr double kDegrees = 180.0;
constexpr double kReflectionShade = 192.0;
constexpr double kReflectionLift = 64.0;

// Right and Bottom lie outside a rectangle, so two that merely touch have no common area: 0 .. 10
// and 10 .. 20 give Left = Right = 10, and the result becomes the all-zero rectangle instead of an
// inverted one.
TRect Intersect(const TRect& a, const TRect& b) {
  TRect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right), std::min(a.Bottom, b.Bottom)};
  if (r.Right <= r.Left || r.Bottom <= r.Top) return {0, 0, 0, 0};
  return r;
}

bool IsEmpty(const TRect& r) { return r.Right <= r.Left || r.Bottom <= r.Top; }

// A parameter from the show that is not finite counts as 0.
float Finite(float v) { return std::isfinite(v) ? v : 0.0f; }

// The depth and shift factors of a show are kept to this size: far below
// it the picture has long left the view, and beyond it the points would
// leave the range of single floats.
constexpr float kFactorLimit = 100.0f;
// Finite has to run first, because clamp would let a NaN through. An infinite value therefore
// becomes 0 and not the limit, while 250 becomes 100.
float Factor(float v) { return std::clamp(Finite(v), -kFactorLimit, kFactorLimit); }

// The area's corners (top-left, top-right, bottom-left, bottom-right) as
// source points with one shade.
void AreaCorners(const TRect& area, float shade, TEffVertex corners[4]) {
  const float l = float(area.Left), t = float(area.Top), r = float(area.Right), b = float(area.Bottom);
  corners[0] = {l, t, shade};
  corners[1] = {r, t, shade};
  corners[2] = {l, b, shade};
  corners[3] = {r, b, shade};
}

// The quad of the corners in the backdrop's triangle order.
void AddMappedQuad(TEffTile* tile, const TEffVertex source[4], const T3DPoint points[4]) {
  // Both triangles share the edge between corners 1 and 2. The source and target lists must name
  // the corners in the same order, or the picture would be twisted inside the quad.
  const TEffVertex s1[3] = {source[0], source[1], source[2]}, s2[3] = {source[2], source[1], source[3]};
  const T3DPoint d1[3] = {points[0], points[1], points[2]}, d2[3] = {points[2], points[1], points[3]};
  tile->AddMappedTriangle3D(s1, d1);
  tile->AddMappedTriangle3D(s2, d2);
}

}  // namespace

double EaseInOut(double p) { return p < kHalf ? 2 * p * p : 1 - 2 * (1 - p) * (1 - p); }

void PaintBackdrop(TEffController* controller) {
  const uint32_t colors[3] = {kBackdropColor, kBackdropColor, kBackdropColor};
  for (int32_t row = 0; row < controller->RowCount; ++row)
    for (int32_t column = 0; column < controller->ColumnCount; ++column) {
      TEffTile* tile = controller->GetTile(column, row);
      const float l = float(tile->Rect.Left), t = float(tile->Rect.Top), r = float(tile->Rect.Right),
                  b = float(tile->Rect.Bottom);
      // The quad is cut from top-right to bottom-left, the same diagonal that AddMappedQuad uses
      // for pictures.
      const TEffVertex first[3] = {{l, t, 0}, {r, t, 0}, {l, b, 0}};
      const TEffVertex second[3] = {{l, b, 0}, {r, t, 0}, {r, b, 0}};
      tile->BeginTriangles(false, false);
      tile->AddColorTriangle(first, colors);
      tile->AddColorTriangle(second, colors);
      tile->EndTriangles();
    }
}

// ---------------------------------------------------------------------------
// Page roll

TRollEffect2::TRollEffect2(int32_t kind, int32_t variant) : RollKind(kind), Variant(variant) {
  // RollerType indexes its nine-entry tables with Variant directly, so this range is what keeps
  // the lookup inside them.
  CV_ASSERT((kind == kSideKind || kind == kDiagonalKind) && variant >= 1 && variant <= 2 * kMirroredVariants,
            u"Unknown roll", kUnit);
  CopyEdges = true;
  // The mirrored variants are the same rolls run backwards: Rebuild swaps the start and end
  // positions when Reverse is set.
  Reverse = variant > kMirroredVariants;
}

// Putting null in the member before freeing leaves no pointer to a freed object behind, and the
// base class is disposed of last, after this class's own parts.
void TRollEffect2::Dispose() {
  cv::Free(std::exchange(Roller, nullptr));
  cv::Free(std::exchange(BackSeparator, nullptr));
  cv::Free(std::exchange(FrontSeparator, nullptr));
  TDrawFilter::Dispose();
}

// Looks the type up by kind and variant. Side variant 7 and side variant 1 both give type 1, so
// what sets them apart is Reverse, which the constructor derives from the variant.
int32_t TRollEffect2::RollerType() const {
  // Variants 1 .. 4 and their mirrored 5 .. 8 (7, 8, 5, 6) roll the same way.
  static constexpr int32_t kSide[9] = {0, 1, 4, 2, 3, 2, 3, 1, 4};
  static constexpr int32_t kDiagonal[9] = {0, 5, 7, 8, 6, 8, 6, 5, 7};
  return RollKind == kSideKind ? kSide[Variant] : kDiagonal[Variant];
}

// Cuts the tile grid to the clip rectangle, then makes the separators and the roller for exactly
// those cells. Draw calls it again when the clip, the controller or the grid's edges differ from
// the ones noted here.
void TRollEffect2::Rebuild(TEffController* controller, const TRect& clip) {
  // The key is noted before the work starts, so a clip that yields nothing is remembered too, and
  // Draw doesn't rebuild for it in every frame.
  built = true;
  builtClip = clip;
  builtXEdges = controller->XEdges;
  builtYEdges = controller->YEdges;
  Controller = controller;
  // The old objects go before the early return below. An empty clip thus leaves Roller null, which
  // is the sign Draw tests for.
  cv::Free(std::exchange(Roller, nullptr));
  cv::Free(std::exchange(BackSeparator, nullptr));
  cv::Free(std::exchange(FrontSeparator, nullptr));
  Columns.clear();
  Rows.clear();
  std::vector<float> xs, ys;
  // The tile in row 0 stands for its whole column, so the loop also needs at least one row before
  // it may ask for that tile.
  for (int32_t column = 0; column < controller->ColumnCount && controller->RowCount > 0; ++column) {
    const TRect& r = controller->GetTile(column, 0)->Rect;
    if (r.Right <= clip.Left || r.Left >= clip.Right || r.Right <= r.Left) continue;
    if (xs.empty()) xs.push_back(float(std::max(r.Left, clip.Left)));
    xs.push_back(float(std::min(r.Right, clip.Right)));
    Columns.push_back(column);
  }
  for (int32_t row = 0; row < controller->RowCount && controller->ColumnCount > 0; ++row) {
    const TRect& r = controller->GetTile(0, row)->Rect;
    if (r.Bottom <= clip.Top || r.Top >= clip.Bottom || r.Bottom <= r.Top) continue;
    if (ys.empty()) ys.push_back(float(std::max(r.Top, clip.Top)));
    ys.push_back(float(std::min(r.Bottom, clip.Bottom)));
    Rows.push_back(row);
  }
  if (Columns.empty() || Rows.empty() || IsEmpty(clip)) {
    Columns.clear();
    Rows.clear();
    return;
  }
  const int32_t columns = int32_t(Columns.size()), rows = int32_t(Rows.size());
  // The counts passed are cells, not lines; xs and ys each hold one entry more.
  BackSeparator = New<T2DSeparator>(xs.data(), columns, ys.data(), rows);
  FrontSeparator = New<T2DSeparator>(xs.data(), columns, ys.data(), rows);
  Roller = New<TRoller3>(float(clip.Left), float(clip.Top), float(clip.Right), float(clip.Bottom), RollerType(),
                         UseVolume, Factor(Volume));
  Roller->Sink = &AddStripTriangle;
  // AddStripTriangle and DrawCell are static and find their way back to the filter through such a
  // pointer, so it has to be this very object type.
  Roller->SinkData = this;
  Roller->MaxAngle = float(Pipe ? 2 * kPi : kPi);
  // A radius of 0 or less from the recipe is raised to the roller's minimum before the strip width
  // is derived from it.
  const int32_t radius = std::max(Radius, int32_t(TRoller3::kMinRadius));
  Roller->Radius = float(radius);
  // The strip width follows the radius: below 30 it stays 3, from 30 to 99 it is a tenth of the
  // radius (45 gives 4), and from 100 on it is fixed at 8.
  int32_t step = kMinCurlStrip;
  if (radius > kCurlRadiusLarge)
    step = kLargeCurlStrip;
  else if (radius / kCurlStripDivisor > kMinCurlStrip - 1)
    step = radius / kCurlStripDivisor;
  Roller->StripStep = step;
  Roller->GetRange(StartPosition, EndPosition);
  // With the ends swapped here, Draw can interpolate from start to end without knowing about
  // Reverse.
  if (Reverse) std::swap(StartPosition, EndPosition);
}

void TRollEffect2::AddStripTriangle(void* data, const TEffVertex tri[3], bool backFacing) {
  auto* self = static_cast<TRollEffect2*>(data);
  if (backFacing) {
    // Exchanging two corners reverses the winding, so triangles seen from behind enter their
    // separator in the opposite order from the one they were reported in.
    const TEffVertex turned[3] = {tri[0], tri[2], tri[1]};
    self->BackSeparator->AddPolygon(turned, 0, 2);
  } else {
    self->FrontSeparator->AddPolygon(tri, 0, 2);
  }
}

namespace {

// Carries the state of one pass through the roller's untyped callback pointer. It lives on the
// stack of DrawCells, so a callback must not keep the pointer.
struct TCellPass {
  TRollEffect2* effect;
  T2DSeparator* separator;
  bool back;
};

}  // namespace

// Draws the pieces of the strips that fell into one cell. The cutting was done on the flat page;
// only here do the corners get their place in space through the roller's Map.
void TRollEffect2::DrawCell(void* data, int32_t column, int32_t row) {
  auto* pass = static_cast<TCellPass*>(data);
  TRollEffect2* self = pass->effect;
  const TXSeparator::TCell& cell = pass->separator->CellRef(column, row);
  // The column and row count cells of the clipped grid. Columns and Rows translate them to the
  // controller's own numbering, which differs as soon as the clip leaves out leading tiles.
  TEffTile* tile = self->Controller->GetTile(self->Columns[size_t(column)], self->Rows[size_t(row)]);
  const bool colored = pass->back && self->UseColor;
  tile->BeginTriangles(!colored, !colored);
  int32_t start = 0;
  for (int32_t p = 0; p < cell.PolygonCount; ++p) {
    // PolygonEnds holds running ends in the shared vertex list: ends of 4 and 7 mean one polygon
    // in vertices 0 .. 3 and the next in 4 .. 6.
    const int32_t end = cell.PolygonEnds[size_t(p)];
    const TEffVertex* v = cell.Vertices.data() + start;
    // A fan around the first corner turns n corners into n - 2 triangles, which suits convex
    // pieces. A piece with fewer than three corners draws nothing.
    for (int32_t k = 2; k < end - start; ++k) {
      const TEffVertex source[3] = {v[0], v[k - 1], v[k]};
      const T3DPoint points[3] = {self->Roller->Map(source[0]), self->Roller->Map(source[1]),
                                  self->Roller->Map(source[2])};
      if (!colored) {
        tile->AddMappedTriangle3D(source, points);
        continue;
      }
      uint32_t colors[3];
      for (int i = 0; i < 3; ++i) {
        // Clamping the shade to 0 .. 255 keeps a channel product from spilling into its neighbour.
        // The shift divides by 256, so a channel of 200 at shade 128 becomes 100, and 255 at full
        // shade becomes 254.
        const uint32_t s = uint32_t(std::clamp(RoundInt(source[i].Value), 0, int32_t(kFull)));
        colors[i] = kOpaque | (self->Color.R * s >> kColorShift) << 16 | (self->Color.G * s >> kColorShift) << 8 |
                    (self->Color.B * s >> kColorShift);
      }
      tile->AddColorTriangle3D(points, colors);
    }
    start = end;
  }
  tile->EndTriangles();
}

void TRollEffect2::DrawCells(T2DSeparator* separator, bool back) {
  TCellPass pass{this, separator, back};
  Roller->ForEachCell(&DrawCell, &pass, int32_t(Columns.size()), int32_t(Rows.size()));
}

void TRollEffect2::Draw(TEffController* controller) {
  if (!controller) return;
  const TRect clip = controller->GetClipRect();
  const bool sameClip = clip.Left == builtClip.Left && clip.Top == builtClip.Top && clip.Right == builtClip.Right &&
                        clip.Bottom == builtClip.Bottom;
  // The cut follows the clip rectangle and the grid of every frame, not
  // only those of the first.
  if (!built || !sameClip || controller != Controller || controller->XEdges != builtXEdges ||
      controller->YEdges != builtYEdges)
    Rebuild(controller, clip);
  // Null means that the clip met no usable tile, so there is nothing to draw.
  if (!Roller) return;
  // Both separators are emptied before the roller moves on, or the strips of the previous frame
  // would be drawn again together with the new ones.
  FrontSeparator->Clear();
  BackSeparator->Clear();
  // Positions between the two ends are linear in time: from 0 to 400, a quarter of the duration
  // gives 100.
  Roller->SetPosition(float(StartPosition + (double(EndPosition) - StartPosition) * (Time * InvDuration)));
  DrawCells(FrontSeparator, false);
  DrawCells(BackSeparator, true);
}

// ---------------------------------------------------------------------------
// Clock wipe

TClockEffect::TClockEffect(float centreX, float centreY, bool reverse)
    : CentreX(centreX), CentreY(centreY), Mirrored(reverse) {}

void TClockEffect::Dispose() {
  cv::Free(std::exchange(Arrow, nullptr));
  TDrawFilter::Dispose();
}

void TClockEffect::Draw(TEffController* controller) {
  if (!controller) return;
  if (!Arrow) {
    const float w = float(Rect.Right - Rect.Left), h = float(Rect.Bottom - Rect.Top);
    // The centre is cut to a whole pixel, as EmitTriangle does for the drawing rectangle: a width
    // of 101 with a centre of 0.5 gives 50 from the left edge.
    Arrow = New<TArrow>(float(Rect.Top), h, float(Rect.Left), w, float(TruncInt(Rect.Left + double(w) * CentreX)),
                        float(TruncInt(Rect.Top + double(h) * CentreY)), EdgeWidth);
    Arrow->Sink = &EmitTriangle;
    Arrow->SinkData = this;
  }
  // EmitTriangle writes to Tile while the arrow is drawing, so the member must be set before
  // Arrow->Draw and is cleared once the batch has ended.
  Tile = controller->GetMultiTile();
  Tile->BeginTriangles(true, false);
  // The full duration covers one whole turn; after a quarter of it the angle is half of pi.
  Arrow->Draw(float(Time * 2 * kPi * InvDuration));
  Tile->EndTriangles();
  Tile = nullptr;
}

// Moves a triangle from the layout rectangle to the drawing rectangle by scaling its distance from
// the centre, so that the hand's pivot stays on the pivot.
void TClockEffect::EmitTriangle(void* data, const TEffVertex tri[3]) {
  auto* self = static_cast<TClockEffect*>(data);
  const TRect& r = self->Rect;
  const double width = r.Right - r.Left, height = r.Bottom - r.Top;
  // Both sizes are divisors below, so an empty rectangle has to leave here.
  if (width <= 0 || height <= 0) return;
  const double drawWidth = self->DrawRect.Right - self->DrawRect.Left;
  const double drawHeight = self->DrawRect.Bottom - self->DrawRect.Top;
  const double cx = self->Arrow->CentreX, cy = self->Arrow->CentreY;
  const double dcx = self->DrawRect.Left + TruncInt(drawWidth * self->CentreX);
  const double dcy = self->DrawRect.Top + TruncInt(drawHeight * self->CentreY);
  TEffVertex out[3];
  for (int k = 0; k < 3; ++k) {
    double x = tri[k].X;
    // Mirroring about the middle of the rectangle turns the sweep the other way: in 0 .. 100, an x
    // of 30 becomes 70.
    if (self->Mirrored) x = double(r.Left) + r.Right - x;
    // With a centre of 50 in a width of 100 and a centre of 100 in a width of 200, x = 75 becomes
    // 200 * 25 / 100 + 100 = 150. The value is inverted, so 0 from the generator becomes 255.
    out[k] = {float(drawWidth * (x - cx) / width + dcx), float(drawHeight * (tri[k].Y - cy) / height + dcy),
              kFull - tri[k].Value};
  }
  self->Tile->AddAlphaTriangle(out);
}

// ---------------------------------------------------------------------------
// Broom sweep

TBroomEffect::TBroomEffect(int32_t code, float offset)
    : Offset(std::clamp(Finite(offset), -kMaxOffset, kMaxOffset)), Code(code) {
  constexpr int32_t kCodes = 8;
  // Code 11 becomes code 3 with Reverse set. The assertion comes after the subtraction, so it
  // catches 17 (then 9) as well as 0.
  if (Code > kCodes) {
    Reverse = true;
    Code -= kCodes;
  }
  CV_ASSERT(Code >= 1 && Code <= kCodes, u"Unknown broom", kUnit);
}

void TBroomEffect::Dispose() {
  cv::Free(std::exchange(Broom, nullptr));
  TDrawFilter::Dispose();
}

void TBroomEffect::Draw(TEffController* controller) {
  if (!controller) return;
  if (!Broom) {
    Broom = MakeBroom(Code, float(Rect.Top), float(Rect.Bottom - Rect.Top), float(Rect.Left),
                      float(Rect.Right - Rect.Left), Offset, EdgeWidth);
    Broom->Sink = &EmitTriangle;
    Broom->SinkData = this;
    float start, end;
    Broom->GetAngles(start, end);
    StartAngle = start;
    // The span keeps its sign, so a broom whose end angle is smaller than its start sweeps towards
    // falling angles without a special case.
    Span = end - start;
  }
  double p = Time * InvDuration;
  // Unlike the roll, which swaps its end positions, the broom turns its progress round in every
  // frame: 0.25 becomes 0.75.
  if (Reverse) p = 1 - p;
  Tile = controller->GetMultiTile();
  Tile->BeginTriangles(true, false);
  Broom->Draw(float(StartAngle + Span * p));
  Tile->EndTriangles();
  Tile = nullptr;
}

void TBroomEffect::EmitTriangle(void* data, const TEffVertex tri[3]) {
  auto* self = static_cast<TBroomEffect*>(data);
  const TRect& r = self->Rect;
  const double width = r.Right - r.Left, height = r.Bottom - r.Top;
  if (width <= 0 || height <= 0) return;
  // Here the rectangles are mapped edge to edge with no pivot. From 0 .. 100 to 50 .. 250 the
  // scale is 2, and x = 30 becomes 110.
  const double sx = (self->DrawRect.Right - self->DrawRect.Left) / width;
  const double sy = (self->DrawRect.Bottom - self->DrawRect.Top) / height;
  TEffVertex out[3];
  for (int k = 0; k < 3; ++k)
    out[k] = {float(self->DrawRect.Left + (tri[k].X - r.Left) * sx),
              float(self->DrawRect.Top + (tri[k].Y - r.Top) * sy), kFull - tri[k].Value};
  self->Tile->AddAlphaTriangle(out);
}

// ---------------------------------------------------------------------------
// Flip

TOverturnEffect::TOverturnEffect(int32_t direction, float volume, bool spin, bool nonLinear)
    : Direction(direction + (spin ? 4 : 0)), NonLinear(nonLinear), Volume(Factor(volume)) {}

// Turns the picture by half a turn over the duration. The turning line and the slopes come from
// the controller's whole bounds, so the tiles, each drawing its own part, still join up.
void TOverturnEffect::Draw(TEffController* controller) {
  if (!controller) return;
  const double p = Time * InvDuration;
  const double a = (NonLinear ? EaseInOut(p) : p) * kPi;
  const TRect bounds = controller->GetBounds();
  // The backdrop comes before the size check, so even empty bounds get their tiles painted.
  PaintBackdrop(controller);
  const double bw = bounds.Right - bounds.Left, bh = bounds.Bottom - bounds.Top;
  if (bw <= 0 || bh <= 0) return;
  const bool vertical = Direction == 1 || Direction == 2 || Direction == 5 || Direction == 6;
  const bool negative = Direction == 1 || Direction == 5 || Direction == 3 || Direction == 7;
  const bool spin = Direction > 4;
  const double t = negative ? -a : a;
  // The turned slide: the two sides across the turning line, each with its
  // depth; the factor e keeps the picture unmirrored after a quarter turn.
  const double e = std::fabs(t) >= kPi / 2 ? -1 : 1;
  const double low = vertical ? bounds.Left : bounds.Top, high = vertical ? bounds.Right : bounds.Bottom;
  const double centre = (low + high) / 2, half = (high - low) / 2;
  // At 60 degrees in bounds of 0 .. 200 the half width 100 shrinks to 50, which puts the sides at
  // 50 and 150. At 120 degrees the cosine is negative, but e is too, so h is 50 again and the
  // sides don't change places.
  const double h = e * std::cos(t) * half, o = e * Volume * std::sin(t) * half;
  const double farSide = centre + h, nearSide = centre - h;
  // Without spin one side stays at depth 0 while the other moves: o = 30 gives 0 and 60. With spin
  // the sides get -30 and 30, so the centre line keeps its depth.
  const double farZ = spin ? -o : std::fabs(o) - o, nearZ = spin ? o : std::fabs(o) + o;
  // Facing the viewer the shade is 255, edge-on it is 100, and a cosine of 0.6 gives 193.
  const float shade = float(RoundInt(std::fabs(std::cos(a)) * kShadeRange + kEdgeOnShade));
  // Maps a point of the flat picture by its fraction of the bounds, blending place and depth
  // between the two sides. It divides by the bounds' sizes, which is why empty ones have already
  // returned.
  auto turned = [&](float x, float y) {
    const double fx = (x - bounds.Left) / bw, fy = (y - bounds.Top) / bh;
    const double f = vertical ? fx : fy;
    const double across = nearSide + (farSide - nearSide) * f, z = nearZ + (farZ - nearZ) * f;
    if (vertical) return T3DPoint{float(across), float(bounds.Top + bh * fy), float(z)};
    return T3DPoint{float(bounds.Left + bw * fx), float(across), float(z)};
  };
  for (int32_t row = 0; row < controller->RowCount; ++row)
    for (int32_t column = 0; column < controller->ColumnCount; ++column) {
      Tile = controller->GetTile(column, row);
      const TRect area = Intersect(Tile->Rect, DrawRect);
      if (IsEmpty(area)) continue;
      TEffVertex corners[4];
      AreaCorners(area, shade, corners);
      T3DPoint points[4];
      for (int k = 0; k < 4; ++k) points[k] = turned(corners[k].X, corners[k].Y);
      Tile->BeginTriangles(true, true);
      AddMappedQuad(Tile, corners, points);
      Tile->EndTriangles();
    }
  Tile = nullptr;
}

// ---------------------------------------------------------------------------
// Swap

TTwoSlidesEffect::TTwoSlidesEffect(int32_t direction, float depth, float distance, float angleDegrees)
    : Direction(direction),
      Depth(Factor(depth)),
      Distance(Factor(distance)),
      Angle(float(Finite(angleDegrees) / kDegrees * kPi)) {
  CopyEdges = true;
}

// Places one point of a slide at fraction q. The signed offsets ox and oy say which way the slide
// moves; Direction picks one axis, and a value outside 1 .. 4 leaves the point unshifted and
// untilted.
T3DPoint TTwoSlidesEffect::Displace(double x, double y, double q, double ox, double oy) const {
  double dx = 0, dy = 0;
  switch (Direction) {
    case 1:
      dx = ox;
      break;
    case 2:
      dx = -ox;
      break;
    case 3:
      dy = oy;
      break;
    case 4:
      dy = -oy;
      break;
    default:
      break;
  }
  const double tilt = std::sin(q * Angle);
  // The depth grows evenly with q and is measured in picture heights whichever way the slide
  // moves: 600 high with Depth 0.5 ends at 300.
  double z = q * std::fabs(oy) * Depth;
  // The tilt turns about one edge: for a positive dx it adds nothing at x = dx and most at the far
  // side, for a negative one it adds nothing at x = 0.
  if (dx > 0)
    z += (dx - x) * tilt;
  else if (dx < 0)
    z += x * tilt;
  else if (dy > 0)
    z += (dy - y) * tilt;
  else if (dy < 0)
    z += y * tilt;
  // The sine is 0 at both ends and 1 in the middle, so a slide moves out and comes back. With a
  // width of 800 and Distance 0.5 it is 400 pixels away at q = 0.5.
  const double shift = Distance * std::sin(q * kPi);
  return {float(x + dx * shift), float(y + dy * shift), float(z)};
}

void TTwoSlidesEffect::DrawSlide(TEffController* controller, double q, double ox, double oy) {
  const double drawTop = DrawRect.Top, drawBottom = DrawRect.Bottom;
  const double reflectedFrom = drawTop + kReflectedPart * (drawBottom - drawTop);
  // The reflection's shade is measured from the screen's top down to the
  // rectangle's bottom; a rectangle that ends at or above the top has no
  // room below it for one.
  const bool reflect = (Direction == 1 || Direction == 2) && drawBottom > 0;
  for (int32_t row = 0; row < controller->RowCount; ++row)
    for (int32_t column = 0; column < controller->ColumnCount; ++column) {
      Tile = controller->GetTile(column, row);
      const TRect area = Intersect(Tile->Rect, DrawRect);
      if (IsEmpty(area)) continue;
      Tile->BeginTriangles(true, true);
      TEffVertex corners[4];
      AreaCorners(area, kFull, corners);
      T3DPoint points[4];
      for (int k = 0; k < 4; ++k) points[k] = Displace(corners[k].X, corners[k].Y, q, ox, oy);
      AddMappedQuad(Tile, corners, points);
      // A tile that straddles the start of the reflected part gives only its lower piece: in a
      // rectangle of 0 .. 600 the part starts at 198, so a tile of 128 .. 256 contributes 198 ..
      // 256.
      if (reflect && area.Bottom > reflectedFrom) {
        const float top = float(std::max(double(area.Top), reflectedFrom));
        TEffVertex mirrored[4] = {{float(area.Left), top, 0}, {float(area.Right), top, 0},
                                  {float(area.Left), float(area.Bottom), 0},
                                  {float(area.Right), float(area.Bottom), 0}};
        for (int k = 0; k < 4; ++k) {
          // The point is displaced first and then mirrored about the rectangle's bottom, so the
          // reflection follows the slide's motion: with a bottom of 600, y = 500 lands at 700.
          T3DPoint d = Displace(mirrored[k].X, mirrored[k].Y, q, ox, oy);
          d.Y = float(2 * drawBottom - d.Y);
          points[k] = d;
          // The shade fades with the distance from the bottom edge: for a bottom of 600, y = 600
          // gives 128, y = 300 gives 32, and from 200 upwards the clamp holds it at 0.
          mirrored[k].Value =
              float(std::clamp(kReflectionShade * mirrored[k].Y / drawBottom - kReflectionLift, 0.0, double(kFull)));
        }
        AddMappedQuad(Tile, mirrored, points);
      }
      Tile->EndTriangles();
    }
  Tile = nullptr;
}

void TTwoSlidesEffect::Draw(TEffController* controller) {
  if (!controller) return;
  const TRect bounds = controller->GetBounds();
  // The same progress as the drawer's, which puts the coming slide in
  // front from half time on.
  const float p = float(Time * InvDuration);
  const double b = EaseInOut(p);
  const bool outgoing = DrawnSlide == 0;
  // The slide behind is drawn first, over the backdrop: the coming one
  // before half time, the outgoing one from then on.
  if (outgoing == (p >= 0.5f)) PaintBackdrop(controller);
  // The coming slide runs the same path backwards with its offsets negated, so the two part to
  // opposite sides. It ends at fraction 0, flat and in its place, when the outgoing one reaches 1.
  if (outgoing)
    DrawSlide(controller, b, bounds.Right - bounds.Left, bounds.Bottom - bounds.Top);
  else
    DrawSlide(controller, 1 - b, bounds.Left - bounds.Right, bounds.Top - bounds.Bottom);
}

// ---------------------------------------------------------------------------
// The factory's makers

namespace {

// Rebuild reads these fields when it makes the roller, so they are filled in before the filter is
// handed out; a later change would wait for the next rebuild.
TDrawFilter* MakeRoll(const TFilterRecipe& r) {
  auto* f = New<TRollEffect2>(r.Ints[0], r.Ints[1]);
  f->Pipe = r.PipeMode;
  f->Radius = r.RollRadius;
  f->UseColor = r.UseColor;
  f->Color = r.Color;
  f->UseVolume = r.UseVolume;
  f->Volume = r.Volume;
  return f;
}
TDrawFilter* MakeClock(const TFilterRecipe& r) { return New<TClockEffect>(r.Floats[0], r.Floats[1], r.Bools[0]); }
TDrawFilter* MakeBroomFilter(const TFilterRecipe& r) { return New<TBroomEffect>(r.Ints[0], r.Floats[0]); }
// The recipe's slots mean something different for each class: here Bools[0] is the spin and
// Bools[1] the easing, while the clock takes Bools[0] as its direction.
TDrawFilter* MakeOverturn(const TFilterRecipe& r) {
  return New<TOverturnEffect>(r.Ints[0], r.Floats[0], r.Bools[0], r.Bools[1]);
}
TDrawFilter* MakeTwoSlides(const TFilterRecipe& r) {
  return New<TTwoSlidesEffect>(r.Ints[0], r.Floats[0], r.Floats[1], r.Floats[2]);
}

// Returns a value only so that a constant at namespace scope can be initialised with the call,
// which runs it without anyone having to call it.
bool InstallMakers() {
  SetFilterMaker(TFilterClass::Roll, &MakeRoll);
  SetFilterMaker(TFilterClass::Clock, &MakeClock);
  SetFilterMaker(TFilterClass::Broom, &MakeBroomFilter);
  SetFilterMaker(TFilterClass::Overturn, &MakeOverturn);
  SetFilterMaker(TFilterClass::TwoSlides, &MakeTwoSlides);
  return true;
}

const bool makersInstalled = InstallMakers();

}  // namespace

}  // namespace cv
