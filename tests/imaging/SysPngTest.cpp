/*
 * Tests the PNG decoder against libpng and against hand-built files. Well-formed pictures are
 * written from a TPngSpec, decoded by TPNGObject, converted to RGBA and compared with libpng's
 * pixels after the decoder's own rules have been applied to them. Damaged or unusual files are
 * joined from single chunks, and their outcome is read as an error text, a Truncated flag or the
 * list of kept chunks. The remaining tests cover gamma tables, the pixel limit, reading from a
 * stream position and extracting the ICC profile.
 */
#include "imaging/SysPng.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>

#include "ImagingTestUtils.h"
#include "PngTestFiles.h"
#include "core/cvStream.h"
#include "core/cvUTF8.h"
#include "imaging/SysPngUtils.h"

namespace cv {
namespace {

using pngtest::Chunk;
using pngtest::Deflate;
using pngtest::Header;
using pngtest::Join;
using pngtest::TPngSpec;

// Exceptions from the load pass through to the caller; LoadError and the EXPECT_THROW checks rely
// on that.
TRef<TPNGObject> Decode(const std::vector<uint8_t>& file) {
  auto png = Own(New<TPNGObject>());
  TByteReader reader{file};
  png->LoadFromStream(reader);
  return png;
}

// The picture through the conversion into A8R8G8B8, as RGBA bytes.
std::vector<uint8_t> ToRgba(TPNGObject* png) {
  // One 32-bit target serves all colour types, so the result lines up byte for byte with libpng's
  // RGBA buffer. The channels are pushed by name because the bitmap stores blue first.
  auto bitmap = Own(CreateSysBitmap(int32_t(png->Width()), int32_t(png->Height()), A8R8G8B8));
  EXPECT_TRUE(ConvertPngToBitmap(png, bitmap.Get()));
  std::vector<uint8_t> rgba;
  for (int32_t y = 0; y < bitmap->Height; ++y) {
    const TFColorA* row = bitmap->Lines32(y);
    for (int32_t x = 0; x < bitmap->Width; ++x) rgba.insert(rgba.end(), {row[x].R, row[x].G, row[x].B, row[x].A});
  }
  return rgba;
}

// Recomputes the expected gamma table independently of the decoder. A value of 0 stands for no
// gAMA chunk and gives the identity. Otherwise the exponent is 1 / (value / 100000 × 2.2): 45455
// gives almost exactly 1, so samples stay as they are, while 100000 gives about 0.4545 and lifts
// 128 to 186.
std::vector<uint8_t> GammaTable(uint32_t value) {
  std::vector<uint8_t> table(256);
  for (int i = 0; i < 256; ++i) table[size_t(i)] = uint8_t(i);
  if (!value) return table;
  double e = 1.0 / (value / 100000.0 * 2.2);
  for (int i = 0; i < 256; ++i) table[size_t(i)] = uint8_t(std::nearbyint(255.0 * std::pow(i / 255.0, e)));
  return table;
}

// Labels a failing case. Optional features appear only when switched on, and the filter mask only
// when it differs from PNG_ALL_FILTERS.
std::string Describe(const TPngSpec& s) {
  return "type " + std::to_string(s.ColorType) + " depth " + std::to_string(s.BitDepth) +
         (s.Interlaced ? " interlaced" : "") + (s.Trns ? " tRNS" : "") + (s.PaletteAlpha ? " alpha" : "") +
         (s.Gamma ? " gAMA " + std::to_string(s.Gamma) : "") + (s.Iccp ? " iCCP" : "") +
         (s.Filters != PNG_ALL_FILTERS ? " filters " + std::to_string(s.Filters) : "");
}

// Every colour type and depth, interlaced or not, against libpng. The
// decoder's own rules are applied to libpng's pixels: gamma on colour
// samples only, a grey transparent colour ignored, and fully transparent
// palette and keyed pixels compared by their alpha alone.
TEST(PngDecoder, MatchesLibpngOnEveryFormat) {
  struct Case {
    int ColorType;
    std::vector<int> Depths;
  };
  // These are the depths PNG permits for each colour type; other pairings belong with the damaged
  // files below.
  const Case formats[] = {{PNG_COLOR_TYPE_GRAY, {1, 2, 4, 8, 16}},
                          {PNG_COLOR_TYPE_RGB, {8, 16}},
                          {PNG_COLOR_TYPE_PALETTE, {1, 2, 4, 8}},
                          {PNG_COLOR_TYPE_GRAY_ALPHA, {8, 16}},
                          {PNG_COLOR_TYPE_RGB_ALPHA, {8, 16}}};
  std::vector<TPngSpec> specs;
  for (const auto& f : formats) {
    for (int depth : f.Depths) {
      for (bool interlaced : {false, true}) {
        TPngSpec s;
        s.ColorType = f.ColorType;
        s.BitDepth = depth;
        s.Interlaced = interlaced;
        specs.push_back(s);
        // PNG forbids tRNS for the two types that carry an alpha channel, so no keyed variant is
        // made for them.
        const bool canKey = f.ColorType == PNG_COLOR_TYPE_GRAY || f.ColorType == PNG_COLOR_TYPE_RGB ||
                            f.ColorType == PNG_COLOR_TYPE_PALETTE;
        if (canKey) {
          s.Trns = true;
          specs.push_back(s);
        }
        // Trns is still set from the step above, so a palette picture yields three specs: plain,
        // with tRNS, and with tRNS plus PaletteAlpha.
        if (f.ColorType == PNG_COLOR_TYPE_PALETTE) {
          s.PaletteAlpha = true;
          specs.push_back(s);
        }
      }
    }
  }
  for (int type : {PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_PALETTE, PNG_COLOR_TYPE_RGB_ALPHA, PNG_COLOR_TYPE_GRAY}) {
    for (uint32_t gamma : {45455u, 100000u}) {
      TPngSpec s;
      s.ColorType = type;
      s.Gamma = gamma;
      // The expected table is built from the gAMA value alone, so the decoder must apply gamma
      // whether or not a profile is present.
      s.Iccp = gamma == 100000u && type != PNG_COLOR_TYPE_GRAY;
      specs.push_back(s);
    }
  }
  // Each filter alone on every row, for every pixel size it has a way of
  // its own for.
  for (int filters : {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG, PNG_FILTER_PAETH}) {
    // The four types at 8 and 16 bits give pixels of 1, 2, 3, 4, 6 and 8 bytes, which is the
    // distance Sub, Average and Paeth look back.
    for (int type : {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA}) {
      for (int depth : {8, 16}) {
        TPngSpec s;
        s.Width = 97;
        s.Height = 31;
        s.ColorType = type;
        s.BitDepth = depth;
        s.Filters = filters;
        specs.push_back(s);
      }
    }
  }
  // Tiny interlaced pictures leave some Adam7 passes without pixels, and those passes have no
  // rows, not even filter bytes. At 1 × 2 just the first and the last pass hold a pixel. Depth 2
  // adds pass rows that end inside a byte.
  for (uint32_t side : {1u, 2u, 3u, 5u, 8u}) {
    TPngSpec s;
    s.Width = side;
    s.Height = side + 1;
    s.Interlaced = true;
    s.ColorType = PNG_COLOR_TYPE_GRAY;
    s.BitDepth = 2;
    specs.push_back(s);
  }

  for (const auto& spec : specs) {
    SCOPED_TRACE(Describe(spec));
    auto file = pngtest::WritePng(spec);
    auto ours = Decode(file);
    auto got = ToRgba(ours.Get());
    auto ref = pngtest::DecodeWithLibpng(file);
    // The sizes must agree before the loop, which uses one index for both buffers.
    ASSERT_EQ(ours->Width(), ref.Width);
    ASSERT_EQ(ours->Height(), ref.Height);
    const auto gamma = GammaTable(spec.Gamma);
    const bool grey = spec.ColorType == PNG_COLOR_TYPE_GRAY || spec.ColorType == PNG_COLOR_TYPE_GRAY_ALPHA;
    int mismatches = 0;
    for (size_t i = 0; i < got.size(); i += 4) {
      uint8_t expected[4] = {ref.Rgba[i], ref.Rgba[i + 1], ref.Rgba[i + 2], ref.Rgba[i + 3]};
      if (!grey)
        for (int c = 0; c < 3; ++c) expected[c] = gamma[expected[c]];
      // libpng gives a keyed grey level alpha 0. Raising it to 255 also makes colourCounts true,
      // so the colour of such pixels is compared as well.
      if (spec.ColorType == PNG_COLOR_TYPE_GRAY) expected[3] = 255;
      const bool colourCounts = expected[3] != 0;
      bool same = got[i + 3] == expected[3];
      if (colourCounts)
        for (int c = 0; c < 3; ++c) same = same && got[i + size_t(c)] == expected[c];
      // Names the first three bad pixels and merely counts the rest, so a broken format doesn't
      // flood the log.
      if (!same && ++mismatches <= 3) ADD_FAILURE() << "pixel " << i / 4;
    }
    EXPECT_EQ(mismatches, 0);
  }
}

TEST(PngDecoder, KeepsHeaderFieldsAndTransparencyMode) {
  struct Case {
    TPngSpec Spec;
    int32_t Mode;
    int32_t BitCount;
  };
  auto spec = [](int type, int depth, bool trns, bool alpha) {
    TPngSpec s;
    s.ColorType = type;
    s.BitDepth = depth;
    s.Trns = trns;
    s.PaletteAlpha = alpha;
    return s;
  };
  // BitCount describes the colour part as stored. 16-bit samples are reduced to 8, so RGB of depth
  // 16 gives 24 and grey gives 8. Alpha is not counted, so RGB with alpha is also 24, while a
  // 4-bit palette picture stays at 4.
  const Case cases[] = {
      {spec(PNG_COLOR_TYPE_RGB, 8, false, false), kPngTransparencyNone, 24},
      {spec(PNG_COLOR_TYPE_RGB, 16, true, false), kPngTransparencyBit, 24},
      {spec(PNG_COLOR_TYPE_GRAY, 16, true, false), kPngTransparencyBit, 8},
      {spec(PNG_COLOR_TYPE_PALETTE, 4, true, false), kPngTransparencyBit, 4},
      {spec(PNG_COLOR_TYPE_PALETTE, 4, true, true), kPngTransparencyPartial, 4},
      {spec(PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false), kPngTransparencyPartial, 8},
      {spec(PNG_COLOR_TYPE_RGB_ALPHA, 16, false, false), kPngTransparencyPartial, 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Describe(c.Spec));
    auto png = Decode(pngtest::WritePng(c.Spec));
    EXPECT_EQ(png->TransparencyMode(), c.Mode);
    EXPECT_EQ(png->Header()->BitCount, c.BitCount);
    // Rows are padded to a multiple of four bytes: 13 pixels of 24 bits take 39 bytes and occupy
    // 40.
    EXPECT_EQ(png->Header()->BytesPerRow % 4, 0);
    // Separate alpha rows exist for the types with an alpha channel and for RGB with a transparent
    // colour. Palette pictures have none even when partially transparent, and neither does keyed
    // grey, although its mode is kPngTransparencyBit.
    EXPECT_EQ(png->AlphaScanline(0) != nullptr,
              (c.Mode == kPngTransparencyPartial && c.Spec.ColorType != PNG_COLOR_TYPE_PALETTE) ||
                  (c.Spec.ColorType == PNG_COLOR_TYPE_RGB && c.Spec.Trns));
  }
}

// Rows of a 4 × 4 RGB picture, filter byte 0 each, all samples 200.
std::vector<uint8_t> RgbRows() {
  std::vector<uint8_t> raw;
  for (int y = 0; y < 4; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), 12, 200);
  }
  return raw;
}

// Catches EPngError alone; another exception type would escape and fail the test. The fixed text
// for a clean load lets successful cases share a table with failing ones.
std::u16string LoadError(const std::vector<uint8_t>& file) {
  try {
    Decode(file);
  } catch (const EPngError& e) {
    return e.Message();
  }
  return u"(no error)";
}

TEST(PngDecoder, DamagedFilesRaiseTheirErrors) {
  const auto good = pngtest::WritePng({});
  auto badCrc = good;
  // Skips the 8 signature bytes, the 8 bytes of length and type and the 13 bytes of IHDR data,
  // which lands on offset 29, the first CRC byte.
  badCrc[8 + 8 + 13] ^= 0xFF;  // the header chunk's CRC
  auto noIend = good;
  // An empty IEND chunk takes 12 bytes: length, type and CRC of 4 each.
  noIend.resize(noIend.size() - 12);
  // 78 9C is a regular zlib header, so inflation starts and fails in the data: the FF after it
  // opens a block of the reserved type 3.
  auto badZlib = Join({Header(4, 4, 8, 2), Chunk("IDAT", {0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0xFF}), Chunk("IEND", {})});
  auto idat = Deflate(RgbRows());
  struct Case {
    const char* Name;
    std::vector<uint8_t> File;
    const char16_t* Start;  // the error text begins so, or "(no error)"
  };
  // A wrong checksum alone does not stop the load. The palette cases cover both limits: 769 bytes
  // is not a multiple of 3, and 771 bytes is, but makes 257 entries where 256 is the most. In the
  // split image data case, four bytes of the stream are followed by a tEXt chunk, so the rows
  // cannot be completed.
  const Case cases[] = {
      {"bad CRC", badCrc, u"(no error)"},
      {"missing IEND", noIend, u"This \"Portable Network Graphics\" image is invalid because the decoder found an unexpected end"},
      {"bad zlib", badZlib, u"Could not decompress the image because it contains invalid compressed data.\r\n Description: "},
      {"not a PNG", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}, u"The file being readed is not a valid"},
      {"IHDR not first", Join({Chunk("gAMA", {0, 0, 0, 1}), Header(4, 4, 8, 2)}), u"This \"Portable Network Graphics\" image is not supported or it might be invalid.\r\n(IHDR chunk is not the first)"},
      {"short IHDR", Join({Chunk("IHDR", {0, 0, 0, 4})}), u"The \"Portable Network Graphics\" image could not be loaded"},
      {"too wide", Join({Header(65536, 4, 8, 2)}), u"This \"Portable Network Graphics\" image is not supported because either it's width"},
      {"compression", Join({Header(4, 4, 8, 2, 0, 1)}), u"This \"Portable Network Graphics\" image is encoded with an unknown compression"},
      {"interlace", Join({Header(4, 4, 8, 2, 2)}), u"This \"Portable Network Graphics\" image uses an unknown interlace"},
      {"critical chunk", Join({Header(4, 4, 8, 2), Chunk("ABCD", {})}), u"This \"Portable Network Graphics\" image contains an unknown critical part"},
      {"no image data", Join({Header(4, 4, 8, 2), Chunk("IEND", {})}), u"This \"Portable Network Graphics\" image contains no data."},
      {"PLTE of 769 bytes", Join({Header(4, 4, 8, 3), Chunk("PLTE", std::vector<uint8_t>(769))}), u"The \"Portable Network Graphics\" image contains an invalid palette."},
      {"PLTE of 257 entries", Join({Header(4, 4, 8, 3), Chunk("PLTE", std::vector<uint8_t>(771))}), u"The \"Portable Network Graphics\" image contains an invalid palette."},
      {"tRNS of 257 bytes", Join({Header(4, 4, 8, 3), Chunk("tRNS", std::vector<uint8_t>(257))}), u"The \"Portable Network Graphics\" image contains an invalid palette."},
      {"IDAT then another chunk", Join({Header(4, 4, 8, 2), Chunk("IDAT", {idat.begin(), idat.begin() + 4}), Chunk("tEXt", {'a', 0, 'b'}), Chunk("IEND", {})}), u"This \"Portable Network Graphics\" image is invalid because it has missing image parts."},
      {"RGB of depth 4", Join({Header(4, 4, 4, 2), Chunk("IDAT", idat), Chunk("IEND", {})}), u"The \"Portable Network Graphics\" image could not be loaded"},
      {"palette of depth 16", Join({Header(4, 4, 16, 3), Chunk("IDAT", idat), Chunk("IEND", {})}), u"The \"Portable Network Graphics\" image could not be loaded"},
      {"empty file", {}, u"The file being readed is not a valid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::u16string text = LoadError(c.File);
    // Compares just the start, so a table entry may leave out the variable end of a message. A
    // text shorter than the expected start simply compares unequal.
    EXPECT_EQ(text.substr(0, std::u16string(c.Start).size()), c.Start) << Utf16ToUtf8(text);
  }
}

TEST(PngDecoder, ZlibErrorNamesZlibsMessage) {
  auto file = Join({Header(4, 4, 8, 2), Chunk("IDAT", {0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0xFF}), Chunk("IEND", {})});
  // The whole text is compared here, which pins the zlib description at its end.
  EXPECT_EQ(Utf16ToUtf8(LoadError(file)),
            "Could not decompress the image because it contains invalid compressed data.\r\n Description: data error");
}

// A file that ends inside its image data loads without an error and sets Truncated, unlike one
// that merely lacks IEND, which raises.
TEST(PngDecoder, TruncatedImageDataKeepsWhatItHas) {
  TPngSpec spec;
  spec.Width = 64;
  spec.Height = 64;
  auto file = pngtest::WritePng(spec);
  auto whole = Decode(file);
  // Cut the file in the middle of its image data, at several places.
  struct Case {
    size_t Keep;
    bool LastRowZero;
  };
  // With half the file gone the last row is never reached and stays zero. With 40 bytes gone some
  // of row 63 still comes out, so it must not be all zero. Row 0 has to match the full decode in
  // both cases.
  const Case cases[] = {{file.size() / 2, true}, {file.size() - 40, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Keep);
    std::vector<uint8_t> cut(file.begin(), file.begin() + std::ptrdiff_t(c.Keep));
    auto png = Decode(cut);
    EXPECT_TRUE(png->Truncated);
    EXPECT_EQ(std::memcmp(png->Scanline(0), whole->Scanline(0), 64 * 3), 0);
    std::vector<uint8_t> zero(64 * 3, 0);
    EXPECT_EQ(std::memcmp(png->Scanline(63), zero.data(), zero.size()) == 0, c.LastRowZero);
  }
}

std::vector<uint8_t> ZText(const std::string& keyword, const std::string& text) {
  std::vector<uint8_t> data(keyword.begin(), keyword.end());
  // The first zero ends the keyword; the second is the compression method, 0 for deflate.
  data.insert(data.end(), {0, 0});
  auto packed = Deflate({text.begin(), text.end()});
  data.insert(data.end(), packed.begin(), packed.end());
  return Chunk("zTXt", data);
}

TEST(PngDecoder, ChunkOrderRules) {
  auto idat = Deflate(RgbRows());
  // cHRM and a second IDAT run are skipped; an unknown ancillary chunk is kept.
  auto file = Join({Header(4, 4, 8, 2), Chunk("cHRM", std::vector<uint8_t>(32)), Chunk("IDAT", idat),
                    Chunk("abCD", {1, 2, 3}), Chunk("IDAT", {9, 9, 9}), Chunk("tIME", {0x07, 0xE6, 5, 6, 7, 8, 9}),
                    ZText("k", "aa"),
                    Chunk("IEND", {})});
  auto png = Decode(file);
  std::vector<std::string> names;
  for (const auto& c : png->Chunks) names.push_back(c->Name);
  // The kept chunks stand in file order. The bytes 9, 9, 9 of the second IDAT run are no valid
  // continuation, so the intact last row checked below shows they did not disturb the picture.
  EXPECT_EQ(names, (std::vector<std::string>{"IHDR", "IDAT", "abCD", "tIME", "zTXt", "IEND"}));
  EXPECT_EQ(png->Scanline(3)[0], 200);
  auto* time = png->FindChunk<TChunktIME>();
  ASSERT_NE(time, nullptr);
  // The year is stored high byte first: 0x07E6 is 7 × 256 + 230 = 2022. The last of the seven
  // bytes is the second.
  EXPECT_EQ(time->Year, 2022);
  EXPECT_EQ(time->Second, 9);
  auto* text = png->FindChunk<TChunkzTXt>();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->Keyword, "k");
  EXPECT_EQ(text->Text, "aa");
}

TEST(PngDecoder, GammaTables) {
  struct Case {
    uint32_t Value;
    int Index;
    uint8_t Expected;
  };
  // The ends of the table stay fixed under any positive exponent, so 0 and 255 map to themselves
  // even at 100000, where 128 moves to 186.
  const Case cases[] = {{45455, 128, 128}, {45455, 1, 1}, {100000, 128, 186}, {100000, 0, 0}, {100000, 255, 255}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Value);
    TPngSpec spec;
    spec.Gamma = c.Value;
    auto png = Decode(pngtest::WritePng(spec));
    EXPECT_EQ(png->GammaTable[c.Index], c.Expected);
  }
}

TEST(PngDecoder, PaletteEntryBeyondCountRaises) {
  TPngSpec spec;
  spec.ColorType = PNG_COLOR_TYPE_PALETTE;
  spec.BitDepth = 2;
  auto png = Decode(pngtest::WritePng(spec));
  auto* plte = png->FindChunk<TChunkPLTE>();
  ASSERT_NE(plte, nullptr);
  // Depth 2 allows four entries, so index 3 is the last valid one and 4 must raise rather than
  // read past the table.
  EXPECT_EQ(plte->Count, 4);
  EXPECT_THROW(plte->GetPaletteEntry(4), EPngError);
  EXPECT_EQ(plte->GetPaletteEntry(3).Red, 3 * 67 + 13);
}

TEST(PngDecoder, RefusesPicturesBeyondThePixelLimit) {
  // The limit is shared by the whole process, so it is saved and put back; otherwise later tests
  // would refuse their pictures. The final decode shows that the restored limit admits the same
  // file.
  const int64_t saved = MaxPicturePixels();
  SetMaxPicturePixels(100);
  auto file = pngtest::WritePng({});  // 13 × 9 = 117 pixels
  EXPECT_THROW(Decode(file), EPictureTooLarge);
  SetMaxPicturePixels(saved);
  EXPECT_NO_THROW(Decode(file));
}

// Through a stream the decoder reads from the stream's position and leaves
// it after the bytes it used, here the end of IEND.
TEST(PngDecoder, ReadsFromAStream) {
  TPngSpec spec;
  spec.Iccp = true;
  auto file = pngtest::WritePng(spec);
  // Three bytes in front and two behind show that the decoder neither starts at 0 nor reads on to
  // the end of the stream.
  std::vector<uint8_t> bytes = {1, 2, 3};
  bytes.insert(bytes.end(), file.begin(), file.end());
  bytes.insert(bytes.end(), {4, 5});
  auto stream = Own(New<TMemoryStream>());
  stream->Write(bytes, 0, int32_t(bytes.size()));
  stream->SetPosition(3);
  auto png = Own(New<TPNGObject>());
  png->LoadFromStream(stream.Get());
  EXPECT_EQ(png->Width(), spec.Width);
  EXPECT_EQ(stream->GetPosition(), int64_t(bytes.size()) - 2);
  // The decode moved the position past IEND, so it is set back to the picture's start for the
  // profile reader.
  stream->SetPosition(3);
  EXPECT_EQ(ReadIccProfileFromPng(stream.Get()), pngtest::ReadFileBytes(pngtest::kIccProfilePath));
}

TEST(PngIccProfile, ReadsTheInflatedProfile) {
  TPngSpec spec;
  spec.Iccp = true;
  auto file = pngtest::WritePng(spec);
  TByteReader reader{file};
  EXPECT_EQ(ReadIccProfileFromPng(reader), pngtest::ReadFileBytes(pngtest::kIccProfilePath));

  auto profile = Deflate({1, 2, 3, 4, 5});
  // Builds an iCCP chunk: name, a terminating zero, the compression method, then the deflated
  // profile. The longest name PNG allows, 79 characters, must still be read, while a method other
  // than 0 gives no profile.
  auto iccp = [&](const std::string& name, uint8_t method) {
    std::vector<uint8_t> data(name.begin(), name.end());
    data.push_back(0);
    data.push_back(method);
    data.insert(data.end(), profile.begin(), profile.end());
    return Join({Header(4, 4, 8, 2), Chunk("iCCP", data), Chunk("IEND", {})});
  };
  struct Case {
    const char* Name;
    std::vector<uint8_t> File;
    std::vector<uint8_t> Expected;
  };
  const Case cases[] = {
      {"79-character name", iccp(std::string(79, 'n'), 0), {1, 2, 3, 4, 5}},
      {"method 1", iccp("p", 1), {}},
      {"no profile", pngtest::WritePng({}), {}},
      {"not a PNG", {1, 2, 3}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TByteReader r{c.File};
    // Missing or unreadable profiles come back as an empty vector, not as an exception.
    EXPECT_EQ(ReadIccProfileFromPng(r), c.Expected);
  }
}

}  // namespace
}  // namespace cv
