// The show's missing-file picture as the text layer draws it: two lines in
// the default vector font, light grey on opaque dark grey.
#include <gtest/gtest.h>

#include <span>
#include <string>

#include "imaging/cvImage.h"
#include "show/cvOrvFileAccessor2.h"
#include "tests/winport/FontTestUtils.h"
#include "text/cvTextProducer2.h"

namespace cv {
namespace {

TEST(MissingFilePicture, TwoLinesOfLightGreyOnDarkGrey) {
  if (!winport::testing::InstalledFace("Liberation Sans", "Regular"))
    GTEST_SKIP() << "Liberation Sans is not installed (fonts-liberation)";
  TRef<TImage> one = TRef<TImage>::Adopt(MakeMissingFilePicture(u"C:\\Show\\photo.jpg", false, false));
  TRef<TImage> two = TRef<TImage>::Adopt(MakeMissingFilePicture(u"C:\\Show\\a-much-longer-name.jpg", true, false));
  ASSERT_TRUE(one && two);
  TBitmap* bitmap = one->GetBitmap();
  // Two lines of 72-point text at half scale.
  EXPECT_GT(bitmap->Height, 60);
  EXPECT_GT(two->GetBitmap()->Width, bitmap->Width);
  int32_t text = 0, background = 0, other = 0;
  for (int32_t y = 0; y < bitmap->Height; ++y)
    for (int32_t x = 0; x < bitmap->Width; ++x) {
      uint32_t p = 0;
      bitmap->GetPixels32(std::span<uint32_t>(&p, 1), 0, x, y, 1);
      ASSERT_EQ(p >> 24, 255u) << x << "," << y;
      if ((p & 0xFFFFFF) == 0xE6E6E6)
        ++text;
      else if ((p & 0xFFFFFF) == 0x646464)
        ++background;
      else
        ++other;
    }
  EXPECT_GT(background, text);
  EXPECT_GT(text, 100);
  EXPECT_GT(other, 0);
}

}  // namespace
}  // namespace cv
