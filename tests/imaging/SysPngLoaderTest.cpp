/*
 * Checks the path from PNG bytes to a bitmap store and on to its mip level bitmaps. Several tests
 * build a file in memory, wrap it in a stream through StreamOf, hand it to the loader and look at
 * pixels, stream position or cached levels. Level0 is the pixel route: it opens a store, asks for
 * level 0 and copies the samples out. The last tests call the conversion and the profile reader
 * directly, without a store.
 */
#include "imaging/SysPngLoader.h"

#include <gtest/gtest.h>

#include "ImagingTestUtils.h"
#include "PngTestFiles.h"
#include "core/cvStream.h"

namespace cv {
namespace {

using pngtest::Chunk;
using pngtest::Deflate;
using pngtest::Header;
using pngtest::Join;

// A 4 × 1 picture of the given type and depth whose one row holds samples.
std::vector<uint8_t> OneRow(uint8_t type, uint8_t depth, std::vector<uint8_t> row,
                            std::initializer_list<std::vector<uint8_t>> extra = {}) {
  // A PNG row starts with its filter byte; 0 means the samples follow unfiltered.
  row.insert(row.begin(), 0);
  std::vector<uint8_t> file = Join({Header(4, 1, depth, type)});
  for (const auto& chunk : extra) file.insert(file.end(), chunk.begin(), chunk.end());
  auto idat = Chunk("IDAT", Deflate(row));
  auto iend = Chunk("IEND", {});
  file.insert(file.end(), idat.begin(), idat.end());
  file.insert(file.end(), iend.begin(), iend.end());
  return file;
}

// Member order follows the bitmap's bytes in memory, so an RGB triple 1, 2, 3 in the file is
// expected back as {3, 2, 1, 255}.
struct TPixel {
  uint8_t B, G, R, A;
  bool operator==(const TPixel&) const = default;
};

TRef<TMemoryStream> StreamOf(const std::vector<uint8_t>& file) {
  auto stream = Own(New<TMemoryStream>());
  stream->Write(file, 0, int32_t(file.size()));
  stream->SetPosition(0);
  return stream;
}

TRef<TBitmapStore> Open(const std::vector<uint8_t>& file) {
  auto stream = StreamOf(file);
  return Own(LoadPngBitmapStore(stream.Get(), u"test.png", false, nullptr));
}

std::vector<TPixel> Level0(const std::vector<uint8_t>& file, TPixelFormat* expectedFormat) {
  auto store = Open(file);
  EXPECT_TRUE(store);
  if (!store) return {};
  EXPECT_EQ(store->Params.PixelFormat, expectedFormat);
  // The bitmap stays with the store, so its samples are copied before store goes out of scope.
  auto* bitmap = static_cast<TSysBitmap*>(store->GetBitmap(0, nullptr, nullptr));
  EXPECT_EQ(bitmap->PixelFormat, expectedFormat);
  std::vector<TPixel> pixels;
  const bool alpha = bitmap->PixelFormat == A8R8G8B8;
  for (int32_t x = 0; x < bitmap->Width; ++x) {
    const uint8_t* p = bitmap->ScanLines[0] + x * (alpha ? 4 : 3);
    // A 24-bit bitmap has no alpha byte; 255 fills the gap so that both formats compare against
    // four-part pixels.
    pixels.push_back({p[0], p[1], p[2], alpha ? p[3] : uint8_t(255)});
  }
  return pixels;
}

TEST(PngLoader, LevelZeroByFormat) {
  const auto palette = Chunk("PLTE", {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120});
  struct Case {
    const char* Name;
    std::vector<uint8_t> File;
    TPixelFormat* Format;
    std::vector<TPixel> Pixels;
  };
  // 0x1B is 00 01 10 11 in binary, the grey levels 0 to 3, each scaled by 85. A tRNS shorter than
  // the palette leaves the remaining entries opaque. An index past the palette, such as 5 with
  // four entries, zeroes the whole row, valid pixels included. A transparent grey level is
  // ignored, so that picture stays 24-bit.
  const Case cases[] = {
      {"2-bit grey ramp", OneRow(0, 2, {0x1B}), R8G8B8, {{0, 0, 0, 255}, {85, 85, 85, 255}, {170, 170, 170, 255}, {255, 255, 255, 255}}},
      {"RGB", OneRow(2, 8, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), R8G8B8, {{3, 2, 1, 255}, {6, 5, 4, 255}, {9, 8, 7, 255}, {12, 11, 10, 255}}},
      {"RGB with a transparent colour", OneRow(2, 8, {1, 2, 3, 4, 5, 6, 7, 8, 9, 4, 5, 6}, {Chunk("tRNS", {0, 4, 0, 5, 0, 6})}), A8R8G8B8,
       {{3, 2, 1, 255}, {0, 0, 0, 0}, {9, 8, 7, 255}, {0, 0, 0, 0}}},
      {"palette with a transparent entry", OneRow(3, 8, {0, 1, 2, 3}, {palette, Chunk("tRNS", {255, 0})}), A8R8G8B8,
       {{30, 20, 10, 255}, {0, 0, 0, 0}, {90, 80, 70, 255}, {120, 110, 100, 255}}},
      {"palette with one partial alpha", OneRow(3, 8, {0, 1, 2, 3}, {palette, Chunk("tRNS", {255, 255, 128})}), A8R8G8B8,
       {{30, 20, 10, 255}, {60, 50, 40, 255}, {90, 80, 70, 128}, {120, 110, 100, 255}}},
      {"palette index beyond the palette", OneRow(3, 8, {0, 1, 5, 3}, {palette}), A8R8G8B8,
       {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}},
      {"palette without PLTE", OneRow(3, 8, {0, 0, 0, 0}), A8R8G8B8, {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}},
      {"grey with alpha", OneRow(4, 8, {1, 2, 3, 4, 5, 6, 7, 8}), A8R8G8B8, {{1, 1, 1, 2}, {3, 3, 3, 4}, {5, 5, 5, 6}, {7, 7, 7, 8}}},
      {"grey with a transparent level", OneRow(0, 8, {1, 2, 3, 4}, {Chunk("tRNS", {0, 2})}), R8G8B8,
       {{1, 1, 1, 255}, {2, 2, 2, 255}, {3, 3, 3, 255}, {4, 4, 4, 255}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto pixels = Level0(c.File, c.Format);
    // Ends the test if the store was declined, since the loop below indexes four pixels.
    ASSERT_EQ(pixels.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(pixels[i], c.Pixels[i]) << "pixel " << i << ": " << int(pixels[i].B) << "," << int(pixels[i].G) << ","
                                        << int(pixels[i].R) << "," << int(pixels[i].A);
    }
  }
}

TEST(PngLoader, DeclinesWhatItCannotShow) {
  struct Case {
    const char* Name;
    std::vector<uint8_t> File;
  };
  const Case cases[] = {
      {"not a PNG", {'G', 'I', 'F', '8', '9', 'a'}},
      {"zero width", Join({Header(0, 4, 8, 2), Chunk("IDAT", Deflate({0})), Chunk("IEND", {})})},
      {"bad zlib", Join({Header(4, 4, 8, 2), Chunk("IDAT", {1, 2, 3}), Chunk("IEND", {})})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto stream = StreamOf(c.File);
    // Starting at 1 tells a restored position apart from a rewind to 0.
    stream->SetPosition(1);
    EXPECT_EQ(LoadPngBitmapStore(stream.Get(), u"x.png", true, nullptr), nullptr);
    // Declined: back at its position and still the caller's.
    EXPECT_EQ(stream->GetPosition(), 1);
    EXPECT_EQ(stream->RefCount(), 1);
  }
}

TEST(PngLoader, StoreKeepsThePictureUntilLevelZero) {
  pngtest::TPngSpec spec;
  spec.Iccp = true;
  spec.ColorType = PNG_COLOR_TYPE_RGB_ALPHA;
  auto store = Open(pngtest::WritePng(spec));
  ASSERT_TRUE(store);
  EXPECT_EQ(store->Params.Size.cx, 13);
  EXPECT_EQ(store->Params.Size.cy, 9);
  ASSERT_TRUE(store->ColorProfile);
  auto* png = static_cast<TPngBitmapStore*>(store.Get());
  EXPECT_TRUE(png->Picture);
  // The first request for level 0 converts the decoded picture and drops it. A second request
  // returns the same bitmap, and calling LoadLevel directly afterwards leaves Bitmap null.
  TBitmap* level0 = store->GetBitmap(0, nullptr, nullptr);
  EXPECT_EQ(png->Picture, nullptr);
  EXPECT_EQ(store->GetBitmap(0, nullptr, nullptr), level0);
  TMipLevel again{};
  png->LoadLevel(again, 0);
  EXPECT_EQ(again.Bitmap, nullptr);
  TBitmap* level1 = store->GetBitmap(1, nullptr, nullptr);
  // Halves round up: 13 × 9 becomes 7 × 5.
  EXPECT_EQ(level1->Width, 7);
  EXPECT_EQ(level1->Height, 5);
}

TEST(PngLoader, RegisteredForPng) {
  const auto file = pngtest::WritePng({});
  for (const char16_t* name : {u"picture.png", u"disguised.bmp"}) {
    // The same bytes under a .bmp name must still give a PNG store, so the content decides, not
    // the extension. Detach gives up the local reference because the loader takes the stream over
    // here.
    auto store = Own(LoadBitmapStore(StreamOf(file).Detach(), name, true, nullptr));
    EXPECT_TRUE(store);
    EXPECT_TRUE(dynamic_cast<TPngBitmapStore*>(store.Get()));
  }
}

TEST(PngLoader, ConversionRefusesAMismatchedBitmap) {
  auto png = Own(New<TPNGObject>());
  auto file = OneRow(2, 8, std::vector<uint8_t>(12, 7));
  TByteReader reader{file};
  png->LoadFromStream(reader);
  struct Case {
    int32_t Width, Height;
    TPixelFormat* Format;
    bool Converts;
  };
  // The target needs the picture's 4 × 1 size and one of the two colour formats; a narrower bitmap
  // or a Y8 one is refused, and so is a null one.
  const Case cases[] = {{4, 1, R8G8B8, true}, {4, 1, A8R8G8B8, true}, {3, 1, R8G8B8, false}, {4, 1, Y8, false}};
  for (const auto& c : cases) {
    auto bitmap = Own(CreateSysBitmap(c.Width, c.Height, c.Format));
    EXPECT_EQ(ConvertPngToBitmap(png.Get(), bitmap.Get()), c.Converts);
  }
  EXPECT_FALSE(ConvertPngToBitmap(png.Get(), nullptr));
}

TEST(PngLoader, ProfileReader) {
  pngtest::TPngSpec spec;
  spec.Iccp = true;
  auto profile = Own(ReadPngColorProfile(pngtest::WritePng(spec)));
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->ProfileBytes.size(), pngtest::ReadFileBytes(pngtest::kIccProfilePath).size());
  // Without an iCCP chunk the reader returns null rather than an empty profile.
  EXPECT_EQ(ReadPngColorProfile(pngtest::WritePng({})), nullptr);
}

}  // namespace
}  // namespace cv
