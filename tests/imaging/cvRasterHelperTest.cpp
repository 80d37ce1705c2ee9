/*
 * Paints small paths with TRasterHelper and compares the pixels with coverage worked out by hand.
 * Most checks paint opaque white on a transparent bitmap, so that the alpha of a pixel shows its
 * coverage directly. A path is drawn between a begin call and EndPaint, which hands the bitmap
 * back and frees the helper for the next painting. Colour, clip rectangle and transform belong to
 * the helper and last from one painting to the next, so tests that reuse a helper set them again
 * where it matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>

#include "imaging/cvColorUtils.h"
#include "imaging/cvPixelFormat.h"
#include "tests/imaging/RasterTestUtils.h"
#include "imaging/cvRasterizer.h"

namespace cv {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr uint32_t kWhite = 0xFFFFFFFFu;
// A background unlike both white and transparent black, so that a pixel painted by mistake shows
// up.
constexpr uint32_t kCanary = 0x5A5A5A5Au;
// The standard control distance of a cubic quarter circle of radius 1.
constexpr double kKappa = 0.5522847498;
// Its largest radial error, outwards, as a fraction of the radius.
constexpr double kKappaError = 2.73e-4;

// Packs the channels as 0xAARRGGBB, the layout of the colour constants here. The names B, G, R and
// A are those of A8R8G8B8; in a bitmap with another byte order they hold other channels. Neither
// coordinate is checked against the size.
uint32_t PixelAt(TDirectBitmap* bitmap, int32_t x, int32_t y) {
  const TFColorA& p = bitmap->Rows32[static_cast<size_t>(y)][static_cast<size_t>(x)];
  return uint32_t(p.B) | (uint32_t(p.G) << 8) | (uint32_t(p.R) << 16) | (uint32_t(p.A) << 24);
}
int32_t AlphaAt(TDirectBitmap* bitmap, int32_t x, int32_t y) { return static_cast<int32_t>(PixelAt(bitmap, x, y) >> 24); }

// A pixel of coverage c painted in opaque colour over a transparent one.
int32_t AlphaFor(int32_t coverage) { return coverage >= kFullCoverage ? 255 : coverage * 255 / kFullCoverage; }

TPath RectPath(float x, float y, float w, float h) {
  TPath path;
  path.AddRect(x, y, w, h);
  return path;
}

// The first point is a move and the rest are lines. No close is added, so a stroke of the path has
// two free ends.
TPath PolylinePath(std::initializer_list<TFloatPoint> points) {
  TPath path;
  int32_t kind = kPathMove;
  for (TFloatPoint p : points) {
    path.AddPoint(p.X, p.Y, kind);
    kind = kPathLine;
  }
  return path;
}

// The kind of a point tells how many points of its curve still follow: two after kPathCubic, one
// after kPathQuadratic, none after kPathLine. The start of the curve is the point already in the
// path.
void AddCubic(TPath& path, double x1, double y1, double x2, double y2, double x3, double y3) {
  path.AddPoint(static_cast<float>(x1), static_cast<float>(y1), kPathCubic);
  path.AddPoint(static_cast<float>(x2), static_cast<float>(y2), kPathQuadratic);
  path.AddPoint(static_cast<float>(x3), static_cast<float>(y3), kPathLine);
}

// Four cubic quarters, clockwise on the screen.
TPath CirclePath(double cx, double cy, double r) {
  TPath path;
  // The control points lie this far from the ends of a quarter, along the tangents. The
  // coordinates stay in double until a point is added, so the rounding to float happens once.
  double k = kKappa * r;
  path.AddPoint(static_cast<float>(cx + r), static_cast<float>(cy), kPathMove);
  AddCubic(path, cx + r, cy + k, cx + k, cy + r, cx, cy + r);
  AddCubic(path, cx - k, cy + r, cx - r, cy + k, cx - r, cy);
  AddCubic(path, cx - r, cy - k, cx - k, cy - r, cx, cy - r);
  AddCubic(path, cx + k, cy - r, cx + r, cy - k, cx + r, cy);
  return path;
}

// Paints on a transparent black bitmap in opaque white and hands it over.
TRef<TDirectBitmap> Paint(TRasterHelper* helper, int32_t w, int32_t h, const std::function<void()>& draw,
                          uint32_t background = 0) {
  // The draw function has to use this same helper, since the painting begun here belongs to it.
  // The background is a raw pixel value, alpha included.
  helper->BeginPaintNew(w, h, background);
  draw();
  // EndPaint gives up the new bitmap, so the caller has to own it from here on.
  return Own(helper->EndPaint());
}

// Expects the path to be accepted as well. A path meant to be refused has to call DrawPath itself.
TRef<TDirectBitmap> Fill(const TPath& path, int32_t w, int32_t h, bool evenOdd = false) {
  auto helper = Own(New<TRasterHelper>());
  return Paint(helper.Get(), w, h, [&] { EXPECT_TRUE(helper->DrawPath(path, evenOdd)); });
}

TRef<TDirectBitmap> Stroke(const TPath& path, float width, bool closed, int32_t w, int32_t h) {
  auto helper = Own(New<TRasterHelper>());
  return Paint(helper.Get(), w, h, [&] { EXPECT_TRUE(helper->StrokePath(path, width, closed)); });
}

void ExpectAlphas(TDirectBitmap* bitmap, const std::function<int32_t(int32_t, int32_t)>& expected, const char* name) {
  for (int32_t y = 0; y < bitmap->Height; ++y)
    for (int32_t x = 0; x < bitmap->Width; ++x)
      EXPECT_EQ(AlphaAt(bitmap, x, y), expected(x, y)) << name << " " << x << "," << y;
}

// Compares the upper left w by h pixels, which may be less than the bitmaps hold; the clip test
// relies on that.
bool SamePixels(TDirectBitmap* a, TDirectBitmap* b, int32_t w, int32_t h) {
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      if (PixelAt(a, x, y) != PixelAt(b, x, y)) return false;
  return true;
}

// The largest int32 as right and bottom means that the clip sets no limit of its own, leaving the
// bitmap's size to bound the painting.
TEST(RasterHelper, StartsWhiteUnclippedUntransformedAndFilling) {
  auto helper = Own(New<TRasterHelper>());
  EXPECT_EQ(helper->Color, kWhite);
  EXPECT_EQ(helper->ClipRect.Left, 0);
  EXPECT_EQ(helper->ClipRect.Top, 0);
  EXPECT_EQ(helper->ClipRect.Right, 2147483647);
  EXPECT_EQ(helper->ClipRect.Bottom, 2147483647);
  EXPECT_EQ(helper->Transform, &IdentityPointTransform);
  EXPECT_EQ(helper->PenMode(), kPenFill);
  EXPECT_EQ(helper->Bitmap(), nullptr);
}

// BeginPaint clears to the helper's colour with its alpha removed, so 0xFF336699 becomes
// 0x00336699. BeginPaintNew writes the given background unchanged and takes nothing from the
// colour.
TEST(RasterHelper, BeginPaintMakesBitmapsOfTheColourAtAlphaZeroOrOfTheBackground) {
  auto helper = Own(New<TRasterHelper>());
  helper->Color = 0xFF336699u;
  helper->BeginPaint(3, 2);
  auto first = Own(helper->EndPaint());
  EXPECT_EQ(helper->Bitmap(), nullptr);
  helper->BeginPaintNew(2, 4, 0x80102030u);
  auto second = Own(helper->EndPaint());
  struct Case {
    TDirectBitmap* bitmap;
    int32_t w, h;
    uint32_t pixel;
  } cases[] = {{first.Get(), 3, 2, 0x00336699u}, {second.Get(), 2, 4, 0x80102030u}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.bitmap->PixelFormat, A8R8G8B8);
    EXPECT_EQ(c.bitmap->Width, c.w);
    EXPECT_EQ(c.bitmap->Height, c.h);
    for (int32_t y = 0; y < c.h; ++y)
      for (int32_t x = 0; x < c.w; ++x) EXPECT_EQ(PixelAt(c.bitmap, x, y), c.pixel);
  }
}

TEST(RasterHelper, MisuseIsReportedByAssertions) {
  auto wrongFormat = Own(New<TDirectBitmap>(2, 2, R8G8B8));
  auto own = Own(New<TDirectBitmap>(2, 2, A8R8G8B8));
  TPath rect = RectPath(0, 0, 1, 1);
  TPath unknown = rect;
  // No path command has the number 5, so drawing this path has to stop with an assertion.
  unknown.AddPoint(1, 1, 5);
  struct Case {
    const char* name;
    std::function<void(TRasterHelper*)> action;
    std::u16string text;
  } cases[] = {
      {"begin twice", [](TRasterHelper* h) { h->BeginPaint(2, 2), h->BeginPaint(2, 2); },
       u"Previous TRasterHelper.BeginPaint not Closed"},
      {"begin new while painting", [](TRasterHelper* h) { h->BeginPaint(2, 2), h->BeginPaintNew(2, 2, 0); },
       u"Previous TRasterHelper.BeginPaint not Closed"},
      {"begin on while painting", [&](TRasterHelper* h) { h->BeginPaint(2, 2), h->BeginPaintOn(own.Get()); },
       u"Previous TRasterHelper.BeginPaint not Closed"},
      {"zero width", [](TRasterHelper* h) { h->BeginPaint(0, 5); }, u"TRasterHelper.BeginPaint: W or H = 0"},
      {"negative height", [](TRasterHelper* h) { h->BeginPaintNew(5, -1, 0); },
       u"TRasterHelper.BeginPaint: W or H = 0"},
      {"no bitmap", [](TRasterHelper* h) { h->BeginPaintOn(nullptr); }, u"ABitmap Parameter Not Assigned"},
      {"24-bit bitmap", [&](TRasterHelper* h) { h->BeginPaintOn(wrongFormat.Get()); }, u"Ivalid ABitmap PixelFormat"},
      {"end without begin", [](TRasterHelper* h) { h->EndPaint(); }, u"No Previous Call of TRasterHelper.BeginPaint"},
      {"draw without begin", [&](TRasterHelper* h) { h->DrawPath(rect, false); },
       u"No Previous Call of TRasterHelper.BeginPaint"},
      {"unknown command", [&](TRasterHelper* h) { h->BeginPaint(2, 2), h->DrawPath(unknown, false); },
       u"Unknown Path Command"},
      {"no point transform", [&](TRasterHelper* h) { h->BeginPaint(2, 2), h->Transform = nullptr, h->DrawPath(rect, false); },
       u""},
  };
  for (const Case& c : cases) {
    auto helper = Own(New<TRasterHelper>());
    EXPECT_EQ(AssertText([&] { c.action(helper.Get()); }), c.text) << c.name;
    // A case that failed after a successful begin leaves its bitmap attached. The painting must be
    // ended before the helper goes, because disposal while painting asserts too. The bitmap is
    // then freed by hand, unless it is the one that the test owns already.
    if (TDirectBitmap* attached = helper->Bitmap()) {
      helper->EndPaint();
      if (attached != own.Get()) Free(attached);
    }
  }
}

TEST(RasterHelper, DisposalWhilePaintingIsAnAssertion) {
  auto bitmap = Own(New<TDirectBitmap>(2, 2, A8R8G8B8));
  // Held by a plain pointer because Free is called by hand and is expected to throw. The bitmap is
  // the test's own, so it is released whatever becomes of the helper.
  auto* helper = New<TRasterHelper>();
  helper->BeginPaintOn(bitmap.Get());
  try {
    helper->Free();
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Text(), u"Unhandled Exception at \"TRasterHelper\" Disposing");
  }
}

TEST(RasterHelper, FillsWithExactCoverage) {
  auto whole = Fill(RectPath(0, 0, 10, 10), 10, 10);
  ExpectAlphas(whole.Get(), [](int32_t, int32_t) { return 255; }, "10 x 10 square");
  EXPECT_EQ(PixelAt(whole.Get(), 4, 4), kWhite);

  // The square runs from 0.5 to 2.5 and touches pixels 0 to 2 on both axes. A corner pixel is
  // covered by a quarter, 64 of 256, a side pixel by half, 128, and the middle one fully.
  auto half = Fill(RectPath(0.5f, 0.5f, 2, 2), 4, 4);
  ExpectAlphas(
      half.Get(),
      [](int32_t x, int32_t y) {
        if (x > 2 || y > 2) return 0;
        // Counts the axes on which the pixel lies at an end of the square: two for a corner, one
        // for a side.
        int32_t edges = (x != 1) + (y != 1);
        return AlphaFor(edges == 2 ? 64 : edges == 1 ? 128 : 256);
      },
      "half-pixel square");
}

TEST(RasterHelper, CoverageScalesTheColourAlphaAndBlendsOver) {
  const uint32_t color = 0x80FF8000u, background = 0xFF204060u;
  auto helper = Own(New<TRasterHelper>());
  helper->Color = color;
  auto painted = Paint(helper.Get(), 4, 4, [&] { helper->DrawPath(RectPath(0.5f, 0.5f, 2, 2), false); }, background);
  struct Case {
    int32_t x, y, coverage;
  } cases[] = {{0, 0, 64}, {1, 0, 128}, {1, 1, 256}, {3, 3, 0}};
  for (const Case& c : cases) {
    uint32_t expected = background;
    // Coverage scales the alpha of the colour before blending: 64 * 128 / 256 = 32 for a corner,
    // 64 for a side and 128 in the middle. Uncovered pixels must keep the background exactly.
    if (c.coverage > 0) BlendPixel32(expected, Color32RGB(color) | (uint32_t(c.coverage * 0x80 / 256) << 24));
    EXPECT_EQ(PixelAt(painted.Get(), c.x, c.y), expected) << c.x << "," << c.y;
  }
}

// The same red goes into three layouts. In A8B8G8R8 it lands in the first byte, and in A8r8g8b8
// the colour is scaled by alpha, so that half coverage gives 127 in both red and alpha.
TEST(RasterHelper, PaintsInTheLayoutOfTheCallersBitmap) {
  const uint32_t red = 0xFFFF0000u;
  struct Case {
    TPixelFormat* format;
    TFColorA full, half;  // bytes in memory order, named as A8R8G8B8 names them
  } cases[] = {
      {A8R8G8B8, {0, 0, 255, 255}, {0, 0, 255, 127}},
      {A8B8G8R8, {255, 0, 0, 255}, {255, 0, 0, 127}},
      {A8r8g8b8, {0, 0, 255, 255}, {0, 0, 127, 127}},
  };
  for (const Case& c : cases) {
    auto bitmap = Own(New<TDirectBitmap>(3, 1, c.format));
    auto helper = Own(New<TRasterHelper>());
    helper->Color = red;
    helper->BeginPaintOn(bitmap.Get());
    // A width of 1.5 covers pixel 0 fully and pixel 1 by half, while pixel 2 is left alone.
    EXPECT_TRUE(helper->DrawPath(RectPath(0, 0, 1.5f, 1), false));
    // The pointer returned is the one passed in, which the test owns already. Wrapping it in Own
    // again would free it twice.
    EXPECT_EQ(helper->EndPaint(), bitmap.Get());
    for (auto [x, want] : {std::pair{0, c.full}, std::pair{1, c.half}}) {
      const TFColorA& got = bitmap->Rows32[0][static_cast<size_t>(x)];
      EXPECT_EQ(got.B, want.B) << c.format->Name << " " << x;
      EXPECT_EQ(got.G, want.G) << c.format->Name << " " << x;
      EXPECT_EQ(got.R, want.R) << c.format->Name << " " << x;
      EXPECT_EQ(got.A, want.A) << c.format->Name << " " << x;
    }
  }
}

TEST(RasterHelper, FillRuleOfTheCall) {
  TPath two = RectPath(0, 0, 4, 4);
  TPath second = RectPath(2, 2, 4, 4);
  // The move at the start of the second square is copied too, so the path holds two separate
  // outlines that run the same way round.
  for (int32_t i = 0; i < second.Count; ++i) two.AddPoint(second.Points[i].X, second.Points[i].Y, second.Points[i].Kind);
  for (bool evenOdd : {false, true}) {
    auto bitmap = Fill(two, 6, 6, evenOdd);
    // Pixels 2 and 3 lie in both squares and have a winding of 2: filled by the nonzero rule,
    // empty by the even-odd one. Pixels 1 and 4 lie in one square and are filled either way.
    EXPECT_EQ(AlphaAt(bitmap.Get(), 2, 2), evenOdd ? 0 : 255);
    EXPECT_EQ(AlphaAt(bitmap.Get(), 3, 3), evenOdd ? 0 : 255);
    EXPECT_EQ(AlphaAt(bitmap.Get(), 1, 1), 255);
    EXPECT_EQ(AlphaAt(bitmap.Get(), 4, 4), 255);
  }
}

// A path that breaks the rules is refused as a whole. Some cases hold a valid part before the
// mistake, such as the triangle before the line after a close, and even that part must not appear.
// Filling and stroking follow the same rules.
TEST(RasterHelper, PathsThatDoNotBeginWithAMoveOrLackCurvePointsDrawNothing) {
  auto build = [](std::initializer_list<TPathItem> items) {
    TPath path;
    for (const TPathItem& i : items) path.AddPoint(i.X, i.Y, i.Kind);
    return path;
  };
  struct Case {
    const char* name;
    TPath path;
  } cases[] = {
      {"begins with a line", build({{0, 0, kPathLine}, {4, 0, kPathLine}, {4, 4, kPathLine}})},
      {"begins with a close", build({{0, 0, kPathClose}, {0, 0, kPathMove}, {4, 4, kPathLine}})},
      {"quadratic without its end", build({{0, 0, kPathMove}, {4, 0, kPathLine}, {4, 4, kPathQuadratic}})},
      {"cubic without its end", build({{0, 0, kPathMove}, {4, 0, kPathCubic}, {4, 4, kPathQuadratic}})},
      {"cubic without both", build({{0, 0, kPathMove}, {4, 4, kPathLine}, {4, 0, kPathCubic}})},
      {"line after a close",
       build({{0, 0, kPathMove}, {4, 0, kPathLine}, {4, 4, kPathLine}, {0, 0, kPathClose}, {1, 1, kPathLine}})},
  };
  for (const Case& c : cases)
    for (bool stroke : {false, true}) {
      auto helper = Own(New<TRasterHelper>());
      helper->BeginPaintNew(5, 5, 0);
      EXPECT_FALSE(stroke ? helper->StrokePath(c.path, 2, false) : helper->DrawPath(c.path, false)) << c.name;
      // StrokePath leaves filling mode while it works and has to come back to it on the refused
      // path as well.
      EXPECT_EQ(helper->PenMode(), kPenFill);
      auto bitmap = Own(helper->EndPaint());
      ExpectAlphas(bitmap.Get(), [](int32_t, int32_t) { return 0; }, c.name);
    }
}

TEST(RasterHelper, ClipRectangleLimitsPaintingWithoutDistortion) {
  auto helper = Own(New<TRasterHelper>());
  // Right and bottom are exclusive: columns 2 to 7 and rows 3 to 8 are painted, and the rest keeps
  // the background.
  helper->ClipRect = {2, 3, 8, 9};
  auto clipped = Paint(helper.Get(), 10, 10, [&] { helper->DrawPath(RectPath(0, 0, 10, 10), false); }, kCanary);
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 10; ++x) {
      bool inside = x >= 2 && x < 8 && y >= 3 && y < 9;
      EXPECT_EQ(PixelAt(clipped.Get(), x, y), inside ? kWhite : kCanary) << x << "," << y;
    }
  // An edge pixel left of the clip's right side keeps its coverage.
  helper->ClipRect = {0, 0, 7, 3};
  auto edge = Paint(helper.Get(), 10, 4, [&] { helper->DrawPath(RectPath(0, 0.5f, 6.5f, 3), false); });
  ExpectAlphas(
      edge.Get(),
      [](int32_t x, int32_t y) {
        if (x > 6 || y > 2) return 0;
        // The shape ends at 6.5 and starts at 0.5, so column 6 and row 0 count 8 of 16 steps.
        // Their common pixel has 8 * 8 = 64, alpha 63, and the other pixels on those edges have
        // 128, alpha 127.
        return AlphaFor((x == 6 ? 8 : 16) * (y == 0 ? 8 : 16));
      },
      "right edge inside the clip");
  // A clip left of or above the bitmap changes nothing.
  helper->ClipRect = {-5, -5, 100, 100};
  auto wide = Paint(helper.Get(), 4, 4, [&] { helper->DrawPath(RectPath(0.5f, 0.5f, 2, 2), false); });
  helper->ClipRect = {0, 0, 2147483647, 2147483647};
  auto plain = Paint(helper.Get(), 4, 4, [&] { helper->DrawPath(RectPath(0.5f, 0.5f, 2, 2), false); });
  EXPECT_TRUE(SamePixels(wide.Get(), plain.Get(), 4, 4));
  // An empty clip renders nothing.
  helper->ClipRect = {0, 0, 0, 5};
  // An empty clip is not an error: the path is still read and accepted.
  auto none = Paint(helper.Get(), 4, 4, [&] { EXPECT_TRUE(helper->DrawPath(RectPath(0, 0, 4, 4), false)); });
  ExpectAlphas(none.Get(), [](int32_t, int32_t) { return 0; }, "empty clip");
}

// Passed to the transform through TransformData. The calls field counts how often the transform
// ran.
struct TScaleShift {
  float scale, dx, dy;
  int32_t calls;
};

TFloatPoint ScaleShift(void* data, TFloatPoint p) {
  auto* t = static_cast<TScaleShift*>(data);
  ++t->calls;
  return {p.X * t->scale + t->dx, p.Y * t->scale + t->dy};
}

TEST(RasterHelper, PointTransformMapsEveryPointIncludingCurveControls) {
  TPath local, mapped;
  // Doubled and moved by (1, 2), this rectangle is the mapped one: 0.5 becomes 2, 0.25 becomes
  // 2.5, and the sizes and the radius double. These numbers are exact in float, so the pixels can
  // be compared for equality.
  local.AddRoundRect(0.5f, 0.25f, 12, 9, 3);
  mapped.AddRoundRect(2, 2.5f, 24, 18, 6);
  TScaleShift shift = {2, 1, 2, 0};
  auto helper = Own(New<TRasterHelper>());
  helper->Transform = &ScaleShift;
  helper->TransformData = &shift;
  auto transformed = Paint(helper.Get(), 32, 24, [&] { helper->DrawPath(local, false); });
  // One call for each point of the path, curve controls included. The points made by flattening
  // come after the transform and are not sent through it.
  EXPECT_EQ(shift.calls, local.Count);
  helper->Transform = &IdentityPointTransform;
  auto direct = Paint(helper.Get(), 32, 24, [&] { helper->DrawPath(mapped, false); });
  EXPECT_TRUE(SamePixels(transformed.Get(), direct.Get(), 32, 24));
  // Makes sure that the two equal pictures are not both blank.
  EXPECT_EQ(AlphaAt(direct.Get(), 14, 12), 255);
}

// The area a circle's pixels show differs from pi r^2 by at most: the
// segments the flattening cuts off (chords shorter than 2 on both axes,
// so c^2 < 8: at most pi c^2 / 6 in all), the cubic quarters lying outside
// the true circle by up to kKappaError r, the rounding of each vertex to
// sixteenths (perimeter × sqrt 2 / 32), the rounding of crossings (sum of
// |dy| / 32 = 4r / 32), and the alpha of a partly covered pixel being
// c × 255 / 256 rounded down (under 1/255 each).
double CircleAreaTolerance(double r, int32_t partialPixels) {
  const double pi = std::acos(-1.0);
  // For r = 20.3 the fixed terms are 4.19, 0.71, 5.64 and 2.54, together about 13.07 for an area
  // of 1294.6, or one percent.
  return pi * 8 / 6 + 2 * pi * r * kKappaError * r + 2 * pi * r * std::sqrt(2.0) / 32 + 4 * r / 32 +
         partialPixels / 255.0;
}

TEST(RasterHelper, CircleOfCubicsHasItsAreaAndIsSymmetric) {
  const double pi = std::acos(-1.0);
  const int32_t size = 64;
  struct Case {
    double cx, cy, r;
  } cases[] = {{32, 32, 20.3}, {32, 32, 27}, {31.5, 32.25, 9.75}};
  for (const Case& c : cases) {
    auto bitmap = Fill(CirclePath(c.cx, c.cy, c.r), size, size);
    double alphaSum = 0;
    int32_t partial = 0;
    for (int32_t y = 0; y < size; ++y)
      for (int32_t x = 0; x < size; ++x) {
        int32_t a = AlphaAt(bitmap.Get(), x, y);
        alphaSum += a;
        partial += a > 0 && a < 255;
        double d = std::hypot(x + 0.5 - c.cx, y + 0.5 - c.cy);
        // No part of a pixel is farther than 0.71 from its centre, so one whole pixel of distance
        // leaves about 0.29 for flattening and rounding. Pixels nearer to the edge are judged
        // through the sum alone.
        if (d < c.r - 1) {
          EXPECT_EQ(a, 255) << x << "," << y;
        } else if (d > c.r + 1) {
          EXPECT_EQ(a, 0) << x << "," << y;
        }
      }
    EXPECT_NEAR(alphaSum / 255, pi * c.r * c.r, CircleAreaTolerance(c.r, partial)) << c.r;
  }
  // Centred on the middle of the bitmap, mirror images agree up to the
  // rounding of the crossings: one sixteenth on each of the 16 sub-scanlines
  // for each of the two edges that can pass through a pixel.
  const int32_t tolerance = AlphaFor(2 * 16) + 1;
  auto circle = Fill(CirclePath(32, 32, 20.3), size, size);
  int32_t worst = 0;
  for (int32_t y = 0; y < size; ++y)
    for (int32_t x = 0; x < size; ++x) {
      int32_t a = AlphaAt(circle.Get(), x, y);
      // Mirrored left to right, top to bottom and along the diagonal. The last one needs a centre
      // with equal x and y.
      for (int32_t m : {AlphaAt(circle.Get(), size - 1 - x, y), AlphaAt(circle.Get(), x, size - 1 - y),
                        AlphaAt(circle.Get(), y, x)})
        worst = std::max(worst, std::abs(a - m));
    }
  EXPECT_LE(worst, tolerance);
}

TEST(RasterHelper, RoundedRectangleOfQuadraticsIsAnExactMirrorImage) {
  TPath path;
  // The rectangle spans 4 to 28 in a bitmap 32 wide, so its axis is x = 16 and pixel x mirrors to
  // 31 - x. Going over the left half compares both halves.
  path.AddRoundRect(4, 3, 24, 18, 6);
  auto bitmap = Fill(path, 32, 24);
  for (int32_t y = 0; y < 24; ++y)
    for (int32_t x = 0; x < 16; ++x) EXPECT_EQ(PixelAt(bitmap.Get(), x, y), PixelAt(bitmap.Get(), 31 - x, y));
  // The last two probes sit on either side of the rounded corner: pixel (4, 3) wholly outside the
  // curve, pixel (6, 5) wholly inside.
  struct Case {
    int32_t x, y, alpha;
  } cases[] = {{16, 12, 255}, {4, 12, 255}, {3, 12, 0}, {16, 3, 255}, {16, 2, 0}, {4, 3, 0}, {6, 5, 255}};
  for (const Case& c : cases) EXPECT_EQ(AlphaAt(bitmap.Get(), c.x, c.y), c.alpha) << c.x << "," << c.y;
}

TEST(RasterHelper, CurvesWhollyOutsideTheAreaKeepTheirWinding) {
  // The left side is a curve far left of the bitmap: every row between its
  // ends is covered from x = 0.
  TPath left;
  left.AddPoint(-50, 2, kPathMove);
  // Dropping this curve because it is out of sight would leave rows 2 to 17 without their left
  // edge, and they would come out empty.
  left.AddPoint(-500, 10, kPathQuadratic);
  left.AddPoint(-50, 18, kPathLine);
  left.AddPoint(10, 18, kPathLine);
  left.AddPoint(10, 2, kPathLine);
  auto bitmap = Fill(left, 10, 20);
  ExpectAlphas(bitmap.Get(), [](int32_t, int32_t y) { return y >= 2 && y < 18 ? 255 : 0; }, "curve on the left");

  // A clipped render of a circle reaching far past the clip agrees with the
  // unclipped one inside the clip, for fill and for a wide stroke.
  TPath circle = CirclePath(60, 60, 75);
  for (float pen : {0.0f, 40.0f}) {
    auto helper = Own(New<TRasterHelper>());
    auto draw = [&] { pen > 0 ? helper->StrokePath(circle, pen, true) : helper->DrawPath(circle, false); };
    auto full = Paint(helper.Get(), 128, 128, draw);
    helper->ClipRect = {0, 0, 12, 14};
    auto clipped = Paint(helper.Get(), 128, 128, draw);
    EXPECT_TRUE(SamePixels(full.Get(), clipped.Get(), 12, 14)) << pen;
  }

  // A circle of radius 10^6 whose left side touches x = 0.
  auto huge = Fill(CirclePath(1e6 + 0.25, 8, 1e6), 16, 16);
  ExpectAlphas(huge.Get(), [](int32_t x, int32_t) { return x == 0 ? AlphaFor(12 * 16) : 255; }, "huge circle");
}

// A stroke reaches half its width to both sides of the line but not past its ends. A width of 2 at
// y = 5 fills rows 4 and 5, while a width of 1 covers the same rows by half.
TEST(RasterHelper, StrokesOpenPolylinesWithFlatEnds) {
  struct Probe {
    int32_t x, y, alpha;
  };
  struct Case {
    const char* name;
    TPath path;
    float width;
    std::function<int32_t(int32_t, int32_t)> expected;
  } cases[] = {
      {"horizontal, width 2",
       PolylinePath({{2, 5}, {8, 5}}),
       2,
       [](int32_t x, int32_t y) { return x >= 2 && x < 8 && (y == 4 || y == 5) ? 255 : 0; }},
      {"horizontal, width 1 across pixel rows",
       PolylinePath({{2, 5}, {8, 5}}),
       1,
       [](int32_t x, int32_t y) { return x >= 2 && x < 8 && (y == 4 || y == 5) ? AlphaFor(128) : 0; }},
      {"vertical, width 3",
       PolylinePath({{5, 8}, {5, 2}}),
       3,
       [](int32_t x, int32_t y) {
         if (y < 2 || y >= 8 || x < 3 || x > 6) return 0;
         // A width of 3 about x = 5 spans 3.5 to 6.5, so the outer columns are half covered.
         return x == 3 || x == 6 ? AlphaFor(128) : 255;
       }},
      {"two polylines in one path",
       [] {
         TPath p = PolylinePath({{1, 1}, {9, 1}});
         p.AddPoint(1, 8, kPathMove);
         p.AddPoint(9, 8, kPathLine);
         return p;
       }(),
       2,
       [](int32_t x, int32_t y) { return x >= 1 && x < 9 && (y == 0 || y == 1 || y == 7 || y == 8) ? 255 : 0; }},
  };
  for (const Case& c : cases) {
    auto bitmap = Stroke(c.path, c.width, false, 10, 10);
    ExpectAlphas(bitmap.Get(), c.expected, c.name);
  }

  // The outer corner of the bend is cut off straight from (8, 1) to (9, 2), which leaves half of
  // pixel (8, 1). The probes at (1, 1), (1, 2) and (7, 8) lie just past the flat ends.
  auto bend = Stroke(PolylinePath({{2, 2}, {8, 2}, {8, 8}}), 2, false, 10, 10);
  const Probe probes[] = {{4, 1, 255}, {4, 2, 255}, {7, 5, 255}, {8, 5, 255}, {7, 2, 255}, {8, 2, 255},
                          {5, 5, 0},   {1, 1, 0},   {1, 2, 0},   {7, 8, 0},   {8, 1, AlphaFor(128)}};
  for (const Probe& p : probes) EXPECT_EQ(AlphaAt(bend.Get(), p.x, p.y), p.alpha) << "bend " << p.x << "," << p.y;
}

// The stroke runs from 1 to 9 outside and from 3 to 7 inside. Closed, its four outer corners are
// cut in half. Open, the two ends meet at (2, 2) without a joint, so pixel (1, 1) stays empty.
TEST(RasterHelper, ClosedStrokesMakeARingOpenOnesASeam) {
  TPath square = RectPath(2, 2, 6, 6);
  struct Probe {
    int32_t x, y, closed, open;
  } probes[] = {
      {5, 1, 255, 255}, {5, 2, 255, 255}, {1, 5, 255, 255}, {2, 5, 255, 255}, {7, 5, 255, 255},
      {8, 5, 255, 255}, {5, 8, 255, 255}, {5, 5, 0, 0},     {6, 5, 0, 0},     {3, 4, 0, 0},
      {8, 1, AlphaFor(128), AlphaFor(128)}, {8, 8, AlphaFor(128), AlphaFor(128)},
      {1, 8, AlphaFor(128), AlphaFor(128)}, {1, 1, AlphaFor(128), 0},
  };
  auto closed = Stroke(square, 2, true, 10, 10);
  auto open = Stroke(square, 2, false, 10, 10);
  for (const Probe& p : probes) {
    EXPECT_EQ(AlphaAt(closed.Get(), p.x, p.y), p.closed) << "closed " << p.x << "," << p.y;
    EXPECT_EQ(AlphaAt(open.Get(), p.x, p.y), p.open) << "open " << p.x << "," << p.y;
  }
}

TEST(RasterHelper, StrokeEdgeCases) {
  TPath line = PolylinePath({{2, 5}, {8, 5}});
  auto helper = Own(New<TRasterHelper>());
  // A pen too thin to show, or whose width is no number, draws nothing, yet the path is accepted
  // and PenWidth keeps the value as given. NaN differs from itself and so needs its own
  // comparison.
  for (float width : {1e-5f, 0.0f, -3.0f, kNaN}) {
    auto bitmap = Paint(helper.Get(), 10, 10, [&] { EXPECT_TRUE(helper->StrokePath(line, width, false)); });
    ExpectAlphas(bitmap.Get(), [](int32_t, int32_t) { return 0; }, "thin pen");
    EXPECT_EQ(helper->PenMode(), kPenFill);
    EXPECT_TRUE(helper->PenWidth() == width || (std::isnan(width) && std::isnan(helper->PenWidth()))) << width;
  }
  // A zero-length segment adds no offset; a lone point strokes nothing.
  auto repeated = Stroke(PolylinePath({{2, 5}, {2, 5}, {8, 5}}), 2, false, 10, 10);
  auto plain = Stroke(line, 2, false, 10, 10);
  EXPECT_TRUE(SamePixels(repeated.Get(), plain.Get(), 10, 10));
  auto point = Stroke(PolylinePath({{4, 4}}), 2, false, 10, 10);
  ExpectAlphas(point.Get(), [](int32_t, int32_t) { return 0; }, "lone point");

  // A stroke refused half-way leaves nothing behind for the next one.
  TPath refused = PolylinePath({{2, 2}, {8, 2}});
  refused.AddPoint(0, 0, kPathClose);
  refused.AddPoint(3, 3, kPathLine);
  // Both strokes belong to one painting. If the refused one left its outline behind, it would
  // appear near y = 2, where the expected picture is empty.
  auto next = Paint(helper.Get(), 10, 10, [&] {
    EXPECT_FALSE(helper->StrokePath(refused, 2, false));
    EXPECT_TRUE(helper->StrokePath(PolylinePath({{2, 8}, {8, 8}}), 2, false));
  });
  ExpectAlphas(next.Get(), [](int32_t x, int32_t y) { return x >= 2 && x < 8 && (y == 7 || y == 8) ? 255 : 0; },
               "after a refused stroke");

  // An assertion inside a stroke also returns to filling.
  TPath bad = line;
  // The valid line comes first, so the assertion is raised when stroking is already under way.
  bad.AddPoint(1, 1, 7);
  helper->BeginPaint(4, 4);
  EXPECT_EQ(AssertText([&] { helper->StrokePath(bad, 2, true); }), u"Unknown Path Command");
  EXPECT_EQ(helper->PenMode(), kPenFill);
  // Ends the painting so that the helper can begin again, and owns the bitmap so that it is freed.
  auto dummy = Own(helper->EndPaint());
  auto filled = Paint(helper.Get(), 4, 4, [&] { helper->DrawPath(RectPath(0, 0, 4, 4), false); });
  ExpectAlphas(filled.Get(), [](int32_t, int32_t) { return 255; }, "fill after the failed stroke");
}

TFloatPoint NaNTransform(void*, TFloatPoint) { return {kNaN, kNaN}; }

// Checks the pixels around the clip, which must keep the background, and that the paths are
// accepted. What appears inside the clip is left open, since such input has no exact picture to
// compare with.
TEST(RasterHelper, HugeOrNonFiniteCoordinatesStayInsideTheClip) {
  auto path = [](std::initializer_list<TPathItem> items) {
    TPath p;
    for (const TPathItem& i : items) p.AddPoint(i.X, i.Y, i.Kind);
    return p;
  };
  // The second value is close to the largest float, about 3.4e38, so that adding two of them
  // overflows to infinity.
  const float big = 1e30f, huge = 3e38f;
  struct Case {
    const char* name;
    TPath path;
    float pen;  // 0 fills
    TPointTransform transform;
  } cases[] = {
      {"line to 1e30", path({{3, 3, kPathMove}, {big, 5, kPathLine}, {3, 12, kPathLine}}), 0, nullptr},
      {"square of 1e30", RectPath(-big, -big, 2 * big, 2 * big), 0, nullptr},
      {"largest singles", RectPath(-huge, -huge, huge, huge), 0, nullptr},
      {"infinities", path({{-kInf, -kInf, kPathMove}, {kInf, 5, kPathLine}, {5, kInf, kPathLine}}), 0, nullptr},
      {"NaN point", path({{3, 3, kPathMove}, {kNaN, 5, kPathLine}, {12, kNaN, kPathLine}, {12, 12, kPathLine}}), 0,
       nullptr},
      {"quadratic to 1e30", path({{3, 3, kPathMove}, {big, -big, kPathQuadratic}, {12, 12, kPathLine}}), 0, nullptr},
      {"quadratic over 1e9",
       path({{-1e9f, 5, kPathMove}, {0, 1e9f, kPathQuadratic}, {1e9f, 5, kPathLine}, {0, -1e9f, kPathLine}}), 0,
       nullptr},
      {"cubic through NaN",
       path({{3, 3, kPathMove}, {kNaN, 4, kPathCubic}, {8, kNaN, kPathQuadratic}, {12, 12, kPathLine}}), 0, nullptr},
      // Halving a curve through NaN never makes its chord short.
      {"quadratic through NaN over 2^26",
       path({{3, 3, kPathMove}, {kNaN, 5, kPathQuadratic}, {12, big, kPathLine}, {3, 12, kPathLine}}), 0, nullptr},
      {"cubic through NaN over 2^26",
       path({{3, 3, kPathMove}, {5, kNaN, kPathCubic}, {8, 8, kPathQuadratic}, {-big, 12, kPathLine}}), 0, nullptr},
      {"cubic of largest singles",
       path({{3, 3, kPathMove}, {huge, huge, kPathCubic}, {-huge, huge, kPathQuadratic}, {12, 3, kPathLine}}), 0,
       nullptr},
      {"stroke to 1e30", path({{3, 3, kPathMove}, {big, big, kPathLine}, {-big, 8, kPathLine}}), 3, nullptr},
      {"stroke of width 1e30", PolylinePath({{4, 4}, {10, 9}}), 1e30f, nullptr},
      {"stroke of infinite width", PolylinePath({{4, 4}, {10, 9}}), kInf, nullptr},
      {"stroke through NaN", path({{3, 3, kPathMove}, {kNaN, kNaN, kPathLine}, {12, 12, kPathLine}}), 2, nullptr},
      {"curved stroke over 1e9",
       path({{-1e9f, 5, kPathMove}, {0, 1e9f, kPathCubic}, {0, -1e9f, kPathQuadratic}, {1e9f, 5, kPathLine}}), 6,
       nullptr},
      {"transform to NaN", CirclePath(8, 8, 5), 0, &NaNTransform},
  };
  for (const Case& c : cases) {
    auto helper = Own(New<TRasterHelper>());
    // A case without a transform keeps the helper's default. Assigning the null would make the
    // drawing assert.
    if (c.transform) helper->Transform = c.transform;
    // Leaves a frame two pixels wide inside the bitmap, where a write past the clip can be seen.
    helper->ClipRect = {2, 2, 14, 14};
    auto bitmap = Paint(
        helper.Get(), 16, 16,
        [&] { EXPECT_TRUE(c.pen > 0 ? helper->StrokePath(c.path, c.pen, true) : helper->DrawPath(c.path, true)); },
        kCanary);
    for (int32_t y = 0; y < 16; ++y)
      for (int32_t x = 0; x < 16; ++x)
        if (x < 2 || y < 2 || x >= 14 || y >= 14) {
          EXPECT_EQ(PixelAt(bitmap.Get(), x, y), kCanary) << c.name;
        }
  }
  // Clamped to 2^26, a 1e30 square still covers the whole bitmap.
  auto covered = Fill(RectPath(-big, -big, 2 * big, 2 * big), 8, 8);
  ExpectAlphas(covered.Get(), [](int32_t, int32_t) { return 255; }, "1e30 square");
}

}  // namespace
}  // namespace cv
