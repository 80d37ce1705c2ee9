/*
 * Checks the mask generator from three sides: the text form of its parameters, the pixels it
 * draws, and its behaviour on out-of-range values and stop requests. Parameters go through
 * Generate to an image, whose 24-bit bitmap is then read pixel by pixel. Rules that can be stated
 * exactly, such as symmetry or a rising ramp, are asserted directly, and several finished masks
 * are also compared with golden files. Those files are read from the source tree, so they must
 * exist before a normal run.
 */
#include "effects/PresetMaskGenerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <climits>
#include <vector>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "core/cvUTF8.h"
#include "imaging/SysBitmap.h"

namespace cv::effects {
namespace {

template <class T>
TRef<T> Own(T* object) {
  return TRef<T>::Adopt(object);
}

TPresetMaskParams Params(int32_t w, int32_t h, uint8_t kind, float softness, float radius) {
  return {kind, softness, radius, w, h};
}

// Each call makes its own generator, so nothing set on one carries over to the next mask. The
// returned reference owns the image; keep it alive while using the plain pointer that BitmapOf
// takes from it.
TRef<TImage> Generate(const TPresetMaskParams& p, TMaskProgress progress = {}) {
  auto generator = Own(New<TMaskGenerator>());
  generator->Progress = progress;
  return Own(generator->Generate(p));
}

TSysBitmap* BitmapOf(TImage* image) { return static_cast<TSysBitmap*>(image->GetBitmap()); }

// EXPECT is used because ASSERT needs a void function: a pixel that is not grey is reported, and
// its red value is still returned.
uint8_t Grey(TSysBitmap* b, int x, int y) {
  TFColor c = b->Lines24(y)[x];
  EXPECT_TRUE(c.R == c.G && c.G == c.B) << x << "," << y;
  return c.R;
}

// The mask kept as a binary PGM; CV_UPDATE_GOLDEN=1 writes it anew.
void CompareWithGolden(TSysBitmap* b, const std::string& name) {
  std::string path = std::string(CV_SOURCE_DIR) + "/tests/effects/golden/" + name + ".pgm";
  std::string data = "P5\n" + std::to_string(b->Width) + " " + std::to_string(b->Height) + "\n255\n";
  // Rows go top to bottom, one byte per pixel without padding, as binary PGM wants. Only red is
  // stored, so equality of the channels is left to Grey.
  for (int y = 0; y < b->Height; ++y)
    for (int x = 0; x < b->Width; ++x) data += static_cast<char>(b->Lines24(y)[x].R);
  // In update mode the function returns before any comparison, so such a run does not tell whether
  // the mask has changed.
  if (const char* update = std::getenv("CV_UPDATE_GOLDEN"); update && std::string(update) == "1") {
    std::ofstream(path, std::ios::binary) << data;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(stored, data) << name;
}

TEST(PresetMaskName, FieldsAfterThePrefixWithTheirDefaults) {
  // A field that is missing or does not parse takes its default: 512 for a side, 0 for the others.
  // Blanks before a number are accepted, but " 12.25 " with one behind it gives 0. A kind of -1
  // also gives 0, and fields after the fifth are ignored.
  struct Case {
    const char16_t* name;
    int32_t width, height;
    uint8_t kind;
    float softness, radius;
  } cases[] = {
      {u"PresetedMask:200:100:0:50:40", 200, 100, 0, 50, 40},
      {u"PresetedMask:  300:abc:1:2.5:7", 300, 512, 1, 2.5f, 7},
      {u"PresetedMask:x:64:2:1:1", 512, 64, 0, 1, 1},
      {u"PresetedMask:64:64:-1: 12.25 :x", 64, 64, 0, 0, 0},
      {u"PresetedMask:64:64:1", 64, 64, 1, 0, 0},
      {u"PresetedMask:", 512, 512, 0, 0, 0},
      {u"PresetedMask:1:2:1:3:4:5:6", 1, 2, 1, 3, 4},
  };
  for (const Case& c : cases) {
    // Start values that no case expects, so a field the parser left untouched would fail.
    TPresetMaskParams p = Params(-7, -7, 9, -7, -7);
    ParseMaskName(c.name, p);
    EXPECT_EQ(p.Width, c.width) << Utf16ToUtf8(c.name);
    EXPECT_EQ(p.Height, c.height);
    EXPECT_EQ(p.Kind, c.kind);
    EXPECT_EQ(p.Softness, c.softness);
    EXPECT_EQ(p.CornerRadius, c.radius);
  }
}

TEST(PresetMaskName, MadeNamesReadBackAndShowTheSingleExpansion) {
  EXPECT_EQ(MakeMaskName(Params(200, 100, 0, 50, 40)), u"PresetedMask:200:100:0:50:40");
  EXPECT_EQ(MakeMaskName(Params(8, 9, 1, 0.1f, 12.5f)), u"PresetedMask:8:9:1:0.1000000014901161:12.5");
  // The name carries the values as asked, not as drawn: a width of -3 and a height of 0 must come
  // back unchanged.
  for (TPresetMaskParams p : {Params(200, 100, 0, 50, 40), Params(8, 9, 1, 0.1f, 1e-7f), Params(-3, 0, 1, -2, 123456.75f)}) {
    TPresetMaskParams back{};
    ParseMaskName(MakeMaskName(p), back);
    EXPECT_EQ(back.Width, p.Width);
    EXPECT_EQ(back.Height, p.Height);
    EXPECT_EQ(back.Kind, p.Kind);
    EXPECT_EQ(back.Softness, p.Softness);
    EXPECT_EQ(back.CornerRadius, p.CornerRadius);
  }
}

TEST(PresetMask, SoftRectangleOf200By100) {
  TRef<TImage> mask = Generate(Params(200, 100, 0, 50, 40));
  EXPECT_EQ(mask->Params.FileName, u"PresetedMask:200:100:0:50:40");
  TSysBitmap* b = BitmapOf(mask.Get());
  ASSERT_EQ(b->PixelFormat, R8G8B8);
  ASSERT_EQ(b->Width, 200);
  ASSERT_EQ(b->Height, 100);
  EXPECT_EQ(Grey(b, 0, 0), 0);
  EXPECT_EQ(Grey(b, 100, 50), 255);
  EXPECT_EQ(Grey(b, 100, 0), 0);
  // The ramp of row 50 over the 11 pixels of w.
  EXPECT_EQ(Grey(b, 0, 50), 0);
  for (int x = 1; x <= 11; ++x) EXPECT_GT(Grey(b, x, 50), Grey(b, x - 1, 50)) << x;
  EXPECT_EQ(Grey(b, 11, 50), 255);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) {
      // Only the left half is walked, since each pixel is compared with its mirror images: column
      // 0 with 199, row 0 with 99.
      ASSERT_EQ(Grey(b, x, y), Grey(b, 199 - x, y)) << x << "," << y;
      ASSERT_EQ(Grey(b, x, y), Grey(b, x, 99 - y)) << x << "," << y;
    }
  CompareWithGolden(b, "soft_rectangle_200x100");
}

TEST(PresetMask, HardDiscOfAnEllipseWithoutSoftness) {
  TRef<TImage> mask = Generate(Params(101, 101, 1, 0, 0));
  TSysBitmap* b = BitmapOf(mask.Get());
  for (int y = 0; y < 101; ++y)
    for (int x = 0; x < 101; ++x) {
      // The centre is pixel (50, 50) and the rim counts as inside: (0, 50) lies at exactly 50 and
      // is white, while (0, 49) lies at about 50.01 and is black.
      const double d = std::hypot(x - 50.0, y - 50.0);
      ASSERT_EQ(Grey(b, x, y), d <= 50 ? 255 : 0) << x << "," << y;
    }
  CompareWithGolden(b, "hard_disc_101");
  TRef<TImage> soft = Generate(Params(160, 90, 1, 30, 0));
  CompareWithGolden(BitmapOf(soft.Get()), "soft_ellipse_160x90");
}

TEST(PresetMask, FullSoftnessAndRadiusPutEveryCornerPixelOnTheRamp) {
  TRef<TImage> mask = Generate(Params(120, 80, 0, 100, 100));
  TSysBitmap* b = BitmapOf(mask.Get());
  // Half the shorter side of 80, which is the corner size that a radius of 100 gives.
  const int corner = 40;
  for (int y = 0; y < corner; ++y)
    for (int x = 0; x < corner; ++x) {
      ASSERT_LT(Grey(b, x, y), 255) << x << "," << y;
      ASSERT_LT(Grey(b, 119 - x, 79 - y), 255) << x << "," << y;
    }
  CompareWithGolden(b, "round_rectangle_120x80");
}

bool SamePixels(TSysBitmap* a, TSysBitmap* b) {
  if (a->Width != b->Width || a->Height != b->Height) return false;
  for (int y = 0; y < a->Height; ++y)
    for (int x = 0; x < a->Width; ++x)
      if (Grey(a, x, y) != Grey(b, x, y)) return false;
  return true;
}

TEST(PresetMask, RadiusSoftnessAndSidesFromTheProjectAreKeptInRange) {
  // A radius above 100 draws as 100, and a negative one or NaN draws as 0. The last two rows ask
  // for and draw the same values, so they show that an extreme softness gives a repeatable mask
  // under its own name.
  struct Case {
    TPresetMaskParams asked;
    TPresetMaskParams drawn;
  } cases[] = {
      {Params(90, 60, 0, 40, 200), Params(90, 60, 0, 40, 100)},
      {Params(90, 60, 0, 40, 1e30f), Params(90, 60, 0, 40, 100)},
      {Params(90, 60, 0, 40, -50), Params(90, 60, 0, 40, 0)},
      {Params(90, 60, 0, 40, NAN), Params(90, 60, 0, 40, 0)},
      {Params(90, 60, 0, -400, 60), Params(90, 60, 0, -400, 60)},
      {Params(90, 60, 1, INFINITY, 0), Params(90, 60, 1, INFINITY, 0)},
  };
  for (const Case& c : cases) {
    TRef<TImage> asked = Generate(c.asked);
    TRef<TImage> drawn = Generate(c.drawn);
    EXPECT_EQ(asked->Params.FileName, MakeMaskName(c.asked));
    EXPECT_TRUE(SamePixels(BitmapOf(asked.Get()), BitmapOf(drawn.Get()))) << c.asked.CornerRadius;
  }
  // With a radius of 0 the rectangle has no ramp at all, so the softness of 40 must leave every
  // pixel white.
  TRef<TImage> white = Generate(Params(90, 60, 0, 40, 0));
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 90; ++x) ASSERT_EQ(Grey(BitmapOf(white.Get()), x, y), 255);

  // A side below 1 is raised to 1 and a huge one is cut to kMaxMaskSide; the height of 3 keeps
  // that widest mask small.
  struct Side {
    int32_t asked, drawn;
  } sides[] = {{0, 1}, {-5, 1}, {INT32_MAX, kMaxMaskSide}};
  for (const Side& s : sides) {
    TRef<TImage> mask = Generate(Params(s.asked, 3, 0, 0, 0));
    EXPECT_EQ(BitmapOf(mask.Get())->Width, s.drawn);
  }
  TPresetMaskParams bad = Params(4, 4, 2, 0, 0);
  auto generator = Own(New<TMaskGenerator>());
  EXPECT_ANY_THROW(generator->Generate(bad));
}

struct Stopper : TRefObject {
  int asked = 0;
  void Ask(TRefObject*, bool& abort) {
    ++asked;
    abort = true;
  }
};

TEST(PresetMask, AStopEndsEachRunAfterItsFirstRow) {
  // A stop ends only the run in progress. The rectangle is drawn in three runs starting at rows 0,
  // 7 and 23, so it asks three times and fills three rows; the ellipse is a single run. Only the
  // listed rows are compared with the unstopped mask.
  struct Case {
    TPresetMaskParams p;
    int asked;
    std::vector<int> filledRows;
  } cases[] = {
      {Params(40, 30, 1, 20, 0), 1, {0}},
      {Params(40, 30, 0, 0, 50), 3, {0, 7, 23}},
  };
  for (const Case& c : cases) {
    auto stopper = Own(New<Stopper>());
    TRef<TImage> mask = Generate(c.p, TMaskProgress::Of<&Stopper::Ask>(stopper.Get()));
    TRef<TImage> whole = Generate(c.p);
    EXPECT_EQ(stopper->asked, c.asked);
    TSysBitmap* b = BitmapOf(mask.Get());
    TSysBitmap* w = BitmapOf(whole.Get());
    for (int y = 0; y < b->Height; ++y) {
      const bool filled = std::find(c.filledRows.begin(), c.filledRows.end(), y) != c.filledRows.end();
      int differ = 0;
      for (int x = 0; x < b->Width; ++x) differ += Grey(b, x, y) != Grey(w, x, y);
      if (filled) {
        EXPECT_EQ(differ, 0) << y;
      }
    }
  }
}

}  // namespace
}  // namespace cv::effects
