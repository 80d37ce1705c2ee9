// Cutting polygons along a grid: a separator walks a polygon's points
// across the edges of one axis and hands every cell the piece of the
// polygon inside it, with the vertex values interpolated along the cut
// edges; the 2-D separator cuts into bands first and each band into cells.
#pragma once

#include <cstdint>
#include <vector>

#include "core/SysObj.h"

namespace cv {

// Value: an alpha (0..255) for alpha triangles, a shade for mapped ones.
struct TEffVertex {
  float X, Y, Value;
};

class TXSeparator : public TRefObject {
 public:
  struct TCell {
    std::vector<TEffVertex> Vertices;
    int32_t VertexCount;
    // One vertex count per closed polygon.
    std::vector<int32_t> PolygonEnds;
    int32_t PolygonCount;

    // Keeps the arrays for the next cut.
    void Clear() { VertexCount = PolygonCount = 0; }
  };

  // edges holds cellCount + 1 ascending entries; at least one cell.
  TXSeparator(const float* edges, int32_t cellCount);

  // Sentinels at both ends around the edges.
  std::vector<float> EdgeList;
  std::vector<TCell> Cells;
  int32_t CellCount;
  TEffVertex Current;
  int32_t CurrentRegion;
  int32_t Emitted;

  // Cuts the closed polygon points[first..last] along x; every cell closes
  // the piece it received as one polygon.
  void Cut(const TEffVertex* points, int32_t first, int32_t last);
  // The same along y, leaving the pieces open (the bands' vertex lists).
  void CutY(const TEffVertex* points, int32_t first, int32_t last);
  void ClearCells();

 protected:
  void CutAlong(const TEffVertex* points, int32_t first, int32_t last, bool alongY);
  void MoveTo(const TEffVertex& point, int32_t region, bool closing, bool alongY);
  void Emit();
  void AppendTo(int32_t region);
};

class T2DSeparator : public TXSeparator {
 public:
  T2DSeparator(const float* xEdges, int32_t columnCount, const float* yEdges, int32_t rowCount);

  // One per band, owned.
  std::vector<TXSeparator*> Bands;
  int32_t ColumnCount;
  int32_t RowCount;

  // Non-finite coordinates fail the assertion: a NaN would otherwise pass
  // every comparison and land in a cell unnoticed.
  void AddPolygon(const TEffVertex* points, int32_t first, int32_t last);
  // A copy of the cell of the band.
  TCell GetCell(int32_t column, int32_t row) const;
  // The cell without a copy, for callers inside the frame.
  const TCell& CellRef(int32_t column, int32_t row) const;
  void Clear();

 protected:
  void Dispose() override;
};

}  // namespace cv
