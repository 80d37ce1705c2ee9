// What the rasterizer tests share (beyond the imaging tests' owning holder
// and assertion text): a span callback that collects coverage and
// checks the delivery protocol, and an independent reference for pixels that
// lie well inside or well outside a polygon.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/SysObj.h"
#include "core/cxExceptions.h"
#include "tests/imaging/ImagingTestUtils.h"
#include "imaging/cvRasterizer.h"

namespace cv {

using TContour = std::vector<TFloatPoint>;
using TContours = std::vector<TContour>;

struct TSpanRecord {
  int32_t Row, First, Last;
};

// The coverage of every pixel of a render, summed over all deliveries, and
// the first breach of the callback protocol.
struct TCoverageGrid {
  int32_t Width = 0, Height = 0;
  std::vector<int32_t> Cells;
  std::vector<TSpanRecord> Spans;
  std::string Breach;

  int32_t At(int32_t x, int32_t y) const { return Cells[static_cast<size_t>(y * Width + x)]; }
  int64_t Sum() const {
    int64_t s = 0;
    for (int32_t c : Cells) s += c;
    return s;
  }
};

inline void CollectSpan(void* data, TOutline*, int32_t row, int32_t firstX, int32_t lastX, const uint16_t* coverage,
                        int32_t length) {
  auto& grid = *static_cast<TCoverageGrid*>(data);
  auto breach = [&](const std::string& what) {
    if (grid.Breach.empty())
      grid.Breach = what + " at row " + std::to_string(row) + " " + std::to_string(firstX) + ".." +
                    std::to_string(lastX);
  };
  if (row < 0 || row >= grid.Height || firstX < 0 || firstX > lastX || lastX >= grid.Width) {
    breach("span outside the render");
    return;
  }
  if (length < grid.Width) breach("coverage row shorter than the render");
  if (!grid.Spans.empty()) {
    const TSpanRecord& last = grid.Spans.back();
    if (row < last.Row || (row == last.Row && firstX <= last.Last + 1)) breach("span out of order or not maximal");
  }
  if ((firstX > 0 && coverage[firstX - 1] != 0) || (lastX + 1 < length && coverage[lastX + 1] != 0))
    breach("run not maximal");
  for (int32_t x = firstX; x <= lastX; ++x) {
    if (coverage[x] < 1 || coverage[x] > kFullCoverage) breach("cell value out of 1..256");
    grid.Cells[static_cast<size_t>(row * grid.Width + x)] += coverage[x];
  }
  grid.Spans.push_back({row, firstX, lastX});
}

inline void AddContours(TOutline* outline, const TContours& contours) {
  for (const TContour& contour : contours) {
    outline->MoveTo(contour[0]);
    for (size_t i = 1; i < contour.size(); ++i) outline->LineTo(contour[i]);
  }
}

inline TCoverageGrid RenderContours(TRasterizer* rasterizer, const TContours& contours, bool evenOdd,
                                    int32_t width, int32_t height) {
  TCoverageGrid grid;
  grid.Width = width;
  grid.Height = height;
  grid.Cells.assign(static_cast<size_t>(width * height), 0);
  auto outline = Own(New<TOutline>());
  AddContours(outline.Get(), contours);
  outline->EvenOdd = evenOdd;
  outline->SpanCallback = &CollectSpan;
  outline->SpanData = &grid;
  rasterizer->Render(outline.Get(), width, height);
  return grid;
}

inline TCoverageGrid RenderContours(const TContours& contours, bool evenOdd, int32_t width, int32_t height) {
  auto rasterizer = Own(New<TRasterizer>());
  return RenderContours(rasterizer.Get(), contours, evenOdd, width, height);
}

// The winding number of the contours (each closed back to its start) around
// the point, by signed crossings of a ray to the right.
inline int32_t WindingAt(const TContours& contours, double px, double py) {
  int32_t winding = 0;
  for (const TContour& c : contours)
    for (size_t i = 0; i < c.size(); ++i) {
      TFloatPoint a = c[i], b = c[(i + 1) % c.size()];
      if ((a.Y <= py) == (b.Y <= py)) continue;
      double x = a.X + (py - a.Y) * (b.X - a.X) / (b.Y - a.Y);
      if (x > px) winding += b.Y > a.Y ? 1 : -1;
    }
  return winding;
}

inline double DistanceToContours(const TContours& contours, double px, double py) {
  double best = 1e300;
  for (const TContour& c : contours)
    for (size_t i = 0; i < c.size(); ++i) {
      TFloatPoint a = c[i], b = c[(i + 1) % c.size()];
      double dx = b.X - a.X, dy = b.Y - a.Y, len2 = dx * dx + dy * dy;
      double t = len2 > 0 ? ((px - a.X) * dx + (py - a.Y) * dy) / len2 : 0;
      t = std::fmax(0, std::fmin(1, t));
      best = std::fmin(best, std::hypot(px - (a.X + t * dx), py - (a.Y + t * dy)));
    }
  return best;
}

// A pixel whose centre lies further than half its diagonal (plus the
// rounding to sixteenths) from every edge is wholly inside or outside.
constexpr double kDeepPixelDistance = 0.7071 + 1.0 / 16;

// Counts the deep pixels checked; each must be 256 inside, 0 outside.
inline int32_t ExpectDeepPixels(const TCoverageGrid& grid, const TContours& contours, bool evenOdd) {
  int32_t checked = 0;
  for (int32_t y = 0; y < grid.Height; ++y)
    for (int32_t x = 0; x < grid.Width; ++x) {
      double cx = x + 0.5, cy = y + 0.5;
      if (DistanceToContours(contours, cx, cy) <= kDeepPixelDistance) continue;
      int32_t w = WindingAt(contours, cx, cy);
      bool inside = evenOdd ? (w & 1) != 0 : w != 0;
      EXPECT_EQ(grid.At(x, y), inside ? kFullCoverage : 0) << "pixel " << x << "," << y;
      ++checked;
    }
  return checked;
}

}  // namespace cv
