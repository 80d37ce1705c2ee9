/*
 * Checks the tables behind colour grading: identity cubes, the adding of an identity to stored
 * differences, the YUV cube, the grey ramp and the cached tables made for output profiles. A cube
 * lies flat in a bitmap, with x along the row and kColorCubeLevels * z + y as the row. The first
 * tests fill bitmaps that they own, while the ProfileLuts tests ask GetProfileColorLUT for tables
 * and compare pointers to see what was cached. Those tests change settings shared by the whole
 * process, which the fixture puts back after each one.
 */
#include "show/ColorGradeGenerator.h"

#include <gtest/gtest.h>

#include "core/SysObj.h"
#include "imaging/SysBitmap.h"
#include "imaging/cvColorProfile.h"
#include "imaging/cvPixelFormat.h"

namespace cv {
namespace {

TRef<TSysBitmap> Cube(TPixelFormat* format) {
  return TRef<TSysBitmap>::Adopt(CreateSysBitmap(kColorCubeWidth, kColorCubeHeight, format));
}

// Fits 32-bit cubes only, since it goes through Lines32. With 32 levels, the point (16, 16, 2)
// lies in row 32 * 2 + 16 = 80, column 16.
TFColorA At32(TSysBitmap* cube, int32_t x, int32_t y, int32_t z) { return cube->Lines32(kColorCubeLevels * z + y)[x]; }

TEST(ColorGradeGenerator, IdentityCubesMapEveryGridPointToItsLevels) {
  // 16 * 255 / 31 is 131.6, so the level is rounded, not cut off to 131.
  EXPECT_EQ(ColorCubeLevel(16), 132);
  EXPECT_EQ(ColorCubeLevel(31), 255);
  auto cube24 = Cube(R8G8B8);
  auto cube32 = Cube(A8R8G8B8);
  FillIdentityColorLUT(cube24.Get());
  FillIdentityColorLUT32(cube32.Get());
  struct Case {
    int32_t x, y, z;
  };
  // Both ends of the grey diagonal, then points with unequal coordinates, where swapped axes would
  // show.
  const Case cases[] = {{0, 0, 0}, {31, 31, 31}, {16, 3, 30}, {1, 31, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << "," << c.z);
    TFColor p = cube24->Lines24(kColorCubeLevels * c.z + c.y)[c.x];
    EXPECT_EQ(p.R, ColorCubeLevel(c.x));
    EXPECT_EQ(p.G, ColorCubeLevel(c.y));
    EXPECT_EQ(p.B, ColorCubeLevel(c.z));
    TFColorA q = At32(cube32.Get(), c.x, c.y, c.z);
    EXPECT_EQ(q.R, p.R);
    EXPECT_EQ(q.G, p.G);
    EXPECT_EQ(q.B, p.B);
    EXPECT_EQ(q.A, 255);
  }
}

// A stored difference turns back into the table; the sum wraps at 256.
TEST(ColorGradeGenerator, AddingTheIdentityRestoresAStoredDifference) {
  auto cube = Cube(R8G8B8);
  for (int32_t row = 0; row < kColorCubeHeight; ++row)
    for (int32_t x = 0; x < kColorCubeWidth; ++x) cube->Lines24(row)[x] = TFColor{1, 0, 2};
  AddIdentityColorLUT(cube.Get());
  // The identity is 0 at this point, so the stored difference comes back unchanged. It also shows
  // that TFColor{1, 0, 2} lists blue, green, red.
  TFColor black = cube->Lines24(0)[0];
  EXPECT_EQ(black.B, 1);
  EXPECT_EQ(black.G, 0);
  EXPECT_EQ(black.R, 2);
  TFColor white = cube->Lines24(kColorCubeHeight - 1)[kColorCubeWidth - 1];
  EXPECT_EQ(white.B, 0);    // 255 + 1
  EXPECT_EQ(white.G, 255);
  EXPECT_EQ(white.R, 1);    // 255 + 2
}

TEST(ColorGradeGenerator, YuvCubeConvertsLimitedRange) {
  auto cube = Cube(A8R8G8B8);
  FillYuvColorLUT(cube.Get());
  // z carries the luma, x and y the chroma. Level 2 is 16, the black of limited range, and level
  // 16 is 132, four above neutral: red is 1.596 * 4 = 6, blue 2.017 * 4 = 8, and green falls below
  // zero and is held at 0.
  TFColorA dark = At32(cube.Get(), 16, 16, 2);
  EXPECT_EQ(dark.R, 6);
  EXPECT_EQ(dark.G, 0);
  EXPECT_EQ(dark.B, 8);
  // Luma 255 lies above limited-range white, so each channel passes 255 and is held there despite
  // the slight chroma.
  TFColorA white = At32(cube.Get(), 16, 16, 31);
  EXPECT_EQ(white.R, 255);
  EXPECT_EQ(white.G, 255);
  EXPECT_EQ(white.B, 255);
  EXPECT_EQ(white.A, 255);
}

TEST(ColorGradeGenerator, RampRowsAreAllTheGreyRamp) {
  auto ramp = TRef<TSysBitmap>::Adopt(CreateSysBitmap(kColorRampWidth, kColorRampHeight, A8R8G8B8));
  FillIdentityRamp(ramp.Get());
  for (int32_t y = 0; y < kColorRampHeight; ++y)
    for (int32_t x : {0, 77, 255}) {
      TFColorA p = ramp->Lines32(y)[x];
      EXPECT_TRUE(p.R == x && p.G == x && p.B == x && p.A == 255) << x << "," << y;
    }
}

class ProfileLuts : public testing::Test {
 protected:
  // Runs after failed tests too, so a profile or switch left set cannot reach the next test.
  void TearDown() override {
    SetColorManagementOff(false);
    SetOutputColorProfile(nullptr, true);
  }
};

TEST_F(ProfileLuts, TheSameProfileGivesTheSameTableAndAnotherAFreshOne) {
  TSysBitmap* first = GetProfileColorLUT(false, ProfileAdobeRGB);
  // The same pointer shows that the table was kept rather than built again.
  EXPECT_EQ(GetProfileColorLUT(false, ProfileAdobeRGB), first);
  // The AdobeRGB table is transformed from sRGB, so mid grey moves.
  TFColorA red = At32(first, 31, 0, 0);
  EXPECT_NE(red.R, 255);
  TSysBitmap* srgb = GetProfileColorLUT(false, ProfileSRGB);
  TFColorA same = At32(srgb, 31, 0, 0);
  EXPECT_EQ(same.R, 255);
  EXPECT_EQ(same.G, 0);
  // The video table is cached apart from the picture table.
  TSysBitmap* video = GetProfileColorLUT(true, ProfileSRGB);
  // Asking for the video table must not push out the picture table, so the next line still gets
  // the earlier pointer.
  EXPECT_NE(video, srgb);
  EXPECT_EQ(GetProfileColorLUT(false, ProfileSRGB), srgb);
}

TEST_F(ProfileLuts, ColourManagementOffUsesNoProfile) {
  SetOutputColorProfile(ProfileAdobeRGB, false);
  // With no profile passed, the output profile set above decides, and pure red moves.
  TSysBitmap* managed = GetProfileColorLUT(false, nullptr);
  EXPECT_NE(At32(managed, 31, 0, 0).R, 255);
  SetColorManagementOff(true);
  // The switch wins even over a profile passed explicitly: pure red stays 255, 0, 0.
  TSysBitmap* plain = GetProfileColorLUT(false, ProfileAdobeRGB);
  TFColorA red = At32(plain, 31, 0, 0);
  EXPECT_EQ(red.R, 255);
  EXPECT_EQ(red.G, 0);
  EXPECT_EQ(red.B, 0);
}

}  // namespace
}  // namespace cv
