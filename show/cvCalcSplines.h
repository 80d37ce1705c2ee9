// "QSplineGraph", the easing function of formulas: the y at x of a cubic
// Bezier curve from (0, 0) to (1, 1) with two control points. With constant
// control points the compiler calls a copy cut into straight pieces instead.
#pragma once

#include <string_view>

#include "core/SysLock.h"
#include "show/CurveLinearInterpolation.h"
#include "show/cvCalcUtils.h"

namespace cv {

inline constexpr char16_t kQSplineGraphName[] = u"QSplineGraph";
constexpr int32_t kQSplineGraphParams = 5;
// Decimals of the control points in the name of the cut copy.
constexpr int32_t kSplineNameDecimals = 5;

// QSplineGraph(x, x1, y1, x2, y2). Its one curve is rewritten by every
// evaluation; the registered function is shared by every formula on every
// thread, so evaluations take turns on its lock.
class TQSplineGraph : public TMathFunc {
 public:
  explicit TQSplineGraph(std::u16string_view name);
  void Calc(TCalcStack& stack) override;
  bool Specialize(TCalcStack& constants, TCalcFunc*& replacement) override;

 protected:
  void Dispose() override;

 private:
  TCubicBezier* curve_ = nullptr;
  TCriticalSection* lock_ = nullptr;
};

// The cut copy of one curve: y of the single argument x.
class TQSplineGraph_opt : public TCalcFunc {
 public:
  // Takes over the curve's reference; its pieces must be built.
  explicit TQSplineGraph_opt(TCubicBezier* curve);
  void Calc(TCalcStack& stack) override;
  TCubicBezier* Curve() const { return curve_; }

 protected:
  void Dispose() override;

 private:
  TCubicBezier* curve_;
};

// Registers a TQSplineGraph under the name.
void RegisterQSplineGraph(std::u16string_view name);

}  // namespace cv
