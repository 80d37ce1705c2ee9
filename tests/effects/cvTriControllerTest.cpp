/*
 * Checks how triangles are cut along a grid and handed out to its tiles. The separator cuts a
 * polygon into pieces per cell, and the multi tile uses such a cut to pass each tile of a
 * controller its own part, between BeginTriangles and EndTriangles. The tests compare vertices
 * exactly, and compare the coverage of a cut triangle with that of an uncut one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/cxExceptions.h"
#include "effects/cvTriController.h"
#include "effects/cvTriangler2.h"
#include "tests/effects/FilterTestTools.h"

namespace cv {
namespace {

using filtertest::Grid;
using filtertest::RecordingTile;

const float kXs[] = {0, 10, 20, 30};
const float kYs[] = {0, 10, 20};

// Three columns and two rows need four and three edges, so each array holds one value more than
// the count passed.
TRef<T2DSeparator> Separator() {
  return TRef<T2DSeparator>::Adopt(New<T2DSeparator>(kXs, 3, kYs, 2));
}

// Only the first VertexCount entries of a cell's array are in use, so the rest is left out.
std::vector<TEffVertex> CellVertices(T2DSeparator* s, int column, int row) {
  TXSeparator::TCell c = s->GetCell(column, row);
  return {c.Vertices.begin(), c.Vertices.begin() + c.VertexCount};
}

// Compares without a tolerance on purpose: neighbouring cells must hold identical cut vertices, or
// a gap could show between tiles.
bool Same(const TEffVertex& a, const TEffVertex& b) { return a.X == b.X && a.Y == b.Y && a.Value == b.Value; }

bool Holds(const std::vector<TEffVertex>& vs, const TEffVertex& v) {
  for (const TEffVertex& w : vs)
    if (Same(w, v)) return true;
  return false;
}

TEST(Separator, ATriangleInsideOneCellStaysWholeThere) {
  auto s = Separator();
  const TEffVertex tri[3] = {{12, 2, 10}, {18, 3, 20}, {14, 8, 30}};
  // The two numbers are the first and last vertex index, both included.
  s->AddPolygon(tri, 0, 2);
  for (int row = 0; row < 2; ++row)
    for (int column = 0; column < 3; ++column) {
      TXSeparator::TCell c = s->GetCell(column, row);
      if (column == 1 && row == 0) {
        ASSERT_EQ(c.VertexCount, 3);
        ASSERT_EQ(c.PolygonCount, 1);
        // An end is the index just past the piece's last vertex, so the single triangle ends at 3.
        EXPECT_EQ(c.PolygonEnds[0], 3);
        for (int k = 0; k < 3; ++k) EXPECT_TRUE(Same(c.Vertices[size_t(k)], tri[k])) << k;
      } else {
        EXPECT_EQ(c.VertexCount, 0) << column << "," << row;
      }
    }
}

TEST(Separator, AVertexOnAGridLineGoesToBothCells) {
  auto s = Separator();
  const TEffVertex onLine{10, 5, 77};
  const TEffVertex tri[3] = {{4, 2, 0}, onLine, {4, 8, 0}};
  s->AddPolygon(tri, 0, 2);
  EXPECT_TRUE(Holds(CellVertices(s.Get(), 0, 0), onLine));
  EXPECT_TRUE(Holds(CellVertices(s.Get(), 1, 0), onLine));
  EXPECT_EQ(s->GetCell(1, 0).PolygonCount, 1) << "a degenerate piece of one point";
}

TEST(Separator, TwoColumnsShareTheirCutVerticesExactly) {
  auto s = Separator();
  const TEffVertex tri[3] = {{5, 1, 0}, {17, 4, 255}, {6, 9, 100}};
  s->AddPolygon(tri, 0, 2);
  std::vector<TEffVertex> left = CellVertices(s.Get(), 0, 0), right = CellVertices(s.Get(), 1, 0);
  int shared = 0;
  for (const TEffVertex& v : left)
    if (v.X == 10) {
      EXPECT_TRUE(Holds(right, v)) << v.Y;
      ++shared;
    }
  // Two of the triangle's sides cross x = 10, and each crossing has to appear in both columns.
  EXPECT_EQ(shared, 2);
  // Linear along the input edge (5,1,0)-(17,4,255): at x = 10 y = 2.25,
  // value 106.25.
  EXPECT_TRUE(Holds(right, TEffVertex{10, 2.25f, 106.25f}));
}

TEST(Separator, PointsBeyondTheGridAreDroppedButTheirCrossingsKept) {
  auto s = Separator();
  const TEffVertex tri[3] = {{-10, 5, 0}, {5, 2, 0}, {5, 8, 0}};
  s->AddPolygon(tri, 0, 2);
  std::vector<TEffVertex> cell = CellVertices(s.Get(), 0, 0);
  for (const TEffVertex& v : cell) EXPECT_GE(v.X, 0);
  int onEdge = 0;
  for (const TEffVertex& v : cell) onEdge += v.X == 0;
  // The sides from (-10, 5) meet x = 0 at y = 3 and y = 7; these two points close the piece in
  // place of the dropped vertex.
  EXPECT_EQ(onEdge, 2);
}

TEST(Separator, NonFiniteVerticesAndEmptyGridsFailTheAssertion) {
  auto s = Separator();
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  for (TEffVertex bad : {TEffVertex{nan, 1, 0}, TEffVertex{1, nan, 0}, TEffVertex{inf, 1, 0}, TEffVertex{1, -inf, 0}}) {
    const TEffVertex tri[3] = {{1, 1, 0}, bad, {2, 3, 0}};
    EXPECT_THROW(s->AddPolygon(tri, 0, 2), EAssertionFailed) << bad.X << "," << bad.Y;
    // The refusal must come before any piece is stored. The separator is also reused for the next
    // bad vertex, so leftovers would add up.
    for (int row = 0; row < 2; ++row)
      for (int column = 0; column < 3; ++column) EXPECT_EQ(s->GetCell(column, row).VertexCount, 0);
  }
  EXPECT_THROW(New<TXSeparator>(kXs, 0), EAssertionFailed);
}

TEST(MultiTile, CutsIntoEveryTileAndFansThePieces) {
  auto c = Grid({0, 10, 20, 30}, {0, 10, 20}, {0, 0, 30, 20});
  TMultiTile* m = c->GetMultiTile();
  EXPECT_EQ(m->Rect.Right, 30);
  m->BeginTriangles(true, false);
  const TEffVertex tri[3] = {{1, 1, 255}, {29, 1, 255}, {1, 19, 255}};
  m->AddAlphaTriangle(tri);
  m->EndTriangles();
  // Every tile gets its batch opened, even the one that receives no triangle.
  for (int row = 0; row < 2; ++row)
    for (int column = 0; column < 3; ++column) EXPECT_EQ(c->Recorded(column, row)->batches, 1);
  // At x = 20 the long side is at y = 6.8 and it only rises from there, while this tile starts at
  // y = 10.
  EXPECT_EQ(c->Recorded(2, 1)->alpha.size(), 0u) << "beyond the hypotenuse";
  filtertest::Coverage cut = filtertest::CoverageOf(c.Get(), 30, 20);
  auto whole = Grid({0, 30}, {0, 20}, {0, 0, 30, 20});
  whole->GetMultiTile()->BeginTriangles(true, false);
  whole->GetMultiTile()->AddAlphaTriangle(tri);
  whole->GetMultiTile()->EndTriangles();
  ASSERT_EQ(whole->Recorded(0, 0)->alpha.size(), 1u) << "a 1 x 1 grid passes the triangle through";
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(Same(whole->Recorded(0, 0)->alpha[0].v[k], tri[k]));
  EXPECT_EQ(filtertest::CoverageOf(whole.Get(), 30, 20).data, cut.data);
}

TEST(MultiTile, RefusesWhatItCannotCutAndTilesOutsideTheGrid) {
  auto c = Grid({0, 10}, {0, 10}, {0, 0, 10, 10});
  TMultiTile* m = c->GetMultiTile();
  const TEffVertex tri[3] = {};
  const uint32_t colors[3] = {};
  const T3DPoint points[3] = {};
  try {
    m->AddColorTriangle(tri, colors);
    ADD_FAILURE() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(e.Message().find(u"Not Supported Yet"), std::u16string::npos);
    EXPECT_NE(e.Message().find(u"cvTriController"), std::u16string::npos);
  }
  EXPECT_THROW(m->AddMappedTriangle(tri, tri), EAssertionFailed);
  EXPECT_THROW(m->AddColorTriangle3D(points, colors), EAssertionFailed);
  EXPECT_THROW(m->AddMappedTriangle3D(tri, points), EAssertionFailed);
  // Indices start at 0, so 1 is already outside a grid of one column and one row.
  EXPECT_THROW(c->GetTile(1, 0), EAssertionFailed);
  EXPECT_THROW(c->GetTile(0, 1), EAssertionFailed);
  EXPECT_THROW(New<TMultiTile>(nullptr), EAssertionFailed);
  auto empty = Grid({}, {}, {});
  TRect b = empty->GetBounds();
  // The combined bits are zero only if all four sides are.
  EXPECT_EQ(b.Left | b.Top | b.Right | b.Bottom, 0);
  // The tile rectangles are the truncated edges.
  auto odd = Grid({0.5f, 10.75f}, {-0.5f, 9.9f}, {});
  TRect r = odd->GetTile(0, 0)->Rect;
  EXPECT_EQ(r.Left, 0);
  EXPECT_EQ(r.Top, 0);
  EXPECT_EQ(r.Right, 10);
  EXPECT_EQ(r.Bottom, 9);
}

}  // namespace
}  // namespace cv
