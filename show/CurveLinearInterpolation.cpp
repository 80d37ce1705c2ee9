/*
 * Turns a parametric curve into straight pieces so that y can be found for a given x. Build halves
 * the parameter range until Measure calls a part straight or the depth limit is reached, and
 * Evaluate interpolates on the piece that FindPiece picks. SolveY answers a single x by bisection
 * without any pieces. Both ways rely on x rising with the parameter.
 */
#include "show/CurveLinearInterpolation.h"

#include "imaging/cvRasterizer.h"

namespace cv {
namespace {

// The point at s along the chord a-b, in single precision.
TFloatPoint ChordPoint(TFloatPoint a, TFloatPoint b, float s) {
  return {a.X + (b.X - a.X) * s, a.Y + (b.Y - a.Y) * s};
}

float SquaredDistance(TFloatPoint p, TFloatPoint q) {
  float dx = p.X - q.X, dy = p.Y - q.Y;
  return dx * dx + dy * dy;
}

double LineY(TFloatPoint a, TFloatPoint b, double x) {
  return a.Y + (static_cast<double>(b.Y) - a.Y) * (x - a.X) / (static_cast<double>(b.X) - a.X);
}

}  // namespace

TCurveSeparator::TInterval TCurveSeparator::Measure(double a, double b, double tolerance) {
  TInterval r;
  double m = (a + b) / 2;
  r.A = GetPoint(a);
  r.B = GetPoint(b);
  r.M = GetPoint(m);
  TFloatPoint q1 = GetPoint(0.75 * a + 0.25 * b);
  TFloatPoint q3 = GetPoint(0.25 * a + 0.75 * b);
  // The tolerance is compared with squared distances, so 0.25 allows half a unit. The quarter
  // points matter because an S-shaped curve can cross its chord at the middle and pass a midpoint
  // test alone.
  r.Straight = SquaredDistance(r.M, ChordPoint(r.A, r.B, 0.5f)) <= tolerance &&
               SquaredDistance(q1, ChordPoint(r.A, r.B, 0.25f)) <= tolerance &&
               SquaredDistance(q3, ChordPoint(r.A, r.B, 0.75f)) <= tolerance;
  return r;
}

double TCurveSeparator::SolveY(double a, double b, double x, double tolerance) {
  for (int32_t depth = 0;; ++depth) {
    TInterval r = Measure(a, b, tolerance);
    if (r.Straight || depth >= kMaxSolveDepth) return LineY(r.A, r.B, x);
    double m = (a + b) / 2;
    // Only the half that holds x is measured next, so the cost grows with the depth and not with
    // the number of pieces.
    if (x > r.M.X) {
      a = m;
    } else {
      b = m;
    }
  }
}

void TCurveSeparator::Split(double a, double b, double tolerance, int32_t depth) {
  TInterval r = Measure(a, b, tolerance);
  if (r.Straight || depth >= kMaxSplitDepth) {
    TKusochek* piece = New<TKusochek>();
    piece->X0 = r.A.X;
    piece->X1 = r.B.X;
    piece->Slope = (static_cast<double>(r.B.Y) - r.A.Y) / (static_cast<double>(r.B.X) - r.A.X);
    piece->Y0 = r.A.Y;
    pieces_->Add(piece);
    return;
  }
  double m = (a + b) / 2;
  // The left half goes first, which stores the pieces in rising x as FindPiece's walk expects.
  Split(a, m, tolerance, depth + 1);
  Split(m, b, tolerance, depth + 1);
}

void TCurveSeparator::Build(double a, double b, double tolerance) {
  if (pieces_) {
    pieces_->FreeItems();
  } else {
    pieces_ = New<TList>();
  }
  lastPiece_ = 0;
  Split(a, b, tolerance, 0);
}

TKusochek* TCurveSeparator::FindPiece(double x) {
  const int32_t count = PieceCount();
  if (count == 0) return nullptr;
  // Starts from the piece found last, so neighbouring lookups take few steps. An x outside the
  // curve ends on the first or last piece, whose line Evaluate then extends.
  int32_t i = lastPiece_ < 0 ? 0 : (lastPiece_ > count - 1 ? count - 1 : lastPiece_);
  if (x < Piece(i)->X0) {
    while (i > 0 && !(Piece(i)->X0 <= x)) --i;
  } else if (x > Piece(i)->X1) {
    while (i < count - 1 && !(x <= Piece(i)->X1)) ++i;
  }
  lastPiece_ = i;
  return Piece(i);
}

double TCurveSeparator::Evaluate(double x) {
  TKusochek* piece = FindPiece(x);
  // A piece with X0 = 2, Y0 = 1 and slope 0.5 gives 2 at x = 4; with no pieces built, x itself
  // comes back.
  return piece ? (x - piece->X0) * piece->Slope + piece->Y0 : x;
}

void TCurveSeparator::Dispose() {
  if (pieces_) pieces_->FreeItems();
  cv::Free(pieces_);
  pieces_ = nullptr;
  TRefObject::Dispose();
}

TFloatPoint TCubicBezier::GetPoint(double t) {
  return {static_cast<float>(CubicBezierValue(P0.X, P1.X, P2.X, P3.X, t)),
          static_cast<float>(CubicBezierValue(P0.Y, P1.Y, P2.Y, P3.Y, t))};
}

}  // namespace cv
