/*
 * Checks the arithmetic a text element builds on its measurers: fitting a run into a width,
 * keeping prefix and suffix widths, and deriving the paint and text rectangles. A fake element
 * with fixed character widths stands under the base class, so each expected number can be worked
 * out by hand, and its call counters show when a kept width was used instead of a new measurement.
 * A last test follows the reference counts of font info objects through a font thread's published
 * list.
 */
#include "text/cvTextElement.h"

#include <gtest/gtest.h>

#include <string>

#include "text/cvTextServices.h"

namespace cv {
namespace {

// Every character is 10 pixels wide; the ink starts 1 pixel in and stops
// 2 pixels before the advance ends. Counts the calls of its measurers.
class TFixedElement : public TTextElement {
 public:
  TFixedElement(int32_t count, const TFontParams& font) : TTextElement(font, 0) { Count = count; }

  int measures = 0;
  int extents = 0;

  void GetFontMetrics(TTextFontMetrics& out) override { out = {12, 3, 15}; }
  // Characters count from 1: the first spans 0 to 10, the third 20 to 30.
  TCaretSpan GetCaretSpan(int32_t i) override { return {10 * (i - 1), 10 * i}; }
  bool IsInsideCluster(int32_t) override { return false; }
  int32_t GetUnderlineSize() override { return 2; }
  int32_t GetUnderlinePosition() override { return -5; }
  // The start can be ignored because all characters are equally wide; the counter is what the
  // caching test reads.
  int32_t MeasureRange(int32_t, int32_t count) override {
    ++measures;
    return 10 * count;
  }
  void GetExtents(TTextExtents& out) override {
    ++extents;
    // Five characters give ink starting at 1 and 47 wide, a gap of 2 and an advance of 50, and 1 +
    // 47 + 2 is 50 again. With no characters every figure is zero.
    out = Count == 0 ? TTextExtents{} : TTextExtents{1, 10 * Count - 3, 2, 10 * Count};
  }
  TTextElement* CreateSubElement(int32_t, int32_t count) override { return New<TFixedElement>(count, Font); }
};

TFontParams Plain(bool transparent, TFontStyles style) { return {u"Arial", 9.0f, style, {}, {}, transparent}; }

TEST(cvTextElement, FitCharCountFindsTheLongestFittingRun) {
  const TBreakFinder oneLess = [](TTextElement*, int32_t n, int32_t) { return n - 1; };
  // Offers its own length back, which must not stall the search.
  const TBreakFinder stubborn = [](TTextElement*, int32_t n, int32_t) { return n; };
  // Jumps straight to 2 from any longer run. In 45 pixels four characters would fit, but the
  // result is 2, since 3 and 4 are never offered.
  const TBreakFinder toWordBreak = [](TTextElement*, int32_t n, int32_t) { return n > 2 ? 2 : n - 1; };
  // A start outside the text is moved to its nearest end: 0 acts as 1, and 9 acts as 5, where one
  // character remains and needs 10 pixels. A run that fills the width exactly still fits, as the
  // three characters from 3 do in 30.
  struct Case {
    int32_t start, maxWidth;
    const TBreakFinder* finder;
    int32_t fits;
  } cases[] = {
      {1, 50, &oneLess, 5},     {1, 35, &oneLess, 3},    {0, 25, &oneLess, 2},     {9, 100, &oneLess, 1},
      {9, 5, &oneLess, 0},      {2, 5, &oneLess, 0},     {3, 30, &oneLess, 3},     {1, 35, &stubborn, 3},
      {1, 45, &toWordBreak, 2}, {1, 15, &toWordBreak, 1},
  };
  for (const Case& c : cases) {
    TRef<TFixedElement> e = TRef<TFixedElement>::Adopt(New<TFixedElement>(5, Plain(true, 0)));
    EXPECT_EQ(e->FitCharCount(c.start, c.maxWidth, *c.finder), c.fits) << c.start << " in " << c.maxWidth;
  }
  TRef<TFixedElement> empty = TRef<TFixedElement>::Adopt(New<TFixedElement>(0, Plain(true, 0)));
  EXPECT_EQ(empty->FitCharCount(1, 100, oneLess), 0);
}

TEST(cvTextElement, PrefixAndSuffixWidthsAreMeasuredOnce) {
  TRef<TFixedElement> e = TRef<TFixedElement>::Adopt(New<TFixedElement>(5, Plain(true, 0)));
  // The whole text takes its width from the extents, so nothing goes through MeasureRange and the
  // prefix table is not even allocated.
  EXPECT_EQ(e->MeasurePrefixSuffix(1, 5), 50);
  EXPECT_EQ(e->extents, 1);
  EXPECT_EQ(e->measures, 0);
  EXPECT_TRUE(e->PrefixWidths.empty());

  // The steps share one element and measuresAfter is a running total, so their order matters: a
  // repeated step whose total stays the same was answered from a kept width.
  struct Case {
    int32_t start, n, width, measuresAfter;
  } steps[] = {
      {1, 3, 30, 1}, {1, 3, 30, 1},  // prefix kept
      {3, 3, 30, 2}, {3, 3, 30, 2},  // suffix kept
      {2, 2, 20, 3}, {2, 2, 20, 4},  // inside: measured each time
      {0, 2, 20, 5}, {1, 2, 20, 5},  // a start before the text is the first character
      {4, 9, 20, 6}, {4, 2, 20, 6},  // cut to the text: the suffix of 2
  };
  for (const auto& s : steps) {
    EXPECT_EQ(e->MeasurePrefixSuffix(s.start, s.n), s.width) << s.start << "+" << s.n;
    EXPECT_EQ(e->measures, s.measuresAfter) << s.start << "+" << s.n;
  }
  EXPECT_EQ(e->PrefixWidths.size(), 5u);
  // The tables have one entry per character and are indexed by length minus one, so index 2 holds
  // the width of three characters.
  EXPECT_EQ(e->PrefixWidths[2], 30);
  EXPECT_EQ(e->SuffixWidths[2], 30);
  // A start below the text is moved to 1, but one past its end raises an assertion. The reported
  // line number is compared as a fixed value.
  try {
    e->MeasurePrefixSuffix(6, 1);
    ADD_FAILURE() << "a range past the text was measured";
  } catch (const EAssertionFailed& failure) {
    EXPECT_EQ(failure.UnitName(), u"cvTextElement");
    EXPECT_EQ(failure.Line(), 279);
  }
}

TEST(cvTextElement, PaintBoundsCoverInkOrBoxAsTheFontAsks) {
  // The element is drawn at (100, 200). Transparent text without bars is bounded by its ink, 101
  // to 149; the other cases take the full advance of 50 plus one pixel, 100 to 151. The height of
  // 15 gives the bottom of 215 unless an underline reaches lower.
  struct Case {
    bool transparent;
    TFontStyles style;
    TRect bounds;
  } cases[] = {
      // Ink from 1 to 48, plus one pixel.
      {true, 0, {101, 200, 149, 215}},
      {false, 0, {100, 200, 151, 215}},
      {true, fsStrikeOut, {100, 200, 151, 215}},
      // The underline reaches 5 + 2 below the baseline at 12.
      {true, fsUnderline, {100, 200, 151, 219}},
  };
  for (const Case& c : cases) {
    TRef<TFixedElement> e = TRef<TFixedElement>::Adopt(New<TFixedElement>(5, Plain(c.transparent, c.style)));
    TRect r = e->GetPaintBounds({100, 200});
    EXPECT_EQ(r.Left, c.bounds.Left) << int(c.style) << c.transparent;
    EXPECT_EQ(r.Top, c.bounds.Top);
    EXPECT_EQ(r.Right, c.bounds.Right) << int(c.style) << c.transparent;
    EXPECT_EQ(r.Bottom, c.bounds.Bottom) << int(c.style) << c.transparent;
  }
  TRef<TFixedElement> e = TRef<TFixedElement>::Adopt(New<TFixedElement>(5, Plain(true, 0)));
  // The text rectangle is the plain advance by height without the extra pixel: 3 + 50 and 4 + 15.
  TRect box = e->GetTextRect({3, 4});
  EXPECT_EQ(box.Left, 3);
  EXPECT_EQ(box.Top, 4);
  EXPECT_EQ(box.Right, 53);
  EXPECT_EQ(box.Bottom, 19);
}

TEST(cvTextElement, PublishedFamiliesShareTheirInfoObjects) {
  TRef<TFontThread> thread = TRef<TFontThread>::Adopt(New<TFontThread>());
  TRef<TStringList> list = TRef<TStringList>::Adopt(New<TStringList>());
  TRef<TFontInfo> info = TRef<TFontInfo>::Adopt(New<TFontInfo>());
  list->AddObject(u"Liberation Sans", info.Get());
  list->Add(u"DejaVu Serif");
  EXPECT_EQ(thread->Families, nullptr);
  thread->Publish(list.Get());
  // Publishing again must let go of what the first call held, or the count of 2 below would be
  // higher.
  thread->Publish(list.Get());
  ASSERT_NE(thread->Families, nullptr);
  EXPECT_EQ(thread->Families->GetCount(), 2);
  EXPECT_EQ(thread->Families->GetString(1), u"DejaVu Serif");
  EXPECT_EQ(thread->Families->GetObject(0), info.Get());
  EXPECT_EQ(info->RefCount(), 2);
  thread.Reset();
  // The caller's list is still alive here, yet only the test's own reference is left, so the
  // second one belonged to the thread's list.
  EXPECT_EQ(info->RefCount(), 1);
}

}  // namespace
}  // namespace cv
