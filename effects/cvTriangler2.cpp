/*
 * Cuts polygons at grid lines, one axis at a time. Each point gets a region number: even region 2k
 * + 2 is the inside of cell k, odd numbers are the edges themselves. CutAlong finds the regions,
 * MoveTo adds the crossings between two points, and Emit and AppendTo store the vertices. The 2-D
 * separator cuts along y into its own cells, then feeds each band to a separator along x, where
 * pieces pile up until Clear.
 */
#include "effects/cvTriangler2.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#include "core/cxExceptions.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"cvTriangler2";
// The sentinels: about -3.4e38 and +3.4e38.
constexpr uint32_t kLowerSentinelBits = 0xFF7FC99E;
constexpr uint32_t kUpperSentinelBits = 0x7F7FC99E;
constexpr int32_t kFirstVertexCapacity = 32;
constexpr int32_t kFirstPolygonCapacity = 8;

float Along(const TEffVertex& p, bool alongY) { return alongY ? p.Y : p.X; }
float Across(const TEffVertex& p, bool alongY) { return alongY ? p.X : p.Y; }

}  // namespace

TXSeparator::TXSeparator(const float* edges, int32_t cellCount) {
  CV_ASSERT(cellCount >= 1, u"A separator needs a cell", kUnit);
  CellCount = cellCount;
  // Edge k sits at index k + 1 between the sentinels, so cell i lies between entries i + 1 and i +
  // 2.
  EdgeList.resize(size_t(cellCount) + 3);
  EdgeList.front() = std::bit_cast<float>(kLowerSentinelBits);
  for (int32_t k = 0; k <= cellCount; ++k) EdgeList[size_t(k) + 1] = edges[k];
  EdgeList.back() = std::bit_cast<float>(kUpperSentinelBits);
  // The new cells are value-initialised, so both counts start at 0.
  Cells.resize(size_t(cellCount));
}

void TXSeparator::ClearCells() {
  for (TCell& c : Cells) c.Clear();
}

void TXSeparator::Cut(const TEffVertex* points, int32_t first, int32_t last) {
  CutAlong(points, first, last, false);
  for (TCell& c : Cells) {
    // Pieces of earlier polygons stay in the cell, and only vertices beyond the last end form a
    // new one. With a last end of 3 and 8 vertices stored, 8 is appended.
    int32_t end = c.PolygonCount > 0 ? c.PolygonEnds[size_t(c.PolygonCount) - 1] : 0;
    if (c.VertexCount <= end) continue;
    if (c.PolygonCount == int32_t(c.PolygonEnds.size()))
      c.PolygonEnds.resize(std::max<size_t>(kFirstPolygonCapacity, c.PolygonEnds.size() * 2));
    c.PolygonEnds[size_t(c.PolygonCount++)] = c.VertexCount;
  }
}

void TXSeparator::CutY(const TEffVertex* points, int32_t first, int32_t last) { CutAlong(points, first, last, true); }

void TXSeparator::CutAlong(const TEffVertex* points, int32_t first, int32_t last, bool alongY) {
  Emitted = 0;
  // Carried from point to point, so each search starts at the previous point's cell. It can reach
  // -1 or CellCount, the spaces outside the outermost edges.
  int32_t i = CellCount / 2;
  int32_t firstRegion = 0;
  for (int32_t j = first; j <= last; ++j) {
    const float v = Along(points[j], alongY);
    while (EdgeList[size_t(i + 1)] > v) {
      CV_ASSERT(i >= 0, u"Point below the edge list", kUnit);
      --i;
    }
    while (EdgeList[size_t(i + 2)] < v) {
      CV_ASSERT(i < CellCount, u"Point above the edge list", kUnit);
      ++i;
    }
    // With edges 0, 10 and 20, a point at 5 is in region 2, at 10 in region 3 and at 15 in region
    // 4.
    int32_t region = v == EdgeList[size_t(i + 1)] ? 2 * i + 1 : v < EdgeList[size_t(i + 2)] ? 2 * i + 2 : 2 * i + 3;
    if (j == first) firstRegion = region;
    MoveTo(points[j], region, false, alongY);
  }
  if (last >= first) MoveTo(points[first], firstRegion, true, alongY);
}

void TXSeparator::MoveTo(const TEffVertex& point, int32_t region, bool closing, bool alongY) {
  if (Emitted > 0 && region != CurrentRegion) {
    const int32_t d = CurrentRegion < region ? 1 : -1;
    int32_t w = CurrentRegion;
    // Endpoints on an edge are emitted as points, not crossings, so w and t move to the even
    // regions between them. From 2 to 6 the loop emits edges 3 and 5; from 3 to 5 it emits
    // nothing.
    if (w & 1) w += d;
    int32_t t = region;
    if (t & 1) t -= d;
    // Interpolated from the segment's lower end, so that two polygons that
    // share the segment, walked either way, get the same crossings.
    const TEffVertex start = Current;
    // These refer to start, a copy, because the loop overwrites Current.
    const TEffVertex& lo = Along(start, alongY) <= Along(point, alongY) ? start : point;
    const TEffVertex& hi = &lo == &start ? point : start;
    const float span = Along(hi, alongY) - Along(lo, alongY);
    const float acrossSlope = span > 0 ? (Across(hi, alongY) - Across(lo, alongY)) / span : 0.0f;
    const float valueSlope = span > 0 ? (hi.Value - lo.Value) / span : 0.0f;
    while (w != t) {
      w += d;
      const float c = EdgeList[size_t((w + 1) / 2)];
      const float across = Across(lo, alongY) + (c - Along(lo, alongY)) * acrossSlope;
      const float value = lo.Value + (c - Along(lo, alongY)) * valueSlope;
      // Uses the edge's exact coordinate, not an interpolated one. From (5, 0, 100) to (15, 0,
      // 200), the cut at x = 10 gets the value 100 + 5 x 10 = 150.
      Current = alongY ? TEffVertex{across, c, value} : TEffVertex{c, across, value};
      CurrentRegion = w;
      Emit();
      w += d;
    }
  }
  // The first point is already stored, so closing adds only the crossings on the way back to it.
  if (!closing) {
    Current = point;
    CurrentRegion = region;
    Emit();
  }
}

void TXSeparator::Emit() {
  // A vertex on an edge belongs to both neighbours: region 3 goes to regions 2 and 4, which are
  // cells 0 and 1.
  if (CurrentRegion & 1) {
    AppendTo(CurrentRegion - 1);
    AppendTo(CurrentRegion + 1);
  } else {
    AppendTo(CurrentRegion);
  }
}

void TXSeparator::AppendTo(int32_t region) {
  // Points outside every cell still count, so the next point's crossing
  // with the outermost edge is emitted.
  ++Emitted;
  const int32_t cell = region / 2 - 1;
  if (cell < 0 || cell >= CellCount) return;
  TCell& c = Cells[size_t(cell)];
  if (c.VertexCount == int32_t(c.Vertices.size()))
    c.Vertices.resize(std::max<size_t>(kFirstVertexCapacity, c.Vertices.size() * 2));
  c.Vertices[size_t(c.VertexCount++)] = Current;
}

T2DSeparator::T2DSeparator(const float* xEdges, int32_t columnCount, const float* yEdges, int32_t rowCount)
    : TXSeparator(yEdges, rowCount), ColumnCount(columnCount), RowCount(rowCount) {
  Bands.resize(size_t(rowCount));
  for (TXSeparator*& band : Bands) band = New<TXSeparator>(xEdges, columnCount);
}

void T2DSeparator::Dispose() {
  for (TXSeparator*& band : Bands) cv::Free(std::exchange(band, nullptr));
  TXSeparator::Dispose();
}

void T2DSeparator::AddPolygon(const TEffVertex* points, int32_t first, int32_t last) {
  for (int32_t j = first; j <= last; ++j)
    CV_ASSERT(std::isfinite(points[j].X) && std::isfinite(points[j].Y), u"Vertex is not finite", kUnit);
  CutY(points, first, last);
  for (int32_t row = 0; row < RowCount; ++row) {
    const TCell& band = Cells[size_t(row)];
    if (band.VertexCount > 0) Bands[size_t(row)]->Cut(band.Vertices.data(), 0, band.VertexCount - 1);
  }
  // The band vertices are left open, so without this the next polygon would be joined to this one.
  ClearCells();
}

TXSeparator::TCell T2DSeparator::GetCell(int32_t column, int32_t row) const { return CellRef(column, row); }

// A later AddPolygon or Clear changes the cell behind the reference, and its vertex array may
// move.
const TXSeparator::TCell& T2DSeparator::CellRef(int32_t column, int32_t row) const {
  CV_ASSERT(row >= 0 && row < RowCount && column >= 0 && column < ColumnCount, u"Cell out of range", kUnit);
  return Bands[size_t(row)]->Cells[size_t(column)];
}

void T2DSeparator::Clear() {
  for (TXSeparator* band : Bands) band->ClearCells();
}

}  // namespace cv
