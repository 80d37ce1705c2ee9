// Helpers of the drop-shadow tests: 8-bit and 32-bit bitmaps made in the
// test, and the blur of an alpha plane as the shadow defines it, computed
// directly in double precision: down with the cubic B-spline widened by the
// radius at positions i x r, back up at positions x / r, each sample's taps
// inside the source weighted to a sum of 1.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/SysObj.h"
#include "imaging/SysBitmap.h"
#include "imaging/cvPixelFormat.h"

namespace cv::effects::shadowtest {

struct Plane {
  int width = 0;
  int height = 0;
  std::vector<double> v;
  double& at(int x, int y) { return v[static_cast<size_t>(y) * width + x]; }
  double at(int x, int y) const { return v[static_cast<size_t>(y) * width + x]; }
};

inline double Spline(double x) {
  x = std::fabs(x);
  if (x < 1) return (3 * x * x * x - 6 * x * x + 4) / 6;
  if (x < 2) return (2 - x) * (2 - x) * (2 - x) / 6;
  return 0;
}

// One axis: sample i of the output at input position i / scale.
inline std::vector<double> ResampleLine(const std::vector<double>& in, int outLength, double scale) {
  const double stretch = std::min(scale, 1.0);
  std::vector<double> out(static_cast<size_t>(outLength));
  const int n = static_cast<int>(in.size());
  for (int i = 0; i < outLength; ++i) {
    double centre = i / scale, sum = 0, weights = 0;
    for (int j = 0; j < n; ++j) {
      double w = Spline((j - centre) * stretch);
      sum += w * in[static_cast<size_t>(j)];
      weights += w;
    }
    out[static_cast<size_t>(i)] = weights > 0 ? sum / weights : 0;
  }
  return out;
}

inline Plane Resample(const Plane& in, int width, int height, double scale) {
  Plane rows{width, in.height, std::vector<double>(static_cast<size_t>(width) * in.height)};
  for (int y = 0; y < in.height; ++y) {
    std::vector<double> line(in.v.begin() + static_cast<long>(y) * in.width,
                             in.v.begin() + static_cast<long>(y + 1) * in.width);
    std::vector<double> out = ResampleLine(line, width, scale);
    for (int x = 0; x < width; ++x) rows.at(x, y) = out[static_cast<size_t>(x)];
  }
  Plane result{width, height, std::vector<double>(static_cast<size_t>(width) * height)};
  for (int x = 0; x < width; ++x) {
    std::vector<double> column(static_cast<size_t>(in.height));
    for (int y = 0; y < in.height; ++y) column[static_cast<size_t>(y)] = rows.at(x, y);
    std::vector<double> out = ResampleLine(column, height, scale);
    for (int y = 0; y < height; ++y) result.at(x, y) = out[static_cast<size_t>(y)];
  }
  return result;
}

// The blurred plane of an alpha plane at radius r (at least 1), with its
// border of ceiling(2.5 r).
inline Plane ReferenceBlur(const Plane& alpha, double r) {
  const int border = static_cast<int>(std::ceil(2.5 * r));
  Plane canvas{alpha.width + 2 * border, alpha.height + 2 * border, {}};
  canvas.v.assign(static_cast<size_t>(canvas.width) * canvas.height, 0.0);
  for (int y = 0; y < alpha.height; ++y)
    for (int x = 0; x < alpha.width; ++x) canvas.at(x + border, y + border) = alpha.at(x, y);
  Plane small = Resample(canvas, static_cast<int>(std::nearbyint(canvas.width / r)) + 1,
                         static_cast<int>(std::nearbyint(canvas.height / r)) + 1, 1 / r);
  return Resample(small, canvas.width, canvas.height, r);
}

inline uint8_t AlphaAt(TSysBitmap* b, int x, int y) { return b->Lines32(y)[x].A; }

}  // namespace cv::effects::shadowtest
