#include "text/cvImageTextElement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "core/cvUTF8.h"
#include "imaging/cvBitmap.h"
#include "imaging/cvImage.h"
#include "imaging/cvPixelFormat.h"
#include "text/winFontUtils.h"
#include "tests/text/TextTestUtils.h"
#include "tests/winport/FontTestUtils.h"

namespace cv {
namespace {

constexpr int32_t kCharWidth = 7;
// Overhangs are signed: a negative value means ink outside the box, so subtracting one makes a
// width larger.
constexpr int32_t kLeftOverhang = -1;
constexpr int32_t kRightOverhang = -2;

// A text service of known figures that counts its calls: every character
// is 7 pixels wide and each range's ink reaches 1 pixel left and 2 pixels
// right of its box. Its pictures are small blocks in the text colour, each
// drawn at an offset that tells which render made it; it keeps a reference
// to every picture it made.
class TStandInFontUtils : public TFontUtils {
 public:
  int metricsCalls = 0;
  int underlineCalls = 0;
  int measureCalls = 0;
  // The index is the number of the render. Because each picture stays alive here, no later one can
  // reuse its address, and a count of 1 shows that the element has let go of it.
  std::vector<TRef<TImage>> rendered;
  // Runs parallel to rendered: the same index gives the font the picture was drawn with.
  std::vector<TFontParams> renderedFonts;
  std::u16string lastText;
  int32_t lastStart = 0, lastCount = 0;

  void GetFontMetrics(TFontMetrics& metrics, const TFontParams&) override {
    ++metricsCalls;
    // Ascent, descent and height, with 11 + 4 = 15.
    metrics = {11, 4, 15};
  }
  void GetUnderlineMetrics(const TFontParams&, int32_t& position, int32_t& size) override {
    ++underlineCalls;
    position = -3;
    size = 2;
  }
  int32_t MeasureTextEx(const TFontParams&, const std::u16string& text, int32_t start, int32_t count,
                        int32_t& leftOverhang, int32_t& rightOverhang) override {
    // The call is counted and recorded before the range is checked, so a request that yields
    // nothing is seen too.
    ++measureCalls;
    Record(text, start, count);
    // Set first, so that the early returns below leave both overhangs defined.
    leftOverhang = rightOverhang = 0;
    if (start < 1 || count < 1) return 0;
    // Positions start at 1 and the count is cut at the end of the text: from 4 in "Hello" at most
    // 5 - 4 + 1 = 2 characters are left.
    count = std::min(count, static_cast<int32_t>(text.size()) - start + 1);
    if (count < 1) return 0;
    leftOverhang = kLeftOverhang;
    rightOverhang = kRightOverhang;
    // Five characters give 7 * 5 + 1 + 2 = 38.
    return kCharWidth * count - kLeftOverhang - kRightOverhang;
  }
  TImage* RenderText(const TFontParams& params, const std::u16string& text, int32_t start, int32_t count,
                     TPoint& offset) override {
    Record(text, start, count);
    // The size matches the figures above: the width is what MeasureTextEx answers for the range
    // and the height is that of the font.
    auto* bitmap = New<TDirectBitmap>(kCharWidth * count + 3, 15, A8R8G8B8);
    bitmap->FillRect({0, 0, bitmap->Width, bitmap->Height},
                     0xFF000000u | uint32_t(params.Color.R) << 16 | uint32_t(params.Color.G) << 8 | params.Color.B);
    TImage* picture = BitmapToImage(bitmap, true, u"");
    // Taken before the picture is added, so Y is this render's own index, 0 for the first.
    offset = {kLeftOverhang, static_cast<int32_t>(rendered.size())};
    // Building a TRef from the raw pointer adds a reference for the list; the one that came with
    // the picture goes to the caller.
    rendered.emplace_back(picture);
    renderedFonts.push_back(params);
    return picture;
  }

 private:
  void Record(const std::u16string& text, int32_t start, int32_t count) {
    lastText = text;
    lastStart = start;
    lastCount = count;
  }
};

TFontParams Font(TFColor color = MakeFColor(0, 0, 0), TFColor back = MakeFColor(255, 255, 255), bool transparent = true,
                 TFontStyles style = 0) {
  TFontParams font;
  InitFontParams(font, u"Arial", 12, style, color, back, transparent);
  return font;
}

// Makes a failed comparison print readable text instead of a list of character codes.
std::string U8(const std::u16string& text) { return Utf16ToUtf8(text); }

// Installs the stand-in for the test and puts the previous service back.
class ImageTextElement : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = GetFontUtils();
    AddRef(previous_);
    AddRef(service.Get());
    SetFontUtils(service.Get());
  }
  void TearDown() override { SetFontUtils(previous_); }

  // Takes the whole text, from position 1; an empty string gives a count of 0.
  TRef<TImageTextElement> Make(const std::u16string& text, const TFontParams& font = Font()) {
    return TRef<TImageTextElement>::Adopt(
        CreateImageTextElement(text, 1, static_cast<int32_t>(text.size()), font, TTextElement::kDirectionNone));
  }

  TRef<TStandInFontUtils> service = TRef<TStandInFontUtils>::Adopt(New<TStandInFontUtils>());

 private:
  TFontUtils* previous_ = nullptr;
};

TEST_F(ImageTextElement, CreationTakesARangeOfTheTextAndNeedsAService) {
  // A start below 1 is moved to 1 without shortening the count, so -4 with 2 still gives "He". A
  // range past the end is cut, and one that holds nothing still makes an element, with empty text.
  struct Case {
    int32_t start, count;
    const char16_t* text;
  } cases[] = {
      {1, 5, u"Hello"}, {2, 3, u"ell"}, {0, 2, u"He"}, {-4, 2, u"He"},
      {4, 9, u"lo"},    {6, 1, u""},    {1, 0, u""},   {1, -1, u""},
  };
  const TFontParams font = Font(MakeFColor(1, 2, 3), MakeFColor(4, 5, 6), false, fsBold);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.start << "+" << c.count);
    TRef<TImageTextElement> e = TRef<TImageTextElement>::Adopt(
        CreateImageTextElement(u"Hello", c.start, c.count, font, TTextElement::kRightToLeftEmbedding));
    ASSERT_TRUE(e);
    EXPECT_EQ(U8(e->Text), U8(c.text));
    // Count is the length after cutting, not the count asked for: 4 with 9 leaves 2.
    EXPECT_EQ(e->Count, static_cast<int32_t>(e->Text.size()));
    EXPECT_EQ(e->HasText(), !e->Text.empty());
    EXPECT_EQ(e->Direction, TTextElement::kRightToLeftEmbedding);
    EXPECT_EQ(e->Font.Name, u"Arial");
    EXPECT_EQ(e->Font.Style, fsBold);
    EXPECT_FALSE(e->Font.Transparent);
    // Creation measures nothing; this marker stands until the underline is first asked for.
    EXPECT_EQ(e->UnderlineSize, TImageTextElement::kUnderlineNotMeasured);
    EXPECT_EQ(e->EntryCount, 0);
  }

  TFontUtils* installed = GetFontUtils();
  // The reference keeps the service alive while none is installed, and is given up again when it
  // is put back below.
  AddRef(installed);
  SetFontUtils(nullptr);
  EXPECT_EQ(CreateImageTextElement(u"Hello", 1, 5, font, 0), nullptr);
  SetFontUtils(installed);
}

TEST_F(ImageTextElement, MeasuresThroughTheServiceAndKeepsWhatDoesNotChange) {
  TRef<TImageTextElement> e = Make(u"Hello");
  TTextFontMetrics metrics{};
  e->GetFontMetrics(metrics);
  e->GetFontMetrics(metrics);
  EXPECT_EQ(service->metricsCalls, 1);
  EXPECT_EQ(metrics.Ascent, 11);
  EXPECT_EQ(metrics.Descent, 4);
  EXPECT_EQ(metrics.Height, 15);

  EXPECT_EQ(e->GetUnderlineSize(), 2);
  // One service call fills both size and position, so asking for the other value costs nothing.
  EXPECT_EQ(e->GetUnderlinePosition(), -3);
  EXPECT_EQ(e->GetUnderlineSize(), 2);
  EXPECT_EQ(service->underlineCalls, 1);

  // Width 38 with the overhangs; the ink spans 1 + 35 + 2 pixels.
  for (int i = 0; i < 2; ++i) {
    TTextExtents extents{};
    e->GetExtents(extents);
    EXPECT_EQ(extents.InkLeft, -1);
    // The ink width is the width less both signed overhangs: 38 + 1 + 2 = 41.
    EXPECT_EQ(extents.InkWidth, 41);
    EXPECT_EQ(extents.RightGap, -2);
    EXPECT_EQ(extents.Width, 38);
  }
  EXPECT_EQ(service->measureCalls, 1);
  EXPECT_EQ(service->lastStart, 1);
  EXPECT_EQ(service->lastCount, 5);

  // Ranges are asked every time.
  EXPECT_EQ(e->MeasureRange(2, 3), 24);
  // Three characters give 7 * 3 + 3 = 24. With the single call for the extents, the two ranges
  // bring the count to 3.
  EXPECT_EQ(e->MeasureRange(2, 3), 24);
  EXPECT_EQ(service->lastStart, 2);
  EXPECT_EQ(service->lastCount, 3);
  EXPECT_EQ(service->measureCalls, 3);
  // The indexes run past both ends of the five characters, which must answer false as well.
  for (int32_t i = -1; i <= 6; ++i) EXPECT_FALSE(e->IsInsideCluster(i)) << i;

  // The base's layout works on these figures.
  TRect box = e->GetTextRect({10, 20});
  // The box adds the measured width and the font height to the origin: 10 + 38 and 20 + 15.
  EXPECT_EQ(box.Right, 48);
  EXPECT_EQ(box.Bottom, 35);
  const TBreakFinder oneLess = [](TTextElement*, int32_t n, int32_t) { return n - 1; };
  // Three characters measure 24 and four measure 31, so three is the most that fits in 30.
  EXPECT_EQ(e->FitCharCount(1, 30, oneLess), 3);
  TRef<TImageTextElement> underlined =
      Make(u"Hello", Font(MakeFColor(0, 0, 0), MakeFColor(0, 0, 0), true, fsUnderline));
  // What is painted may go beyond the text box: the left edge is 9 instead of 10 and the bottom 36
  // instead of 35.
  TRect bounds = underlined->GetPaintBounds({10, 20});
  EXPECT_EQ(bounds.Left, 9);
  EXPECT_EQ(bounds.Right, 51);
  EXPECT_EQ(bounds.Bottom, 36);
}

TEST_F(ImageTextElement, CaretSpansAreWidthsOfPrefixes) {
  TRef<TImageTextElement> e = Make(u"Hello");
  // Character i spans from the width of the first i - 1 characters to the width of the first i.
  // The overhangs count once in every prefix, so the first span is 10 wide and the next 7. An
  // index below 1 gives an empty span at 0, one past the end the span of the last character.
  struct Case {
    int32_t index, left, right;
  } cases[] = {{-2, 0, 0}, {0, 0, 0}, {1, 0, 10}, {2, 10, 17}, {5, 31, 38}, {9, 31, 38}};
  for (const Case& c : cases) {
    TCaretSpan span = e->GetCaretSpan(c.index);
    EXPECT_EQ(span.Left, c.left) << c.index;
    EXPECT_EQ(span.Right, c.right) << c.index;
  }
}

TEST_F(ImageTextElement, AnEmptyElementHasNoPictureAndNoExtents) {
  TRef<TImageTextElement> e = Make(u"");
  EXPECT_FALSE(e->HasText());
  TPoint offset{5, 6};
  // The service must not even be asked to render when there is no text.
  EXPECT_EQ(e->GetCachedImage(offset), nullptr);
  EXPECT_TRUE(service->rendered.empty());
  EXPECT_EQ(e->EntryCount, 0);
  cv::testing::ExpectNoExtents(*e);
  EXPECT_EQ(e->GetCaretSpan(0).Right, 0);
}

TEST_F(ImageTextElement, KeepsThreePicturesMostRecentlyUsedFirst) {
  const TFColor black = MakeFColor(0, 0, 0), white = MakeFColor(255, 255, 255), red = MakeFColor(255, 0, 0);
  // Each differs from A in one part of the key.
  const TFontParams combos[] = {
      Font(black, white, false),                      // A
      Font(black, white, true),                       // B
      Font(black, MakeFColor(128, 128, 128), false),  // C
      Font(red, white, false),                        // D
  };
  // Indexes into combos, in the same order.
  enum { A, B, C, D };
  // A picture that is found moves to the front and the others shift back. One that is not found is
  // drawn and added at the end or, when three are kept, put in the last place. A new picture stays
  // last until it is used again, so the next miss replaces it: render 4 gives way to 5, and 5 to
  // 6.
  struct Step {
    int combo;
    // The render whose picture is answered; the pictures in cache order.
    int picture;
    std::vector<int> order;
  } steps[] = {
      {A, 0, {0}},
      {B, 1, {0, 1}},
      {C, 2, {0, 1, 2}},
      {A, 0, {0, 1, 2}},
      {D, 3, {0, 1, 3}},  // C's place
      {B, 1, {1, 0, 3}},
      {D, 3, {3, 1, 0}},
      {C, 4, {3, 1, 4}},  // A's place
      {A, 5, {3, 1, 5}},  // C's again
      {C, 6, {3, 1, 6}},
  };
  TRef<TImageTextElement> e = Make(u"Hello", combos[A]);
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE(::testing::Message() << "step " << i);
    // The same element is given another font each time; the kept pictures are matched against it
    // when the next one is asked for.
    e->Font = combos[s.combo];
    TPoint offset{};
    TImage* picture = e->GetCachedImage(offset);
    // Guards the index used on the next line if fewer renders were made than the step expects.
    ASSERT_GT(service->rendered.size(), size_t(s.picture));
    EXPECT_EQ(picture, service->rendered[s.picture].Get());
    // The offset of the last render, whichever picture is answered.
    EXPECT_EQ(offset.X, kLeftOverhang);
    // In the fourth step picture 0 is answered, yet Y is 2, from the render of C.
    EXPECT_EQ(offset.Y, static_cast<int32_t>(service->rendered.size()) - 1);
    ASSERT_EQ(e->EntryCount, static_cast<int32_t>(s.order.size()));
    for (size_t k = 0; k < s.order.size(); ++k) {
      const TImageTextElement::TPictureEntry& entry = e->Pictures[k];
      const TFontParams& drawnIn = service->renderedFonts[s.order[k]];
      EXPECT_EQ(entry.Picture, service->rendered[s.order[k]].Get()) << "entry " << k;
      EXPECT_TRUE(SameFColor(entry.Color, drawnIn.Color)) << "entry " << k;
      EXPECT_TRUE(SameFColor(entry.BkColor, drawnIn.BkColor)) << "entry " << k;
      EXPECT_EQ(entry.Transparent, drawnIn.Transparent) << "entry " << k;
    }
  }
  EXPECT_EQ(service->rendered.size(), 7u);
  EXPECT_EQ(U8(service->lastText), "Hello");
  EXPECT_EQ(service->lastStart, 1);
  EXPECT_EQ(service->lastCount, 5);
  // Replaced pictures are released at once, the rest with the element.
  for (int replaced : {0, 2, 4, 5}) EXPECT_EQ(service->rendered[replaced]->RefCount(), 1) << replaced;
  // A kept picture has two references, the test list's and the element's; a replaced one has only
  // the list's.
  for (int kept : {1, 3, 6}) EXPECT_EQ(service->rendered[kept]->RefCount(), 2) << kept;
  e.Reset();
  for (const TRef<TImage>& picture : service->rendered) EXPECT_EQ(picture->RefCount(), 1);
}

TEST_F(ImageTextElement, SubElementsShareFontAndDirection) {
  const TFontParams font = Font(MakeFColor(9, 8, 7), MakeFColor(1, 1, 1), false, fsItalic);
  TRef<TImageTextElement> e = TRef<TImageTextElement>::Adopt(
      CreateImageTextElement(u"Hello world", 1, 11, font, TTextElement::kLeftToRightOverride));
  struct Case {
    // Positions count within the parent's text and are cut as at creation: 10 with 9 leaves "ld",
    // and 12, just past the end, gives an empty element instead of null.
    int32_t start, count;
    const char16_t* text;
  } cases[] = {{7, 5, u"world"}, {1, 5, u"Hello"}, {0, 3, u"Hel"}, {10, 9, u"ld"}, {12, 1, u""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.start << "+" << c.count);
    TRef<TTextElement> sub = TRef<TTextElement>::Adopt(e->CreateSubElement(c.start, c.count));
    // The base method returns a plain TTextElement, so the cast checks that the sub-element is of
    // the same kind as its parent.
    auto* image = dynamic_cast<TImageTextElement*>(sub.Get());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(U8(image->Text), U8(c.text));
    EXPECT_EQ(image->Count, static_cast<int32_t>(image->Text.size()));
    EXPECT_EQ(image->Direction, TTextElement::kLeftToRightOverride);
    EXPECT_EQ(image->Font.Style, fsItalic);
    EXPECT_TRUE(SameFColor(image->Font.Color, font.Color));
    TTextExtents extents{};
    image->GetExtents(extents);
    // The sub-element hands the service its own text, not the parent's with a range. The empty one
    // asks too, or the last text would still be "ld".
    EXPECT_EQ(U8(service->lastText), U8(c.text));
  }
}

// With the platform's service the element answers what the service
// answers for its text.
TEST(ImageTextElementOnGdi, AgreesWithTheGdiService) {
  if (!winport::testing::InstalledFace("Liberation Sans"))
    GTEST_SKIP() << "Liberation Sans is not installed (fonts-liberation)";
  // This test does not use the fixture, so the service found here is the platform's own; the cast
  // makes sure of it.
  TFontUtils* gdi = GetFontUtils();
  ASSERT_NE(dynamic_cast<TWinFontUtils*>(gdi), nullptr);
  const std::u16string text = u"Hello, jolly world";
  const auto count = static_cast<int32_t>(text.size());
  for (TFontStyles style : {TFontStyles(0), fsItalic}) {
    SCOPED_TRACE(int(style));
    const TFontParams font = Font(MakeFColor(255, 255, 255), MakeFColor(0, 0, 0), true, style);
    TRef<TImageTextElement> e =
        TRef<TImageTextElement>::Adopt(CreateImageTextElement(text, 1, count, font, TTextElement::kDirectionNone));
    ASSERT_TRUE(e);

    TTextFontMetrics metrics{};
    e->GetFontMetrics(metrics);
    TFontMetrics expected{};
    GetFontParamsMetrics(expected, font);
    EXPECT_GT(metrics.Height, 0);
    EXPECT_EQ(metrics.Ascent, expected.Ascent);
    EXPECT_EQ(metrics.Descent, expected.Descent);
    EXPECT_EQ(metrics.Height, expected.Height);

    int32_t position = 0, size = 0;
    gdi->GetUnderlineMetrics(font, position, size);
    EXPECT_EQ(e->GetUnderlinePosition(), position);
    EXPECT_EQ(e->GetUnderlineSize(), size);

    int32_t left = 0, right = 0;
    const int32_t width = gdi->MeasureTextEx(font, text, 1, count, left, right);
    TTextExtents extents{};
    e->GetExtents(extents);
    EXPECT_GT(width, 0);
    EXPECT_EQ(extents.Width, width);
    EXPECT_EQ(extents.InkLeft, left);
    EXPECT_EQ(extents.RightGap, right);
    EXPECT_EQ(extents.InkWidth, width - left - right);
    EXPECT_EQ(e->MeasureRange(3, 7), gdi->MeasureText(font, text, 3, 7));

    EXPECT_EQ(e->GetCaretSpan(0).Left, 0);
    EXPECT_EQ(e->GetCaretSpan(1).Left, 0);
    // The spans must join without gap or overlap, each starting where the last one ended, and the
    // final edge must equal the width of the whole text.
    int32_t previousRight = 0;
    for (int32_t i = 1; i <= count; ++i) {
      TCaretSpan span = e->GetCaretSpan(i);
      EXPECT_EQ(span.Left, previousRight) << i;
      EXPECT_GE(span.Right, span.Left) << i;
      previousRight = span.Right;
    }
    EXPECT_EQ(previousRight, gdi->MeasureText(font, text, 1, count));

    TPoint offset{}, directOffset{};
    TImage* picture = e->GetCachedImage(offset);
    // A picture rendered directly belongs to the test and is adopted; the one from GetCachedImage
    // stays the element's and must not be released here.
    TRef<TImage> direct = TRef<TImage>::Adopt(gdi->RenderText(font, text, 1, count, directOffset));
    ASSERT_NE(picture, nullptr);
    ASSERT_TRUE(direct);
    EXPECT_EQ(e->GetCachedImage(offset), picture);
    EXPECT_EQ(offset.X, directOffset.X);
    EXPECT_EQ(offset.Y, directOffset.Y);
    // Only sizes and offsets are compared, not the pixels.
    EXPECT_EQ(picture->GetBitmap()->Width, direct->GetBitmap()->Width);
    EXPECT_EQ(picture->GetBitmap()->Height, direct->GetBitmap()->Height);
  }

  TRef<TImageTextElement> empty =
      TRef<TImageTextElement>::Adopt(CreateImageTextElement(u"", 1, 0, Font(), TTextElement::kDirectionNone));
  cv::testing::ExpectNoExtents(*empty);
  TPoint offset{};
  EXPECT_EQ(empty->GetCachedImage(offset), nullptr);
}

}  // namespace
}  // namespace cv
