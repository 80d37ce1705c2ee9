/*
 * Answers measurements of one run of text through the installed text service. Metrics, extents and
 * underline values are asked for on first need and then reused, while range widths go to the
 * service on each call. Pictures sit in a small array that is searched by the font's colours; a
 * miss renders a new one.
 */
#include "text/cvImageTextElement.h"

#include <algorithm>

#include "core/cvUTF8.h"
#include "imaging/cvImage.h"
#include "text/cvTextServices.h"

namespace cv {

namespace {

std::u16string TextRange(const std::u16string& text, int32_t start, int32_t count) {
  const TTextRange range = ClampTextRange(text.size(), start, count);
  return text.substr(range.index, range.count);
}

// Only transparency and the two colours tell entries apart, so the text and other font fields must
// not change while pictures are kept.
bool SameKey(const TImageTextElement::TPictureEntry& entry, const TFontParams& font) {
  return entry.Transparent == font.Transparent && SameFColor(entry.Color, font.Color) &&
         SameFColor(entry.BkColor, font.BkColor);
}

}  // namespace

TImageTextElement::TImageTextElement(const std::u16string& text, int32_t start, int32_t count, const TFontParams& font,
                                     int32_t direction)
    : TTextElement(font, direction),
      Text(TextRange(text, start, count)),
      Pictures{},
      EntryCount(0),
      Offset{},
      UnderlinePosition(0),
      UnderlineSize(kUnderlineNotMeasured),
      Metrics{},
      Extents{},
      Flags(0) {
  Count = static_cast<int32_t>(Text.size());
}

bool TImageTextElement::HasText() const { return !Text.empty(); }

TImageTextElement::TPictureEntry& TImageTextElement::PictureEntryForFont() {
  for (int32_t i = 0; i < EntryCount; ++i) {
    if (!SameKey(Pictures[i], Font)) continue;
    // Moves entry i to the front and shifts those before it by one: with A, B, C and a hit on C
    // the order becomes C, A, B.
    std::rotate(Pictures, Pictures + i, Pictures + i + 1);
    return Pictures[0];
  }
  // A new entry joins at the end; when all are taken the last one is
  // redrawn and keeps its place until it is hit.
  TImage* picture = GetFontUtils()->RenderText(Font, Text, 1, Count, Offset);
  if (EntryCount < kPictureSlots) ++EntryCount;
  // With all three slots taken this is index 2 again, so its old picture is released before the
  // entry is overwritten.
  TPictureEntry& entry = Pictures[EntryCount - 1];
  ReleaseAndNil(entry.Picture);
  entry = {picture, Font.Color, Font.BkColor, Font.Transparent};
  return entry;
}

TImage* TImageTextElement::GetCachedImage(TPoint& offset) {
  if (Text.empty()) return nullptr;
  // Has to come before the read of Offset, which a rendering rewrites. The element owns the
  // picture, and a later call in other colours may release it.
  TImage* picture = PictureEntryForFont().Picture;
  offset = Offset;
  return picture;
}

void TImageTextElement::GetFontMetrics(TTextFontMetrics& out) {
  if (!(Flags & kMetricsCached)) {
    TFontMetrics metrics{};
    GetFontUtils()->GetFontMetrics(metrics, Font);
    Metrics = {metrics.Ascent, metrics.Descent, metrics.Height};
    Flags |= kMetricsCached;
  }
  out = Metrics;
}

TCaretSpan TImageTextElement::GetCaretSpan(int32_t index) {
  index = std::clamp(index, 0, Count);
  if (index <= 0) {
    const int32_t x = MeasureRange(1, index);
    return {x, x};
  }
  // The edges are the widths before and through the character: index 3 measures 2 and then 3
  // characters.
  return {MeasureRange(1, index - 1), MeasureRange(1, index)};
}

bool TImageTextElement::IsInsideCluster(int32_t) { return false; }

void TImageTextElement::MeasureUnderline() {
  if (UnderlineSize != kUnderlineNotMeasured) return;
  GetFontUtils()->GetUnderlineMetrics(Font, UnderlinePosition, UnderlineSize);
}

int32_t TImageTextElement::GetUnderlineSize() {
  MeasureUnderline();
  return UnderlineSize;
}

int32_t TImageTextElement::GetUnderlinePosition() {
  MeasureUnderline();
  return UnderlinePosition;
}

int32_t TImageTextElement::MeasureRange(int32_t start, int32_t count) {
  return GetFontUtils()->MeasureText(Font, Text, start, count);
}

void TImageTextElement::GetExtents(TTextExtents& out) {
  if (!(Flags & kExtentsCached)) {
    int32_t leftOverhang = 0, rightOverhang = 0;
    const int32_t width = GetFontUtils()->MeasureTextEx(Font, Text, 1, Count, leftOverhang, rightOverhang);
    // The ink is what the overhangs leave of the width: 100 with overhangs 3 and 5 gives 92, with
    // -2 and -1 it gives 103.
    Extents = {leftOverhang, width - leftOverhang - rightOverhang, rightOverhang, width};
    Flags |= kExtentsCached;
  }
  out = {Extents.LeftOverhang, Extents.InkWidth, Extents.RightOverhang, Extents.Width};
}

TTextElement* TImageTextElement::CreateSubElement(int32_t start, int32_t count) {
  // Here start counts within this element's own text, not the text it was cut from.
  return New<TImageTextElement>(Text, start, count, Font, Direction);
}

void TImageTextElement::Dispose() {
  for (TPictureEntry& entry : Pictures) ReleaseAndNil(entry.Picture);
  TTextElement::Dispose();
}

TImageTextElement* CreateImageTextElement(const std::u16string& text, int32_t start, int32_t count,
                                          const TFontParams& font, int32_t direction) {
  if (!GetFontUtils()) return nullptr;
  return New<TImageTextElement>(text, start, count, font, direction);
}

}  // namespace cv
