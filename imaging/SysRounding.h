// Conversions of floating-point values to integers as the imaging code
// uses them: round half to even, truncation toward zero, the ceiling and the
// fraction. Non-finite and out-of-range values saturate at the 32-bit range
// instead of being undefined.
#pragma once

#include <cstdint>

namespace cv {

int32_t RoundInt(double x);
int32_t TruncInt(double x);
int32_t CeilInt(double x);
// x minus its truncation, with the sign of x.
double Frac(double x);

}  // namespace cv
