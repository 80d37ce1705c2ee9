/*
 * Tests the clipboard object against the system clipboard calls beneath it, for text, pictures and
 * change notices. Content goes in either through the object or as raw blocks written by helpers,
 * which lets malformed data be read back as if another program had left it. Reads must stay inside
 * the block whatever its header or missing terminator suggests. Change detection compares sequence
 * numbers, so a change already reported is not told again when the window's own notice arrives.
 * The clipboard is shared by all tests, and most of them set the content they need first.
 */
#include "platform/win/winClipbrd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/cvEvents.h"
#include "imaging/FastDIB.h"
#include "imaging/SysBitmap.h"
#include "imaging/cvBitmap.h"
#include "imaging/cvImage.h"
#include "tests/platform/win/AppTestUtils.h"
#include "winport/kernel32/kernel32_globalmemory.h"
#include "winport/user32/user32_clipboard.h"

namespace cv {
namespace {

// Counts the notices and checks that a change notice carries no data.
class TCountingHandler : public TEventHandler {
 public:
  int calls = 0;
  void HandleEvent(TRefObject*, int32_t, void* data) override {
    EXPECT_EQ(data, nullptr);
    ++calls;
  }
};

// Puts raw bytes of a format on the clipboard, as another program would.
void PutRaw(UINT format, const std::vector<uint8_t>& bytes) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  // Clipboard memory must be movable. Once SetClipboardData succeeds the system owns the block, so
  // it is not freed here.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
  GlobalUnlock(block);
  ASSERT_TRUE(SetClipboardData(format, block));
  CloseClipboard();
}

// Adds no terminating NUL: "xyz" becomes exactly 6 bytes.
std::vector<uint8_t> RawText(const std::u16string& units) {
  std::vector<uint8_t> bytes(units.size() * 2);
  std::memcpy(bytes.data(), units.data(), bytes.size());
  return bytes;
}

TClipboard* Clip() { return GetClipboard(); }

TEST(Clipboard, IsInstalledForThePlatformAndAsTheNeutralClipboard) {
  ASSERT_NE(Clip(), nullptr);
  EXPECT_EQ(static_cast<TClipbrd*>(Clip()), GetClipbrd());
  // A palette entry takes 4 bytes: 256 of them add 1024 at 8 bits, and 2 add 8 at 1 bit. Bit
  // fields at 32 bits add three 4-byte masks, 40 + 12 = 52, but at 24 bits they add nothing.
  EXPECT_EQ(DibHeaderLength(BITMAPINFOHEADER{40, 1, 1, 1, 8, BI_RGB, 0, 0, 0, 0, 0}), 40u + 1024u);
  EXPECT_EQ(DibHeaderLength(BITMAPINFOHEADER{40, 1, 1, 1, 1, BI_RGB, 0, 0, 0, 0, 0}), 48u);
  EXPECT_EQ(DibHeaderLength(BITMAPINFOHEADER{40, 1, 1, 1, 32, BI_BITFIELDS, 0, 0, 0, 0, 0}), 52u);
  EXPECT_EQ(DibHeaderLength(BITMAPINFOHEADER{40, 1, 1, 1, 24, BI_BITFIELDS, 0, 0, 0, 0, 0}), 40u);
  EXPECT_EQ(DibHeaderLength(BITMAPINFOHEADER{40, 1, 1, 1, 32, BI_RGB, 0, 0, 0, 0, 0}), 40u);
}

TEST(Clipboard, NestedOpensOpenTheSystemClipboardOnce) {
  ASSERT_TRUE(Clip()->Open());
  ASSERT_TRUE(Clip()->Open());
  EXPECT_EQ(Clip()->OpenCount(), 2);
  Clip()->Close();
  // Still open after the inner close.
  SetLastError(ERROR_SUCCESS);
  // The data itself does not matter; the call serves as a probe, since on a closed clipboard it
  // sets the error tested here.
  GetClipboardData(CF_UNICODETEXT);
  EXPECT_NE(GetLastError(), ERROR_CLIPBOARD_NOT_OPEN);
  Clip()->Close();
  EXPECT_EQ(Clip()->OpenCount(), 0);
  EXPECT_EQ(GetClipboardData(CF_UNICODETEXT), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CLIPBOARD_NOT_OPEN);
  // A close without an open leaves the count at 0 and does not take it below.
  Clip()->Close();
  EXPECT_EQ(Clip()->OpenCount(), 0);
}

TEST(Clipboard, TextRoundTripsAndCompares) {
  EXPECT_TRUE(Clip()->SetText(u"abcdef"));
  std::u16string text;
  Clip()->GetText(text);
  EXPECT_EQ(text, u"abcdef");
  // The comparison is by prefix: "abcdef" on the clipboard equals "abc", while "ab" is too short
  // to match it.
  struct Case {
    const char16_t* clip;
    const char16_t* text;
    bool ignoreCase;
    bool equal;
  } cases[] = {
      {u"abcdef", u"abc", false, true},  {u"ab", u"abc", false, false},   {u"ABCdef", u"abc", true, true},
      {u"ABCdef", u"abc", false, false}, {u"\u0130x", u"\u0130", false, true}, {u"", u"", false, true},
  };
  for (const Case& c : cases) {
    Clip()->SetText(c.clip);
    EXPECT_EQ(Clip()->TextEquals(c.text, c.ignoreCase), c.equal);
  }
  // An empty text is one terminating NUL.
  Clip()->SetText(u"");
  ASSERT_TRUE(OpenClipboard(nullptr));
  HANDLE block = GetClipboardData(CF_UNICODETEXT);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(GlobalSize(block), 2u);
  CloseClipboard();
}

TEST(Clipboard, TextWithoutItsNulIsReadOnlyToTheEndOfItsBlock) {
  PutRaw(CF_UNICODETEXT, RawText(u"xyz"));
  std::u16string text;
  Clip()->GetText(text);
  EXPECT_EQ(text, u"xyz");
  EXPECT_TRUE(Clip()->TextEquals(u"xyz", false));
  // The block holds three units, so a fourth must count as a mismatch without being read.
  EXPECT_FALSE(Clip()->TextEquals(u"xyzw", false));
  // The explicit length keeps the units after the inner NUL, where a plain literal would stop at
  // "ab". The NUL then stands against the "c" and the comparison fails.
  PutRaw(CF_UNICODETEXT, RawText(std::u16string(u"ab\0cd", 5)));
  EXPECT_FALSE(Clip()->TextEquals(u"abc", false));
}

TEST(Clipboard, AClipboardHeldElsewhereGivesNothingAndTakesNothing) {
  Clip()->SetText(u"kept");
  winport::HoldClipboardElsewhere(true);
  // Starts non-empty to show that a failed read clears the string instead of leaving the old
  // value.
  std::u16string text = u"x";
  Clip()->GetText(text);
  EXPECT_EQ(text, u"");
  EXPECT_FALSE(Clip()->TextEquals(u"kept", false));
  EXPECT_EQ(Clip()->GetBitmap(), nullptr);
  // An equal count afterwards shows that the failed SetText leaves no memory block behind.
  size_t blocks = winport::LiveGlobalBlocks();
  EXPECT_FALSE(Clip()->SetText(u"new"));
  EXPECT_EQ(winport::LiveGlobalBlocks(), blocks);
  EXPECT_EQ(Clip()->OpenCount(), 0);
  winport::HoldClipboardElsewhere(false);
  Clip()->GetText(text);
  EXPECT_EQ(text, u"kept");
}

TEST(Clipboard, ARefusedBlockIsFreed) {
  Clip()->SetText(u"before");
  size_t blocks = winport::LiveGlobalBlocks();
  winport::RefuseNextClipboardData();
  Clip()->SetText(u"refused");
  // The old content went with the clearing; the refused block is gone too.
  EXPECT_EQ(winport::LiveGlobalBlocks(), blocks - 1);
  std::u16string text = u"x";
  Clip()->GetText(text);
  EXPECT_EQ(text, u"");
}

// Gives each pixel its own colour, so swapped rows or columns show up: x goes into red and y into
// blue, and pixel (2, 1) is 0xFF50003C. The values fit their bytes up to x = 6 and y = 4; larger
// pictures would spill into the next channel.
TImage* SmallPicture(int32_t width, int32_t height) {
  TDibBitmap* bitmap = CreateDibBitmap(width, height, 32);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      reinterpret_cast<uint32_t*>(bitmap->DIB->ImageRow(y))[x] = 0xFF000000u | uint32_t(x * 40) << 16 | uint32_t(y * 60);
  return BitmapToImage(bitmap, true, u"");
}

// A 32-bit pixel is returned with its alpha byte. Otherwise the three bytes, stored blue first,
// are joined with alpha 0, which suits 24-bit rows. A picture that is not a DIB fails the test and
// gives 0.
uint32_t PixelOf(TImage* image, int32_t x, int32_t y) {
  auto* bitmap = dynamic_cast<TDibBitmap*>(image->GetBitmap());
  EXPECT_NE(bitmap, nullptr);
  if (!bitmap) return 0;
  TFastDIB* dib = bitmap->DIB;
  if (dib->Depth() == 32) return reinterpret_cast<uint32_t*>(dib->ImageRow(y))[x];
  const uint8_t* p = dib->ImageRow(y) + x * (dib->Depth() / 8);
  return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

TEST(Clipboard, PicturesTravelAsDibs) {
  auto picture = TRef<TImage>::Adopt(SmallPicture(3, 2));
  EXPECT_TRUE(Clip()->SetBitmap(picture.Get()));
  auto back = TRef<TImage>::Adopt(Clip()->GetBitmap());
  ASSERT_TRUE(back.Get());
  EXPECT_EQ(back->GetBitmap()->Width, 3);
  EXPECT_EQ(back->GetBitmap()->Height, 2);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 3; ++x) EXPECT_EQ(PixelOf(back.Get(), x, y), PixelOf(picture.Get(), x, y));
  // No picture, or an empty one, leaves the clipboard as it is.
  uint32_t sequence = GetClipboardSequenceNumber();
  EXPECT_FALSE(Clip()->SetBitmap(nullptr));
  auto empty = TRef<TImage>::Adopt(BitmapToImage(CreateDibBitmap(0, 0, 32), true, u""));
  EXPECT_FALSE(Clip()->SetBitmap(empty.Get()));
  EXPECT_EQ(GetClipboardSequenceNumber(), sequence);
}

// Builds a packed DIB of a 40-byte header followed directly by the pixels. No palette is written,
// whatever the bit depth.
std::vector<uint8_t> DibBytes(int32_t width, int32_t height, uint16_t bits, uint32_t sizeImage,
                              const std::vector<uint8_t>& pixels) {
  BITMAPINFOHEADER header{40, width, height, 1, bits, BI_RGB, sizeImage, 0, 0, 0, 0};
  std::vector<uint8_t> bytes(40);
  std::memcpy(bytes.data(), &header, 40);
  bytes.insert(bytes.end(), pixels.begin(), pixels.end());
  return bytes;
}

TEST(Clipboard, ForeignDibsAreReadWithinTheirBlock) {
  // 24 bits, width 3, biSizeImage 0: rows of 12 bytes, bottom-up.
  std::vector<uint8_t> rows = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 0, 0, 0};
  PutRaw(CF_DIB, DibBytes(3, 2, 24, 0, rows));
  auto image = TRef<TImage>::Adopt(Clip()->GetBitmap());
  ASSERT_TRUE(image.Get());
  // Row 1 is the lower one and so the first stored: bytes 1, 2, 3 are blue, green, red. Pixel (2,
  // 0) comes from the end of the second stored row, 70, 80, 90, or 0x46, 0x50, 0x5A.
  EXPECT_EQ(PixelOf(image.Get(), 0, 1), 0x030201u);
  EXPECT_EQ(PixelOf(image.Get(), 2, 0), 0x5A5046u);
  // Missing pixels or an oversized biSizeImage still give a picture; a header that cannot be used
  // gives none. The 8-bit case needs 40 + 1024 bytes before its pixels but has 44 in all, and the
  // huge one would need about 30 billion bytes.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool picture;
  } cases[] = {
      {"short rows", DibBytes(3, 2, 24, 0, {1, 2, 3}), true},
      {"size beyond the block", DibBytes(3, 2, 24, 100000, rows), true},
      {"no header", std::vector<uint8_t>(20, 0), false},
      {"zero width", DibBytes(0, 2, 24, 0, rows), false},
      {"huge", DibBytes(100000, 100000, 24, 0, rows), false},
      {"odd depth", DibBytes(3, 2, 7, 0, rows), false},
      {"palette beyond the block", DibBytes(2, 2, 8, 0, {1, 2, 3, 4}), false},
  };
  for (const Case& c : cases) {
    PutRaw(CF_DIB, c.bytes);
    auto read = TRef<TImage>::Adopt(Clip()->GetBitmap());
    EXPECT_EQ(read.Get() != nullptr, c.picture) << c.what;
  }
}

class ClipboardEvents : public apptest::ApplicationTest {};

TEST_F(ClipboardEvents, EveryChangeIsToldOnce) {
  auto handler = TRef<TCountingHandler>::Adopt(New<TCountingHandler>());
  Clip()->Subscribe(kClipbrdChangedEvent, handler.Get());
  // Uses up any change left by earlier tests, so that counting starts from a known state.
  Clip()->CheckChanged();
  handler->calls = 0;
  EXPECT_FALSE(Clip()->CheckChanged());
  EXPECT_TRUE(Clip()->SetText(u"mine"));
  EXPECT_EQ(handler->calls, 1);
  // The window's notice of our own change is handled here; it must add nothing, as SetText has
  // already told the subscribers.
  app->ProcessMessages();
  EXPECT_EQ(handler->calls, 1);
  // Another program copies a text: the hidden window hears of it.
  winport::SetClipboardTextFromElsewhere(u"theirs");
  // Nothing is told yet, because the notice still waits in the message queue.
  EXPECT_EQ(handler->calls, 1);
  app->ProcessMessages();
  EXPECT_EQ(handler->calls, 2);
  app->ProcessMessages();
  EXPECT_FALSE(Clip()->CheckChanged());
  EXPECT_EQ(handler->calls, 2);
  std::u16string text;
  Clip()->GetText(text);
  EXPECT_EQ(text, u"theirs");
  // The clipboard outlives this test, so the handler is taken off its list.
  Clip()->UnsubscribeAll(handler.Get());
}

TEST_F(ClipboardEvents, AFreshClipboardReportsAChangeAtItsFirstCheck) {
  InstallClipboard();
  // Starting one behind the current number makes the first check find a difference even though
  // nothing was copied; that check catches up, and the second finds none.
  EXPECT_EQ(Clip()->LastSequenceNumber(), GetClipboardSequenceNumber() - 1);
  EXPECT_TRUE(Clip()->CheckChanged());
  EXPECT_FALSE(Clip()->CheckChanged());
  EXPECT_EQ(FirstClipbrdNotifier() != nullptr, true);
  EXPECT_EQ(static_cast<TClipbrd*>(Clip()), GetClipbrd());
}

}  // namespace
}  // namespace cv
