/*
 * Exercises the icon file reader on directories built byte by byte and on files made by
 * ImageMagick and icotool. Opening reads the directory into Entries; SelectImage then picks an
 * entry by size and depth and decodes it, and GetImage takes an entry by its index. The handmade
 * directories test validation and selection, while the tool-made files test the decoding of DIB
 * and PNG images.
 */
#include "imaging/cvIcoFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cvStream.h"
#include "imaging/SysBitmap.h"
#include "imaging/cvImage.h"
#include "tests/imaging/ImagingTestUtils.h"
#include "tests/imaging/PictureFixtures.h"

namespace cv {
namespace {

struct TEntry {
  uint8_t Width, Height;
  uint16_t Bits;
};

// A directory whose entries all point at one 1 x 1 icon DIB.
std::string Directory(uint16_t reserved, uint16_t type, const std::vector<TEntry>& entries) {
  TByteWriter w;
  w.U16(reserved).U16(type).U16(uint32_t(entries.size()));
  // Images start after the 6-byte header and the 16-byte entries, so one entry puts the image at
  // 22.
  uint32_t image = 6 + 16 * uint32_t(entries.size());
  for (const TEntry& e : entries) w.U8(e.Width).U8(e.Height).U8(0).U8(0).U16(1).U16(e.Bits).U32(48).U32(image);
  // The DIB height is 2 for a one-pixel icon because it counts the colour rows and the mask rows.
  // The 40-byte header, one 4-byte pixel and one 4-byte mask row make up the 48 bytes given in the
  // entries.
  w.U32(40).U32(1).U32(2).U16(1).U16(32).U32(0).U32(0).U32(0).U32(0).U32(0).U32(0);
  return w.U32(0x80102030).U32(0).Bytes;
}

TRef<TIcoFile> Open(const std::string& bytes) {
  return Own(New<TIcoFile>(StreamOf(bytes), true, u"test"));
}

TEST(cvIcoFile, InvalidDirectoriesHaveNoEntries) {
  // In turn: a reserved word that is not 0, a type that is neither icon (1) nor cursor (2), and a
  // count of 0. They open without an exception and merely stay empty.
  for (const std::string& bytes : {Directory(1, 1, {{16, 16, 32}}), Directory(0, 3, {{16, 16, 32}}),
                                   Directory(0, 1, {})}) {
    auto ico = Open(bytes);
    EXPECT_EQ(ico->Count, 0);
    EXPECT_FALSE(ico->SelectImage(16, 16, false));
  }
  // Twelve bytes hold the header and only 6 of the 16 bytes of the entry, so the constructor
  // itself throws.
  EXPECT_THROW(Open(Directory(0, 1, {{16, 16, 32}}).substr(0, 12)), EStreamReadError);
}

// For a request of 24 x 24 the second entry wins in these rows. The middle two hold the same pair
// in both orders: a later entry can replace the current choice by being narrower or by being
// deeper, so the order in the file matters.
TEST(cvIcoFile, SelectionDependsOnSizeDepthAndOrder) {
  struct Case {
    const char* Name;
    std::vector<TEntry> Entries;
    int32_t Want;  // index of the chosen entry
  } cases[] = {
      {"three sizes", {{16, 16, 32}, {32, 32, 32}, {48, 48, 32}}, 1},
      {"three sizes reversed", {{48, 48, 32}, {32, 32, 32}, {16, 16, 32}}, 1},
      {"narrower wins", {{48, 48, 32}, {32, 32, 8}}, 1},
      {"deeper wins", {{32, 32, 8}, {48, 48, 32}}, 1},
      {"only smaller", {{8, 8, 32}, {16, 16, 8}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto ico = Open(Directory(0, 1, c.Entries));
    ASSERT_EQ(ico->Count, int32_t(c.Entries.size()));
    // Mark the wanted entry by giving only it a readable image.
    for (int32_t i = 0; i < ico->Count; ++i)
      if (i != c.Want) ico->Entries[size_t(i)].Offset = 1 << 30;
    auto image = Own(ico->SelectImage(24, 24, false));
    EXPECT_TRUE(image);
  }
}

TEST(cvIcoFile, DibAndPngEntries) {
  std::string path = FixturePath("mixed.ico");
  ASSERT_TRUE(RunTool(kConvert + " -size 256x256 xc:red -define icon:auto-resize=256,32 '" + path + "'"));
  auto ico = Open(ReadFileBytes(path));
  ASSERT_EQ(ico->Count, 2);
  auto large = Own(ico->SelectImage(200, 200, false));
  ASSERT_TRUE(large);
  auto* png = static_cast<TSysBitmap*>(large->GetBitmap());
  // The directory stores sizes in one byte, where 0 stands for 256.
  EXPECT_EQ(png->Width, 256);
  EXPECT_EQ(*reinterpret_cast<uint32_t*>(png->ScanLines[0]), 0xFFFF0000u);
  auto small = Own(ico->SelectImage(32, 32, false));
  ASSERT_TRUE(small);
  auto* dib = static_cast<TSysBitmap*>(small->GetBitmap());
  EXPECT_EQ(dib->Width, 32);
  EXPECT_EQ(*reinterpret_cast<uint32_t*>(dib->ScanLines[5]), 0xFFFF0000u);
  // Reduced: 256 halves to 128, then to 64, below twice 60.
  auto reduced = Own(ico->SelectImage(60, 60, true));
  ASSERT_TRUE(reduced);
  EXPECT_EQ(reduced->GetBitmap()->Width, 64);

  // A cursor made by icotool: its hot spot sits in the planes and bits.
  std::string png8 = FixturePath("cur.png"), cur = FixturePath("c.cur");
  ASSERT_TRUE(RunTool(kConvert + " -size 8x8 xc:lime '" + png8 + "'"));
  ASSERT_TRUE(RunTool("icotool -c --cursor --hotspot-x=2 --hotspot-y=3 -o '" + cur + "' '" + png8 + "'"));
  auto cursor = Open(ReadFileBytes(cur));
  ASSERT_EQ(cursor->Count, 1);
  EXPECT_TRUE(cursor->IsCursor);
  EXPECT_EQ(cursor->Entries[0].Planes, 2);
  EXPECT_EQ(cursor->Entries[0].BitCount, 3);
  auto image = Own(cursor->GetImage(0));
  ASSERT_TRUE(image);
  auto* bitmap = static_cast<TSysBitmap*>(image->GetBitmap());
  // Masking off the alpha byte compares the colour alone.
  EXPECT_EQ(*reinterpret_cast<uint32_t*>(bitmap->ScanLines[4]) & 0xFFFFFF, 0x00FF00u);
  // An index past the last entry answers no image instead of throwing.
  EXPECT_FALSE(Own(cursor->GetImage(1)));
}

}  // namespace
}  // namespace cv
