// The text element of drawn windows: every measurement and every drawing
// goes through the installed text service, and the text is kept as a
// picture for each of the last few colour combinations it was drawn in.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/cvColorUtils.h"
#include "imaging/cvFloatGeometry.h"
#include "text/cvTextElement.h"

namespace cv {

class TImage;

class TImageTextElement : public TTextElement {
 public:
  static constexpr int32_t kPictureSlots = 3;
  static constexpr int32_t kUnderlineNotMeasured = 2147483647;
  static constexpr uint32_t kMetricsCached = 0x01;
  static constexpr uint32_t kExtentsCached = 0x02;

  // A picture of the text and the font colours it was drawn in.
  struct TPictureEntry {
    // Owned; nil when the service drew nothing.
    TImage* Picture;
    TFColor Color;
    TFColor BkColor;
    bool Transparent;
  };

  struct TCachedExtents {
    int32_t LeftOverhang;
    int32_t InkWidth;
    int32_t RightOverhang;
    int32_t Width;
  };

  // Holds count characters of text from the 1-based start.
  TImageTextElement(const std::u16string& text, int32_t start, int32_t count, const TFontParams& font,
                    int32_t direction);

  std::u16string Text;
  // Most recently used first; EntryCount of them are in use.
  TPictureEntry Pictures[kPictureSlots];
  int32_t EntryCount;
  // Where the last picture drawn lies relative to the text origin.
  TPoint Offset;
  int32_t UnderlinePosition;
  int32_t UnderlineSize;
  TTextFontMetrics Metrics;
  TCachedExtents Extents;
  uint32_t Flags;

  bool HasText() const;
  // The picture of the text in the font's current colours, drawn when the
  // element has none for them yet; the element keeps it. Nil for an empty
  // text.
  TImage* GetCachedImage(TPoint& offset);

  void GetFontMetrics(TTextFontMetrics& out) override;
  TCaretSpan GetCaretSpan(int32_t index) override;
  bool IsInsideCluster(int32_t index) override;
  int32_t GetUnderlineSize() override;
  int32_t GetUnderlinePosition() override;
  int32_t MeasureRange(int32_t start, int32_t count) override;
  void GetExtents(TTextExtents& out) override;
  TTextElement* CreateSubElement(int32_t start, int32_t count) override;

 protected:
  void Dispose() override;

 private:
  void MeasureUnderline();
  // The entry for the font's colours, found or made; moved to the front on
  // a hit.
  TPictureEntry& PictureEntryForFont();
};

// Nil when no text service is installed.
TImageTextElement* CreateImageTextElement(const std::u16string& text, int32_t start, int32_t count,
                                          const TFontParams& font, int32_t direction);

}  // namespace cv
