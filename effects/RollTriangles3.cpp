/*
 * Tessellates a sheet that is being rolled up and maps its flat points onto the roll. The
 * constructor turns the roll type into a direction, start and end sides and one of four mapping
 * functions. SetPosition stores the fold line and sends shaded triangles, still in flat
 * coordinates, to Sink; Map moves a vertex to its curled place using that same Position. So
 * Radius, MaxAngle, Volume and Sink have to be set before SetPosition, and the first three left
 * alone until the vertices are mapped.
 */
#include "effects/RollTriangles3.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "core/cxExceptions.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"RollTriangles3";
constexpr double kPi = std::numbers::pi;
constexpr double kCurlCeiling = 3 * kPi / 2;
constexpr float kDiagonalComponent = 0.70710677f;
constexpr double kSqrt2 = 1.41421356;
// Below this the tangent of a root is taken as infinite.
constexpr double kTinyRoot = 2.9411764705882355e-39;

struct TDirection {
  float dx, dy;
};
constexpr std::array<TDirection, TRoller3::kTypeCount> kDirections = {{
    {1, 0},
    {-1, 0},
    {0, -1},
    {0, 1},
    {kDiagonalComponent, kDiagonalComponent},
    {kDiagonalComponent, -kDiagonalComponent},
    {-kDiagonalComponent, kDiagonalComponent},
    {-kDiagonalComponent, -kDiagonalComponent},
}};

double SignOf(double v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

int32_t CheckedType(int32_t type) {
  CV_ASSERT(type >= 1 && type <= TRoller3::kTypeCount, u"Unknown roll type", kUnit);
  return type;
}

}  // namespace

// Solves a quadratic for the tangent of half the angle and returns the smaller of the two angles.
// Taking atan of 1 / t puts a negative root between pi and 2 pi instead of below zero. With r 10,
// b 100 and m 0 the roots are about 1.12 and -1.12, giving 1.68 and 4.60, so 1.68 is returned. A
// viewer infinitely far away, as with a volume of 0, gives a quarter turn.
double SilhouetteAngle(double r, double b, double m) {
  const double half = kPi / 2;
  if (!std::isfinite(b) || !std::isfinite(m)) return half;
  const double d = m * m - 2 * r * b + b * b;
  if (!(d >= 0)) return half;
  const double root = std::sqrt(d);
  auto angle = [&](double t) { return std::fabs(t) < kTinyRoot ? half : kPi - 2 * std::atan(1 / t); };
  return std::min(angle((root - m) / (2 * r - b)), angle((-m - root) / (2 * r - b)));
}

// DX is declared first and so initialised first, which is why its initialiser checks the type and
// DY's can index with it directly.
TRoller3::TRoller3(float x0, float y0, float x1, float y1, int32_t type, bool useVolume, float volume)
    : DX(kDirections[size_t(CheckedType(type) - 1)].dx),
      DY(kDirections[size_t(type - 1)].dy),
      Width(x1 - x0),
      Height(y1 - y0),
      Radius(kMinRadius),
      UseVolume(useVolume),
      Volume(volume),
      MaxAngle(float(kPi)),
      MaxShade(kMaxShade),
      MinShade(kMinShade),
      StripStep(3),
      Type(type) {
  StartX = DX >= 0 ? x0 : x1;
  EndX = DX >= 0 ? x1 : x0;
  StartY = DY >= 0 ? y0 : y1;
  EndY = DY >= 0 ? y1 : y0;
  AxisSign = Type <= 2 ? DX : DY;
  DiagonalStart = float(StartX - SignOf(DX) * (double(Height) - Width) / 2);
  if (Diagonal())
    Mapping = useVolume ? &TRoller3::MapDiagonalVolume : &TRoller3::MapDiagonal;
  else
    Mapping = useVolume ? &TRoller3::MapStraightVolume : &TRoller3::MapStraight;
}

double TRoller3::CurlLimit() const { return std::min(double(MaxAngle), kCurlCeiling); }

void TRoller3::GetRange(float& start, float& end) const {
  const double f = UseVolume ? kPi / 2 : 1.0;
  if (Diagonal()) {
    start = float(StartX - (Radius * f / kSqrt2 + (double(Height) - Width) / 2) * SignOf(DX));
    end = EndX;
  } else if (Type <= 2) {
    start = float(StartX - SignOf(DX) * Radius * f);
    end = EndX;
  } else {
    start = float(StartY - SignOf(DY) * Radius * f);
    end = EndY;
  }
}

// Up to the curl limit a point goes round the cylinder; the length left over runs on straight
// while the depth stays. With r 10, a limit of pi and start not above 0, d = 50 winds to -(50 -
// 31.4) = -18.6, and the depth with volume is -20 times Volume. Points at or before the base stay
// flat.
void TRoller3::Wind(double d, double start, bool volume, double& wound, double& z) const {
  const double r = Radius, maxA = CurlLimit();
  z = 0;
  // With volume the sheet winds from the start side while the fold line
  // still lies before it, and that whole roll is turned about the side.
  const bool ahead = volume && start > 0;
  const double base = ahead ? start : 0;
  const double db = d - base;
  const double a = std::min(db / r, maxA);
  if (!(a > 0)) {
    wound = d;
    return;
  }
  wound = base + r * std::sin(a) + std::cos(a) * (db - a * r);
  if (!volume) return;
  z = Volume * (-r * (1 - std::cos(a)));
  // A Volume of 0 makes z 0, so this return also guards the division by Volume.
  if (!ahead || z == 0) return;
  const double w = start - wound, q = z / Volume;
  double phase = kPi / 2;
  if (std::fabs(w) >= kTinyRoot) {
    // Adding pi to a negative result keeps the phase within 0 .. pi, so that a turn of zero would
    // give back the same point.
    phase = std::atan(q / w);
    if (phase < 0) phase += kPi;
  }
  const double g = phase + start / r;
  const double rho = std::sqrt(q * q + w * w);
  wound = start + std::cos(g) * rho;
  z = Volume * (-rho * std::sin(g));
}

T3DPoint TRoller3::MapOnSide(const TEffVertex& p, bool volume) const {
  const bool alongX = Type <= 2;
  const double sg = AxisSign, u = alongX ? p.X : p.Y, s = alongX ? StartX : StartY;
  double wound, z;
  Wind((u - Position) * sg, (s - Position) * sg, volume, wound, z);
  const float moved = float(Position + sg * wound);
  return alongX ? T3DPoint{moved, p.Y, float(z)} : T3DPoint{p.X, moved, float(z)};
}

// The distance along a diagonal roll is measured in the city-block metric
// from the end corner; the coordinate along the fold line is kept.
T3DPoint TRoller3::MapOnDiagonal(const TEffVertex& p, bool volume) const {
  const double sx = SignOf(DX), sy = SignOf(DY);
  const double ax = std::fabs(p.X - EndX), ay = std::fabs(p.Y - EndY);
  // q runs along x and equals EndX at the end corner. Dividing a difference in q by DX gives the
  // true distance across the fold: 10 becomes 14.1.
  const double q = EndX - sx * (ax + ay) / 2;
  double wound, z;
  Wind((q - Position) / DX, (DiagonalStart - Position) / DX, volume, wound, z);
  const double o = Position + wound * DX;
  const double along = (ax - ay) / 2;
  return {float(o - sx * along), float(EndY - std::fabs(EndX - o) * sy + sy * along), float(z)};
}

T3DPoint TRoller3::MapStraight(const TEffVertex& p) const { return MapOnSide(p, false); }
T3DPoint TRoller3::MapStraightVolume(const TEffVertex& p) const { return MapOnSide(p, true); }
T3DPoint TRoller3::MapDiagonal(const TEffVertex& p) const { return MapOnDiagonal(p, false); }
T3DPoint TRoller3::MapDiagonalVolume(const TEffVertex& p) const { return MapOnDiagonal(p, true); }

void TRoller3::SetPosition(float position) {
  Position = position;
  if (Diagonal())
    BuildDiagonal();
  else
    BuildStraight();
}

// The corners go round the quad, which is split along p to r. The arrays live only during the
// call, so a sink has to copy what it keeps.
void TRoller3::EmitQuad(const TEffVertex& p, const TEffVertex& q, const TEffVertex& r, const TEffVertex& s,
                        bool back) {
  if (!Sink) return;
  const TEffVertex first[3] = {p, q, r};
  const TEffVertex second[3] = {p, r, s};
  Sink(SinkData, first, back);
  Sink(SinkData, second, back);
}

void TRoller3::BuildStraight() {
  const bool alongX = Type <= 2;
  const double sg = AxisSign, r = Radius, pos = Position, maxA = CurlLimit();
  const double s = alongX ? StartX : StartY, e = alongX ? EndX : EndY;
  const double acrossLow = alongX ? std::min(StartY, EndY) : std::min(StartX, EndX);
  const double acrossHigh = alongX ? std::max(StartY, EndY) : std::max(StartX, EndX);
  double silhouette = kPi / 2;
  if (UseVolume) {
    const double h = (s - pos) * sg;
    double top = pos, lift = r;
    if (h > 0) {
      top = s - sg * r * std::sin(h / r);
      lift = r * std::cos(h / r);
    }
    silhouette = SilhouetteAngle(r, std::fabs(Height) / Volume + r - lift, (top - (s + e) / 2) * sg);
  }
  const double silhouetteLine = pos + sg * r * silhouette, curlEnd = pos + sg * r * maxA;
  auto shade = [&](double u) {
    const double a = std::clamp((u - pos) * sg / r, 0.0, maxA);
    return float(std::fabs(std::cos(a)) * (MaxShade - MinShade) + MinShade);
  };
  auto vertex = [&](double u, double across) {
    return alongX ? TEffVertex{float(u), float(across), shade(u)} : TEffVertex{float(across), float(u), shade(u)};
  };
  double u0 = s;
  while ((e - u0) * sg > 0) {
    // Wide strips serve where the sheet is straight, wholly before the fold or past the curl. In
    // between StripStep follows the curve; it must be above 0 for the loop to advance.
    const bool coarse = (u0 + kCoarseStrip * sg - pos) * sg <= 0 || (u0 - curlEnd) * sg > 0;
    double u1 = u0 + sg * (coarse ? kCoarseStrip : StripStep);
    if ((u1 - e) * sg > 0) u1 = e;
    // Cutting at the silhouette leaves each strip wholly front or back, so testing u0 is enough.
    // The strict comparisons keep the cut from producing an empty strip.
    if ((u0 - silhouetteLine) * sg < 0 && (u1 - silhouetteLine) * sg > 0) u1 = silhouetteLine;
    const bool back = (u0 - silhouetteLine) * sg >= 0;
    EmitQuad(vertex(u0, acrossLow), vertex(u1, acrossLow), vertex(u1, acrossHigh), vertex(u0, acrossHigh), back);
    u0 = u1;
  }
}

void TRoller3::BuildDiagonal() {
  const double sx = SignOf(DX), sy = SignOf(DY), r = Radius, pos = Position, maxA = CurlLimit();
  const double w = std::fabs(Width), h = std::fabs(Height), x0 = StartX, y0 = StartY;
  // The strips' coordinate starts at StartX in the start corner, the mapping's at DiagonalStart,
  // so the fold is shifted: at 300 by 200, starting at x = 0, 50 in the mapping is 0 here.
  Fold = float(pos - sx * (w - h) / 2);
  DiagonalEnd = float(x0 + sx * (w + h) / 2);
  const double fold = Fold, end = DiagonalEnd;
  // Where the 45-degree line passes a corner of the bounds; a strip running over one would cut
  // that corner off.
  const double corner1 = x0 + sx * std::min(w, h) / 2, corner2 = x0 + sx * std::max(w, h) / 2;
  double silhouette = kPi / 2;
  if (UseVolume) {
    const double b = DiagonalStart, lifted = (b - pos) / DX;
    double top = fold, lift = r;
    if (lifted > 0) {
      top = (b + x0) / 2 - std::sin(lifted / r) * DX * r;
      lift = std::cos(lifted / r) * r;
    }
    silhouette = SilhouetteAngle(r, h / Volume + r - lift, (top - (x0 + sx * w / 2)) / DX);
  }
  const double silhouetteLine = fold + DX * r * silhouette, curlEnd = fold + DX * r * maxA;
  // The two ends of the 45-degree line of coordinate c inside the bounds.
  auto ends = [&](double c, TEffVertex& a, TEffVertex& b) {
    // d is the distance from the start corner along both sides. At 300 by 200 from (0, 0), rolling
    // down-right, c = 125 gives d = 250: a has turned the corner to (50, 200) and b is at (250,
    // 0).
    const double d = 2 * (c - x0) * sx;
    const float shade = float(std::fabs(std::cos(std::clamp((c - fold) / DX / r, 0.0, maxA))) *
                                  (MaxShade - MinShade) +
                              MinShade);
    a = d <= h ? TEffVertex{float(x0), float(y0 + sy * d), shade}
               : TEffVertex{float(x0 + sx * (d - h)), float(y0 + sy * h), shade};
    b = d <= w ? TEffVertex{float(x0 + sx * d), float(y0), shade}
               : TEffVertex{float(x0 + sx * w), float(y0 + sy * (d - w)), shade};
  };
  auto cut = [&](double c0, double& c1, double at) {
    if ((c0 - at) * sx < 0 && (c1 - at) * sx > 0) c1 = at;
  };
  double c0 = x0;
  while ((end - c0) * sx > 0) {
    const bool coarse = (c0 + kCoarseStrip * sx - fold) * sx <= 0 || (c0 - curlEnd) * sx > 0;
    double c1 = c0 + sx * (coarse ? kCoarseStrip : StripStep);
    cut(c0, c1, end);
    cut(c0, c1, corner1);
    cut(c0, c1, corner2);
    cut(c0, c1, silhouetteLine);
    const bool back = (c0 - silhouetteLine) * sx >= 0;
    TEffVertex a0, b0, a1, b1;
    ends(c0, a0, b0);
    ends(c1, a1, b1);
    EmitQuad(a0, b0, b1, a1, back);
    c0 = c1;
  }
}

void TRoller3::ForEachCell(TRollCellVisitor visitor, void* data, int32_t columns, int32_t rows) const {
  for (int32_t j = 0; j < rows; ++j) {
    // Rows form the outer loop, so a horizontal roll orders the cells along its direction only
    // within a row.
    const int32_t row = DY >= 0 ? j : rows - 1 - j;
    for (int32_t i = 0; i < columns; ++i) visitor(data, DX >= 0 ? i : columns - 1 - i, row);
  }
}

}  // namespace cv
