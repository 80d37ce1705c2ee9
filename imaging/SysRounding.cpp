/*
 * Rounds in floating point first, then converts through one saturating step, because casting NaN
 * or an out-of-range double to int32_t is undefined.
 */
#include "imaging/SysRounding.h"

#include <cmath>

namespace cv {

namespace {

constexpr double kIntLimit = 2147483648.0;

// x already holds an integral value (or NaN).
int32_t Saturate(double x) {
  if (std::isnan(x)) return 0;
  if (x >= kIntLimit) return INT32_MAX;
  // Exactly -2147483648 passes this test and converts without loss.
  if (x < -kIntLimit) return INT32_MIN;
  return static_cast<int32_t>(x);
}

}  // namespace

int32_t RoundInt(double x) { return Saturate(std::nearbyint(x)); }
int32_t TruncInt(double x) { return Saturate(std::trunc(x)); }
int32_t CeilInt(double x) { return Saturate(std::ceil(x)); }
double Frac(double x) { return std::isfinite(x) ? x - std::trunc(x) : 0.0; }

}  // namespace cv
