#include "effects/ArrowGenerator.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "imaging/SysRounding.h"

namespace cv {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kAngleEpsilon = 1e-6;
// Exactly pi would make the two bands parallel and coincident.
constexpr double kNearlyPi = 3.1415915;
constexpr double kBlendLow = 2.827433388230814;   // 0.9 pi
constexpr double kBlendHigh = 3.455751918948773;  // 1.1 pi
constexpr double kBlendSpan = 0.9;
constexpr float kFull = 255.0f;
constexpr int32_t kLastIndex = 255;

struct TPoint2 {
  double X, Y;
};

// The old slide's coverage at the sides of the ten strips of a band,
// counted from its old side.
std::array<double, TArrow::kBandStrips + 1> MakeSideValues() {
  std::array<double, TArrow::kBandStrips + 1> t{};
  for (int32_t k = 0; k <= TArrow::kBandStrips; ++k)
    t[size_t(k)] = ArrowEase[size_t(std::clamp(RoundInt((2550.0 - 255.0 * k) / 10.0), 0, kLastIndex))];
  return t;
}

const std::array<double, TArrow::kBandStrips + 1>& SideValues() {
  static const std::array<double, TArrow::kBandStrips + 1> values = MakeSideValues();
  return values;
}

// Linear between the strip sides; k counts strips from the band's old side.
double BandValue(double k) {
  const auto& side = SideValues();
  if (!(k > 0)) return side[0];
  if (k >= TArrow::kBandStrips) return side[TArrow::kBandStrips];
  const int32_t j = std::min(int32_t(k), TArrow::kBandStrips - 1);
  const double f = k - j;
  return side[size_t(j)] + (side[size_t(j) + 1] - side[size_t(j)]) * f;
}

// The pieces of a convex polygon between consecutive cut values of a
// linear function f, in order (below the first cut, between each pair,
// above the last). Crossing points are computed on the polygon's own edges
// from the endpoint of lower f, so neighbouring pieces share them exactly.
template <class F>
std::vector<std::vector<TPoint2>> SplitConvex(const std::vector<TPoint2>& polygon, F f,
                                              const std::vector<double>& cuts) {
  const size_t n = polygon.size();
  std::vector<double> values(n);
  for (size_t i = 0; i < n; ++i) values[i] = f(polygon[i]);
  auto crossing = [&](size_t a, size_t b, double c) {
    if (values[a] > values[b]) std::swap(a, b);
    const double t = (c - values[a]) / (values[b] - values[a]);
    return TPoint2{polygon[a].X + (polygon[b].X - polygon[a].X) * t, polygon[a].Y + (polygon[b].Y - polygon[a].Y) * t};
  };
  std::vector<std::vector<TPoint2>> pieces;
  for (size_t k = 0; k <= cuts.size(); ++k) {
    const double lo = k == 0 ? -INFINITY : cuts[k - 1];
    const double hi = k == cuts.size() ? INFINITY : cuts[k];
    std::vector<TPoint2> piece;
    for (size_t i = 0; i < n; ++i) {
      const size_t j = (i + 1) % n;
      const double va = values[i], vb = values[j];
      if (va >= lo && va <= hi) piece.push_back(polygon[i]);
      const bool lowCrossed = std::isfinite(lo) && std::min(va, vb) < lo && lo < std::max(va, vb);
      const bool highCrossed = std::isfinite(hi) && std::min(va, vb) < hi && hi < std::max(va, vb);
      if (va < vb) {
        if (lowCrossed) piece.push_back(crossing(i, j, lo));
        if (highCrossed) piece.push_back(crossing(i, j, hi));
      } else {
        if (highCrossed) piece.push_back(crossing(i, j, hi));
        if (lowCrossed) piece.push_back(crossing(i, j, lo));
      }
    }
    if (piece.size() >= 3) pieces.push_back(std::move(piece));
  }
  return pieces;
}

}  // namespace

constexpr std::array<float, 256> ArrowEase = MakeEaseTable();

TArrow::TArrow(float top, float height, float left, float width, float centreX, float centreY, float edgeWidth)
    : Top(top),
      Height(height),
      Left(left),
      Width(width),
      CentreX(centreX),
      CentreY(centreY),
      // A softness from the show that is not a positive finite width draws
      // a hard edge.
      EdgeWidth(edgeWidth > 0 && std::isfinite(edgeWidth) ? edgeWidth : kMinEdgeWidth) {}

void TArrow::Emit(const TEffVertex tri[3]) const {
  if (Sink) Sink(SinkData, tri);
}

float TArrow::CoverageAt(double x, double y) const {
  const double e = EdgeWidth, strip = e / kBandStrips;
  const double t = Angle;
  // The start band counts from its left side, the hand band from its
  // leading side (the one the hand turns towards); both sides are old.
  const double startK = (x - CentreX + e / 2) / strip;
  const double handK = (e / 2 - ((x - CentreX) * Cos + (y - CentreY) * Sin)) / strip;
  const double s = kFull - BandValue(startK), h = kFull - BandValue(handK);
  const double low = std::min(s, h), high = std::max(s, h);
  double v;
  if (t < kBlendLow) {
    const double u = (kBlendLow - t) / kBlendSpan / kPi;
    v = u * u * (high - kFull) + low;
  } else if (t > kBlendHigh) {
    const double u = (t - kBlendHigh) / kBlendSpan / kPi;
    v = u * u * low + high;
  } else {
    v = t < kPi ? low : high;
  }
  return float(kFull - std::clamp(v, 0.0, double(kFull)));
}

void TArrow::Draw(float angle) {
  double t = angle;
  if (std::fabs(t) < kAngleEpsilon) return;
  const double l = Left, tp = Top, r = double(Left) + Width, b = double(Top) + Height;
  if (std::fabs(t - 2 * kPi) < kAngleEpsilon) {
    const TEffVertex first[3] = {{float(l), float(tp), 0}, {float(r), float(tp), 0}, {float(l), float(b), 0}};
    const TEffVertex second[3] = {{float(r), float(b), 0}, {float(l), float(b), 0}, {float(r), float(tp), 0}};
    Emit(first);
    Emit(second);
    return;
  }
  if (std::fabs(t - kPi) < kAngleEpsilon) t = kNearlyPi;
  Angle = float(t);
  // Through the direction vector rather than a tangent, so that the hand
  // lying flat (a quarter and three quarters round) needs no special case.
  Sin = float(std::sin(Angle));
  Cos = float(std::cos(Angle));
  const double e = EdgeWidth, cx = CentreX, cy = CentreY, sn = Sin, cs = Cos;
  std::vector<double> cuts(kBandStrips + 1);
  for (int32_t i = 0; i <= kBandStrips; ++i) cuts[size_t(i)] = -e / 2 + e * i / kBandStrips;
  // The bounds cut along the strips of the start band, then every piece
  // along the strips of the hand band: the pieces cover the bounds exactly
  // once, the coverage is linear inside each piece outside the overlap of
  // the two bands, and the overlap is cut into a hundred small pieces.
  const std::vector<TPoint2> bounds = {{l, tp}, {r, tp}, {r, b}, {l, b}};
  auto startF = [&](const TPoint2& p) { return p.X - cx; };
  auto handF = [&](const TPoint2& p) { return (p.X - cx) * cs + (p.Y - cy) * sn; };
  for (const auto& slab : SplitConvex(bounds, startF, cuts))
    for (const auto& piece : SplitConvex(slab, handF, cuts)) {
      std::vector<TEffVertex> v;
      v.reserve(piece.size());
      for (const TPoint2& p : piece) v.push_back({float(p.X), float(p.Y), CoverageAt(p.X, p.Y)});
      for (size_t k = 2; k < v.size(); ++k) {
        const TEffVertex tri[3] = {v[0], v[k - 1], v[k]};
        Emit(tri);
      }
    }
}

}  // namespace cv
