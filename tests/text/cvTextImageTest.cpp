// "Text: " pictures: the store's level 0 is the text in white on
// transparent at the name's scale, as large as the measured text; an
// underline adds its bar without changing the size; the line boxes of the
// render become a tag of the store.

#include "text/cvTextImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>

#include "core/cvStrings.h"
#include "imaging/SysBitmap.h"
#include "imaging/cvImage.h"
#include "text/cvRectUtils.h"

namespace cv {
namespace {

// Builds a picture name the way the tests need it: the lines first get their angle markers, then
// go into the name together with the parameters. Both lists are released on return; the name is a
// string of its own.
std::u16string NameOf(const TTextParams& params, std::initializer_list<const char16_t*> lines) {
  TRef<TStringList> list = TRef<TStringList>::Adopt(New<TStringList>());
  for (const char16_t* line : lines) list->Add(line);
  TRef<TStringList> marked = TRef<TStringList>::Adopt(InsertAngleMarkers(list.Get()));
  return BuildTextResourceName(params, marked.Get());
}

// nonWhite counts a subset of pixels, so zero there means something only when pixels is above
// zero.
struct TInk {
  int32_t pixels = 0;
  int32_t nonWhite = 0;
};

// Any alpha above 0 counts as ink, so soft edges are included, and fully transparent pixels are
// skipped whatever their colour. An edge pixel must therefore hold 255, 255, 255 beside its
// partial alpha; a colour multiplied by the alpha would count as not white.
TInk InkOf(TSysBitmap* bitmap) {
  TInk ink;
  for (int32_t y = 0; y < bitmap->Height; ++y) {
    const TFColorA* row = bitmap->Lines32(y);
    for (int32_t x = 0; x < bitmap->Width; ++x)
      if (row[x].A > 0) {
        ++ink.pixels;
        if (row[x].R != 255 || row[x].G != 255 || row[x].B != 255) ++ink.nonWhite;
      }
  }
  return ink;
}

TEST(TextBitmapStore, TheNameGivesTheTextInWhiteAtItsScaleWithItsLineBoxes) {
  TTextParams params = DefaultTextParams;
  // One half is exact in binary, so the scale can be compared for equality after its trip through
  // the name.
  params.Scale = 0.5;
  const std::u16string name = NameOf(params, {u"Hello", u"World wide"});
  TVectorText* source = nullptr;
  TTextParams parsed;
  const TSize size = CreateVectorTextFromParams(name, nullptr, source, parsed);
  // The source comes back through a reference parameter and is adopted at once, so it is released
  // even when a later assertion ends the test.
  TRef<TVectorText> owned = TRef<TVectorText>::Adopt(source);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(parsed.Scale, 0.5);
  EXPECT_EQ(source->LineCount, 2);
  const TVectorTextSize measured = MeasureVectorText(source, 0.5, 0);
  // Sizes round up to whole pixels: a measured width of 120.2 needs 121.
  EXPECT_EQ(size.cx, int32_t(std::ceil(measured.Width)));
  EXPECT_EQ(size.cy, int32_t(std::ceil(measured.Height)));

  TRef<TImage> picture = TRef<TImage>::Adopt(CreateTextPicture(name, nullptr));
  ASSERT_TRUE(picture);
  TTextBitmapStore* store = TextStoreOf(picture.Get());
  ASSERT_NE(store, nullptr);
  // This check has to come before GetTextureBitmap, because that call causes the render which adds
  // the tag.
  EXPECT_EQ(store->FindTag<TRectListWrapper>(), nullptr) << "nothing rendered yet";
  TSysBitmap* bitmap = picture->GetTextureBitmap(true, false, false);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->Width, size.cx);
  EXPECT_EQ(bitmap->Height, size.cy);
  const TInk ink = InkOf(bitmap);
  EXPECT_GT(ink.pixels, 100);
  EXPECT_EQ(ink.nonWhite, 0) << "the object tints the white text";
  TRectListWrapper* rects = store->FindTag<TRectListWrapper>();
  ASSERT_NE(rects, nullptr);
  EXPECT_EQ(rects->List.Count, 2);
  const TRect& second = rects->List.Items[1];
  // The centre of the second line's box must count as a hit, which ties the boxes to the lines and
  // not just to their number.
  EXPECT_TRUE(rects->PointInside((second.Left + second.Right) / 2, (second.Top + second.Bottom) / 2));
  EXPECT_GT(store->GetLineHeight(), 0);
  EXPECT_FALSE(IsEmptyRectF(store->GetTextBounds(0)));
}

TEST(TextBitmapStore, AnUnderlineAddsItsBarAndKeepsTheSize) {
  TTextParams plain = DefaultTextParams;
  plain.Scale = 0.4;
  TTextParams underlined = plain;
  underlined.Style = kTextStyleUnderline;
  TRef<TImage> a = TRef<TImage>::Adopt(CreateTextPicture(NameOf(plain, {u"under"}), nullptr));
  TRef<TImage> b = TRef<TImage>::Adopt(CreateTextPicture(NameOf(underlined, {u"under"}), nullptr));
  TSysBitmap* pa = a->GetTextureBitmap(true, false, false);
  TSysBitmap* pb = b->GetTextureBitmap(true, false, false);
  ASSERT_TRUE(pa && pb);
  EXPECT_EQ(pa->Width, pb->Width);
  EXPECT_EQ(pa->Height, pb->Height);
  // The two counts are comparable because the sizes are equal. Half a row is the least the bar
  // must add: in a picture 60 wide, more than 30 pixels.
  EXPECT_GT(InkOf(pb).pixels, InkOf(pa).pixels + pa->Width / 2) << "a bar under the line";
  EXPECT_EQ(TextStoreOf(nullptr), nullptr);
}

// Any picture name may be a text: a scale from the show is halved until the
// text fits the raster bounds (30000 a side, ten million pixels), and one
// that is not finite and positive is the default's.
TEST(TextBitmapStore, AShowsHugeOrBrokenScaleGivesABoundedPicture) {
  // Already quoted and marked, because it is appended below as the last field of a name written by
  // hand.
  const std::u16string text = u"\"<H>uge text\"";
  TTextParams unit = DefaultTextParams;
  TVectorText* natural = nullptr;
  TTextParams parsed;
  // Measures the text at the default scale; the bounds for the other scales are worked out from
  // this size.
  const TSize one = CreateVectorTextFromParams(NameOf(unit, {u"Huge text"}), nullptr, natural, parsed);
  TRef<TVectorText> ownedNatural = TRef<TVectorText>::Adopt(natural);
  ASSERT_NE(natural, nullptr);
  // The text's own sides, without the one-pixel margin around it.
  const double w = one.cx - 2, h = one.cy - 2;
  // Repeats the expected halving. For a text of 300 by 50, a scale of 300 drops to 75 before the
  // width fits, then to 18.75 before the area does. Halving a double of this size loses nothing,
  // so the result can be compared for equality.
  auto halved = [&](double scale) {
    while (w * scale > 30000 || h * scale > 30000 || w * h * scale * scale > 1e7) scale /= 2;
    return scale;
  };
  struct Case {
    const char16_t* scaleField;
    double expected;
  };
  // The two spellings of 1e12 must end at the same scale, and 2 is small enough to stay as it is.
  const Case cases[] = {
      {u"300", halved(300)}, {u"1e12", halved(1e12)}, {u"1000000000000.000000", halved(1e12)},
      {u"-5", 1}, {u"nan", 1}, {u"2", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.scaleField, c.scaleField + std::char_traits<char16_t>::length(c.scaleField)));
    // The name is put together by hand so that the scale field arrives exactly as spelled, which a
    // double in the parameters could not ensure.
    const std::u16string name = std::u16string(u"Text: Arial:") + c.scaleField + u":0:0::1:1:0:" + text;
    TVectorText* source = nullptr;
    const TSize size = CreateVectorTextFromParams(name, nullptr, source, parsed);
    TRef<TVectorText> owned = TRef<TVectorText>::Adopt(source);
    EXPECT_EQ(parsed.Scale, c.expected) << std::setprecision(17) << parsed.Scale << " " << c.expected;
    // The limit applies to the scaled text; the margin of one pixel on each side comes on top.
    EXPECT_LE(size.cx, 30000 + 2);
    EXPECT_LE(size.cy, 30000 + 2);

    TRef<TImage> picture = TRef<TImage>::Adopt(CreateTextPicture(name, nullptr));
    ASSERT_TRUE(picture);
    TSysBitmap* bitmap = picture->GetTextureBitmap(true, false, false);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->Width, size.cx);
    EXPECT_EQ(bitmap->Height, size.cy);
    // Ten million pixels of four bytes are about 40 million bytes, under the 64 MiB allowed here.
    // The product is taken in 64 bits so that it cannot overflow.
    EXPECT_LT(int64_t{bitmap->Width} * bitmap->Height * 4, int64_t{64} << 20);
    EXPECT_GT(InkOf(bitmap).pixels, 0);
  }
}

}  // namespace
}  // namespace cv
