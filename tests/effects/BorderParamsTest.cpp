/*
 * Checks how border settings turn into a visible rectangle and a border width, and which fields
 * count when two settings are compared. The expected rectangles follow one path: the aspect cuts
 * the picture, the zoom shrinks that cut, the offsets move it within the picture and the insets
 * trim what is left. Values out of range, crossing insets and NaN have rows of their own in the
 * table.
 */
#include "effects/BorderParams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace cv {
namespace {

// The aspect is width over height: 2 on a picture of 400 by 300 keeps the full width and cuts the
// height to 200, from 50 to 250.
TBorderParams Aspect(float aspect, float zoom = 100, float ox = 0, float oy = 0) {
  TBorderParams p = DefaultBorderParams;
  p.AspectEnabled = 1;
  p.Aspect = aspect;
  p.Zoom = zoom;
  p.OffsetX = ox;
  p.OffsetY = oy;
  return p;
}

TBorderParams Crop(float l, float t, float r, float b) {
  TBorderParams p = DefaultBorderParams;
  p.CropEnabled = 1;
  p.CropLeft = l;
  p.CropTop = t;
  p.CropRight = r;
  p.CropBottom = b;
  return p;
}

TEST(BorderParams, VisibleRectangles) {
  // NaN fails every ordered comparison, so a plain range check may let it through; hence its own
  // rows.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // With aspect 1 and zoom 50 the cut is 150 by 150 and leaves 250 spare across, so it starts at
  // 125. An offset of 100 uses up the other 125 and gives 250 to 400. A cut trimmed to no width is
  // widened to one pixel: 200 to 200 becomes 200 to 201, but 400 to 400 becomes 399 to 400, since
  // it must stay inside the picture.
  struct Case {
    const char* what;
    TBorderParams params;
    int32_t w, h;
    // Pixel aspect, the displayed width of one pixel. With 2, a picture 200 wide shows as 400, so
    // a square 300 high needs 150 pixels across, from 25 to 175.
    float k;
    TFloatRect expected;
  } cases[] = {
      {"defaults show the whole picture", DefaultBorderParams, 400, 300, 1, {0, 0, 400, 300}},
      {"square cut of a wide picture", Aspect(1), 400, 300, 1, {50, 0, 350, 300}},
      {"zoom 50 stays centred", Aspect(1, 50), 400, 300, 1, {125, 75, 275, 225}},
      {"offset x 100 shows the right edge", Aspect(1, 50, 100), 400, 300, 1, {250, 75, 400, 225}},
      {"offset 250 behaves as 100", Aspect(1, 50, 250), 400, 300, 1, {250, 75, 400, 225}},
      {"offset y -100 shows the top edge", Aspect(1, 50, 0, -100), 400, 300, 1, {125, 0, 275, 150}},
      {"a taller target cuts top and bottom", Aspect(2), 400, 300, 1, {0, 50, 400, 250}},
      {"zoom 0 behaves as 100", Aspect(1, 0), 400, 300, 1, {50, 0, 350, 300}},
      {"zoom 150 behaves as 100", Aspect(1, 150), 400, 300, 1, {50, 0, 350, 300}},
      {"aspect 0 keeps the picture's own", Aspect(0), 400, 300, 1, {0, 0, 400, 300}},
      {"pixel aspect 2 doubles the displayed width", Aspect(1), 200, 300, 2, {25, 0, 175, 300}},
      {"pixel aspect 0 counts as 1", Aspect(1), 400, 300, 0, {50, 0, 350, 300}},
      {"insets in percent of the picture", Crop(10, 20, 30, 40), 400, 300, 1, {40, 60, 280, 180}},
      {"insets that cross show the whole picture", Crop(60, 0, 60, 0), 400, 300, 1, {0, 0, 400, 300}},
      {"insets of a zoomed cut", [] {
         TBorderParams p = Aspect(1, 50);
         p.CropEnabled = 1;
         // Ten percent of the cut, not of the picture: the cut runs from 125 to 275, so the left
         // edge moves by 15 to 140.
         p.CropLeft = 10;
         return p;
       }(), 400, 300, 1, {140, 75, 275, 225}},
      {"a hairline cut grows right when there is room", Crop(50, 0, 50, 0), 400, 300, 1, {200, 0, 201, 300}},
      {"a hairline cut at the right edge grows left", Crop(100, 0, 0, 0), 400, 300, 1, {399, 0, 400, 300}},
      {"a hairline cut at the bottom grows up", Crop(0, 100, 0, 0), 400, 300, 1, {0, 299, 400, 300}},
      {"a NaN aspect shows the whole picture", Aspect(nan), 400, 300, 1, {0, 0, 400, 300}},
      {"a NaN inset shows the whole picture", Crop(nan, 0, 0, 0), 400, 300, 1, {0, 0, 400, 300}},
  };
  for (const Case& c : cases) {
    TFloatRect r;
    // Starts at a value no row expects, so a border left unwritten would be noticed.
    float border = -1;
    ComputeBorderCropRect(c.params, c.w, c.h, c.k, r, border);
    EXPECT_FLOAT_EQ(r.Left, c.expected.Left) << c.what;
    EXPECT_FLOAT_EQ(r.Top, c.expected.Top) << c.what;
    EXPECT_FLOAT_EQ(r.Right, c.expected.Right) << c.what;
    EXPECT_FLOAT_EQ(r.Bottom, c.expected.Bottom) << c.what;
    EXPECT_EQ(border, 0.0f) << c.what;
  }
}

TEST(BorderParams, BorderWidthIsPercentOfTheCutHeight) {
  TBorderParams p = Aspect(1);
  p.BorderEnabled = 1;
  TFloatRect r;
  float border = 0;
  ComputeBorderCropRect(p, 400, 300, 1, r, border);
  // The cut is 300 high, so 4.5 comes from a default width of 1.5 percent.
  EXPECT_FLOAT_EQ(border, 4.5f);

  // Taken before the insets: cropping does not thin the border.
  p.CropEnabled = 1;
  // Halves the visible height to 150. A border measured after the insets would come out at 2.25.
  p.CropTop = 50;
  ComputeBorderCropRect(p, 400, 300, 1, r, border);
  EXPECT_FLOAT_EQ(border, 4.5f);

  p.BorderEnabled = 0;
  // Would give 60 if the cleared flag were ignored.
  p.BorderWidth = 20;
  ComputeBorderCropRect(p, 400, 300, 1, r, border);
  EXPECT_EQ(border, 0.0f);
}

TEST(BorderParams, EqualityCoversTheListedFieldsOnly) {
  TBorderParams a = DefaultBorderParams;
  TBorderParams b = DefaultBorderParams;
  b.Text = u"not compared";
  EXPECT_TRUE(TBorderParams::Equals(a, b));
  float TBorderParams::*fields[] = {&TBorderParams::BorderWidth, &TBorderParams::CropLeft, &TBorderParams::CropTop,
                                    &TBorderParams::CropRight,   &TBorderParams::CropBottom, &TBorderParams::Aspect,
                                    &TBorderParams::Zoom,        &TBorderParams::OffsetX,  &TBorderParams::OffsetY};
  for (auto field : fields) {
    // A fresh copy each round, so exactly one field differs from a.
    TBorderParams c = DefaultBorderParams;
    c.*field += 1;
    EXPECT_FALSE(TBorderParams::Equals(a, c));
  }
  uint8_t TBorderParams::*flags[] = {&TBorderParams::BorderEnabled, &TBorderParams::CropEnabled,
                                     &TBorderParams::AspectEnabled};
  for (auto flag : flags) {
    TBorderParams c = DefaultBorderParams;
    // Counts as a change only because the defaults leave these flags off.
    c.*flag = 1;
    EXPECT_FALSE(TBorderParams::Equals(a, c));
  }
  // Two transparent colours are still different colours.
  a.BorderColor = 0x00FF0000;
  b.BorderColor = 0x0000FF00;
  // The two compared equal at the top of the test, so the colours alone decide here.
  EXPECT_FALSE(TBorderParams::Equals(a, b));
}

}  // namespace
}  // namespace cv
