/*
 * Checks the GIF loader against small files built in memory and against pictures that ImageMagick
 * writes and decodes. Load turns bytes and a name into a bitmap store and, on request, its level 0
 * as 32-bit pixels, which At reads one by one. The name steers the result: with the suffix
 * "|framesatlas" the frames lie side by side in one wide bitmap described by a TTilesTag. One test
 * goes below the store and drives the frame reader by hand.
 */
#include "imaging/SysGifLoader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cvStream.h"
#include "imaging/SysBitmap.h"
#include "imaging/cvFPReadGIF.h"
#include "imaging/cvImage.h"
#include "imaging/cvImageTags.h"
#include "tests/imaging/GifTestUtils.h"
#include "tests/imaging/ImagingTestUtils.h"
#include "tests/imaging/PictureFixtures.h"

namespace cv {
namespace {

// Palette as 0xRRGGBB: index 0 is red, 1 green, 2 blue, 3 grey. An opaque pixel of index i is
// expected as 0xFF000000 | kFour[i].
const std::vector<uint32_t> kFour = {0xFF0000, 0x00FF00, 0x0000FF, 0x808080};

// Level0 is a bare pointer that nobody here releases, so it is kept together with the reference to
// the store it came from.
struct TLoaded {
  TRef<TBitmapStore> Store;
  TSysBitmap* Level0 = nullptr;
};

// With level0 false no pixels are asked for and Level0 stays null, which suits tests that look
// only at sizes, tags or a refused file. Store is null when the loader declines.
TLoaded Load(const std::string& bytes, const std::u16string& name, bool level0 = true) {
  auto stream = Own(StreamOf(bytes));
  TLoaded loaded;
  loaded.Store = Own(LoadBitmapStore(stream.Get(), name, false, nullptr));
  if (loaded.Store && level0)
    loaded.Level0 = static_cast<TSysBitmap*>(loaded.Store->GetBitmap(0, A8R8G8B8, &TSysBitmap::ClassInfo));
  return loaded;
}

// Reads a pixel as 0xAARRGGBB, which holds because Load asks for A8R8G8B8. Nothing checks x and y,
// so they must lie inside the bitmap.
uint32_t At(TSysBitmap* bitmap, int32_t x, int32_t y) {
  return reinterpret_cast<const uint32_t*>(bitmap->ScanLines[size_t(y)])[x];
}

// Control takes the flag byte, the delay and the transparent index. Bit 0 of the flags makes the
// index count; without it, index 3 stays opaque although the block names it. A transparent pixel
// keeps its palette colour and loses only its alpha, hence 0x00808080.
TEST(SysGifLoader, TransparencyComesOnlyFromGraphicControl) {
  struct Case {
    const char* Name;
    std::string Gif;
    uint32_t Want;  // the pixel of index 3
  } cases[] = {
      {"background 3, no control", TGifBuilder(1, 1, kFour, 3).Image(0, 0, 1, 1, {3}).Finish(), 0xFF808080},
      {"background 0, no control", TGifBuilder(1, 1, kFour, 0).Image(0, 0, 1, 1, {3}).Finish(), 0xFF808080},
      {"control names index 3", TGifBuilder(1, 1, kFour, 0).Control(1, 0, 3).Image(0, 0, 1, 1, {3}).Finish(),
       0x00808080},
      {"control without the flag", TGifBuilder(1, 1, kFour, 0).Control(0, 0, 3).Image(0, 0, 1, 1, {3}).Finish(),
       0xFF808080},
      // Two entries and index 5: transparent black.
      {"index past a local table",
       TGifBuilder(1, 1, {}, 0).Image(0, 0, 1, 1, {5}, {0x112233, 0x445566}, false, 3).Finish(), 0x00000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TLoaded loaded = Load(c.Gif, u"a.gif");
    ASSERT_TRUE(loaded.Level0);
    EXPECT_EQ(At(loaded.Level0, 0, 0), c.Want);
  }
}

// The passes start at rows 0, 4, 2 and 1 with steps of 8, 8, 4 and 2. In a picture of one row the
// last three passes are empty and must not write outside it.
TEST(SysGifLoader, InterlacedRowsComeInFourPasses) {
  // Stored order of 5 rows: 0, 4, 2, 1, 3.
  TLoaded one = Load(TGifBuilder(1, 1, kFour, 0).Image(0, 0, 1, 1, {2}, {}, true).Finish(), u"i.gif");
  ASSERT_TRUE(one.Level0);
  EXPECT_EQ(At(one.Level0, 0, 0), 0xFF0000FFu);
  TLoaded five = Load(TGifBuilder(1, 5, kFour, 0).Image(0, 0, 1, 5, {0, 1, 2, 3, 0}, {}, true).Finish(), u"i.gif");
  ASSERT_TRUE(five.Level0);
  std::vector<uint32_t> rows;
  for (int32_t y = 0; y < 5; ++y) rows.push_back(At(five.Level0, 0, y));
  // The stored rows hold indices 0, 1, 2, 3, 0. The second one, green, belongs to row 4, the
  // fourth, grey, to row 1 and the last, red, to row 3, which gives red, grey, blue, red, green
  // from the top.
  EXPECT_EQ(rows, (std::vector<uint32_t>{0xFFFF0000, 0xFF808080, 0xFF0000FF, 0xFFFF0000, 0xFF00FF00}));
}

TEST(SysGifLoader, AtlasTimingAndLoops) {
  // Delays come out in milliseconds: 7 hundredths become 70, and a delay of 0 becomes 50. The time
  // per tile is the total divided by the frame count and cut to a whole number, so 250 / 3 gives
  // 83. Without a loop block the count is 1; 0 and 65535 both end up as 0, for endless.
  struct Case {
    const char* Name;
    std::vector<uint16_t> Delays;  // hundredths
    bool Netscape;
    uint16_t Loops;
    const char* WantDelays;
    int32_t WantTotal, WantPerTile, WantLoops;
  } cases[] = {
      {"zero and seven", {0, 7}, false, 0, "50,70", 120, 60, 1},
      {"three frames", {10, 10, 5}, true, 3, "100,100,50", 250, 83, 3},
      {"loop forever", {2, 2}, true, 65535, "20,20", 40, 20, 0},
      {"one frame with a loop block", {4}, true, 0, "40", 40, 40, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TGifBuilder gif(2, 1, kFour, 0);
    if (c.Netscape) gif.Loop(c.Loops);
    // Frame i has index i in its left pixel and index 3 in its right one, so the left column tells
    // which frame a tile holds.
    for (size_t i = 0; i < c.Delays.size(); ++i) gif.Control(0, c.Delays[i], 0).Image(0, 0, 2, 1, {uint8_t(i), 3});
    TLoaded loaded = Load(gif.Finish(), u"a.gif|framesatlas");
    ASSERT_TRUE(loaded.Level0);
    auto* tag = loaded.Store->FindTag<TTilesTag>();
    ASSERT_TRUE(tag);
    int32_t n = static_cast<int32_t>(c.Delays.size());
    EXPECT_EQ(tag->TileCount, n);
    EXPECT_EQ(tag->Columns, n);
    EXPECT_EQ(tag->Rows, 1);
    EXPECT_EQ(tag->TileWidth, 2);
    EXPECT_EQ(tag->TileHeight, 1);
    EXPECT_EQ(std::string(tag->Delays.View()), c.WantDelays);
    EXPECT_EQ(tag->TotalTime, c.WantTotal);
    EXPECT_EQ(tag->TimePerTile, c.WantPerTile);
    EXPECT_EQ(tag->DecoderValue, c.WantLoops);
    EXPECT_EQ(loaded.Level0->Width, 2 * n);
    // Tiles are 2 pixels wide, so the left column of tile i is at x = 2 * i.
    for (int32_t i = 0; i < n; ++i) EXPECT_EQ(At(loaded.Level0, 2 * i, 0), 0xFF000000u | kFour[size_t(i)]);
  }
}

TEST(SysGifLoader, FramesAreClippedToTheirTileAndDisposed) {
  // Screen 2 x 1. Frame 1 reaches one column past the screen, which must
  // not paint into tile 2; frame 2 is transparent where frame 1 shows
  // through (disposal 1); after frame 2's disposal 2 its rectangle stays
  // empty in tile 3 while the rest shows tile 2.
  std::string gif = TGifBuilder(2, 1, kFour, 0)
                        .Loop(0)
                        .Control(1 << 2, 1, 0)
                        .Image(0, 0, 3, 1, {0, 1, 2})
                        .Control(1 | (2 << 2), 1, 3)
                        .Image(1, 0, 1, 1, {3})
                        .Control(1, 1, 3)
                        .Image(0, 0, 1, 1, {3})
                        .Finish();
  TLoaded loaded = Load(gif, u"a.gif|framesatlas");
  ASSERT_TRUE(loaded.Level0);
  ASSERT_EQ(loaded.Level0->Width, 6);
  std::vector<uint32_t> got;
  for (int32_t x = 0; x < 6; ++x) got.push_back(At(loaded.Level0, x, 0));
  // Tile 1 is red, green, with the blue third column cut off. Tile 2 is the same, since frame 2
  // draws only its transparent index. Before frame 3, column 1 is cleared, and frame 3 draws
  // nothing visible in column 0, which leaves red and an empty pixel.
  EXPECT_EQ(got, (std::vector<uint32_t>{0xFFFF0000, 0xFF00FF00, 0xFFFF0000, 0xFF00FF00, 0xFFFF0000, 0}));
}

TEST(SysGifLoader, AtlasStopsAtItsPixelLimit) {
  // Tiles of 2560 x 2048 pixels: a sixth would pass 26214400 pixels.
  TGifBuilder gif(2560, 2048, kFour, 0);
  gif.Loop(0);
  for (int i = 0; i < 8; ++i) gif.Image(0, 0, 1, 1, {1});
  TLoaded loaded = Load(gif.Finish(), u"big.gif|framesatlas", false);
  ASSERT_TRUE(loaded.Store);
  auto* tag = loaded.Store->FindTag<TTilesTag>();
  ASSERT_TRUE(tag);
  // A tile has 5242880 pixels and five of them make exactly 26214400, so reaching the limit is
  // allowed and only passing it ends the atlas.
  EXPECT_EQ(tag->TileCount, 5);
  EXPECT_EQ(loaded.Store->Params.Size.cx, 5 * 2560);

  // Frames far larger than their 1 x 1 tile: their own pixels end the list.
  TGifBuilder large(1, 1, kFour, 0);
  large.Loop(0);
  for (int i = 0; i < 4; ++i) large.Image(0, 0, 3000, 3000, std::vector<uint8_t>(9000000, 1));
  TLoaded wide = Load(large.Finish(), u"big.gif|framesatlas", false);
  ASSERT_TRUE(wide.Store);
  // Two frames of 9000000 pixels stay below 26214400 and the third brings the sum to 27000000.
  // That third frame is still taken; the fourth is not.
  EXPECT_EQ(wide.Store->FindTag<TTilesTag>()->TileCount, 3);

  // A logical screen past the limit makes no atlas at all.
  std::string vast = TGifBuilder(30000, 30000, kFour, 0).Loop(0).Image(0, 0, 1, 1, {1}).Finish();
  EXPECT_FALSE(Load(vast, u"vast.gif|framesatlas", false).Store);
}

// Follows the call order the reader needs: check the contents, read the first frame with
// ReadImageData, then step on with ReadNextGifFrame or SkipNextGifFrame until nothing is left.
TEST(SysGifLoader, FrameByFrameReading) {
  std::string gif = TGifBuilder(1, 1, kFour, 0)
                        .Comment("hello")
                        .Image(0, 0, 1, 1, {0})
                        .Control(0, 3, 0)
                        .Image(0, 0, 1, 1, {1})
                        .Image(0, 0, 1, 1, {2})
                        .Finish();
  auto stream = Own(StreamOf(gif));
  auto reader = Own(New<TFPReaderGif>());
  ASSERT_TRUE(reader->CheckContents(stream.Get()));
  // The check has to put the stream back, because ReadImageData starts from the current position.
  EXPECT_EQ(stream->GetPosition(), 0);
  TDirectBitmap* frame = nullptr;
  reader->ReadImageData(stream.Get(), frame);
  ASSERT_TRUE(frame);
  EXPECT_TRUE(reader->Animated);
  // The caller owns the returned frame. Own without a name makes a temporary reference that
  // releases the bitmap at once, so frame must not be read again until the next call has set it.
  Own(frame);
  ReadNextGifFrame(reader.Get(), stream.Get(), frame);
  ASSERT_TRUE(frame);
  // The reader keeps the delay in the file's own hundredths; only the atlas tag turns it into
  // milliseconds.
  EXPECT_EQ(reader->GraphicControl.Delay, 3);
  EXPECT_EQ(*reinterpret_cast<uint32_t*>(frame->RowAddress(0)), 0xFF00FF00u);
  Own(frame);
  EXPECT_TRUE(SkipNextGifFrame(reader.Get(), stream.Get()));
  EXPECT_FALSE(SkipNextGifFrame(reader.Get(), stream.Get()));
  // At the end the reader has to set frame to null itself, since the variable still holds the
  // pointer released above.
  ReadNextGifFrame(reader.Get(), stream.Get(), frame);
  EXPECT_FALSE(frame);
}

TEST(SysGifLoader, DamagedFilesAreDeclinedOrBlank) {
  std::string good = TGifBuilder(2, 2, kFour, 0).Image(0, 0, 2, 2, {1, 1, 1, 1}).Finish();
  // Only the six signature bytes differ from a good file. The position must be 0 again after the
  // refusal, so that something else can try the same stream.
  auto notGif = Own(StreamOf("GIF90a" + good.substr(6)));
  EXPECT_FALSE(Own(LoadBitmapStore(notGif.Get(), u"a.gif", false, nullptr)));
  EXPECT_EQ(notGif->GetPosition(), 0);
  // Image data cut short: the frame stays transparent.
  TLoaded cut = Load(good.substr(0, good.size() - 6), u"a.gif");
  ASSERT_TRUE(cut.Level0);
  EXPECT_EQ(At(cut.Level0, 1, 1), 0u);
  // A frame that claims gigapixels is refused, not allocated.
  std::string huge = TGifBuilder(1, 1, kFour, 0).Image(0, 0, 65535, 65535, {1}).Finish();
  EXPECT_FALSE(Load(huge, u"a.gif").Store);
}

// GIF89a does not require a clear code before the first code: the table
// starts out cleared, and the first pixel is the first code.
TEST(SysGifLoader, ImageDataWithoutLeadingClearCode) {
  // Pixels run row by row: entry i is at x = i % 5, y = i / 5, so entry 7 is column 2 of row 1.
  const std::vector<uint8_t> indices = {3, 0, 1, 2, 3, 3, 2, 1, 0, 0, 1, 1, 2, 2, 3};
  TLoaded loaded = Load(TGifBuilder(5, 3, kFour, 0).ImageWithoutClear(5, 3, indices, 2).Finish(), u"a.gif");
  ASSERT_TRUE(loaded.Level0);
  for (int32_t i = 0; i < 15; ++i)
    EXPECT_EQ(At(loaded.Level0, i % 5, i / 5), 0xFF000000u | kFour[indices[size_t(i)]]) << i;
}

// Long strings, a full table of 4096 codes and the clear codes that follow,
// in a picture ImageMagick codes and decodes.
TEST(SysGifLoader, NoisyPictureMatchesImageMagick) {
  std::string path = FixturePath("noise.gif");
  ASSERT_TRUE(RunTool(kConvert + " -size 320x200 plasma:fractal -seed 7 -attenuate 0.3 +noise Uniform -colors 200 '" +
                      path + "'"));
  // The reference is raw bytes, three per pixel in the order red, green, blue, without any header
  // or row padding.
  std::string rgb = ToolOutput(kConvert + " '" + path + "' -depth 8 rgb:-");
  TLoaded loaded = Load(ReadFileBytes(path), u"a.gif");
  ASSERT_TRUE(loaded.Level0);
  ASSERT_EQ(rgb.size(), size_t(320) * 200 * 3);
  // Mismatches are counted and tested once, so a broken decoder reports one number instead of up
  // to 64000 failures.
  int32_t mismatches = 0;
  for (int32_t y = 0; y < 200; ++y)
    for (int32_t x = 0; x < 320; ++x) {
      const auto* p = reinterpret_cast<const uint8_t*>(&rgb[(size_t(y) * 320 + size_t(x)) * 3]);
      // The alpha byte is masked off because the reference has none.
      if ((At(loaded.Level0, x, y) & 0xFFFFFF) != ((uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2])) ++mismatches;
    }
  EXPECT_EQ(mismatches, 0);
}

// ImageMagick's -coalesce is the oracle of the disposal modes.
TEST(SysGifLoader, AtlasMatchesImageMagickCoalesce) {
  // The rectangles overlap: red and lime share columns 4 to 5 of rows 3 to 4, lime and blue
  // columns 7 to 9 of rows 6 to 7. What a frame leaves behind therefore shows in the next one and
  // differs between the modes.
  for (const char* dispose : {"None", "Background", "Previous"}) {
    SCOPED_TRACE(dispose);
    std::string path = FixturePath(std::string("anim_") + dispose + ".gif");
    std::string frames =
        " -size 12x10 xc:none -fill red -draw 'rectangle 0,0 5,4'"
        " \\( -size 12x10 xc:none -fill lime -draw 'rectangle 4,3 9,7' \\)"
        " \\( -size 12x10 xc:none -fill blue -draw 'rectangle 7,6 11,9' \\)";
    ASSERT_TRUE(RunTool(kConvert + " -delay 10 -dispose " + dispose + frames + " '" + path + "'"));
    std::string rgba = ToolOutput(kConvert + " '" + path + "' -coalesce -depth 8 rgba:-");
    TLoaded loaded = Load(ReadFileBytes(path), u"a.gif|framesatlas");
    ASSERT_TRUE(loaded.Level0);
    auto* tag = loaded.Store->FindTag<TTilesTag>();
    ASSERT_TRUE(tag);
    int32_t w = tag->TileWidth, h = tag->TileHeight;
    ASSERT_EQ(rgba.size(), size_t(w) * size_t(h) * 4 * size_t(tag->TileCount));
    int32_t mismatches = 0;
    for (int32_t t = 0; t < tag->TileCount; ++t)
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
          // The reference holds whole frames one after another, while the atlas holds them side by
          // side. Pixel (x, y) of frame t is thus compared with column t * w + x of row y.
          const auto* p = reinterpret_cast<const uint8_t*>(&rgba[((size_t(t) * h + y) * w + x) * 4]);
          uint32_t ours = At(loaded.Level0, t * w + x, y);
          bool theirsOpaque = p[3] != 0, oursOpaque = (ours >> 24) != 0;
          uint32_t theirs = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
          // Where both sides are transparent the colours are not compared, because they may differ
          // without being seen.
          if (theirsOpaque != oursOpaque || (oursOpaque && (ours & 0xFFFFFF) != theirs)) ++mismatches;
        }
    EXPECT_EQ(mismatches, 0);
  }
}

}  // namespace
}  // namespace cv
