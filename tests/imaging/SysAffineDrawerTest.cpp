/*
 * Checks how TAffineDrawer splits a transformed picture into a grid of cells and which fill
 * procedure each cell gets. TRecordingDrawer stands in for a real drawer: its Prepare supplies the
 * source rectangles and the fill procedures, which only count their calls. A test calls
 * SetTransform first, then reads Ready, the markers and the fixed-point steps it left behind, and
 * may call Draw to see the counters move. EdgeRange, which finds the part of an edge inside a
 * horizontal band, is tested on its own.
 */
#include "imaging/SysAffineDrawer.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/imaging/PictureTestUtils.h"

namespace cv {
namespace {

// Keeps the geometry and counts the cells each fill procedure gets.
class TRecordingDrawer : public TAffineDrawer {
 public:
  TRecordingDrawer(int32_t width, int32_t height, TRect inner) : TAffineDrawer(8, 8), inner_(inner) {
    SourceWidth = width;
    SourceHeight = height;
  }

  // The result tells whether there is a source to draw, so an empty picture reports false.
  bool Prepare() override {
    SourceRect = {0, 0, SourceWidth, SourceHeight};
    InnerRect = inner_;
    OpaqueRect = {0, 0, 0, 0};
    // The cast turns a pointer to a member of this class into one of the base type. Calling
    // through it is valid only because the object really is a TRecordingDrawer.
    EdgeFill = static_cast<TFillProc>(&TRecordingDrawer::Edge);
    // Both procedures share one counter, so inners would include opaque cells too. The empty
    // OpaqueRect above gives no area to them.
    InnerFill = OpaqueFill = static_cast<TFillProc>(&TRecordingDrawer::Inner);
    return SourceWidth > 0 && SourceHeight > 0;
  }

  int edges = 0, inners = 0;

 private:
  void Edge(const TMarker&, TSysBitmap*) { ++edges; }
  void Inner(const TMarker&, TSysBitmap*) { ++inners; }
  TRect inner_;
};

// Flattens the cell states band by band, left to right within a band, so a whole grid compares
// with one list.
std::vector<int32_t> States(const TAffineDrawer& drawer) {
  std::vector<int32_t> states;
  for (int32_t i = 0; i < drawer.Markers.Count; ++i)
    for (int32_t j = 0; j < drawer.Markers.Lines[size_t(i)].Count; ++j)
      states.push_back(drawer.Markers.Lines[size_t(i)].Markers[size_t(j)].State);
  return states;
}

TEST(SysAffineDrawer, IdentityBandsCellsAndPositions) {
  auto drawer = Own(New<TRecordingDrawer>(20, 20, TRect{0, 0, 19, 19}));
  drawer->SetTransform({0, 0, 20, 20}, {0, 0}, {1, 0}, {0, 1});
  ASSERT_TRUE(drawer->Ready);
  EXPECT_EQ(drawer->Bounds.Left, 0);
  EXPECT_EQ(drawer->Bounds.Top, 0);
  EXPECT_EQ(drawer->Bounds.Right, 20);
  EXPECT_EQ(drawer->Bounds.Bottom, 20);
  ASSERT_EQ(drawer->Markers.Count, 3);
  // Twenty pixels in cells of 8 make bands of 8, 8 and 4. Only the middle cell is inner: the last
  // column and row reach 20, past the inner limit of 19, and cells along the picture's outline
  // count as edge even where they lie within the inner rectangle.
  EXPECT_EQ(States(*drawer), (std::vector<int32_t>{1, 1, 1, 1, 2, 1, 1, 1, 1}));
  for (int32_t b = 0; b < 3; ++b) {
    const TMarkerLine& line = drawer->Markers.Lines[size_t(b)];
    ASSERT_EQ(line.Count, 3);
    for (int32_t c = 0; c < 3; ++c) {
      const TMarker& cell = line.Markers[size_t(c)];
      EXPECT_EQ(cell.Rect.Left, 8 * c);
      EXPECT_EQ(cell.Rect.Right, c == 2 ? 20 : 8 * c + 8);
      EXPECT_EQ(cell.Rect.Bottom, b == 2 ? 20 : 8 * b + 8);
      // Positions are 16.16 fixed point, so the cell starting at pixel 16 has U = 16 * 65536 =
      // 1048576.
      EXPECT_EQ(cell.FixedPos.U, 8 * c * 65536);
      EXPECT_EQ(cell.FixedPos.V, 8 * b * 65536);
    }
  }
  EXPECT_EQ(drawer->StepX.U, 65536);
  EXPECT_EQ(drawer->StepX.V, 0);
  EXPECT_EQ(drawer->StepY.U, 0);
  EXPECT_EQ(drawer->StepY.V, 65536);
  auto dest = Own(CreateSysBitmap(20, 20, R8G8B8));
  drawer->Draw(dest.Get());
  EXPECT_EQ(drawer->edges, 8);
  EXPECT_EQ(drawer->inners, 1);
  auto small = Own(CreateSysBitmap(19, 20, R8G8B8));
  EXPECT_EQ(AssertText([&] { drawer->Draw(small.Get()); }), u"");
}

// The axes (1, 2) and (2, 4) have determinant 1 * 4 - 2 * 2 = 0, so they cannot be inverted. In
// the last case the 20-pixel picture spans -50 to -30, wholly above the clip. Draw may still be
// called when Ready is false, and must then fill nothing.
TEST(SysAffineDrawer, NothingToDraw) {
  struct Case {
    TFloatPoint origin;
    TFlatVector x, y;
    const char* what;
  } cases[] = {{{0, 0}, {1, 2}, {2, 4}, "singular axes"},
               {{0, 0}, {0, 0}, {0, 0}, "the all-zero basis of a new drawer"},
               {{100, 0}, {1, 0}, {0, 1}, "right of the clip"},
               {{0, -50}, {1, 0}, {0, 1}, "above the clip"}};
  for (const auto& c : cases) {
    auto drawer = Own(New<TRecordingDrawer>(20, 20, TRect{0, 0, 19, 19}));
    // Twice, because an unchanged transform keeps the stored basis.
    for (int pass = 0; pass < 2; ++pass) {
      drawer->SetTransform({0, 0, 40, 40}, c.origin, c.x, c.y);
      EXPECT_FALSE(drawer->Ready) << c.what << " pass " << pass;
      auto dest = Own(CreateSysBitmap(40, 40, R8G8B8));
      drawer->Draw(dest.Get());
      EXPECT_EQ(drawer->edges + drawer->inners, 0) << c.what;
    }
  }
  auto drawer = Own(New<TRecordingDrawer>(20, 20, TRect{0, 0, 19, 19}));
  EXPECT_EQ(AssertText([&] { drawer->SetTransform({-1, 0, 20, 20}, {0, 0}, {1, 0}, {0, 1}); }), u"");
  EXPECT_EQ(AssertText([&] { drawer->SetTransform({0, -1, 20, 20}, {0, 0}, {1, 0}, {0, 1}); }), u"");
}

TEST(SysAffineDrawer, InnerCellsFollowTheInnerRectangle) {
  // A source one pixel wide has an empty inner rectangle.
  auto thin = Own(New<TRecordingDrawer>(1, 40, TRect{0, 0, 0, 39}));
  // The single source column is stretched to 40 pixels, yet no cell may become inner, however wide
  // the picture gets.
  thin->SetTransform({0, 0, 64, 64}, {0, 0}, {40, 0}, {0, 1});
  ASSERT_TRUE(thin->Ready);
  for (int32_t s : States(*thin)) EXPECT_EQ(s, kCellEdge);

  // A mirrored picture gets no inner cells but the same covered cells.
  auto straight = Own(New<TRecordingDrawer>(32, 32, TRect{0, 0, 31, 31}));
  straight->SetTransform({0, 0, 64, 64}, {0, 0}, {2, 0}, {0, 2});
  auto mirrored = Own(New<TRecordingDrawer>(32, 32, TRect{0, 0, 31, 31}));
  // The origin moves to the right side because the x axis now points left: 64 - 2 * 32 = 0, so the
  // same area is covered.
  mirrored->SetTransform({0, 0, 64, 64}, {64, 0}, {-2, 0}, {0, 2});
  ASSERT_TRUE(mirrored->Ready);
  EXPECT_EQ(States(*straight).size(), States(*mirrored).size());
  for (int32_t s : States(*mirrored)) EXPECT_EQ(s, kCellEdge);
  int inner = 0;
  for (int32_t s : States(*straight)) inner += s == kCellInner;
  // The 64 x 64 picture gives 8 x 8 cells. The outer ring of 28 is edge, which leaves 6 x 6 = 36.
  EXPECT_EQ(inner, 36);
}

TEST(SysAffineDrawer, StepsKeptForAnUnchangedTransform) {
  auto drawer = Own(New<TRecordingDrawer>(10, 10, TRect{0, 0, 9, 9}));
  drawer->SetTransform({0, 0, 30, 30}, {1, 2}, {2, 0}, {0, 2});
  EXPECT_EQ(drawer->StepX.U, 32768);
  // A marker value that no real transform here would produce: it survives the next call only if
  // the steps are not computed again.
  drawer->StepX = {7, 7};
  drawer->SetTransform({0, 0, 30, 30}, {1, 2}, {2, 0}, {0, 2});
  EXPECT_EQ(drawer->StepX.U, 7);
  // A change in the y axis alone recomputes both steps, so StepX returns to 65536 / 2 = 32768, and
  // StepY.V is 65536 / 2.5 = 26214.4, cut to 26214.
  drawer->SetTransform({0, 0, 30, 30}, {1, 2}, {2, 0}, {0, 2.5f});
  EXPECT_EQ(drawer->StepX.U, 32768);
  EXPECT_EQ(drawer->StepY.V, 26214);
}

// The range holds the x values the edge takes within the band. The diagonal in band 8..16 ends at
// y = 10, so its range is 8..10, not 8..16. The bottom of a band is exclusive: a horizontal edge
// at y = 3 lies in band 2..4, but one at y = 4 lies outside.
TEST(SysAffineDrawer, EdgeRanges) {
  struct Case {
    TFloatPoint a, b;
    float top, bottom;
    int32_t code;
    float low, high;
  } cases[] = {
      {{0, 0}, {0, 10}, 2, 4, kEdgeDown, 0, 0},
      {{5, 10}, {5, 0}, 2, 4, kEdgeUp, 5, 5},
      {{0, 0}, {10, 10}, 2, 4, kEdgeDown, 2, 4},
      {{0, 0}, {10, 10}, 8, 16, kEdgeDown, 8, 10},
      {{0, 3}, {9, 3}, 2, 4, kEdgeHorizontal, 0, 9},
      {{0, 4}, {9, 4}, 2, 4, kEdgeOutside, 0, 0},
      {{0, 20}, {9, 30}, 2, 4, kEdgeOutside, 0, 0},
  };
  for (const auto& c : cases) {
    TEdgeRange range;
    EXPECT_EQ(EdgeRange(c.a, c.b, c.top, c.bottom, range), c.code) << c.a.X << "," << c.a.Y;
    if (c.code != kEdgeOutside) {
      EXPECT_FLOAT_EQ(range.Low, c.low);
      EXPECT_FLOAT_EQ(range.High, c.high);
    } else {
      // An edge that misses the band leaves an inverted range, so it can be told from a real one,
      // even from the one-point range of a vertical edge.
      EXPECT_GT(range.Low, range.High);
    }
  }
  TEdgeRange range;
  EXPECT_EQ(AssertText([&] { EdgeRange({0, 0}, {1, 5}, 4, 4, range); }), u"");
}

}  // namespace
}  // namespace cv
