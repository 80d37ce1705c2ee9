// The music-file icon with its real label: the extension laid out in the
// installed fonts, drawn from their outlines and composited on the page.
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>

#include "core/cvStream.h"
#include "imaging/SysMusIcoLoader.h"
#include "imaging/SysPixelFormat.h"
#include "imaging/cvImage.h"
#include "tests/winport/FontTestUtils.h"
#include "text/cvTextProducer2.h"

namespace cv {
namespace {

constexpr int32_t kPage = 256;
constexpr int32_t kBottomMargin = 21;
constexpr uint8_t kGrey = 98;

uint32_t PixelAt(TBitmap* bitmap, int32_t x, int32_t y) {
  uint32_t pixel = 0;
  bitmap->GetPixels32(std::span<uint32_t>(&pixel, 1), 0, x, y, 1);
  return pixel;
}

uint8_t Channel(uint32_t pixel, int shift) { return static_cast<uint8_t>(pixel >> shift); }

TRef<TBitmapStore> LoadIcon(const std::u16string& name) {
  return TRef<TBitmapStore>::Adopt(LoadBitmapStore(New<TStringStream>(std::string()), name, true, nullptr));
}

TBitmap* Level0(TBitmapStore* store) { return store->GetBitmap(0, FindPixelFormat(u"A8R8G8B8"), nullptr); }

TImage* NoLabel(const std::u16string&) { return nullptr; }

TEST(MusicIconLabel, TheExtensionIsDrawnInGreyLettersAboveTheBottom) {
  if (!winport::testing::InstalledFace("Liberation Sans", "Bold"))
    GTEST_SKIP() << "Liberation Sans is not installed (fonts-liberation)";

  // The label alone: grey letters with antialiased edges, 50 pixels high.
  TRef<TImage> label = TRef<TImage>::Adopt(MakeExtensionLabel(u"M4A"));
  ASSERT_TRUE(label);
  TBitmap* letters = label->GetBitmap();
  EXPECT_NEAR(letters->Height, 50, 1);
  int32_t solid = 0, partial = 0;
  for (int32_t y = 0; y < letters->Height; ++y)
    for (int32_t x = 0; x < letters->Width; ++x) {
      const uint32_t p = PixelAt(letters, x, y);
      const uint8_t alpha = Channel(p, 24);
      if (alpha == 0) continue;
      EXPECT_EQ(p & 0xFFFFFF, (uint32_t(kGrey) << 16) | (uint32_t(kGrey) << 8) | kGrey) << x << "," << y;
      ++(alpha == 255 ? solid : partial);
    }
  EXPECT_GT(solid, 300);
  EXPECT_GT(partial, 50);

  // The page without a label, and the page of a song with one.
  const TExtensionLabelFunc maker = ExtensionLabelMaker;
  ExtensionLabelMaker = NoLabel;
  TRef<TBitmapStore> plain = LoadIcon(u"plain.wav");
  TBitmap* page = Level0(plain.Get());
  ExtensionLabelMaker = maker;
  TRef<TBitmapStore> song = LoadIcon(u"song.m4a");
  TBitmap* icon = Level0(song.Get());
  ASSERT_TRUE(page && icon);

  // The letters change the page only inside the label's place: centred, its
  // bottom 21 pixels above the page's.
  const int32_t left = (kPage - letters->Width) / 2, top = kPage - kBottomMargin - letters->Height;
  int32_t changed = 0;
  int32_t minX = kPage, maxX = -1, minY = kPage, maxY = -1;
  for (int32_t y = 0; y < kPage; ++y)
    for (int32_t x = 0; x < kPage; ++x) {
      if (PixelAt(page, x, y) == PixelAt(icon, x, y)) continue;
      ++changed;
      minX = std::min(minX, x);
      maxX = std::max(maxX, x);
      minY = std::min(minY, y);
      maxY = std::max(maxY, y);
    }
  EXPECT_GT(changed, solid);
  EXPECT_GE(minX, left);
  EXPECT_LT(maxX, left + letters->Width);
  EXPECT_GE(minY, top);
  EXPECT_LT(maxY, top + letters->Height);
  // The ink spans most of the label: three letters, not a stray pixel.
  EXPECT_GT(maxX - minX, letters->Width / 2);
  EXPECT_GT(maxY - minY, letters->Height / 2);
}

}  // namespace
}  // namespace cv
