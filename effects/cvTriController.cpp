/*
 * Keeps a grid of effect tiles, made when first asked for, and spreads alpha triangles over them.
 * SetEdges fixes the grid; GetTile and GetMultiTile then fill it on demand. A batch on the multi
 * tile runs BeginTriangles, AddAlphaTriangle, EndTriangles: the separator cuts and stores the
 * triangles, and only the end of the batch passes the pieces on to the tiles.
 */
#include "effects/cvTriController.h"

#include <utility>

#include "core/cxExceptions.h"
#include "imaging/SysRounding.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"cvTriController";
constexpr const char16_t* kNotSupported = u"Not Supported Yet";

}  // namespace

void TEffController::FreeTiles() {
  for (auto& column : Tiles)
    for (TEffTile*& tile : column) cv::Free(std::exchange(tile, nullptr));
  Tiles.clear();
  cv::Free(std::exchange(MultiTile, nullptr));
}

void TEffController::Dispose() {
  FreeTiles();
  TRefObject::Dispose();
}

void TEffController::SetEdges(const std::vector<float>& xEdges, const std::vector<float>& yEdges) {
  // The tiles' rectangles and the multi tile's separator come from the old edges, so they go
  // first. Pointers got from GetTile or GetMultiTile must be fetched again after this call.
  FreeTiles();
  XEdges = xEdges;
  YEdges = yEdges;
  ColumnCount = xEdges.empty() ? 0 : int32_t(xEdges.size()) - 1;
  RowCount = yEdges.empty() ? 0 : int32_t(yEdges.size()) - 1;
  Tiles.assign(size_t(ColumnCount), std::vector<TEffTile*>(size_t(RowCount), nullptr));
}

TEffTile* TEffController::GetTile(int32_t column, int32_t row) {
  CV_ASSERT(column >= 0 && column < ColumnCount, u"Tile column out of range", kUnit);
  CV_ASSERT(row >= 0 && row < RowCount, u"Tile row out of range", kUnit);
  TEffTile*& tile = Tiles[size_t(column)][size_t(row)];
  if (!tile) {
    const size_t c = size_t(column), r = size_t(row);
    // Neighbours truncate the same shared edge, so they meet without gap or overlap: edges 0, 33.3
    // and 66.6 give 0..33 and 33..66.
    TRect rect{TruncInt(XEdges[c]), TruncInt(YEdges[r]), TruncInt(XEdges[c + 1]), TruncInt(YEdges[r + 1])};
    tile = CreateTile(rect, {column, row});
  }
  return tile;
}

TRect TEffController::GetBounds() const {
  if (ColumnCount == 0 || RowCount == 0) return {0, 0, 0, 0};
  return {TruncInt(XEdges.front()), TruncInt(YEdges.front()), TruncInt(XEdges.back()), TruncInt(YEdges.back())};
}

TMultiTile* TEffController::GetMultiTile() {
  if (!MultiTile) MultiTile = New<TMultiTile>(this);
  return MultiTile;
}

TEffTile::TEffTile(TEffController* owner, const TRect& rect, TPoint cell) : Owner(owner), Rect(rect), Cell(cell) {}

namespace {

// Asserted before anything reads the controller.
TRect CheckedBounds(TEffController* controller) {
  CV_ASSERT(controller, u"A multi tile needs its controller", kUnit);
  return controller->GetBounds();
}

}  // namespace

TMultiTile::TMultiTile(TEffController* controller)
    : TEffTile(controller, CheckedBounds(controller), {0, 0}), Controller(controller) {
  // The separator copies the edges and asserts at least one column and one row, so an empty grid
  // can't have a multi tile.
  Separator = New<T2DSeparator>(controller->XEdges.data(), controller->ColumnCount, controller->YEdges.data(),
                                controller->RowCount);
}

void TMultiTile::Dispose() {
  cv::Free(std::exchange(Separator, nullptr));
  TEffTile::Dispose();
}

void TMultiTile::BeginTriangles(bool, bool) { Separator->Clear(); }

void TMultiTile::AddAlphaTriangle(const TEffVertex tri[3]) { Separator->AddPolygon(tri, 0, 2); }

void TMultiTile::AddColorTriangle(const TEffVertex*, const uint32_t*) { AssertFailure(kNotSupported, kUnit, __LINE__); }

void TMultiTile::AddMappedTriangle(const TEffVertex*, const TEffVertex*) {
  AssertFailure(kNotSupported, kUnit, __LINE__);
}

void TMultiTile::AddColorTriangle3D(const T3DPoint*, const uint32_t*) {
  AssertFailure(kNotSupported, kUnit, __LINE__);
}

void TMultiTile::AddMappedTriangle3D(const TEffVertex*, const T3DPoint*) {
  AssertFailure(kNotSupported, kUnit, __LINE__);
}

void TMultiTile::EndTriangles() {
  for (int32_t row = 0; row < Controller->RowCount; ++row)
    for (int32_t column = 0; column < Controller->ColumnCount; ++column) {
      const TXSeparator::TCell& cell = Separator->CellRef(column, row);
      TEffTile* tile = Controller->GetTile(column, row);
      // Every tile gets a begin and an end, even for an empty cell, so one batch creates all the
      // tiles.
      tile->BeginTriangles(true, false);
      int32_t start = 0;
      for (int32_t p = 0; p < cell.PolygonCount; ++p) {
        // Ends are running totals: 3 and 8 mean vertices 0..2 and 3..7.
        const int32_t end = cell.PolygonEnds[size_t(p)];
        const TEffVertex* v = cell.Vertices.data() + start;
        // A fan around the first vertex covers the piece, because a triangle cut by straight lines
        // stays convex. Five vertices give (0,1,2), (0,2,3) and (0,3,4); one or two, left where a
        // triangle only touches the cell, give none.
        for (int32_t k = 2; k < end - start; ++k) {
          const TEffVertex tri[3] = {v[0], v[k - 1], v[k]};
          tile->AddAlphaTriangle(tri);
        }
        start = end;
      }
      tile->EndTriangles();
    }
  Separator->Clear();
}

}  // namespace cv
