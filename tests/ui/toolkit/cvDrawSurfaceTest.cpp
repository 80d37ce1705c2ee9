/*
 * Checks the kind and bounds that a drawing transform reports, and where a picture lands when it
 * is repeated over a rectangle. The transform cases need no drawing target. For tiling, the
 * surface's own TileImage runs against a recorder that overrides the drawing calls and keeps the
 * corner of each DrawImageAt call, so the order of the tiles is compared too.
 */
#include "ui/toolkit/cvDrawSurface.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "tests/ui/toolkit/DrawerTestUtils.h"

namespace cv {
namespace {

bool SameRect(const TRect& a, const TRect& b) {
  return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}

TEST(DrawTransform, KindsAndBoundsOfTheMatrix) {
  struct Case {
    float tx, ty, m11, m12, m21, m22;
    int32_t w, h;
    uint8_t kind;
    TRect bounds;
  } cases[] = {
      {5, 5, 1, 0, 0, 1, 10, 10, tk_Translation, {5, 5, 15, 15}},
      {5, 5, 2, 0, 0, 3, 10, 10, tk_Scale, {5, 5, 25, 35}},
      {20, 0, -1, 0, 0, 1, 10, 4, tk_Scale, {10, 0, 20, 4}},
      {0, 0, 0, 1, -1, 0, 10, 4, tk_General, {-4, 0, 0, 10}},
      {0.5f, 0.5f, 1, 0, 0, 1, 2, 2, tk_Translation, {0, 0, 3, 3}},
  };
  for (const Case& c : cases) {
    TDrawTransform t;
    t.Translate(c.tx, c.ty);
    t.SetMatrix(c.m11, c.m12, c.m21, c.m22);
    EXPECT_EQ(t.Kind, c.kind) << c.m11 << " " << c.m12;
    // Corners map to x*m11 + y*m21 + tx and x*m12 + y*m22 + ty, then round outwards: the quarter
    // turn sends 10 by 4 to x -4..0 and y 0..10, and the half-pixel offset spreads 0.5..2.5 over
    // 0..3.
    TRect b = t.GetBounds(c.w, c.h);
    EXPECT_TRUE(SameRect(b, c.bounds)) << b.Left << "," << b.Top << "," << b.Right << "," << b.Bottom;
  }
  TDrawTransform t;
  t.SetMatrix(2, 0, 0, 2);
  t.ResetMatrix();
  EXPECT_EQ(t.Kind, tk_Translation);
  EXPECT_EQ(t.Opacity, 1.0f);
}

// Records where tiles go.
class TTileRecorder : public TDrawSurface {
 public:
  void FillRect(const TRect&, uint32_t) override {}
  void DrawText(TTextElement*, TPoint, const TRect&) override {}
  void DrawImageAt(TImage*, const TRect&, int32_t x, int32_t y) override { tiles.push_back({x, y}); }
  void DrawImage(TImage*, const TRect&, TDrawTransform&) override {}
  std::vector<std::pair<int32_t, int32_t>> tiles;
};

TEST(DrawSurfaceTiles, TheGridIsAlignedToTheStartPoint) {
  auto* surface = New<TTileRecorder>();
  TImage* image = drawertest::SolidImage(32, 32, 0xFF000000u);
  surface->TileImage({0, 0, 100, 40}, image, {10, 10});
  // One tile must start at 10, so with a size of 32 the first one starts at -22. Row 42 lies below
  // 40 and column 106 beyond 100.
  std::vector<std::pair<int32_t, int32_t>> expected;
  for (int32_t y : {-22, 10})
    for (int32_t x : {-22, 10, 42, 74}) expected.push_back({x, y});
  EXPECT_EQ(surface->tiles, expected);
  image->Free();
  surface->Free();
}

TEST(DrawSurfaceTiles, APictureWithoutAreaDrawsNothingAndEnds) {
  auto* surface = New<TTileRecorder>();
  TImage* image = drawertest::SolidImage(1, 5, 0xFF000000u);
  // A picture whose width reads 0, as a damaged one may.
  image->Params.Size.cx = 0;
  surface->TileImage({0, 0, 100, 40}, image, {0, 0});
  EXPECT_TRUE(surface->tiles.empty());
  image->Free();
  surface->Free();
}

}  // namespace
}  // namespace cv
