// Floating-point values to integers as the imaging code rounds them: half
// to even, toward zero, up, and the fraction; non-finite and out-of-range
// values saturate instead of being undefined.
#pragma once

#include <cstdint>

namespace cv {

int32_t RoundInt(double x);
int32_t TruncInt(double x);
int32_t CeilInt(double x);
// x minus its truncation, with the sign of x.
double Frac(double x);

}  // namespace cv
