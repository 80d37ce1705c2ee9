// Two-pass resampling of 8-bit masks with a separable filter: rows first
// into a 16-bit intermediate, then columns into the destination, through an
// optional value table. The drop shadow blurs by resampling down and up.
#pragma once

#include <cstdint>

#include "imaging/SysBitmap.h"

namespace cv {

// The filter's weight at a distance x (in source pixels of the filter's own
// scale); zero beyond its support.
using TResampleFilter = double (*)(double x);

// The cubic B-spline: 0.5|x|^3 - x^2 + 2/3 below 1, (2 - |x|)^3 / 6 below 2.
double BSplineFilter(double x);
constexpr double kBSplineSupport = 2.0;

// The largest value of the 16-bit intermediate.
constexpr int32_t kResampleFullScale = 65535;

// Resamples source into dest (both 8-bit, any sizes) at scale (destination
// pixels per source pixel, the same on both axes): destination pixel i
// lies at source position i / scale. Below scale 1 the filter is widened by
// 1 / scale. Taps outside the source are left out and the rest weighted to
// a sum of 1. Each output v of 0..65535 becomes round(v * 255 / 65535), or
// with a table table[round(v * lastIndex / 65535)]. Progress is asked after
// every row of each pass; false when it asked to stop, leaving what was
// done. A scale that is not positive and finite is an assertion failure.
bool ResampleMask8(TSysBitmap* dest, TSysBitmap* source, TResampleFilter filter, double support, double scale,
                   const uint8_t* table, int32_t lastIndex, TProgressHook progress);

}  // namespace cv
