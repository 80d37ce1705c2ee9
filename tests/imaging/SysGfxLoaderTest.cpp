/*
 * Tests the loader for a container that holds named text fields followed by a deflated BMP. The
 * helpers build containers and a tiny BMP in memory, and the tests open them directly or through
 * the general loader, then read pixels from level 0. A bad header makes the loader decline and put
 * the stream back, whereas a bad payload still opens at the declared size. Pixels are decoded when
 * they are asked for, so a payload fault shows at that point and not on opening.
 */
#include "imaging/SysGfxLoader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <utility>
#include <vector>

#include "core/cvStream.h"
#include "core/cvStreamUtils.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysBitmapLoader.h"
#include "imaging/cvImage.h"
#include "tests/imaging/ImagingTestUtils.h"
#include "tests/imaging/PictureFixtures.h"

namespace cv {
namespace {

std::string RawDeflate(const std::string& data) {
  z_stream z{};
  // Negative window bits give a bare deflate stream without the zlib header and checksum.
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // With room for deflateBound bytes, a single call with Z_FINISH completes the stream. The string
  // is then cut to total_out, which has to be read before deflateEnd.
  std::string out(deflateBound(&z, uLong(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

using TFields = std::vector<std::pair<std::string, std::string>>;

// Writes the magic, a 16-bit field count, then key and value for each field, both led by a 16-bit
// length. The payload has no length of its own and runs to the end.
std::string Container(const TFields& fields, const std::string& payload) {
  TByteWriter w;
  w.Raw("CVGF").U16(uint32_t(fields.size()));
  for (const auto& [key, value] : fields) w.U16(uint32_t(key.size())).Raw(key).U16(uint32_t(value.size())).Raw(value);
  return w.Raw(payload).Bytes;
}

// Numbers are passed as text because the container stores them so, which lets a test write "12a"
// as a width.
TFields Required(const std::string& width, const std::string& height) {
  return {{"File", "a.bmp"}, {"Width", width}, {"Height", height}, {"OriginalSize", "99"}};
}

// A 3 x 2 bottom-up 24-bit BMP with distinct pixels.
std::string SmallBmp() {
  std::string rows;
  for (int y = 0; y < 2; ++y) {
    // Blue is 40 * x, green 100 * stored row and red 200, so stored pixel (2, 1) reads back as
    // 0xFFC86450.
    for (int x = 0; x < 3; ++x) rows += std::string{char(x * 40), char(y * 100), char(200)};
    // Three pixels take 9 bytes, and BMP rows are padded to a multiple of four, here 12.
    rows += std::string(3, '\0');
  }
  TByteWriter w;
  // 19778 is 0x4D42, the letters BM in file order. The pixels start at 54, after a 14-byte file
  // header and a 40-byte info header.
  w.U16(19778).U32(54 + uint32_t(rows.size())).U32(0).U32(54);
  w.U32(40).U32(3).U32(2).U16(1).U16(24).U32(0).U32(uint32_t(rows.size())).U32(0).U32(0).U32(0).U32(0);
  return w.Raw(rows).Bytes;
}

uint32_t Level0Pixel(TBitmapStore* store, int32_t x, int32_t y) {
  // The cast relies on asking for the TSysBitmap class in the same call.
  auto* bitmap = static_cast<TSysBitmap*>(store->GetBitmap(0, A8R8G8B8, &TSysBitmap::ClassInfo));
  const uint8_t* p = bitmap->ScanLines[size_t(y)] + size_t(x) * 4;
  // Putting the value together from bytes gives alpha in the top byte whatever the byte order of
  // the machine.
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// The local stream reference ends on return, so the store must itself hold what it needs for later
// pixel reads.
TRef<TBitmapStore> Open(const std::string& bytes, const std::u16string& name) {
  auto stream = Own(StreamOf(bytes));
  return Own(LoadBitmapStore(stream.Get(), name, false, nullptr));
}

TEST(SysGfxLoader, OpensTheDeflatedBmpAtTheDeclaredSize) {
  auto store = Open(Container(Required("3", "2"), RawDeflate(SmallBmp())), u"pic.cvgfx");
  ASSERT_TRUE(store);
  EXPECT_TRUE(dynamic_cast<TGfxBitmapStore*>(store.Get()));
  EXPECT_EQ(store->Params.Size.cx, 3);
  // The store offers 32-bit pixels although the BMP inside has 24; the missing alpha reads back as
  // 255.
  EXPECT_EQ(store->Params.PixelFormat, A8R8G8B8);
  // Bottom-up: the first picture row is the second stored row.
  EXPECT_EQ(Level0Pixel(store.Get(), 2, 0), 0xFFC86450u);
  EXPECT_EQ(Level0Pixel(store.Get(), 0, 1), 0xFFC80000u);
}

TEST(SysGfxLoader, DeclinesWhatIsNoContainer) {
  struct Case {
    const char* Name;
    std::string Bytes;
  } cases[] = {
      {"no magic", "CVGX" + std::string(20, '\0')},
      {"width not a number", Container(Required("12a", "2"), "")},
      {"no fields", Container({}, RawDeflate(SmallBmp()))},
      {"key in another case", Container({{"File", "f"}, {"width", "3"}, {"Height", "2"}, {"OriginalSize", "1"}}, "")},
      {"stream ends inside the count", "CVGF\x01"},
      {"stream ends inside a pair", Container({}, "").substr(0, 4) + std::string("\x01\0\x04\0Fi", 6)},
      {"declared width 0", Container(Required("0", "2"), "")},
      {"declared size too large", Container(Required("100000", "100000"), "")},
  };
  // The cases fail at different depths: the magic, the count, a pair cut short, a missing or
  // misspelt key, and numbers that cannot be a size.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto stream = Own(StreamOf("xy" + c.Bytes));
    // Starting at 2 shows that the loader returns to where it began, not to 0; otherwise another
    // loader could not try the same bytes.
    stream->SetPosition(2);
    EXPECT_FALSE(Own(LoadGfxBitmapStore(stream.Get(), u"a.cvgfx", false, nullptr)));
    EXPECT_EQ(stream->GetPosition(), 2);
  }
}

TEST(SysGfxLoader, DamagedPayloadsGiveTheGreenPicture) {
  struct Case {
    const char* Name;
    std::string Payload;
  } cases[] = {
      {"empty payload", ""},
      {"not deflate", std::string(30, '\xFF')},
      {"deflate of no BMP", RawDeflate("this text is no picture at all")},
      {"BMP of another size", RawDeflate(SmallBmp())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto store = Open(Container(Required("5", "4"), c.Payload), u"a.cvgfx");
    ASSERT_TRUE(store);
    EXPECT_EQ(store->Params.Size.cx, 5);
    EXPECT_EQ(store->Params.Size.cy, 4);
    // The smaller 3 x 2 BMP is a readable picture, so for that case the test checks just the
    // declared size and makes no claim about the pixels.
    if (std::string(c.Name) != "BMP of another size") {
      EXPECT_EQ(Level0Pixel(store.Get(), 4, 3), kGfxFailureColor);
      EXPECT_EQ(Level0Pixel(store.Get(), 0, 0), kGfxFailureColor);
    }
  }
}

TEST(SysGfxLoader, FieldsKeepTheirFirstValue) {
  TFields fields = Required("3", "2");
  // A second Width must not replace the first, so 3 stays in force.
  fields.push_back({"Width", "7"});
  // C3 A9 is the UTF-8 form of U+00E9. FF FE below is not valid UTF-8, yet that field still counts
  // as present.
  fields.push_back({"Extra", std::string("\xC3\xA9", 2)});
  fields.push_back({"Broken", std::string("\xFF\xFE", 2)});
  auto stream = Own(StreamOf(Container(fields, "")));
  auto image = Own(New<TGfxImage>());
  ASSERT_TRUE(image->LoadFromStream(stream.Get(), u"n", true));
  int32_t width = 0;
  std::u16string text;
  EXPECT_TRUE(image->GetInteger(u"Width", width));
  EXPECT_EQ(width, 3);
  EXPECT_TRUE(image->GetString(u"Extra", text));
  EXPECT_EQ(text, u"\u00e9");
  EXPECT_TRUE(image->GetString(u"Broken", text));
  EXPECT_EQ(text, u"");
  EXPECT_EQ(image->OriginalSize, 99);
  EXPECT_EQ(image->File, u"a.bmp");
  // No bytes follow the fields, so there is no payload object, but loading the header still
  // succeeds.
  EXPECT_FALSE(image->Payload);
}

TEST(SysGfxLoader, ContainerComesBeforeTheFormatLoaders) {
  // A ".png" or ".bmp" that is a container opens as one; a plain BMP under
  // ".bmp" goes to the BMP loader.
  std::string container = Container(Required("3", "2"), RawDeflate(SmallBmp()));
  // The content decides, not the extension. The last two names add a suffix after a bar and upper
  // case.
  for (const char16_t* name : {u"x.png", u"x.bmp", u"x.dib", u"x.gif|framesatlas", u"X.CVGFX"}) {
    auto store = Open(container, name);
    ASSERT_TRUE(store);
    EXPECT_TRUE(dynamic_cast<TGfxBitmapStore*>(store.Get()));
  }
  auto plain = Open(SmallBmp(), u"x.bmp");
  ASSERT_TRUE(plain);
  EXPECT_TRUE(dynamic_cast<TWrapperBitmapStore*>(plain.Get()));
  EXPECT_EQ(Level0Pixel(plain.Get(), 1, 1), 0xFFC80028u);

  // Dropping the B leaves M as the first byte at position 2, so the BMP signature fails there and
  // the position must be restored.
  auto stream = Own(StreamOf("PK" + SmallBmp().substr(1)));
  stream->SetPosition(2);
  EXPECT_FALSE(Own(LoadBmpBitmapStore(stream.Get(), u"x.bmp", false, nullptr)));
  EXPECT_EQ(stream->GetPosition(), 2);
}

TEST(SysGfxLoader, PayloadReadsReportProgressAsTheSourceDid) {
  std::string bytes = Container(Required("3", "2"), RawDeflate(SmallBmp()));
  auto memory = StreamOf(bytes);
  auto window = Own(New<TPartialStream>(memory, 0, int64_t(bytes.size()), true));
  int calls = 0;
  // The callback sits on the window, so it counts reads that pass through it, both while opening
  // and later.
  window->SetCopyCallback([&](TStream*) { ++calls; }, 16);
  auto store = Own(LoadGfxBitmapStore(window.Get(), u"p.cvgfx", false, nullptr));
  ASSERT_TRUE(store);
  int openingCalls = calls;
  EXPECT_GT(openingCalls, 0);
  EXPECT_EQ(Level0Pixel(store.Get(), 0, 0), 0xFFC86400u);
  // Reading a pixel caused further reads of the window, which shows that the payload was not fully
  // consumed on opening.
  EXPECT_GT(calls, openingCalls);
}

}  // namespace
}  // namespace cv
