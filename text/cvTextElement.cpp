/*
 * Works out widths, fits and rectangles of a text from the measurements a derived element
 * supplies, and holds the font family list that is published under a thread's monitor. Widths of
 * ranges touching either end of the text are remembered by length, which spares FitCharCount
 * repeated measuring of them.
 */
#include "text/cvTextElement.h"

#include <algorithm>

#include "core/cxExceptions.h"
#include "imaging/cvImage.h"
#include "text/cvTextServices.h"

namespace cv {

TFontThreadFactory FontThreadFactory = nullptr;

namespace {

constexpr const char16_t* kUnit = u"cvTextElement";
constexpr int kBadLengthLine = 279;
constexpr int kNoPrefixCacheLine = 280;
constexpr int32_t kNotMeasured = -1;

void FreeFamilies(TStringList* families) {
  families->ClearObjects(true);
  families->Clear();
}

}  // namespace

TTextElement::TTextElement(const TFontParams& font, int32_t direction) : Direction(direction), Font(font) {}

int32_t TTextElement::GetTextWidth() {
  TTextExtents extents{};
  GetExtents(extents);
  return extents.Width;
}

int32_t TTextElement::MeasurePrefixSuffix(int32_t start, int32_t n) {
  if (start <= 1 && n == Count) return GetTextWidth();
  // A start before the text counts from its first character, so that the
  // range and the cache index stay inside the text.
  start = std::max(start, 1);
  // With Count 10, start 8 and n 5, n becomes 3; that range ends the text and uses slot 2 of the
  // suffix widths.
  n = std::min(n, Count - start + 1);
  if (n < 1) AssertFailure(u"", kUnit, kBadLengthLine);
  const size_t slot = static_cast<size_t>(n - 1);
  // Entries are not checked against Font or Count, so a change of either needs DiscardWidthCaches
  // before the next measuring.
  if (PrefixWidths.empty()) PrefixWidths.assign(static_cast<size_t>(Count), kNotMeasured);
  if (SuffixWidths.empty()) SuffixWidths.assign(static_cast<size_t>(Count), kNotMeasured);
  const bool isPrefix = start == 1;
  const bool isSuffix = start + n - 1 == Count;
  // The test is for more than zero, so a range of zero width is measured again each time.
  if (isPrefix && PrefixWidths[slot] > 0) return PrefixWidths[slot];
  if (isSuffix && SuffixWidths[slot] > 0) return SuffixWidths[slot];
  const int32_t width = MeasureRange(start, n);
  if (isPrefix) {
    if (PrefixWidths.size() <= slot) AssertFailure(u"", kUnit, kNoPrefixCacheLine);
    PrefixWidths[slot] = width;
  }
  if (isSuffix) SuffixWidths[slot] = width;
  return width;
}

int32_t TTextElement::FitCharCount(int32_t start, int32_t maxWidth, const TBreakFinder& breakFinder) {
  if (Count <= 0) return 0;
  start = std::clamp(start, 1, Count);
  int32_t n = Count - start + 1;
  if (start == 1 && GetTextWidth() <= maxWidth) return n;
  while (n > 0 && MeasurePrefixSuffix(start, n) > maxWidth) {
    // A finder that offers no shorter length would never end the search.
    const int32_t next = breakFinder ? breakFinder(this, n, 0) : n - 1;
    // An answer of 7 for n 10 is tried next, 7 again for n 7 becomes 6, and a negative one ends at
    // 0.
    n = next < n ? std::max(next, 0) : n - 1;
  }
  return n;
}

TRect TTextElement::GetTextRect(TPoint origin) {
  TTextFontMetrics metrics{};
  GetFontMetrics(metrics);
  return {origin.X, origin.Y, origin.X + GetTextWidth(), origin.Y + metrics.Height};
}

TRect TTextElement::GetPaintBounds(TPoint origin) {
  TTextFontMetrics metrics{};
  GetFontMetrics(metrics);
  TTextExtents extents{};
  GetExtents(extents);
  TRect r{0, origin.Y, 0, origin.Y + metrics.Height};
  const int32_t inkLeft = origin.X + extents.InkLeft;
  const int32_t inkRight = inkLeft + extents.InkWidth;
  // A background or a line spans the whole text width, so the ink is joined with it: origin 10,
  // width 100 and ink from 12 to 105 give 10 to 110.
  if (!Font.Transparent || (Font.Style & (fsUnderline | fsStrikeOut))) {
    r.Left = std::min(origin.X, inkLeft);
    r.Right = std::max(inkRight, origin.X + extents.Width);
  } else {
    r.Left = inkLeft;
    r.Right = inkRight;
  }
  r.Right += 1;
  // A negative position lies below the baseline: ascent 20, position -4 and size 3 reach 27, past
  // a height of 25.
  if (Font.Style & fsUnderline)
    r.Bottom = std::max(r.Bottom, origin.Y + metrics.Ascent - GetUnderlinePosition() + GetUnderlineSize());
  return r;
}

void TTextElement::DiscardWidthCaches() {
  PrefixWidths.clear();
  SuffixWidths.clear();
}

void TTextElement::Dispose() {
  DiscardWidthCaches();
  TRefObject::Dispose();
}

void TFontThread::Publish(TStringList* list) {
  Enter();
  try {
    if (Families)
      FreeFamilies(Families);
    else
      Families = New<TStringList>();
    // Families takes its own reference to each object, so the caller's list keeps its own. A nil
    // list leaves Families empty, and list must not be Families itself, which was emptied just
    // above.
    for (int32_t i = 0, n = list ? list->GetCount() : 0; i < n; ++i) {
      void* object = list->GetObject(i);
      if (object) cv::AddRef(static_cast<TRefObject*>(object));
      Families->AddObject(list->GetString(i), object);
    }
  } catch (...) {
    Leave();
    throw;
  }
  Leave();
}

void TFontThread::StopAndWait() {
  Terminate();
  WaitForThread();
}

void TFontThread::Dispose() {
  if (Families) {
    FreeFamilies(Families);
    ReleaseAndNil(Families);
  }
  TActiveMonitor::Dispose();
}

}  // namespace cv
