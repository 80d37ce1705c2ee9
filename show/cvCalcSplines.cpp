/*
 * Computes an easing curve in two ways. The general function takes the control points from the
 * stack at each call and solves the curve anew, under a lock because it reuses one curve object.
 * When the compiler finds the control points constant, Specialize builds a separate curve in
 * pieces and hands it to a one-argument function that only looks values up.
 */
#include "show/cvCalcSplines.h"

#include <string>

#include "core/cvUtils.h"

namespace cv {
namespace {

constexpr TFloatPoint kStart = {0.0f, 0.0f};
constexpr TFloatPoint kEnd = {1.0f, 1.0f};

// "QSplineGraph-opt(x1:y1;x2:y2)".
std::u16string OptName(const TCubicBezier& curve) {
  auto number = [](float v) { return FloatToStrTrimmed(v, kSplineNameDecimals); };
  return u"QSplineGraph-opt(" + number(curve.P1.X) + u":" + number(curve.P1.Y) + u";" + number(curve.P2.X) + u":" +
         number(curve.P2.Y) + u")";
}

}  // namespace

TQSplineGraph::TQSplineGraph(std::u16string_view name)
    : TMathFunc(name, kQSplineGraphParams, true), lock_(New<TCriticalSection>()) {}

void TQSplineGraph::Calc(TCalcStack& stack) {
  TLockScope<TCriticalSection> scope(lock_);
  if (!curve_) {
    curve_ = New<TCubicBezier>();
    curve_->P0 = kStart;
    curve_->P3 = kEnd;
  }
  // The arguments lie on the stack as x, x1, y1, x2, y2 with y2 on top, so P2 comes off before P1
  // and x is left in Top.
  curve_->P2 = stack.PopPoint();
  curve_->P1 = stack.PopPoint();
  stack.Top = curve_->SolveY(0.0, 1.0, stack.Top, kCurveTolerance);
}

bool TQSplineGraph::Specialize(TCalcStack& constants, TCalcFunc*& replacement) {
  // The constants are the trailing arguments, so four of them are exactly the control points. With
  // fewer, the plain call stays.
  if (constants.Count < kQSplineGraphParams - 1) return false;
  TCubicBezier* curve = New<TCubicBezier>();
  curve->P2 = constants.PopPoint();
  curve->P1 = constants.PopPoint();
  curve->P3 = kEnd;
  curve->P0 = kStart;
  curve->Build(0.0, 1.0, kCurveTolerance);
  replacement = New<TQSplineGraph_opt>(curve);
  return true;
}

void TQSplineGraph::Dispose() {
  cv::Free(curve_);
  curve_ = nullptr;
  cv::Free(lock_);
  lock_ = nullptr;
  TMathFunc::Dispose();
}

TQSplineGraph_opt::TQSplineGraph_opt(TCubicBezier* curve) : TCalcFunc(OptName(*curve), 1, true), curve_(curve) {}

void TQSplineGraph_opt::Calc(TCalcStack& stack) { stack.Top = curve_->Evaluate(stack.Top); }

void TQSplineGraph_opt::Dispose() {
  cv::Free(curve_);
  curve_ = nullptr;
  TCalcFunc::Dispose();
}

void RegisterQSplineGraph(std::u16string_view name) { RegisterCalcFunction(New<TQSplineGraph>(name)); }

}  // namespace cv
