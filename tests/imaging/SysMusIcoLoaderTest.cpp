/*
 * Checks the loader that answers the name of a music file with a 256 x 256 icon, whatever the
 * stream contains. Stores are shared: names with the same extension get the same object as long as
 * somebody holds it, and a later one takes over its slot. The picture is a page with a label made
 * by the global ExtensionLabelMaker, which the tests replace through LabelMaker so that the
 * label's place and colour are known exactly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/cvStream.h"
#include "tests/imaging/ImagingTestUtils.h"
#include "imaging/SysMusIcoLoader.h"
#include "imaging/SysPixelFormat.h"

namespace cv {
namespace {

constexpr uint32_t kLabelColor = 0xFF2040E0;
// An even width leaves an even rest, 256 - 90 = 166, so the centred label starts at the whole
// column 83.
constexpr int32_t kLabelWidth = 90;
constexpr int32_t kLabelHeight = 50;

// Written by BlockLabel. The test that reads it clears it first, so a text left from an earlier
// call cannot pass.
std::u16string lastLabelText;

// Stands in for the text layer: an opaque block of a fixed size, so the
// place where it lands is exact.
TImage* BlockLabel(const std::u16string& text) {
  lastLabelText = text;
  auto* bitmap = New<TDirectBitmap>(kLabelWidth, kLabelHeight, FindPixelFormat(u"A8R8G8B8"));
  bitmap->FillRect(TRect{0, 0, kLabelWidth, kLabelHeight}, kLabelColor);
  return BitmapToImage(bitmap, true, u"");
}

TImage* NoLabel(const std::u16string&) { return nullptr; }

// Swaps the global label function for the length of a scope. The destructor puts the old one back
// even when a failed ASSERT leaves the test early, so other tests are not affected.
class LabelMaker {
 public:
  explicit LabelMaker(TExtensionLabelFunc maker) : previous_(ExtensionLabelMaker) { ExtensionLabelMaker = maker; }
  ~LabelMaker() { ExtensionLabelMaker = previous_; }

 private:
  TExtensionLabelFunc previous_;
};

// The stream is handed over together with its only reference, and its text is no picture, so a
// store can come only from the name.
TRef<TBitmapStore> Load(const std::u16string& name) {
  return Own(LoadBitmapStore(New<TStringStream>(std::string("not read")), name, true, nullptr));
}

uint32_t PixelAt(TBitmap* bitmap, int32_t x, int32_t y) {
  uint32_t pixel = 0;
  bitmap->GetPixels32(std::span<uint32_t>(&pixel, 1), 0, x, y, 1);
  return pixel;
}

// The cast relies on the class passed to GetBitmap, which asks for a TDirectBitmap.
TDirectBitmap* Level(TBitmapStore* store, int32_t level) {
  return static_cast<TDirectBitmap*>(
      store->GetBitmap(level, FindPixelFormat(u"A8R8G8B8"), &TDirectBitmap::ClassInfo));
}

TEST(SysMusIcoLoader, OneStorePerExtensionWhateverTheCase) {
  TRef<TBitmapStore> a = Load(u"C:\\Music\\a.mp3");
  TRef<TBitmapStore> b = Load(u"b.MP3");
  TRef<TBitmapStore> wav = Load(u"a.wav");
  ASSERT_TRUE(a && b && wav);
  EXPECT_EQ(a.Get(), b.Get());
  EXPECT_NE(a.Get(), wav.Get());
  // The two references are a and b; the loader's own table adds none to the count.
  EXPECT_EQ(a->RefCount(), 2);
  EXPECT_EQ(a->Params.Size.cx, 256);
  EXPECT_EQ(a->Params.Size.cy, 256);
  for (const char16_t* name : {u"x.wma", u"x.ogg", u"x.m4a"}) EXPECT_TRUE(Load(name));
}

TEST(SysMusIcoLoader, NamesWithoutAMusicExtensionAreLeftToOthers) {
  // The registry asks every loader for these; none is a music file.
  for (const char16_t* name : {u"", u"noext", u"song.mp3.txt"}) {
    TStream* stream = New<TStringStream>(std::string("x"));
    EXPECT_EQ(LoadMusicIcon(stream, name, false, nullptr), nullptr);
    // After a refusal the stream still belongs to the caller, who has to free it.
    EXPECT_EQ(stream->RefCount(), 1);
    stream->Free();
  }
}

TEST(SysMusIcoLoader, ReleasedStoreIsMadeAgainInItsSlot) {
  // Detach gives up the reference without releasing it, so that Free below drops the last one. The
  // slot has to be read before that.
  TMusIcoStore* first = static_cast<TMusIcoStore*>(Load(u"one.ogg").Detach());
  const int32_t slot = first->Slot;
  first->Free();
  TRef<TBitmapStore> second = Load(u"two.OGG");
  ASSERT_TRUE(second);
  EXPECT_EQ(static_cast<TMusIcoStore*>(second.Get())->Slot, slot);
  // A count of 1 shows a newly made store, not one that was still held.
  EXPECT_EQ(second->RefCount(), 1);
}

TEST(SysMusIcoLoader, LabelIsCentredAboveTheBottomMargin) {
  LabelMaker maker(BlockLabel);
  lastLabelText.clear();
  TRef<TBitmapStore> store = Load(u"song.m4a");
  TDirectBitmap* picture = Level(store.Get(), 0);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(lastLabelText, u"M4A");
  // This gives left = 83 and top = 256 - 50 - 21 = 185. The label covers columns 83 to 172 and
  // rows 185 to 234, with 21 rows free below it. The cases test two opposite corners and pixels
  // just outside three edges.
  const int32_t left = (256 - kLabelWidth) / 2, top = 256 - kLabelHeight - 21;
  struct Case {
    int32_t x, y;
    bool inLabel;
  } cases[] = {
      {left, top, true},
      {left + kLabelWidth - 1, top + kLabelHeight - 1, true},
      {left - 1, top + 10, false},
      {left + kLabelWidth, top + 10, false},
      {left + 10, top + kLabelHeight, false},
  };
  for (const Case& c : cases) {
    uint32_t pixel = PixelAt(picture, c.x, c.y);
    if (c.inLabel)
      EXPECT_EQ(pixel, kLabelColor) << c.x << "," << c.y;
    else
      EXPECT_NE(pixel, kLabelColor) << c.x << "," << c.y;
  }
}

TEST(SysMusIcoLoader, WithoutLabelThePictureIsThePage) {
  LabelMaker maker(NoLabel);
  TRef<TBitmapStore> store = Load(u"plain.wma");
  TDirectBitmap* picture = Level(store.Get(), 0);
  ASSERT_NE(picture, nullptr);
  // The page is opaque grey in its middle and transparent outside it.
  uint32_t middle = PixelAt(picture, 128, 200);
  EXPECT_EQ(middle >> 24, 0xFFu);
  EXPECT_EQ(PixelAt(picture, 5, 5) >> 24, 0u);
  EXPECT_EQ(PixelAt(picture, 250, 128) >> 24, 0u);
  EXPECT_NE(middle, kLabelColor);
}

TEST(SysMusIcoLoader, SmallerLevelsHalveTheLabelledPicture) {
  LabelMaker maker(BlockLabel);
  TRef<TBitmapStore> store = Load(u"halves.wav");
  TDirectBitmap* half = Level(store.Get(), 1);
  ASSERT_NE(half, nullptr);
  EXPECT_EQ(half->Width, 128);
  EXPECT_EQ(half->Height, 128);
  // The label's middle row is 256 - 25 - 21 = 210 at full size, so 105 at half size. The point
  // (64, 105) lies deep inside the label, where halving mixes in no page pixels.
  const int32_t cx = 128 / 2, cy = (256 - kLabelHeight / 2 - 21) / 2;
  EXPECT_EQ(PixelAt(half, cx, cy), kLabelColor);
}

}  // namespace
}  // namespace cv
