// Curves read as graphs y(x): a cubic Bezier curve, the y at a given x by
// halving the curve's parameter until a piece is straight, and the curve
// cut into straight pieces once so that a value costs a short table walk.
#pragma once

#include <cstdint>

#include "core/SysObj.h"
#include "core/cvLists.h"
#include "imaging/cvFloatGeometry.h"

namespace cv {

// One straight piece of a curve over [X0, X1].
class TKusochek : public TRefObject {
 public:
  double X0 = 0.0;
  double X1 = 0.0;
  double Slope = 0.0;
  double Y0 = 0.0;
};

// A parameter interval is straight when the curve's points at its middle
// and quarters lie within this squared distance of the chord.
constexpr double kCurveTolerance = 1e-6;
// Halvings of the parameter beyond which an interval counts as straight,
// so that curves of non-finite or huge points still end. Sound curves are
// straight long before.
constexpr int32_t kMaxSolveDepth = 48;
constexpr int32_t kMaxSplitDepth = 16;

class TCurveSeparator : public TRefObject {
 public:
  virtual TFloatPoint GetPoint(double t) = 0;

  // Replaces the pieces by those of the parameter range [a, b].
  void Build(double a, double b, double tolerance);
  // The y at x on the pieces; x itself when there are none.
  double Evaluate(double x);
  // The y at x by halving [a, b].
  double SolveY(double a, double b, double x, double tolerance);

  int32_t PieceCount() const { return pieces_ ? pieces_->Count() : 0; }
  TKusochek* Piece(int32_t index) const {
    return pieces_ ? static_cast<TKusochek*>(pieces_->GetItem(index)) : nullptr;
  }

 protected:
  void Dispose() override;

 private:
  struct TInterval {
    TFloatPoint A, B, M;
    bool Straight;
  };
  TInterval Measure(double a, double b, double tolerance);
  void Split(double a, double b, double tolerance, int32_t depth);
  TKusochek* FindPiece(double x);

  TList* pieces_ = nullptr;
  int32_t lastPiece_ = 0;
};

class TCubicBezier : public TCurveSeparator {
 public:
  TFloatPoint GetPoint(double t) override;

  TFloatPoint P0{}, P1{}, P2{}, P3{};
};

}  // namespace cv
